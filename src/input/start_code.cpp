#include "input/start_code.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tandrel {
namespace {

// The plain search for the positions a vector step cannot cover.
const uint8_t* FindStartCodeBytewise(const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 3; ++p) {
    if (p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01) return p;
  }
  return end;
}

#if defined(__SSE2__)

// Compressed slice data holds a zero byte about once in 256 bytes, but two
// zeros in a row almost only where a start code or an emulation-prevention
// byte follows (the encoder inserts 03 after every other 00 00). So 32
// positions at a time are tested for "this byte and the next are zero", and
// only those rare pairs are looked at for the 01. The loads reach 33 bytes
// past `p`, which the loop condition keeps inside the range.
const uint8_t* FindStartCodeSse2(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 34) {
    const auto load = [p](int offset) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    };
    const auto zero_pairs = [&](int offset) {
      const __m128i pair =
          _mm_and_si128(_mm_cmpeq_epi8(load(offset), zero), _mm_cmpeq_epi8(load(offset + 1), zero));
      return static_cast<uint32_t>(_mm_movemask_epi8(pair));
    };
    // Bit i: p[i] and p[i + 1] are both zero.
    uint32_t pairs = zero_pairs(0) | zero_pairs(16) << 16;
    while (pairs != 0) {
      const int i = std::countr_zero(pairs);
      if (p[i + 2] == 0x01) return p + i;
      pairs &= pairs - 1;
    }
    p += 32;
  }
  return FindStartCodeBytewise(p, end);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TANDREL_AVX2_SEARCH 1

// How far ahead of the scan the input is fetched.
constexpr std::ptrdiff_t kScanPrefetchBytes = 8192;

// The same search 64 positions at a time, for processors with AVX2 (chosen
// when the program runs: the build targets plain x86-64). The scan is the
// muxer's only pass over every byte of the film, and twice the width halves
// its instructions; the loads reach 65 bytes past `p`.
__attribute__((target("avx2"))) const uint8_t* FindStartCodeAvx2(const uint8_t* begin,
                                                                 const uint8_t* end) {
  const uint8_t* p = begin;
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 66) {
    // The scan is the first to touch each page of a mapped input, and the
    // processor does not fetch ahead across a page's end: the bytes two pages
    // on are asked for now, so that memory is read while the scan works.
    if (end - p > kScanPrefetchBytes) {
      _mm_prefetch(reinterpret_cast<const char*>(p + kScanPrefetchBytes), _MM_HINT_T0);
    }
    // No helper lambdas here: they would not inherit the function's target.
    const auto* const at = reinterpret_cast<const __m256i*>(p);
    const auto* const next = reinterpret_cast<const __m256i*>(p + 1);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at), zero),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(next), zero));
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), zero),
                                          _mm256_cmpeq_epi8(_mm256_loadu_si256(next + 1), zero));
    uint64_t pairs = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
                     uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
    while (pairs != 0) {
      const int i = std::countr_zero(pairs);
      if (p[i + 2] == 0x01) return p + i;
      pairs &= pairs - 1;
    }
    p += 64;
  }
  return FindStartCodeSse2(p, end);
}
#endif

}  // namespace

const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end) {
#if defined(TANDREL_AVX2_SEARCH)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FindStartCodeAvx2(begin, end);
#endif
  return FindStartCodeSse2(begin, end);
}

#else

}  // namespace

// Looks for the 01 byte with memchr (vectorised in every libc) and checks the
// two bytes before it. Every 01 of a start code that begins at or after
// `begin` lies at begin + 2 or later, and memchr meets the 01 bytes in order,
// so the first 01 preceded by 00 00 ends the earliest start code.
const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end) {
  if (begin >= end || end - begin < 3) return end;
  const uint8_t* p = begin + 2;
  while (p < end) {
    const void* hit = std::memchr(p, 0x01, static_cast<size_t>(end - p));
    if (hit == nullptr) return end;
    p = static_cast<const uint8_t*>(hit);
    if (p[-1] == 0x00 && p[-2] == 0x00) return p - 2;
    // The 01 at p is no zero byte of a later start code, so that start
    // code's 01 lies at p + 3 or later.
    p += 3;
  }
  return end;
}

#endif

}  // namespace tandrel
