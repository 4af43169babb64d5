// Portable bilinear forms a'Cb (real and complex, nothing conjugated) and
// Mahalanobis distances sqrt((a-b)'C(a-b)) with C used as given, n x n
// row-major. Baseline x86-64, no fused operations.
//
// f64 and f64c: products and both sums in f64; f32, f16, bf16 and their
// complex forms: in f32 after the software conversion of every scalar. The
// inner sum over a row is split into serial_lanes partials; the outer sum
// runs in row order. Mahalanobis rounds its sum to f32 for sqrt_estimate_f32,
// unclamped, so a negative form is not detected.

#include "../kernels.h"
#include "../serial.h"

namespace {

using namespace veknor;

template <typename sum_type, typename element, typename value_of>
sum_type bilinear_sum(element const* a, element const* b, element const* c, veknor_size_t n, value_of value) noexcept {
    sum_type outer = 0;
    for (veknor_size_t i = 0; i < n; ++i) {
        element const* row = c + i * n;
        sum_type const inner = sum_in_partials<sum_type>(
            n, [=](veknor_size_t j) { return sum_type(value(row[j])) * sum_type(value(b[j])); });
        outer += sum_type(value(a[i])) * inner;
    }
    return outer;
}

// The differences are recomputed for every row rather than stored: kernels
// have no scratch memory.
template <typename sum_type, typename element, typename value_of>
double mahalanobis_distance(element const* a, element const* b, element const* c, veknor_size_t n,
                            value_of value) noexcept {
    auto const difference = [=](veknor_size_t j) { return sum_type(value(a[j])) - sum_type(value(b[j])); };
    sum_type outer = 0;
    for (veknor_size_t i = 0; i < n; ++i) {
        element const* row = c + i * n;
        sum_type const inner =
            sum_in_partials<sum_type>(n, [=](veknor_size_t j) { return difference(j) * sum_type(value(row[j])); });
        outer += difference(i) * inner;
    }
    return sqrt_estimate_f32(float(outer));
}

// Ordinary complex products, each real product rounded before the
// difference or sum that forms a part.
template <typename sum_type, typename element, typename value_of>
void complex_bilinear(element const* a, element const* b, element const* c, veknor_size_t n, value_of value,
                      veknor_distance_t* result) noexcept {
    sum_type outer_real = 0, outer_imag = 0;
    for (veknor_size_t i = 0; i < n; ++i) {
        element const* row = c + i * n;
        sum_type real[serial_lanes] = {}, imag[serial_lanes] = {};
        auto const add_term = [&real, &imag, row, b, value](veknor_size_t j, int k) {
            sum_type const cr = value(row[j].real), ci = value(row[j].imag);
            sum_type const br = value(b[j].real), bi = value(b[j].imag);
            real[k] += cr * br - ci * bi;
            imag[k] += cr * bi + ci * br;
        };
        veknor_size_t j = 0;
        for (; j + serial_lanes <= n; j += serial_lanes)
            for (int k = 0; k < serial_lanes; ++k) add_term(j + k, k);
        for (int k = 0; j < n; ++j, ++k) add_term(j, k);
        sum_type const tr = reduce_partials(real), ti = reduce_partials(imag);
        sum_type const ar = value(a[i].real), ai = value(a[i].imag);
        outer_real += ar * tr - ai * ti;
        outer_imag += ar * ti + ai * tr;
    }
    result[0] = outer_real, result[1] = outer_imag;
}

}  // namespace

extern "C" {

#define VEKNOR_CURVED_REAL(type, sum_type, value_of)                                                                  \
    void veknor_bilinear_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b,                      \
                                         veknor_##type##_t const* c, veknor_size_t n, veknor_distance_t* result) {    \
        *result = double(bilinear_sum<sum_type>(a, b, c, n, value_of));                                               \
    }                                                                                                                 \
    void veknor_mahalanobis_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b,                   \
                                            veknor_##type##_t const* c, veknor_size_t n, veknor_distance_t* result) { \
        *result = mahalanobis_distance<sum_type>(a, b, c, n, value_of);                                               \
    }
VEKNOR_CURVED_REAL(f64, double, as_is)  // veknor_bilinear_f64_serial, veknor_mahalanobis_f64_serial
VEKNOR_CURVED_REAL(f32, float, as_is)  // veknor_bilinear_f32_serial, veknor_mahalanobis_f32_serial
VEKNOR_CURVED_REAL(f16, float, from_f16)  // veknor_bilinear_f16_serial, veknor_mahalanobis_f16_serial
VEKNOR_CURVED_REAL(bf16, float, from_bf16)  // veknor_bilinear_bf16_serial, veknor_mahalanobis_bf16_serial
#undef VEKNOR_CURVED_REAL

#define VEKNOR_CURVED_COMPLEX(type, sum_type, value_of)                                                            \
    void veknor_bilinear_##type##_serial(veknor_##type##_t const* a, veknor_##type##_t const* b,                   \
                                         veknor_##type##_t const* c, veknor_size_t n, veknor_distance_t* result) { \
        complex_bilinear<sum_type>(a, b, c, n, value_of, result);                                                  \
    }
VEKNOR_CURVED_COMPLEX(f64c, double, as_is)  // veknor_bilinear_f64c_serial
VEKNOR_CURVED_COMPLEX(f32c, float, as_is)  // veknor_bilinear_f32c_serial
VEKNOR_CURVED_COMPLEX(f16c, float, from_f16)  // veknor_bilinear_f16c_serial
VEKNOR_CURVED_COMPLEX(bf16c, float, from_bf16)  // veknor_bilinear_bf16c_serial
#undef VEKNOR_CURVED_COMPLEX

}  // extern "C"
