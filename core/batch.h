// The batch driver behind veknor_cdist and veknor_knn: argument checks,
// tiling, threads and top-k selection. Internal: the public functions select
// with every capability allowed; tests and the benchmark pick the kernels
// themselves through a selection, as they pass an allowed mask to the
// pairwise selector.
#pragma once

#include "registry.h"

#include <veknor.h>

#include <cstddef>

namespace veknor::batch {

// A batch tile (kernels/batch, the tile links of the registry): the finished
// measure of every pair of a rectangle of rows, result + i * result_stride
// + j for i < a_count, j < b_count; strides in bytes.
using tile_kernel = void (*)(void const* a, veknor_size_t a_stride, veknor_size_t a_count, void const* b,
                             veknor_size_t b_stride, veknor_size_t b_count, veknor_size_t n,
                             veknor_distance_t* result, veknor_size_t result_stride);

// What one batch call computes with, chosen once per call, never per pair:
// the tile of the best viable level where there is one, else the pairwise
// kernel over every pair.
struct selection {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    punned_kernel pairwise;  // dense_kernel shape (two result words for complex types)
    tile_kernel tile;        // null: pairs one by one through `pairwise`
};

// The selection for (kind, datatype) among the capabilities in both
// `supported` and `allowed`: the first viable link of each of the row's two
// chains. False when the pair has no batch form or no viable pairwise kernel.
bool select(veknor_metric_kind_t kind, veknor_datatype_t datatype, veknor_capability_t supported,
            veknor_capability_t allowed, selection* out) noexcept;

// select() with the detected capabilities and every one allowed, as the
// public functions choose, made once per (kind, datatype) and kept.
bool select_best(veknor_metric_kind_t kind, veknor_datatype_t datatype, selection* out) noexcept;

// True for the kinds veknor_cdist accepts over `datatype` (whatever the
// capabilities): the dense kinds over their datatypes, and complex dot and
// vdot. veknor_knn takes the real ones only.
bool has_batch_form(veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept;

veknor_status_t cdist(selection const& chosen, void const* a, veknor_size_t a_count, veknor_size_t a_stride,
                      void const* b, veknor_size_t b_count, veknor_size_t b_stride, veknor_size_t n,
                      veknor_distance_t* result, veknor_size_t result_stride,
                      veknor_batch_config_t const* config) noexcept;

veknor_status_t knn(selection const& chosen, void const* queries, veknor_size_t query_count,
                    veknor_size_t query_stride, void const* database, veknor_size_t database_count,
                    veknor_size_t database_stride, veknor_size_t n, veknor_size_t k, veknor_size_t* indices,
                    veknor_distance_t* distances, veknor_batch_config_t const* config) noexcept;

// The number of processors the calling thread may run on (at least 1): what
// threads = 0 means.
veknor_size_t processor_count() noexcept;

}  // namespace veknor::batch
