// Which vector code paths the engine's pixel loops may take. The CPU is
// asked once; the environment variable PIXVERB_SIMD (plain, ssse3, avx2 or
// avx512) caps the choice, so that every path and the plain fallback can be
// run and tested on one machine. Every path gives the same bytes.
#pragma once

namespace pv {

enum class TSimdLevel { Plain = 0, SSSE3 = 1, AVX2 = 2, AVX512 = 3 };

// The cap read from PIXVERB_SIMD (AVX512, no cap, when unset or unknown).
TSimdLevel IESimdCap();
// The paths in use: supported by the CPU and allowed by the cap.
bool IEUseSSSE3();
bool IEUseAVX2();
// AVX-512 with the byte and VBMI extensions.
bool IEUseAVX512VBMI();

}  // namespace pv
