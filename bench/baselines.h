// What a user would run instead of veknor: plain loops compiled for this
// machine (-O3 -march=native, in their own translation unit), and OpenBLAS
// and Eigen where they are installed. Every baseline has the shape of the
// veknor kernel it stands beside, so the benchmark, the demo and the
// comparison tables call all candidates the same way, through a pointer.
#pragma once

#include <veknor.h>

#include <cstddef>

namespace veknor::bench {

struct dense_baseline {
    veknor_metric_kind_t kind;
    veknor_datatype_t datatype;
    char const* name;  // "loop", "openblas", "eigen", ...
    dense_kernel kernel;
};

struct sparse_baseline {
    veknor_datatype_t datatype;
    char const* name;
    sparse_kernel kernel;
};

// The plain loops (bench/loops.cpp).
extern dense_baseline const plain_loops[];
extern std::size_t const plain_loop_count;
// The same loops compiled with -ffast-math.
extern dense_baseline const fast_math_loops[];
extern std::size_t const fast_math_loop_count;
extern sparse_baseline const plain_set_loops[];
extern std::size_t const plain_set_loop_count;

// OpenBLAS and Eigen (bench/peers.cpp); empty when neither is installed.
extern dense_baseline const library_peers[];
extern std::size_t const library_peer_count;
// Which peers this build has, for the notes of a report: "openblas eigen".
extern char const* const library_peers_built;
// Keeps OpenBLAS on the calling thread, as every other candidate is, and
// sizes the scratch vector of its Euclidean distances once.
void prepare_library_peers(std::size_t largest_input_bytes);

// Reads every byte of both inputs once, as fast as a simple loop can: the
// single-core read bandwidth the memory-bound kernels are measured against.
// `bytes` is the size of each input; the result only keeps the work alive.
void memory_pass(void const* a, void const* b, std::size_t bytes, double* result);

}  // namespace veknor::bench
