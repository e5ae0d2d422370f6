#include "util/crc32.h"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VEXLAR_CRC_FOLD 1
#endif

namespace vexlar {

namespace {

uint32_t tables(uint32_t crc, const char* p, size_t n) {
  // crc32_z takes a size_t, so no length is cut short.
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(p), n));
}

#ifdef VEXLAR_CRC_FOLD

// Folding with carry-less multiplication (Intel's "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ"), for the bit-reflected polynomial
// 0xEDB88320. The constants are x^k mod P for the fold distances, bit
// reflected: 4 x 128 bits, then 128 bits, then 64 and 32, then the Barrett
// reduction's P and mu. Works on the CRC register without zlib's inversions.
#define VEXLAR_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

VEXLAR_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00), hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

VEXLAR_CRC_TARGET inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The last folds and the reduction: x holds the register's 128 bits so far,
// n (a multiple of 16) bytes are left.
VEXLAR_CRC_TARGET uint32_t reduce(__m128i x, const char* p, size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  for (; n >= 16; p += 16, n -= 16) x = fold(x, k3k4, load(p));
  // 128 bits to 64, then to 32, then Barrett's reduction to the remainder.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(k3k4, x, 0x01));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(k5, _mm_and_si128(x, low32), 0x00));
  __m128i b = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(b, poly, 0x00));
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

// n is at least 64 and a multiple of 16.
VEXLAR_CRC_TARGET uint32_t folded(uint32_t reg, const char* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, k1k2, load(p));
    x1 = fold(x1, k1k2, load(p + 16));
    x2 = fold(x2, k1k2, load(p + 32));
    x3 = fold(x3, k1k2, load(p + 48));
  }
  return reduce(fold(fold(fold(x0, k3k4, x1), k3k4, x2), k3k4, x3), p, n);
}

// The same thirty-two bytes a step where the processor multiplies in 256-bit
// registers (VPCLMULQDQ): 4 x 256 bits a round, then 256 and 128.
#define VEXLAR_CRC_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

VEXLAR_CRC_WIDE_TARGET inline __m256i fold256(__m256i y, __m256i k, __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(y, k, 0x00), hi = _mm256_clmulepi64_epi128(y, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

VEXLAR_CRC_WIDE_TARGET inline __m256i load256(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// n is at least 128 and a multiple of 16.
VEXLAR_CRC_WIDE_TARGET uint32_t foldedWide(uint32_t reg, const char* p, size_t n) {
  const __m256i k1024 = _mm256_set_epi64x(0x014a7fe880LL, 0x01e88ef372LL, 0x014a7fe880LL, 0x01e88ef372LL);
  const __m256i k256 = _mm256_set_epi64x(0x015a546366LL, 0x00f1da05aaLL, 0x015a546366LL, 0x00f1da05aaLL);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  __m256i y0 = _mm256_xor_si256(load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m256i y1 = load256(p + 32), y2 = load256(p + 64), y3 = load256(p + 96);
  p += 128;
  n -= 128;
  for (; n >= 128; p += 128, n -= 128) {
    y0 = fold256(y0, k1024, load256(p));
    y1 = fold256(y1, k1024, load256(p + 32));
    y2 = fold256(y2, k1024, load256(p + 64));
    y3 = fold256(y3, k1024, load256(p + 96));
  }
  __m256i y = fold256(fold256(fold256(y0, k256, y1), k256, y2), k256, y3);
  __m128i x = fold(_mm256_castsi256_si128(y), k3k4, _mm256_extracti128_si256(y, 1));
  // The upper halves cleared, or the processor's older 128-bit instructions
  // (zlib's, the narrow fold's) run at half speed after this.
  _mm256_zeroupper();
  return reduce(x, p, n);
}

bool canFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

bool canFoldWide() {
  static const bool can = canFold() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  return can;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, std::string_view data) {
#ifdef VEXLAR_CRC_FOLD
  if (data.size() >= 64 && canFold()) {
    size_t n = data.size() & ~size_t{15};
    crc = ~(n >= 128 && canFoldWide() ? foldedWide(~crc, data.data(), n) : folded(~crc, data.data(), n));
    return tables(crc, data.data() + n, data.size() - n);
  }
#endif
  return tables(crc, data.data(), data.size());
}

uint32_t detail::Crc32Tables(uint32_t crc, std::string_view data) { return tables(crc, data.data(), data.size()); }

uint32_t detail::Crc32Narrow(uint32_t crc, std::string_view data) {
#ifdef VEXLAR_CRC_FOLD
  if (data.size() >= 64 && canFold()) {
    size_t n = data.size() & ~size_t{15};
    crc = ~folded(~crc, data.data(), n);
    return tables(crc, data.data() + n, data.size() - n);
  }
#endif
  return tables(crc, data.data(), data.size());
}

}  // namespace vexlar
