// The 68 public entry points, generated from one list.

#include "entry_points.h"

#include <cstdint>
#include <cstring>

namespace veknor {
namespace {

// Warm-up order: every entry point but the complex bilinear forms, which bind
// on their own first call.
#define VEKNOR_WARMED_ENTRY_POINTS(X)                                                                       \
    X(dense, dot, i8) X(dense, dot, u8) X(dense, dot, f16) X(dense, dot, bf16) X(dense, dot, f32)            \
    X(dense, dot, f64)                                                                                        \
    X(complex, dot, f16c) X(complex, dot, bf16c) X(complex, dot, f32c) X(complex, dot, f64c)                  \
    X(complex, vdot, f16c) X(complex, vdot, bf16c) X(complex, vdot, f32c) X(complex, vdot, f64c)              \
    X(dense, cos, i8) X(dense, cos, u8) X(dense, cos, f16) X(dense, cos, bf16) X(dense, cos, f32)            \
    X(dense, cos, f64)                                                                                        \
    X(dense, l2sq, i8) X(dense, l2sq, u8) X(dense, l2sq, f16) X(dense, l2sq, bf16) X(dense, l2sq, f32)       \
    X(dense, l2sq, f64)                                                                                       \
    X(dense, l2, i8) X(dense, l2, u8) X(dense, l2, f16) X(dense, l2, bf16) X(dense, l2, f32)                 \
    X(dense, l2, f64)                                                                                         \
    X(dense, hamming, b8) X(dense, jaccard, b8)                                                               \
    X(dense, kl, f16) X(dense, kl, bf16) X(dense, kl, f32) X(dense, kl, f64)                                  \
    X(dense, js, f16) X(dense, js, bf16) X(dense, js, f32) X(dense, js, f64)                                  \
    X(sparse, intersect, u16) X(sparse, intersect, u32)                                                       \
    X(curved, bilinear, f64) X(curved, mahalanobis, f64) X(curved, bilinear, f32)                             \
    X(curved, mahalanobis, f32) X(curved, bilinear, f16) X(curved, mahalanobis, f16)                          \
    X(curved, bilinear, bf16) X(curved, mahalanobis, bf16)                                                    \
    X(wsum, wsum, f64) X(wsum, wsum, f32) X(wsum, wsum, f16) X(wsum, wsum, bf16) X(wsum, wsum, i8)           \
    X(wsum, wsum, u8)                                                                                         \
    X(fma, fma, f64) X(fma, fma, f32) X(fma, fma, f16) X(fma, fma, bf16) X(fma, fma, i8) X(fma, fma, u8)

// Expanded next to the warmed list for the slots, the definitions and the entry_points table, but
// left out of warm_up_entry_points. These four slots therefore stay null until the caller first
// uses them, and the table records them with bound_by_warm_up false.
#define VEKNOR_LATE_ENTRY_POINTS(X) \
    X(curved, bilinear, f64c) X(curved, bilinear, f32c) X(curved, bilinear, f16c) X(curved, bilinear, bf16c)

// Null means "not bound yet". The atomic's constexpr constructor makes this constant
// initialization, so a slot already reads as null if a static constructor elsewhere calls an entry
// point before main.
#define VEKNOR_SLOT(shape, metric, type) std::atomic<punned_kernel> slot_##metric##_##type{nullptr};
VEKNOR_WARMED_ENTRY_POINTS(VEKNOR_SLOT)
VEKNOR_LATE_ENTRY_POINTS(VEKNOR_SLOT)
#undef VEKNOR_SLOT

// Binds a slot on its first use: asks for the processor's capabilities
// (whose first call binds every other slot too) and the best kernel.
punned_kernel bind(std::atomic<punned_kernel>& slot, veknor_metric_kind_t kind, veknor_datatype_t datatype) noexcept {
    // On the first call in the process this runs the warm-up, which can come back into bind for
    // this same slot. That nested call finds the mask already cached, so it does not recurse
    // further; the lookup below then repeats and stores the same pointer again.
    veknor_capability_t const supported = veknor_capabilities();
    // Must start as null: veknor_find_kernel_punned leaves both outputs untouched when the pair
    // has no row or no link of the row is viable, and the test below relies on that.
    punned_kernel kernel = nullptr;
    // The finder writes this output without testing the pointer, so it needs a real variable even
    // though the value is dropped here.
    veknor_capability_t capability = 0;
    // Every capability is allowed, so the choice depends on the detected mask alone.
    veknor_find_kernel_punned(kind, datatype, supported, VEKNOR_ALL_CAPABILITIES, &kernel, &capability);
    // A slot without a kernel stays null, so each later call takes the slow path and searches
    // again. Relaxed order is enough: the pointer leads to code, not to data another thread has
    // just written, and threads racing here look up the same kernel.
    if (kernel) slot.store(kernel, std::memory_order_relaxed);
    return kernel;
}

// A signalling NaN, written bit for bit: no floating-point operation may quiet it.
void write_missing(veknor_distance_t* result) noexcept {
    // Exponent bits 62 to 52 are all ones and bit 51, the quiet bit, is clear. Bit 0 keeps the
    // mantissa nonzero; without it the pattern would be infinity, not a NaN.
    std::uint64_t const pattern = 0x7FF0000000000001ull;
    // Copied as bytes so that the value never passes through a floating-point register load that
    // could set the quiet bit, as an x87 load does.
    std::memcpy(result, &pattern, sizeof pattern);
}

}  // namespace
}  // namespace veknor

