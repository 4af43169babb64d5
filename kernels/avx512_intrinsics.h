// The intrinsics header as the AVX-512 levels include it. GCC 12 reports its
// own placeholder for undefined vector contents (_mm512_undefined_pd and
// friends) as an uninitialised read once inlined; the classification below
// covers the lines of the header only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
