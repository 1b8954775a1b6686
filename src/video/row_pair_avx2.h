#pragma once

#include <immintrin.h>

#include <cstdint>

// Hand-written AVX2 form of the conversion's inner loop, 32 pixels of two rows at a time. What
// the compiler makes of the plain loops spends most of its time taking the pixels apart byte by
// byte; here each 16-bit half of a pixel is multiplied as one pair (madd), the two rows of a
// chroma block are summed before anything else, and every source byte is loaded once for both
// luma and chroma. Same integer formulas as the plain loops, so the same bytes.
namespace qa::row_pair_avx2 {

// Coefficients for the 16-bit lanes of a pixel: (byte 0, byte 2) or (byte 1, byte 3).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pair(int16_t low, int16_t high) {
  return _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                           static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

// The coefficients for pixels whose red is at byte `kRed` (0 or 2), blue at the other of 0 and
// 2, green at 1; byte 3 is ignored.
template <int kRed>
struct Coefficients {
  static_assert(kRed == 0 || kRed == 2);
  static int16_t at02(int16_t red, int16_t blue) { return kRed == 0 ? red : blue; }
  static int16_t at20(int16_t red, int16_t blue) { return kRed == 0 ? blue : red; }
};

// Y of 8 pixels, one per 32-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i luma8(__m256i pixels, __m256i k02,
                                                                 __m256i k13) {
  const __m256i even = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF));
  const __m256i odd = _mm256_srli_epi16(pixels, 8);
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(even, k02), _mm256_madd_epi16(odd, k13));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(4096)), 8);
}

// 32 lanes of 32 bits holding bytes, in pixel order, packed into one vector of 32 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pack32(__m256i a, __m256i b, __m256i c,
                                                                  __m256i d) {
  // The packs work within each 128-bit half: the dword permute puts the groups back in order.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Per 2 × 2 block of 8 columns of two rows: the channel sums (0…1020) as 16-bit pairs in the low
// 32 bits of each 64-bit lane, (byte 0, byte 2) in `even` and (byte 1, byte 3) in `odd`.
struct BlockSums {
  __m256i even, odd;
};
[[gnu::target("avx2"), gnu::always_inline]] inline BlockSums block_sums(__m256i top,
                                                                        __m256i bottom) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  __m256i even = _mm256_add_epi16(_mm256_and_si256(top, mask), _mm256_and_si256(bottom, mask));
  __m256i odd = _mm256_add_epi16(_mm256_srli_epi16(top, 8), _mm256_srli_epi16(bottom, 8));
  even = _mm256_add_epi16(even, _mm256_srli_epi64(even, 32));
  odd = _mm256_add_epi16(odd, _mm256_srli_epi64(odd, 32));
  return {even, odd};
}

// One chroma value per block, in the low 32 bits of each 64-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i chroma4(BlockSums sums, __m256i k02,
                                                                   __m256i k13) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(sums.even, k02), _mm256_madd_epi16(sums.odd, k13));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(131072)), 10);
}

// Two vectors of chroma4 (blocks 0–3 and 4–7) as blocks 0–7 in order, one per 32-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i join8(__m256i first, __m256i second) {
  const __m256i mixed = _mm256_blend_epi32(first, _mm256_slli_epi64(second, 32), 0xAA);
  return _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Converts the leading multiple of 32 of `count` pixels of two rows into their two Y rows and
// one U and V row; returns how many pixels it converted. Called, not inlined: the plain code
// around it is not built for AVX2, and one call per pair of rows costs nothing.
template <int kRed>
[[gnu::target("avx2")]] uint32_t convert(const uint8_t* __restrict top,
                                         const uint8_t* __restrict bottom,
                                         uint8_t* __restrict y_top, uint8_t* __restrict y_bottom,
                                         uint8_t* __restrict u, uint8_t* __restrict v,
                                         uint32_t count) {
  using K = Coefficients<kRed>;
  const __m256i y02 = pair(K::at02(66, 25), K::at20(66, 25));
  const __m256i y13 = pair(129, 0);
  const __m256i u02 = pair(K::at02(-38, 112), K::at20(-38, 112));
  const __m256i u13 = pair(-74, 0);
  const __m256i v02 = pair(K::at02(112, -18), K::at20(112, -18));
  const __m256i v13 = pair(-94, 0);
  const uint32_t whole = count & ~uint32_t{31};
  for (uint32_t x = 0; x < whole; x += 32) {
    __m256i t[4], b[4], cu[4], cv[4];
    for (int i = 0; i < 4; ++i) {
      t[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * size_t{x}) + i);
      b[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * size_t{x}) + i);
      const BlockSums sums = block_sums(t[i], b[i]);
      cu[i] = chroma4(sums, u02, u13);
      cv[i] = chroma4(sums, v02, v13);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top + x),
                        pack32(luma8(t[0], y02, y13), luma8(t[1], y02, y13), luma8(t[2], y02, y13),
                               luma8(t[3], y02, y13)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom + x),
                        pack32(luma8(b[0], y02, y13), luma8(b[1], y02, y13), luma8(b[2], y02, y13),
                               luma8(b[3], y02, y13)));
    // Blocks 0–15 of U, then of V, as bytes: the same packing as luma, halves stored apart.
    const __m256i uv =
        pack32(join8(cu[0], cu[1]), join8(cu[2], cu[3]), join8(cv[0], cv[1]), join8(cv[2], cv[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  return whole;
}

}  // namespace qa::row_pair_avx2