// Every entry point is a load, a test and a jump to the bound kernel. The
// first call goes instead to an out-of-line function of the same signature,
// which binds the slot and forwards, so the fast path keeps no frame.
#define VEKNOR_ENTRY_POINT(name, slot, kind, datatype, parameters, arguments, if_missing)          \
    namespace veknor {                                                                             \
    namespace {                                                                                    \
    using name##_kernel = void (*) parameters;                                                     \
    [[gnu::noinline, gnu::cold]] void name##_first_call parameters noexcept {                      \
        if (auto kernel = reinterpret_cast<name##_kernel>(bind(slot, kind, datatype)))             \
            return kernel arguments;                                                               \
        if_missing;                                                                                \
    }                                                                                              \
    }                                                                                              \
    }                                                                                              \
    extern "C" VEKNOR_API void name parameters {                                                   \
        if (auto kernel = veknor::slot.load(std::memory_order_relaxed))                            \
            return reinterpret_cast<veknor::name##_kernel>(kernel) arguments;                      \
        return veknor::name##_first_call arguments;                                                \
    }

// The parameter and argument lists travel as parenthesized groups, so their commas do not split
// them into further macro arguments. For (dot, i8) this defines veknor_dot_i8 over slot_dot_i8,
// looked up as metric_dot and datatype_i8.
#define VEKNOR_DEFINE_dense(metric, type)                                                                   \
    VEKNOR_ENTRY_POINT(veknor_##metric##_##type, slot_##metric##_##type, metric_##metric, datatype_##type,   \
                       (veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,             \
                        veknor_distance_t* result),                                                          \
                       (a, b, n, result), write_missing(result))
// An alias without parameters: the (metric, type) that follows is picked up when the preprocessor
// rescans the line. Complex kernels share the dense signature but store two words through
// `result`, so callers must provide room for both.
#define VEKNOR_DEFINE_complex VEKNOR_DEFINE_dense

// The two inputs carry separate lengths, so the kernel type differs from the dense one. The slot
// holds an untyped kernel pointer, and the cast back is right only if the registry row for this
// kind holds kernels of exactly this signature.
#define VEKNOR_DEFINE_sparse(metric, type)                                                                  \
    VEKNOR_ENTRY_POINT(veknor_##metric##_##type, slot_##metric##_##type, metric_##metric, datatype_##type,   \
                       (veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t a_length,      \
                        veknor_size_t b_length, veknor_distance_t* result),                                  \
                       (a, b, a_length, b_length, result), write_missing(result))

// `c` is a third input of the same element type, placed before the length. The real and the
// complex bilinear forms both use this shape; only the former are in the warmed list.
#define VEKNOR_DEFINE_curved(metric, type)                                                                  \
    VEKNOR_ENTRY_POINT(veknor_##metric##_##type, slot_##metric##_##type, metric_##metric, datatype_##type,   \
                       (veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_##type##_t const* c,  \
                        veknor_size_t n, veknor_distance_t* result),                                         \
                       (a, b, c, n, result), write_missing(result))

