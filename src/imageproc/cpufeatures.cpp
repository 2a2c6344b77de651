/*
 * Decides once per process which vector paths may run. The cap from PIXVERB_SIMD and each CPU test
 * are cached in function-local statics, so later changes to the variable have no effect. On
 * non-x86 builds every CPU test is false, which leaves only the plain path.
 */
#include "imageproc/cpufeatures.h"

#include <cstdlib>
#include <cstring>

namespace pv {

namespace {

TSimdLevel ReadCap() {
  const char* v = std::getenv("PIXVERB_SIMD");
  if (!v) return TSimdLevel::AVX512;
  if (std::strcmp(v, "plain") == 0) return TSimdLevel::Plain;
  if (std::strcmp(v, "ssse3") == 0) return TSimdLevel::SSSE3;
  if (std::strcmp(v, "avx2") == 0) return TSimdLevel::AVX2;
  return TSimdLevel::AVX512;
}

#if defined(__x86_64__) || defined(__i386__)
bool CpuSSSE3() {
  return __builtin_cpu_supports("ssse3");
}
bool CpuAVX2() {
  return __builtin_cpu_supports("avx2");
}
bool CpuAVX512VBMI() {
  // The VBMI path also needs the byte-word instructions, so both features must be present.
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}
#else
bool CpuSSSE3() {
  return false;
}
bool CpuAVX2() {
  return false;
}
bool CpuAVX512VBMI() {
  return false;
}
#endif

}  // namespace

TSimdLevel IESimdCap() {
  static const TSimdLevel cap = ReadCap();
  return cap;
}

bool IEUseSSSE3() {
  static const bool use = IESimdCap() >= TSimdLevel::SSSE3 && CpuSSSE3();
  return use;
}

bool IEUseAVX2() {
  static const bool use = IESimdCap() >= TSimdLevel::AVX2 && CpuAVX2();
  return use;
}

bool IEUseAVX512VBMI() {
  static const bool use = IESimdCap() >= TSimdLevel::AVX512 && CpuAVX512VBMI();
  return use;
}

}  // namespace pv
