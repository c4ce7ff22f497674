#pragma once

// The one door to the vector instructions. The kernels are written once in
// SSE2's 128-bit intrinsics: on x86-64 they are the processor's own, elsewhere
// SIMDE maps each to the native instructions (NEON on aarch64) with SSE's
// results, so every build runs the same kernels and renders the same sound.
//
// QUORVEL_FAST_SSE2    1 wherever the 128-bit kernels are compiled
// QUORVEL_SIMD_NATIVE  1 where they are x86's own instructions
// QUORVEL_WIDE_LANES   1 where the AVX2 path is compiled too (GCC or Clang on
//                      x86-64 only, taken at run time where the processor has
//                      it); QUORVEL_WIDE marks its functions

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVEL_SIMD_NATIVE 1
#define QUORVEL_FAST_SSE2 1
#else
// NEON on aarch64, whatever the processor has elsewhere. None of SIMDE's fast
// modes: NaNs through max and min, and conversions out of range, must come out
// as SSE gives them, or the kernels would not match.
#if defined(SIMDE_FAST_NANS) || defined(SIMDE_FAST_MATH) || defined(SIMDE_FAST_CONVERSION_RANGE)
#error "SIMDE's fast modes change results the kernels depend on"
#endif
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#define QUORVEL_SIMD_NATIVE 0
#define QUORVEL_FAST_SSE2 1
#endif

#if QUORVEL_SIMD_NATIVE && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define QUORVEL_WIDE_LANES 1
#define QUORVEL_WIDE __attribute__((target("avx2")))
#else
#define QUORVEL_WIDE_LANES 0
#endif
