#pragma once
// Byte shuffles over RGBA rows for x86 processors with SSSE3, and the run-time check that picks
// them. Only what more than one pass over RGBA pixels shares lives here; each caller keeps its plain
// loop for other processors and for the tail of a row. Knows nothing of what the bytes mean.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace tq::image {

/// Whether this processor has SSSE3; asked once.
inline bool has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

/// The alpha bytes of four RGBA pixels, in the low four bytes (the rest zero).
__attribute__((target("ssse3"))) inline __m128i alphas_of_4(__m128i pixels) {
  const __m128i alpha_of = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm_shuffle_epi8(pixels, alpha_of);
}

/// Four groups of four bytes, each in the low bytes of its vector, joined in order.
inline __m128i join_quarters(const __m128i (&q)[4]) {
  return _mm_or_si128(_mm_or_si128(q[0], _mm_slli_si128(q[1], 4)), _mm_or_si128(_mm_slli_si128(q[2], 8), _mm_slli_si128(q[3], 12)));
}

}  // namespace tq::image
#endif
