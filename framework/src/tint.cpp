#include "cg/tint.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cg {

namespace {

// tintByte without a branch. Only the low 8 bits of value + step are kept,
// and the low 8 bits of the floored step (t - v) * k / 256 are bits 8..15 of
// the product in two's complement, whatever its sign: the product taken
// modulo 2^32 gives them.
inline uint32_t tinted(uint32_t value, uint32_t target, uint32_t k) {
    return (value + (((target - value) * k) >> 8)) & 0xffu;
}

inline uint32_t tintPixel(uint32_t v, uint32_t luma, uint32_t k) {
    if ((v & 0xffu) == 0) return v;
    return (tinted(v >> 24, luma, k) << 24) | (tinted((v >> 16) & 0xffu, 128, k) << 16) |
           (tinted((v >> 8) & 0xffu, 128, k) << 8) | (v & 0xffu);
}

}  // namespace

void flashTint(OpImage* image, double amount, uint8_t targetLuma) {
    const int32_t k = static_cast<int32_t>((1.0 - amount) * 255.0);
    const int16_t rows = image->areaHeight;
    const int16_t columns = image->areaWidth;
    if (rows <= 0 || columns <= 0) return;
    const uint32_t uk = static_cast<uint32_t>(k);
#if defined(__SSE2__)
    // Four pixels at a time, each byte in a 16-bit lane: lanes 1 to 3 of a
    // pixel (colour differences, luma) move by the low 16 bits of k, lane 0
    // (coverage) by nothing; pixels of coverage 0 keep their word.
    const int32_t k16 = static_cast<int32_t>(uk & 0xffffu);
    const int16_t kl = static_cast<int16_t>(k16 >= 0x8000 ? k16 - 0x10000 : k16);
    const __m128i kv = _mm_set_epi16(kl, kl, kl, 0, kl, kl, kl, 0);
    const int16_t l = static_cast<int16_t>(targetLuma);
    const __m128i targets = _mm_set_epi16(l, 128, 128, 0, l, 128, 128, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0xff);
    const __m128i coverage = _mm_set1_epi32(0xff);
#endif
    // Title images carry a margin of areaX pixels at both ends of each row,
    // so the next row's area starts 2 * areaX pixels after this row's end.
    uint32_t* p = image->pixels + static_cast<int32_t>(image->areaY) * image->width + image->areaX;
    const int32_t pitch = columns + 2 * static_cast<int32_t>(image->areaX);
    for (int16_t row = 0; row < rows; ++row, p += pitch) {
        int32_t column = 0;
#if defined(__SSE2__)
        for (; column + 4 <= columns; column += 4) {
            __m128i* at = reinterpret_cast<__m128i*>(p + column);
            const __m128i v = _mm_loadu_si128(at);
            __m128i lo = _mm_unpacklo_epi8(v, zero);
            __m128i hi = _mm_unpackhi_epi8(v, zero);
            lo = _mm_add_epi16(lo, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(targets, lo), kv), 8));
            hi = _mm_add_epi16(hi, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(targets, hi), kv), 8));
            const __m128i t =
                _mm_packus_epi16(_mm_and_si128(lo, lowBytes), _mm_and_si128(hi, lowBytes));
            const __m128i uncovered = _mm_cmpeq_epi32(_mm_and_si128(v, coverage), zero);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(uncovered, v),
                                              _mm_andnot_si128(uncovered, t)));
        }
#endif
        for (; column < columns; ++column) p[column] = tintPixel(p[column], targetLuma, uk);
    }
}

}  // namespace cg
