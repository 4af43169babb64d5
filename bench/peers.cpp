// The libraries a user would call instead: OpenBLAS through CBLAS and Eigen,
// each used the way its documentation suggests. Built only when CMake finds
// them (VEKNOR_BENCH_OPENBLAS, VEKNOR_BENCH_EIGEN), for this machine.

#include "baselines.h"

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(VEKNOR_BENCH_OPENBLAS)
#include <cblas.h>
#endif
#if defined(VEKNOR_BENCH_EIGEN)
#include <Eigen/Core>
#endif

namespace veknor::bench {
namespace {

// The zero test avoids a division by zero: with a zero vector, ab is 0 as well and the distance is
// 0. The value 1 is left for a norm product that is 0 while ab is not, as after underflow.
// Otherwise (3,4) and (4,3) give ab = 24 and norms = 625, so 1 - 24 / 25 = 0.04. The plain loops
// follow the same rule, which keeps results comparable.
[[maybe_unused]] double cosine_of(double ab, double aa, double bb) {
    double const norms = aa * bb;
    return norms == 0 ? (ab == 0 ? 0.0 : 1.0) : 1 - ab / std::sqrt(norms);
}

#if defined(VEKNOR_BENCH_OPENBLAS)
// Room for the difference vector of the Euclidean distances, sized once by
// prepare_library_peers so that no call allocates.
std::vector<double> difference_storage;

// Float and double calls share this one storage, so each call overwrites the previous difference.
// It has room only after prepare_library_peers has run with a size no smaller than the inputs used
// later.
template <typename T>
T* difference_scratch() {
    return reinterpret_cast<T*>(difference_storage.data());
}

// The wrappers below take int lengths, so n must not exceed the largest int.
int blas_length(veknor_size_t n) { return int(n); }

// The single- and double-precision routines under one name each.
float blas_dot(int n, float const* x, float const* y) { return cblas_sdot(n, x, 1, y, 1); }
double blas_dot(int n, double const* x, double const* y) { return cblas_ddot(n, x, 1, y, 1); }
// The norm routines return the square root already, unlike a dot product of a vector with itself.
float blas_norm(int n, float const* x) { return cblas_snrm2(n, x, 1); }
double blas_norm(int n, double const* x) { return cblas_dnrm2(n, x, 1); }
void blas_copy(int n, float const* x, float* y) { cblas_scopy(n, x, 1, y, 1); }
void blas_copy(int n, double const* x, double* y) { cblas_dcopy(n, x, 1, y, 1); }
// axpy adds a multiple of x to y in place; with the factor -1, y becomes y - x.
void blas_subtract(int n, float const* x, float* y) { cblas_saxpy(n, -1.0f, x, 1, y, 1); }
void blas_subtract(int n, double const* x, double* y) { cblas_daxpy(n, -1.0, x, 1, y, 1); }

template <typename T>
void openblas_dot(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = double(blas_dot(blas_length(n), static_cast<T const*>(a), static_cast<T const*>(b)));
}

// Cosine as three dot products.
template <typename T>
void openblas_cos(void const* a, void const* b, veknor_size_t n, double* result) {
    auto const* x = static_cast<T const*>(a);
    auto const* y = static_cast<T const*>(b);
    // Float dot products are widened on entry to cosine_of, so the product of the norms is formed
    // in double: 1e20 times 1e20 would not fit a float.
    int const m = blas_length(n);
    *result = cosine_of(blas_dot(m, x, y), blas_dot(m, x, x), blas_dot(m, y, y));
}

// Euclidean distances through the difference vector d = a - b.
template <typename T>
T* difference(void const* a, void const* b, int m) {
    T* d = difference_scratch<T>();
    // The copy must come first because the subtraction works in place, and this way the inputs
    // stay unchanged. For a = (5,7) and b = (2,3), d is first (5,7), then (3,4).
    blas_copy(m, static_cast<T const*>(a), d);
    blas_subtract(m, static_cast<T const*>(b), d);
    return d;
}

template <typename T>
void openblas_l2sq(void const* a, void const* b, veknor_size_t n, double* result) {
    int const m = blas_length(n);
    // The difference (3,4) gives 25 here, while openblas_l2 gets 5 from the norm routine with no
    // root of its own.
    T const* d = difference<T>(a, b, m);
    *result = double(blas_dot(m, d, d));
}

template <typename T>
void openblas_l2(void const* a, void const* b, veknor_size_t n, double* result) {
    int const m = blas_length(n);
    *result = double(blas_norm(m, difference<T>(a, b, m)));
}
#endif

#if defined(VEKNOR_BENCH_EIGEN)
// A Map reads the caller's memory without copying it and by default assumes no special alignment.
template <typename T>
using vector_view = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, 1> const>;

// How an element type is viewed by Eigen and which type its sums are formed
// in: Eigen's own half and bfloat16 (laid out as the 16-bit patterns) summed
// in float, bytes summed in int.
template <typename T>
struct eigen_element {
    using stored = T;
    using sum = T;
};
// Both half formats arrive as 16-bit patterns behind void pointers, so these empty tags exist only
// to select the right specialization.
struct f16_tag {};
struct bf16_tag {};
template <>
struct eigen_element<f16_tag> {
    using stored = Eigen::half;
    using sum = float;
};
template <>
struct eigen_element<bf16_tag> {
    using stored = Eigen::bfloat16;
    using sum = float;
};
// Widening to int comes before the arithmetic: -128 times -128 is 16384, far outside the range of
// a signed byte.
template <>
struct eigen_element<std::int8_t> {
    using stored = std::int8_t;
    using sum = int;
};
// Differences need the signed type as well: 3 - 200 must be -197 before it is squared, not a
// wrapped byte.
template <>
struct eigen_element<std::uint8_t> {
    using stored = std::uint8_t;
    using sum = int;
};

// Returns a lazy expression, not a vector: elements are converted while a reduction reads them,
// and nothing is allocated. The expression holds the Map by value but not the data, so the buffer
// must outlive it.
template <typename T>
auto view(void const* p, veknor_size_t n) {
    using E = typename eigen_element<T>::stored;
    return vector_view<E>(static_cast<E const*>(p), Eigen::Index(n)).template cast<typename eigen_element<T>::sum>();
}

template <typename T>
void eigen_dot(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = double(view<T>(a, n).dot(view<T>(b, n)));
}
template <typename T>
void eigen_cos(void const* a, void const* b, veknor_size_t n, double* result) {
    // x and y are expressions, so each of the three reductions below makes its own pass over
    // memory and repeats the conversion.
    auto const x = view<T>(a, n);
    auto const y = view<T>(b, n);
    *result = cosine_of(double(x.dot(y)), double(x.squaredNorm()), double(y.squaredNorm()));
}
// Subtraction and squaring are fused into one pass, so no scratch buffer is needed, in contrast to
// the OpenBLAS path.
template <typename T>
void eigen_l2sq(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = double((view<T>(a, n) - view<T>(b, n)).squaredNorm());
}
template <typename T>
void eigen_l2(void const* a, void const* b, veknor_size_t n, double* result) {
    *result = std::sqrt(double((view<T>(a, n) - view<T>(b, n)).squaredNorm()));
}
#endif

}  // namespace

// The kernels take void pointers, so the compiler cannot check that a template argument matches
// the datatype beside it; keep the two in step when adding a row.
dense_baseline const library_peers[] = {
#if defined(VEKNOR_BENCH_OPENBLAS)
    {metric_dot, datatype_f32, "openblas", openblas_dot<float>},
    {metric_dot, datatype_f64, "openblas", openblas_dot<double>},
    {metric_cos, datatype_f32, "openblas", openblas_cos<float>},
    {metric_cos, datatype_f64, "openblas", openblas_cos<double>},
    {metric_l2sq, datatype_f32, "openblas", openblas_l2sq<float>},
    {metric_l2sq, datatype_f64, "openblas", openblas_l2sq<double>},
    {metric_l2, datatype_f32, "openblas", openblas_l2<float>},
    {metric_l2, datatype_f64, "openblas", openblas_l2<double>},
#endif
#if defined(VEKNOR_BENCH_EIGEN)
    {metric_dot, datatype_f32, "eigen", eigen_dot<float>},
    {metric_dot, datatype_f64, "eigen", eigen_dot<double>},
    {metric_dot, datatype_f16, "eigen", eigen_dot<f16_tag>},
    {metric_dot, datatype_bf16, "eigen", eigen_dot<bf16_tag>},
    {metric_dot, datatype_i8, "eigen", eigen_dot<std::int8_t>},
    {metric_dot, datatype_u8, "eigen", eigen_dot<std::uint8_t>},
    {metric_cos, datatype_f32, "eigen", eigen_cos<float>},
    {metric_cos, datatype_f64, "eigen", eigen_cos<double>},
    {metric_cos, datatype_i8, "eigen", eigen_cos<std::int8_t>},
    {metric_cos, datatype_u8, "eigen", eigen_cos<std::uint8_t>},
    {metric_l2sq, datatype_f32, "eigen", eigen_l2sq<float>},
    {metric_l2sq, datatype_f64, "eigen", eigen_l2sq<double>},
    {metric_l2sq, datatype_f16, "eigen", eigen_l2sq<f16_tag>},
    {metric_l2sq, datatype_i8, "eigen", eigen_l2sq<std::int8_t>},
    {metric_l2sq, datatype_u8, "eigen", eigen_l2sq<std::uint8_t>},
    {metric_l2, datatype_f32, "eigen", eigen_l2<float>},
    {metric_l2, datatype_f64, "eigen", eigen_l2<double>},
#endif
    {0, 0, nullptr, nullptr},  // keeps the table non-empty without peers
};
// The subtraction leaves out the closing null row, which must stay last: OpenBLAS alone gives 8,
// both libraries 25.
std::size_t const library_peer_count = sizeof library_peers / sizeof library_peers[0] - 1;

// Adjacent literals are joined into one string, so with both libraries this reads "openblas
// eigen".
char const* const library_peers_built = ""
#if defined(VEKNOR_BENCH_OPENBLAS)
                                        "openblas "
#endif
#if defined(VEKNOR_BENCH_EIGEN)
                                        "eigen"
#endif
    ;

void prepare_library_peers(std::size_t largest_input_bytes) {
#if defined(VEKNOR_BENCH_OPENBLAS)
    // OpenBLAS may otherwise spread one call over several threads.
    openblas_set_num_threads(1);
    // The division rounds down, and the extra element covers the remainder: 20 bytes, five floats,
    // give 3 doubles or 24 bytes.
    difference_storage.assign(largest_input_bytes / sizeof(double) + 1, 0.0);
#else
    (void)largest_input_bytes;
#endif
}

}  // namespace veknor::bench
