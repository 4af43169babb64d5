// Portable intersection sizes of two strictly increasing sets: the linear
// merge, or galloping search when one set has at least 64 times the members
// of the other. The count is exact; it becomes f64 exactly below 2^53.

#include "../kernels.h"
#include "scalar_intersect.h"

extern "C" {

void veknor_intersect_u16_serial(veknor_u16_t const* a, veknor_u16_t const* b, veknor_size_t a_length,
                                 veknor_size_t b_length, veknor_distance_t* result) {
    *result = double(veknor::intersect_scalar(a, b, a_length, b_length));
}

void veknor_intersect_u32_serial(veknor_u32_t const* a, veknor_u32_t const* b, veknor_size_t a_length,
                                 veknor_size_t b_length, veknor_distance_t* result) {
    *result = double(veknor::intersect_scalar(a, b, a_length, b_length));
}

}  // extern "C"
