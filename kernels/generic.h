// Pieces every accelerated level shares whatever its vector width: the
// special cases of the cosine distance and correctly rounded square roots.
//
// This file is not included on its own: the vector header of each width
// (avx2.h, avx512.h) and sapphire.h include it inside a level's target
// region and unnamed namespace, after the intrinsics headers, so every level
// compiles a private copy for its own instruction set (a template compiled
// outside the region would call the level's operations out of line, or not
// compile under clang). No include guard for the same reason; a translation
// unit includes one level header. The serial kernels keep their own rule in
// baseline code (kernels/spatial/serial.cpp).

// The cosine distance from the sums ab, aa and bb. Both norms zero gives 0
// and a zero dot product 1, whatever the norms; otherwise finish(ab, aa, bb)
// gives 1 - ab / sqrt(aa bb) by the level's reciprocal square roots, which
// rounding can push below 0: clamped there, a NaN passes.
template <typename value, typename finish_type>
inline value cosine_distance(value ab, value aa, value bb, finish_type finish) noexcept {
    if (aa == 0 && bb == 0) return 0;
    if (ab == 0) return 1;
    value const t = finish(ab, aa, bb);
    return t < 0 ? 0 : t;
}

// Correctly rounded square roots by the hardware instruction (no library call).
inline float sqrt_f32(float x) noexcept { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }
inline double sqrt_f64(double x) noexcept {
    __m128d const v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}
