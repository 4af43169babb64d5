// The operands every candidate of a measure is timed on: one set of buffers
// per element type, allocated with one page policy and filled once, so that
// veknor's kernels and the baselines read exactly the same memory.
#pragma once

#include <veknor.h>

#include <cstddef>
#include <string>

namespace veknor::bench {

// Transparent huge pages change DRAM-bound figures by tens of percent, so
// every buffer gets the same explicit advice.
enum class page_policy { huge, small };
void set_page_policy(page_policy policy);
char const* page_policy_name();
// What the system does for memory without advice, e.g. "always [madvise] never".
std::string system_huge_page_setting();

// Vectors of any element type, each `bytes` long, holding values every
// kernel reads at full speed: floats in [0.01, 1] (no subnormals, valid
// weights for the divergences), bytes over their whole range.
struct vector_operands {
    void* a;
    void* b;
    void* c;       // third input of the multiply-add and the matrix of the bilinear forms
    void* output;  // written by the element-wise operations
    std::size_t bytes;
};
vector_operands const& vector_operands_for(veknor_datatype_t datatype);
void set_vector_bytes(std::size_t bytes);
std::size_t vector_bytes();

// Two sorted sets of `length` distinct members each, drawn from [0, 2 * length)
// (the whole u16 range at most): about half of the members are common.
struct set_operands {
    void const* a;
    void const* b;
    std::size_t length;
};
set_operands const& set_operands_for(veknor_datatype_t datatype, std::size_t length);

// Bytes of one element: complex values count both parts, b8 is one byte.
std::size_t element_bytes(veknor_datatype_t datatype);

}  // namespace veknor::bench
