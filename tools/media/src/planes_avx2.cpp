// The rows of fieldPlanes with AVX2: the same bytes as the SSE2 and plain
// code of y4m.cpp, 32 pixels at a time. Only these functions are compiled for
// AVX2, and they run only where the processor has it.
#include "planes_rows.h"

#if defined(CGMEDIA_AVX2) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define CGMEDIA_AVX2_FN __attribute__((target("avx2")))
#define CGMEDIA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define CGMEDIA_AVX2_INLINE_LAMBDA __attribute__((target("avx2"), always_inline))

namespace cgmedia {
namespace {

CGMEDIA_AVX2_INLINE __m256i load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CGMEDIA_AVX2_INLINE void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The packs work within each 128-bit half: after packing 32 words to bytes the
// eight groups of four bytes stand in the order 0, 2, 4, 6, 1, 3, 5, 7 of the
// groups of pixels; this puts them back.
CGMEDIA_AVX2_INLINE __m256i inOrder(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Bytes of 32 words, each word reduced to 0..255 in its low bits first.
CGMEDIA_AVX2_INLINE __m256i packWords(__m256i a, __m256i b, __m256i c, __m256i d) {
    return inOrder(_mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)));
}

CGMEDIA_AVX2_FN size_t lumaRow(const uint32_t* px, size_t n, uint8_t* y) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        store(y + i, packWords(_mm256_srli_epi32(load(px + i), 24), _mm256_srli_epi32(load(px + i + 8), 24),
                               _mm256_srli_epi32(load(px + i + 16), 24),
                               _mm256_srli_epi32(load(px + i + 24), 24)));
    return i;
}

CGMEDIA_AVX2_FN size_t coverageRow(const uint32_t* px, size_t n, uint8_t* a) {
    const __m256i low = _mm256_set1_epi32(0xff);
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        store(a + i, packWords(_mm256_and_si256(load(px + i), low), _mm256_and_si256(load(px + i + 8), low),
                               _mm256_and_si256(load(px + i + 16), low),
                               _mm256_and_si256(load(px + i + 24), low)));
    return i;
}

CGMEDIA_AVX2_FN size_t splitRow(const uint32_t* px, size_t n, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                uint8_t* a) {
    // As in the SSE2 code: the even bytes of the words (coverage, Cb) and the
    // odd ones (Cr, luma) are packed apart, then split once more.
    const __m256i even = _mm256_set1_epi16(0xff);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v0 = load(px + i), v1 = load(px + i + 8);
        const __m256i v2 = load(px + i + 16), v3 = load(px + i + 24);
        const __m256i ab0 = _mm256_packus_epi16(_mm256_and_si256(v0, even), _mm256_and_si256(v1, even));
        const __m256i ab1 = _mm256_packus_epi16(_mm256_and_si256(v2, even), _mm256_and_si256(v3, even));
        const __m256i ry0 = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
        const __m256i ry1 = _mm256_packus_epi16(_mm256_srli_epi16(v2, 8), _mm256_srli_epi16(v3, 8));
        store(y + i, inOrder(_mm256_packus_epi16(_mm256_srli_epi16(ry0, 8), _mm256_srli_epi16(ry1, 8))));
        store(cb + i, inOrder(_mm256_packus_epi16(_mm256_srli_epi16(ab0, 8), _mm256_srli_epi16(ab1, 8))));
        store(cr + i, inOrder(_mm256_packus_epi16(_mm256_and_si256(ry0, even), _mm256_and_si256(ry1, even))));
        if (a != nullptr)
            store(a + i, inOrder(_mm256_packus_epi16(_mm256_and_si256(ab0, even), _mm256_and_si256(ab1, even))));
    }
    return i;
}

CGMEDIA_AVX2_FN int chromaRow(const uint32_t* row0, const uint32_t* row1, int width, uint8_t* cbRow,
                              uint8_t* crRow) {
    // Each word's Cr and Cb as two 16-bit halves (Cr low, Cb high) by one
    // multiply-add of its bytes (coverage, Cr, Cb, luma) with 0, 1, 1, 0; the
    // sums of four samples fit 16 bits.
    const __m256i pick = _mm256_set1_epi32(0x00010100);
    const __m256i low16 = _mm256_set1_epi32(0xffff), two = _mm256_set1_epi16(2);
    auto lines = [&](int x) CGMEDIA_AVX2_INLINE_LAMBDA {
        return _mm256_add_epi16(_mm256_maddubs_epi16(load(row0 + x), pick),
                                _mm256_maddubs_epi16(load(row1 + x), pick));
    };
    int c = 0;
    for (; 2 * c + 32 <= width; c += 16) {
        const int x = 2 * c;
        // Neighbouring columns added: samples 0..7 and 8..15, each a word
        // of (Cb sum << 16 | Cr sum), in order once the quarters are swapped.
        const __m256i s0 = _mm256_permute4x64_epi64(_mm256_hadd_epi32(lines(x), lines(x + 8)), 0xd8);
        const __m256i s1 = _mm256_permute4x64_epi64(_mm256_hadd_epi32(lines(x + 16), lines(x + 24)), 0xd8);
        const __m256i m0 = _mm256_srli_epi16(_mm256_add_epi16(s0, two), 2);
        const __m256i m1 = _mm256_srli_epi16(_mm256_add_epi16(s1, two), 2);
        const __m256i crs = _mm256_packus_epi32(_mm256_and_si256(m0, low16), _mm256_and_si256(m1, low16));
        const __m256i cbs = _mm256_packus_epi32(_mm256_srli_epi32(m0, 16), _mm256_srli_epi32(m1, 16));
        // Cr samples in the low half, Cb in the high one.
        const __m256i both = inOrder(_mm256_packus_epi16(crs, cbs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(crRow + c), _mm256_castsi256_si128(both));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cbRow + c), _mm256_extracti128_si256(both, 1));
    }
    return c;
}

}  // namespace

const PlanesRows* avx2PlanesRows() {
    static const PlanesRows rows{lumaRow, coverageRow, splitRow, chromaRow};
    static const bool have = __builtin_cpu_supports("avx2");
    return have ? &rows : nullptr;
}

}  // namespace cgmedia

#else

namespace cgmedia {
const PlanesRows* avx2PlanesRows() { return nullptr; }
}  // namespace cgmedia

#endif