// The element-wise entries have no fallback: every datatype has a serial kernel.
#define VEKNOR_DEFINE_fma(metric, type)                                                                     \
    VEKNOR_ENTRY_POINT(veknor_fma_##type, slot_fma_##type, metric_fma, datatype_##type,                      \
                       (veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_##type##_t const* c,  \
                        veknor_size_t n, veknor_f64_t alpha, veknor_f64_t beta, veknor_##type##_t* result),  \
                       (a, b, c, n, alpha, beta, result), (void)0)

// The name is spelled out instead of built from `metric`, since the shape and the metric are the
// same word here. `result` points to elements of the input type, not to a distance, so
// write_missing would not fit as a fallback.
#define VEKNOR_DEFINE_wsum(metric, type)                                                                    \
    VEKNOR_ENTRY_POINT(veknor_wsum_##type, slot_wsum_##type, metric_wsum, datatype_##type,                   \
                       (veknor_##type##_t const* a, veknor_##type##_t const* b, veknor_size_t n,             \
                        veknor_f64_t alpha, veknor_f64_t beta, veknor_##type##_t* result),                   \
                       (a, b, n, alpha, beta, result), (void)0)

// The first word of each list item picks the macro: X(sparse, intersect, u16) becomes
// VEKNOR_DEFINE_sparse(intersect, u16). A new shape needs a matching VEKNOR_DEFINE_ macro here
// and, if it is warmed, a VEKNOR_WARM_ one below.
#define VEKNOR_DEFINE(shape, metric, type) VEKNOR_DEFINE_##shape(metric, type)
// Expanded at global scope because VEKNOR_ENTRY_POINT opens and closes namespace veknor itself,
// and after the slots, which the definitions name.
VEKNOR_WARMED_ENTRY_POINTS(VEKNOR_DEFINE)
VEKNOR_LATE_ENTRY_POINTS(VEKNOR_DEFINE)
#undef VEKNOR_DEFINE

namespace veknor {

// The adjacent string literals join into one name, "veknor_" "dot" "_" "i8" giving
// "veknor_dot_i8". The table holds the address of the slot, not its value, so a reader sees the
// current binding.
#define VEKNOR_INFO(shape, metric, type, warmed) \
    entry_point{"veknor_" #metric "_" #type, metric_##metric, datatype_##type, &slot_##metric##_##type, warmed},
#define VEKNOR_WARMED_INFO(shape, metric, type) VEKNOR_INFO(shape, metric, type, true)
#define VEKNOR_LATE_INFO(shape, metric, type) VEKNOR_INFO(shape, metric, type, false)
// Warmed entries come first and the late ones last, both in list order.
entry_point const entry_points[] = {VEKNOR_WARMED_ENTRY_POINTS(VEKNOR_WARMED_INFO)
                                        VEKNOR_LATE_ENTRY_POINTS(VEKNOR_LATE_INFO)};
// A const at namespace scope is internal by default; the extern declaration in entry_points.h is
// what makes this one visible to other sources.
std::size_t const entry_point_count = sizeof(entry_points) / sizeof(entry_points[0]);
// 64 warmed entries plus 4 late ones. Adding or removing a list item stops the build until this
// number is changed too.
static_assert(sizeof(entry_points) / sizeof(entry_points[0]) == 68);

// Goes through the public functions, so an unbound slot takes the ordinary first-call path into
// bind. The capability mask must be cached before this runs, or bind would start detection and
// warm-up again without end. The bound kernels really execute, so each warmed kernel has to accept
// length zero with null inputs.
void warm_up_entry_points() noexcept {
    // Two words, because the complex kernels write two results; the values are never read.
    veknor_distance_t scratch[2];
#define VEKNOR_WARM_dense(metric, type) veknor_##metric##_##type(nullptr, nullptr, 0, scratch);
#define VEKNOR_WARM_complex VEKNOR_WARM_dense
// Both lengths are zero, so neither null input has an element to read.
#define VEKNOR_WARM_sparse(metric, type) veknor_##metric##_##type(nullptr, nullptr, 0, 0, scratch);
#define VEKNOR_WARM_curved(metric, type) veknor_##metric##_##type(nullptr, nullptr, nullptr, 0, scratch);
// With zero elements there is nothing to write, so even the output may be null, unlike for the
// distance shapes, which get `scratch`.
#define VEKNOR_WARM_wsum(metric, type) veknor_wsum_##type(nullptr, nullptr, 0, 0.0, 0.0, nullptr);
#define VEKNOR_WARM_fma(metric, type) veknor_fma_##type(nullptr, nullptr, nullptr, 0, 0.0, 0.0, nullptr);
#define VEKNOR_WARM(shape, metric, type) VEKNOR_WARM_##shape(metric, type)
    // Expands to 64 call statements; each VEKNOR_WARM_ macro brings its own semicolon.
    VEKNOR_WARMED_ENTRY_POINTS(VEKNOR_WARM)
#undef VEKNOR_WARM
}

}  // namespace veknor
