// The row kernels with AVX-512, for those that take most of a compose's
// time: premultiplyLine and blendPixelPairs, those of scaled areas,
// filterTaps, blendLines and blendTapPairs, and those of lines of one colour
// (coverageLine, blendColourPairs, filterCoverageTaps, blendColourLines,
// blendColourTaps), sixteen or thirty-two columns at a time in 512-bit
// registers; the same integers as the reference kernels (kernels.cpp).
// Every other kernel is the AVX2 one. Used when the processor
// has AVX2 and the AVX-512 instructions used here (foundation, byte and word,
// byte permutes, 16-bit dot products); only these functions are compiled for
// them, so nothing else in the library needs the instructions.
//
// Against the AVX2 forms: a byte permute across two registers puts one
// component of thirty-two pixels straight into 16-bit lanes in pixel order
// (no shuffles within halves to undo), the 16-bit dot product adds each
// multiply-add to its sum in one instruction, and mask registers take the
// last columns of a line without copies.
#include "kernels.h"

#if defined(CG_FXLIB_AVX2) && (defined(__x86_64__) || defined(__i386__))
// Some compilers' AVX-512 intrinsics pass an unset register as the source of
// lanes the instruction never takes (without a mask every lane is written),
// which -Wmaybe-uninitialized then reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

#define CG_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vbmi,avx512vnni"
#define CG_AVX512 __attribute__((target(CG_AVX512_TARGET)))
// Per-pixel helpers are always inlined into the row loops: a call per group
// costs as much as the arithmetic.
#define CG_AVX512_INLINE __attribute__((target(CG_AVX512_TARGET), always_inline)) inline
#define CG_AVX512_LAMBDA __attribute__((target(CG_AVX512_TARGET), always_inline))

namespace cgfx {
namespace {

// A control of the byte permutes, 64 bytes.
struct ByteControl {
    alignas(64) unsigned char b[64];
};

// Byte B of each of thirty-two pixels (16 in each of two registers) into
// the low byte of 16-bit lane k = the pixel's index (the high bytes are
// cleared by the permute's mask).
constexpr ByteControl componentControl(int b) {
    ByteControl c{};
    for (int k = 0; k < 32; ++k) c.b[2 * k] = static_cast<unsigned char>(4 * k + b);
    return c;
}

// The 16-bit lane of column k (0 ... 31) in the channels toPixels takes:
// column k itself (pixel order), or where Packed, as the signed pack of two
// registers of sixteen columns' 32-bit lanes puts them (per 128-bit
// quarter q: columns 4q ... 4q + 3, then 16 + 4q ... 16 + 4q + 3).
constexpr int laneOfColumn(int k, bool packed) {
    if (!packed) return k;
    const int half = k / 16, c = k % 16;
    return 8 * (c / 4) + 4 * half + c % 4;
}

// Pixels 16h ... 16h + 15 from two registers of bytes by 128-bit quarter q
// (16-bit lanes 8q ... 8q + 7 of the channels, see laneOfColumn): first =
// 255s then u, second = v then y (see toPixels).
constexpr ByteControl pixelControl(int h, bool packed = false) {
    ByteControl c{};
    for (int p = 0; p < 16; ++p) {
        const int w = laneOfColumn(16 * h + p, packed), at = 16 * (w / 8) + w % 8;
        c.b[4 * p + 0] = static_cast<unsigned char>(at);           // 255
        c.b[4 * p + 1] = static_cast<unsigned char>(64 + at);      // v
        c.b[4 * p + 2] = static_cast<unsigned char>(at + 8);       // u
        c.b[4 * p + 3] = static_cast<unsigned char>(64 + at + 8);  // y
    }
    return c;
}

// As componentControl, column k in the 16-bit lane laneOfColumn(k, true)
// (the packed order of the sums of blendLines).
constexpr ByteControl packedComponentControl(int b) {
    ByteControl c{};
    for (int k = 0; k < 32; ++k) {
        const int lane = 8 * ((k % 16) / 4) + 4 * (k / 16) + k % 4;
        c.b[2 * lane] = static_cast<unsigned char>(4 * k + b);
    }
    return c;
}

constexpr ByteControl kCoverageBytes = componentControl(0), kVBytes = componentControl(1),
                      kUBytes = componentControl(2), kYBytes = componentControl(3),
                      kPixelsLow = pixelControl(0), kPixelsHigh = pixelControl(1);

// The low bytes of the 16-bit lanes.
constexpr __mmask64 kLowBytes = 0x5555555555555555ull;

CG_AVX512_INLINE __m512i control(const ByteControl& c) { return _mm512_load_si512(c.b); }

// The first `count` of 16 or 32 lanes (count 0 ... 32; all of them from
// the lane count on).
CG_AVX512_INLINE __mmask16 first16(int32_t count) {
    return static_cast<__mmask16>(count >= 16 ? 0xffffu : (1u << (count < 0 ? 0 : count)) - 1u);
}
CG_AVX512_INLINE __mmask32 first32(int32_t count) {
    return static_cast<__mmask32>(count >= 32 ? 0xffffffffu : (1u << count) - 1u);
}

// Thirty-two target pixels, lo = 0-15 and hi = 16-31, to d; where Tail only
// those the masks m0 (of lo) and m1 (of hi) take.
// The row loop of the three blends: groups of thirty-two columns from 0 to
// n, the last one shorter; group(tail, i, count, k) blends columns [i, i +
// count) onto opaque target pixels (tail: std::true_type for the shorter
// last group) and returns false where they are not all opaque, for
// general(i, count) to take them. The constants k = constants() are set up
// again after each group of the general form: none is live across its
// call, so the compiler keeps them all in registers over the groups between.
template <typename Constants, typename Group, typename General>
CG_AVX512_INLINE void eachGroup(int32_t n, Constants constants, Group group, General general) {
    int32_t i = 0;
    while (i < n) {
        const auto k = constants();
        for (; i + 32 <= n; i += 32)
            if (!group(std::false_type{}, i, 32, k)) break;
        if (i + 32 <= n) {
            general(i, 32);
            i += 32;
            continue;
        }
        if (i < n && !group(std::true_type{}, i, n - i, k)) general(i, n - i);
        break;
    }
}

// The thirty-two target pixels at d into d0 (0-15) and d1 (16-31), where
// Tail only those the masks m0 and m1 take (the others read as opaque:
// `coverage`, 0xff in each 32-bit lane); whether all are opaque, for the
// blends onto opaque pixels.
template <bool Tail>
CG_AVX512_INLINE bool opaqueGroup(const uint32_t* d, __mmask16 m0, __mmask16 m1, __m512i coverage, __m512i& d0,
                                  __m512i& d1) {
    d0 = Tail ? _mm512_mask_loadu_epi32(coverage, m0, d) : _mm512_loadu_si512(d);
    d1 = Tail ? _mm512_mask_loadu_epi32(coverage, m1, d + 16) : _mm512_loadu_si512(d + 16);
    const __m512i clear = _mm512_andnot_si512(_mm512_and_si512(d0, d1), coverage);
    return _mm512_test_epi32_mask(clear, clear) == 0;
}

template <bool Tail>
CG_AVX512_INLINE void storeGroup(uint32_t* d, __mmask16 m0, __mmask16 m1, __m512i lo, __m512i hi) {
    if (Tail) {
        _mm512_mask_storeu_epi32(d, m0, lo);
        _mm512_mask_storeu_epi32(d + 16, m1, hi);
    } else {
        _mm512_storeu_si512(d, lo);
        _mm512_storeu_si512(d + 16, hi);
    }
}

// One component of the thirty-two pixels p0 (0-15) and p1 (16-31) in
// 16-bit lanes, pixel k in lane k.
CG_AVX512_INLINE __m512i componentOf(__m512i p0, __m512i p1, __m512i which) {
    return _mm512_maskz_permutex2var_epi8(kLowBytes, p0, which, p1);
}

// Thirty-two source pixels (p0 = 0-15, p1 = 16-31) premultiplied into x[j
// .. j + 31] of each plane, or only into the first sixteen where Half.
template <bool Half>
CG_AVX512_INLINE void premultiplyStep(__m512i p0, __m512i p1, PixelPlanes x, int32_t j) {
    const __m512i c128 = _mm512_set1_epi16(128);
    const __m512i cov = componentOf(p0, p1, control(kCoverageBytes));
    auto times = [&](const ByteControl& c) CG_AVX512_LAMBDA {
        return _mm512_mullo_epi16(cov, _mm512_sub_epi16(componentOf(p0, p1, control(c)), c128));
    };
    auto put = [&](int16_t* plane, __m512i v) CG_AVX512_LAMBDA {
        if (Half)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + j), _mm512_castsi512_si256(v));
        else
            _mm512_storeu_si512(plane + j, v);
    };
    put(x.a, cov);
    put(x.v, times(kVBytes));
    put(x.u, times(kUBytes));
    put(x.y, times(kYBytes));
}

CG_AVX512 void premultiplyLine(const uint32_t* s, int32_t n, PixelPlanes x) {
    int32_t j = 0;
    for (; j + 32 <= n; j += 32)
        premultiplyStep<false>(_mm512_loadu_si512(s + j), _mm512_loadu_si512(s + j + 16), x, j);
    if (j < n) {
        // The last pixels, those beyond n read as transparent: zeros up to
        // the next multiple of 16, written whole (cheaper than a masked
        // store of each plane).
        const int32_t rest = n - j;
        const __m512i p0 = _mm512_maskz_loadu_epi32(first16(rest), s + j);
        if (rest <= 16)
            premultiplyStep<true>(p0, _mm512_setzero_si512(), x, j);
        else
            premultiplyStep<false>(p0, _mm512_maskz_loadu_epi32(first16(rest - 16), s + j + 16), x, j);
    }
}

// A constant of a row loop kept as it is: without this the compiler builds
// such constants again from immediates inside the loop (two instructions
// each, for every group) rather than keeping them in registers.
CG_AVX512_INLINE __m512i held(__m512i v) {
    asm("" : "+v"(v));
    return v;
}

// The lines of a blendPixelPairs call held here: the stores to the target
// pixels would otherwise make the compiler load them again for every group.
struct PairLines {
    PixelPlanes lines[kMaxBlendLines];
    const int32_t* weights;
    int32_t count;
};

// The constants of the blend of pairs of columns onto opaque target pixels
// (opaquePairs).
struct OpaqueConstants {
    __m512i low15;      // 0x7fff in each 32-bit lane
    __m512i highLow15;  // 0x7fff << 16
    __m512i bias;       // 2^14
    __m512i c128;       // 128 in each 16-bit lane
    __m512i k;          // o.k in each 16-bit lane
    __m512i round;      // 16 + 128 * 32 in each 16-bit lane
    __m512i full;       // 255 in each 16-bit lane
    __m512i coverage;   // 0xff in each 32-bit lane
    __m512i y, u, v;    // the permutes taking each channel (componentControl)
    __m512i pixelsLow, pixelsHigh;  // those of toPixels
};

// Those of pixelPairGroup, with the lines' weights.
struct PairConstants : OpaqueConstants {
    __m512i w[kMaxBlendLines];  // each line's weights in each 32-bit lane
};

CG_AVX512_INLINE void setOpaqueConstants(OpaqueConstants& c, const Opacity& o) {
    c.low15 = held(_mm512_set1_epi32(0x7fff));
    c.highLow15 = held(_mm512_set1_epi32(0x7fff << 16));
    c.bias = held(_mm512_set1_epi32(1 << 14));
    c.c128 = held(_mm512_set1_epi16(128));
    c.k = held(_mm512_set1_epi16(static_cast<int16_t>(o.k)));
    c.round = held(_mm512_set1_epi16(16 + 128 * 32));
    c.full = held(_mm512_set1_epi16(255));
    c.coverage = held(_mm512_set1_epi32(0xff));
    c.y = held(control(kYBytes));
    c.u = held(control(kUBytes));
    c.v = held(control(kVBytes));
    c.pixelsLow = held(control(kPixelsLow));
    c.pixelsHigh = held(control(kPixelsHigh));
}

// Count > 0: that many lines, else s.count.
template <int Count>
CG_AVX512_INLINE PairConstants pairConstants(const PairLines& s, const Opacity& o) {
    PairConstants c;
    setOpaqueConstants(c, o);
    const int32_t n = Count > 0 ? Count : s.count;
    for (int32_t l = 0; l < n; ++l) c.w[l] = held(_mm512_set1_epi32(s.weights[l]));
    return c;
}

// acc + the sum over l < lines of lo(w[l]) * x[l][p + 2j] + hi(w[l]) * x[l][p
// + 2j + 1] in 32-bit lane j, x the plane `c` of each line: the sums of
// sixteen target columns p, p + 2, ... p + 30. Count > 0: that many lines,
// else s.count. Where Tail, the planes are read only in [p, p + 32) under
// `keep`, zero elsewhere.
template <int Count, bool Tail>
CG_AVX512_INLINE __m512i componentSums(__m512i acc, const PairLines& s, const PairConstants& k,
                                       int16_t* PixelPlanes::*c, ptrdiff_t p, __mmask32 keep) {
    auto at = [&](int32_t l) CG_AVX512_LAMBDA {
        const int16_t* const x = s.lines[l].*c + p;
        return Tail ? _mm512_maskz_loadu_epi16(keep, x) : _mm512_loadu_si512(x);
    };
    const int32_t n = Count > 0 ? Count : s.count;
#pragma GCC unroll 8
    for (int32_t l = 0; l < n; ++l) acc = _mm512_dpwssd_epi32(acc, at(l), k.w[l]);
    return acc;
}

// Opaque pixels 0 ... 31 from their channels (16-bit lanes in the order
// the controls low and high take, see pixelControl; clamped to 0 ... 255 by
// the saturating packs): 0-15 in lo, 16-31 in hi. full: 255 in each 16-bit
// lane.
CG_AVX512_INLINE void toPixels(__m512i y, __m512i u, __m512i v, __m512i full, __m512i low, __m512i high,
                               __m512i& lo, __m512i& hi) {
    // Per 128-bit quarter q (16-bit lanes 8q ... 8q + 7): v then y, 255s
    // then u.
    const __m512i vy = _mm512_packus_epi16(v, y);
    const __m512i fu = _mm512_packus_epi16(full, u);
    lo = _mm512_permutex2var_epi8(fu, low, vy);
    hi = _mm512_permutex2var_epi8(fu, high, vy);
}

// Thirty-two target columns onto the opaque target pixels d0 = pixels 0-15
// and d1 = 16-31, from the coverage sums of the even columns (AE, lane j:
// column 2j) and of the odd ones (AO, column 2j + 1): the results in the
// same layout in lo and hi. sums(acc, plane, odd) is acc plus the sums of
// that component of the even columns (odd false) or of the odd ones.
// Undrawn pixels among drawn ones need no choice: their A, and so their P,
// are zero, which leaves every channel as it is, and the coverage is 255
// already.
//
// As in the AVX2 form of blendPixelPairs, per channel, with c' = c_d - 128
// and A = 2^15 * Ah + Al (Al < 2^15, Ah <= 127 as A < 2^22):
//   (P - c' * A + 2^14) >> 15 = ((P - c' * Al + 2^14) >> 15) - c' * Ah,
// the term -c' * Al one more dot product (of Al and 128 - c_d) on the sum P
// started at 2^14, and c' * Ah a 16-bit multiply. The result d (|d| <=
// 32513) is exact modulo 2^16, so the even column's is taken from the low
// half of its word and the odd one's from the high half of its own: the
// 16-bit lanes then hold pixels 0 ... 31 in order. Then
//   c_d + ((d * k + 2^20) >> 21) = ((((d * k) >> 16) + 16 + 128 * 32) >> 5) - (128 - c_d)
// with one 16-bit high multiply (k <= 16448). The dot products wrap as the
// sums of the AVX2 form would: the result is the same integer.
template <class Sums>
CG_AVX512_INLINE void opaquePairs(__m512i d0, __m512i d1, __m512i AE, __m512i AO, const Sums& sums,
                                  const OpaqueConstants& k, __m512i& lo, __m512i& hi) {
    // Al of the even columns in the low halves, of the odd ones in the high
    // halves; Ah of both, in pixel order.
    constexpr __mmask32 odd = 0xaaaaaaaau;
    const __m512i alE = _mm512_and_si512(AE, k.low15);
    const __m512i alO = _mm512_and_si512(_mm512_slli_epi32(AO, 16), k.highLow15);
    const __m512i ah = _mm512_mask_blend_epi16(odd, _mm512_srli_epi32(AE, 15), _mm512_slli_epi32(AO, 1));
    auto channel = [&](int16_t* PixelPlanes::*plane, __m512i which) CG_AVX512_LAMBDA {
        const __m512i nc = _mm512_sub_epi16(k.c128, componentOf(d0, d1, which));  // -c'
        const __m512i xE = _mm512_dpwssd_epi32(sums(k.bias, plane, false), alE, nc);
        const __m512i xO = _mm512_dpwssd_epi32(sums(k.bias, plane, true), alO, nc);
        const __m512i h = _mm512_mask_blend_epi16(odd, _mm512_srai_epi32(xE, 15), _mm512_slli_epi32(xO, 1));
        const __m512i dd = _mm512_add_epi16(h, _mm512_mullo_epi16(nc, ah));
        return _mm512_sub_epi16(_mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(dd, k.k), k.round), 5), nc);
    };
    const __m512i y = channel(&PixelPlanes::y, k.y);
    const __m512i u = channel(&PixelPlanes::u, k.u);
    const __m512i v = channel(&PixelPlanes::v, k.v);
    toPixels(y, u, v, k.full, k.pixelsLow, k.pixelsHigh, lo, hi);
}

// Thirty-two target columns from i of blendPixelPairs onto the opaque target
// pixels d0 = pixels 0-15 and d1 = 16-31 (see opaquePairs); false where
// nothing is drawn (the pixels stay as they are). The even columns take the
// pairs loaded from i, the odd ones from i + 1.
template <int Count, bool Tail>
CG_AVX512_INLINE bool pixelPairsOpaque(__m512i d0, __m512i d1, const PairLines& s, int32_t i,
                                       __mmask32 keep, const PairConstants& k, __m512i& lo, __m512i& hi) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i AE = componentSums<Count, Tail>(zero, s, k, &PixelPlanes::a, i, keep);
    const __m512i AO = componentSums<Count, Tail>(zero, s, k, &PixelPlanes::a, i + 1, keep);
    const __m512i any = _mm512_or_si512(AE, AO);
    if (_mm512_test_epi32_mask(any, any) == 0) return false;
    auto sums = [&](__m512i acc, int16_t* PixelPlanes::*plane, bool odd) CG_AVX512_LAMBDA {
        return componentSums<Count, Tail>(acc, s, k, plane, odd ? i + 1 : i, keep);
    };
    opaquePairs(d0, d1, AE, AO, sums, k, lo, hi);
    return true;
}

// Thirty-two target columns from i of blendPixelPairs onto d[0 .. 31], or
// the first `rest` of them where Tail; false, with d unchanged, where any of
// the target pixels is not opaque (the group then takes the general form).
template <int Count, bool Tail>
CG_AVX512_INLINE bool pixelPairGroup(uint32_t* d, const PairLines& s, int32_t i, int32_t rest,
                                     const PairConstants& k) {
    // Target pixels beyond rest are taken as opaque and not written; the
    // planes are read up to element rest (the last column's right-hand
    // pixel) from i, up to rest + 1 from i + 1.
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    const __mmask32 keep = first32(rest + 1);
    __m512i d0, d1;
    if (!opaqueGroup<Tail>(d, m0, m1, k.coverage, d0, d1)) return false;
    __m512i lo, hi;
    if (!pixelPairsOpaque<Count, Tail>(d0, d1, s, i, keep, k, lo, hi)) return true;
    storeGroup<Tail>(d, m0, m1, lo, hi);
    return true;
}

// The general form of columns [i, i + n) of blendPixelPairs, for target
// pixels that are not all opaque: the AVX2 kernel, whose "over" is per
// pixel there. Kept out of the row loop, which so holds no array for it.
__attribute__((noinline)) void generalPairs(uint32_t* d, const PairLines& s, int32_t i, int32_t n,
                                            const Opacity& o) {
    PixelPlanes at[kMaxBlendLines];
    for (int32_t l = 0; l < s.count; ++l) at[l] = s.lines[l].at(i);
    avx2Kernels()->blendPixelPairs(d + i, n, at, s.weights, s.count, o);
}

template <int Count>
CG_AVX512_INLINE void blendPixelPairsOf(uint32_t* d, int32_t n, const PixelPlanes* lines,
                                        const int32_t* weights, int32_t count, const Opacity& o) {
    PairLines s;
    s.count = count;
    s.weights = weights;
    for (int32_t l = 0; l < count; ++l) s.lines[l] = lines[l];
    eachGroup(
        n, [&]() CG_AVX512_LAMBDA { return pairConstants<Count>(s, o); },
        [&](auto tail, int32_t i, int32_t count, const PairConstants& k) CG_AVX512_LAMBDA {
            return pixelPairGroup<Count, decltype(tail)::value>(d + i, s, i, count, k);
        },
        [&](int32_t i, int32_t count) { generalPairs(d, s, i, count, o); });
}

CG_AVX512 void blendPixelPairs(uint32_t* d, int32_t n, const PixelPlanes* lines, const int32_t* weights,
                               int32_t count, const Opacity& o) {
    switch (count) {
    case 1: blendPixelPairsOf<1>(d, n, lines, weights, count, o); break;
    case 2: blendPixelPairsOf<2>(d, n, lines, weights, count, o); break;
    case 3: blendPixelPairsOf<3>(d, n, lines, weights, count, o); break;
    default: blendPixelPairsOf<0>(d, n, lines, weights, count, o); break;
    }
}

// The coverage plane of a line and what it holds (see Kernels::coverageLine),
// thirty-two pixels a step: the colour bytes of each pixel with coverage
// that differ from the first one's gathered in `other` on the way, tested
// once at the end; the first and last pixels with coverage from each
// step's lanes with coverage.
CG_AVX512 LineCoverage coverageLine(const uint32_t* s, int32_t n, int16_t* a) {
    const __m512i coverage = _mm512_set1_epi32(0xff), which = control(kCoverageBytes);
    __m512i colours = _mm512_setzero_si512(), other = _mm512_setzero_si512();
    LineCoverage c{n, 0, 0, true};
    auto step = [&](__m512i p0, __m512i p1, int32_t j, bool half) CG_AVX512_LAMBDA {
        const __mmask16 k0 = _mm512_test_epi32_mask(p0, coverage), k1 = _mm512_test_epi32_mask(p1, coverage);
        const uint32_t bits = static_cast<uint32_t>(k0) | static_cast<uint32_t>(k1) << 16;
        if (bits != 0) {
            if (c.first == n) {
                c.first = j + __builtin_ctz(bits);
                c.colour = s[c.first] & 0xffffff00u;
                colours = _mm512_set1_epi32(static_cast<int32_t>(c.colour));
            }
            c.last = j + 31 - __builtin_clz(bits);
        }
        // (A step without coverage, above and below the text and between
        // words, is zeros.)
        __m512i cov = _mm512_setzero_si512();
        if (bits != 0) {
            other = _mm512_mask_ternarylogic_epi32(other, k0, p0, colours, 0xf6);
            other = _mm512_mask_ternarylogic_epi32(other, k1, p1, colours, 0xf6);
            cov = componentOf(p0, p1, which);
        }
        if (half)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + j), _mm512_castsi512_si256(cov));
        else
            _mm512_storeu_si512(a + j, cov);
    };
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) step(_mm512_loadu_si512(s + j), _mm512_loadu_si512(s + j + 16), j, false);
    if (j < n) {
        // As premultiplyLine's last pixels: those beyond n read as transparent.
        const int32_t rest = n - j;
        const __m512i p0 = _mm512_maskz_loadu_epi32(first16(rest), s + j);
        const __m512i p1 = rest > 16 ? _mm512_maskz_loadu_epi32(first16(rest - 16), s + j + 16) : _mm512_setzero_si512();
        step(p0, p1, j, rest <= 16);
    }
    c.oneColour = _mm512_test_epi32_mask(other, _mm512_set1_epi32(static_cast<int32_t>(0xffffff00u))) == 0;
    return c;
}

// The lines of a blendColourPairs call, held as PairLines are.
struct CoverageLines {
    const int16_t* lines[kMaxBlendLines];
    const int32_t* weights;
    int32_t count;
};

// The colour's channels of a blend of lines of one colour (colourPairs).
struct ColourChannels {
    __m512i cy, cu, cv;  // the colour's channels in each 16-bit lane
    __m512i k;           // o.k in each 16-bit lane, o.k / 64 where that is whole
    __m512i round16;     // 16 in each 16-bit lane
};

// Whether the opacity's k is a multiple of 64 (full opacity: k = 16448 = 64
// * 257), which makes the last step of colourChannel one multiply.
inline bool wholeK(const Opacity& o) { return o.k % 64 == 0; }

CG_AVX512_INLINE ColourChannels colourChannels(uint32_t colour, const Opacity& o) {
    return ColourChannels{held(_mm512_set1_epi16(static_cast<int16_t>(colour >> 24))),
                          held(_mm512_set1_epi16(static_cast<int16_t>((colour >> 16) & 0xffu))),
                          held(_mm512_set1_epi16(static_cast<int16_t>((colour >> 8) & 0xffu))),
                          held(_mm512_set1_epi16(static_cast<int16_t>(wholeK(o) ? o.k / 64 : o.k))),
                          held(_mm512_set1_epi16(16))};
}

// Those of colourPairGroup: the blend onto opaque pixels, the lines'
// weights and the colour's channels.
struct ColourConstants : OpaqueConstants {
    __m512i w[kMaxBlendLines];  // each line's weights in each 32-bit lane
    ColourChannels colour;
};

template <int Count>
CG_AVX512_INLINE ColourConstants colourConstants(const CoverageLines& s, uint32_t colour, const Opacity& o) {
    ColourConstants c;
    setOpaqueConstants(c, o);
    const int32_t n = Count > 0 ? Count : s.count;
    for (int32_t l = 0; l < n; ++l) c.w[l] = held(_mm512_set1_epi32(s.weights[l]));
    c.colour = colourChannels(colour, o);
    return c;
}

// Thirty-two target columns of lines of one colour onto the opaque target
// pixels d0 = pixels 0-15 and d1 = 16-31 (their channels `cd` in pixel
// order, see componentOf), from Al and Ah of their coverage sums in pixel
// order: the channels in 16-bit lanes, in the order of cd. As opaquePairs
// with D = P - c' * A = (c_s - c_d) * A for each channel: with e = c_s -
// c_d (|e| <= 255) and A = 2^15 * Ah + Al (Al < 2^15, Ah <= 127),
//   (e * A + 2^14) >> 15 = e * Ah + ((e * Al + 2^14) >> 15),
// the first a 16-bit multiply (|e * Ah| < 2^15) and the second the 16-bit
// multiply with rounding (((e * Al) >> 14) + 1) >> 1, the same floor; then
//   c_d + ((d * k + 2^20) >> 21) = ((((d * k) >> 16) + 16) >> 5) + c_d,
// and where k = 64 * k' (WholeK), (d * k + 2^20) >> 21 = (d * k' + 2^14) >>
// 15, the rounding multiply again.
template <bool WholeK>
CG_AVX512_INLINE __m512i colourChannel(__m512i cs, __m512i cd, __m512i al, __m512i ah, const ColourChannels& c) {
    const __m512i e = _mm512_sub_epi16(cs, cd);
    const __m512i dd = _mm512_add_epi16(_mm512_mullo_epi16(e, ah), _mm512_mulhrs_epi16(e, al));
    if (WholeK) return _mm512_add_epi16(_mm512_mulhrs_epi16(dd, c.k), cd);
    return _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(dd, c.k), c.round16), 5), cd);
}

// Thirty-two target columns of lines of one colour onto the opaque target
// pixels d0 = pixels 0-15 and d1 = 16-31, from the coverage sums of the
// even columns (AE, lane j: column 2j) and of the odd ones (AO, column 2j +
// 1): the results in lo and hi (see colourChannel).
template <bool WholeK>
CG_AVX512_INLINE void colourPairs(__m512i d0, __m512i d1, __m512i AE, __m512i AO, const OpaqueConstants& k,
                                  const ColourChannels& c, __m512i& lo, __m512i& hi) {
    // Al and Ah in pixel order: the even columns' from the low halves of
    // their words, the odd ones' from the high halves of their own.
    constexpr __mmask32 odd = 0xaaaaaaaau;
    const __m512i al = _mm512_mask_blend_epi16(odd, _mm512_and_si512(AE, k.low15),
                                                _mm512_and_si512(_mm512_slli_epi32(AO, 16), k.highLow15));
    const __m512i ah = _mm512_mask_blend_epi16(odd, _mm512_srli_epi32(AE, 15), _mm512_slli_epi32(AO, 1));
    auto channel = [&](__m512i cs, __m512i which) CG_AVX512_LAMBDA {
        return colourChannel<WholeK>(cs, componentOf(d0, d1, which), al, ah, c);
    };
    const __m512i y = channel(c.cy, k.y);
    const __m512i u = channel(c.cu, k.u);
    const __m512i v = channel(c.cv, k.v);
    toPixels(y, u, v, k.full, k.pixelsLow, k.pixelsHigh, lo, hi);
}

// The coverage sums of sixteen target columns p, p + 2, ... p + 30 (see
// componentSums).
template <int Count, bool Tail>
CG_AVX512_INLINE __m512i coverageSums(const CoverageLines& s, const ColourConstants& k, ptrdiff_t p, __mmask32 keep) {
    __m512i acc = _mm512_setzero_si512();
    const int32_t n = Count > 0 ? Count : s.count;
#pragma GCC unroll 8
    for (int32_t l = 0; l < n; ++l) {
        const int16_t* const x = s.lines[l] + p;
        acc = _mm512_dpwssd_epi32(acc, Tail ? _mm512_maskz_loadu_epi16(keep, x) : _mm512_loadu_si512(x), k.w[l]);
    }
    return acc;
}

// Thirty-two target columns from i of blendColourPairs onto d[0 .. 31], or
// the first `rest` of them where Tail; false, with d unchanged, where any of
// the target pixels is not opaque (see colourPairs).
template <int Count, bool Tail, bool WholeK>
CG_AVX512_INLINE bool colourPairGroup(uint32_t* d, const CoverageLines& s, int32_t i, int32_t rest,
                                      const ColourConstants& k) {
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    const __mmask32 keep = first32(rest + 1);
    __m512i d0, d1;
    if (!opaqueGroup<Tail>(d, m0, m1, k.coverage, d0, d1)) return false;
    const __m512i AE = coverageSums<Count, Tail>(s, k, i, keep);
    const __m512i AO = coverageSums<Count, Tail>(s, k, i + 1, keep);
    const __m512i any = _mm512_or_si512(AE, AO);
    if (_mm512_test_epi32_mask(any, any) == 0) return true;
    __m512i lo, hi;
    colourPairs<WholeK>(d0, d1, AE, AO, k, k.colour, lo, hi);
    storeGroup<Tail>(d, m0, m1, lo, hi);
    return true;
}

// Sixty-four target columns from i of blendColourPairs onto d[0 .. 63], as
// two groups of colourPairGroup side by side: the two groups' work
// interleaved, each one's waits filled with the other's.
template <int Count, bool WholeK>
CG_AVX512_INLINE bool colourPairGroups(uint32_t* d, const CoverageLines& s, int32_t i, const ColourConstants& k) {
    const __m512i d0 = _mm512_loadu_si512(d), d1 = _mm512_loadu_si512(d + 16);
    const __m512i d2 = _mm512_loadu_si512(d + 32), d3 = _mm512_loadu_si512(d + 48);
    const __m512i clear =
        _mm512_andnot_si512(_mm512_and_si512(_mm512_and_si512(d0, d1), _mm512_and_si512(d2, d3)), k.coverage);
    if (_mm512_test_epi32_mask(clear, clear) != 0) return false;
    const __mmask32 all = ~__mmask32{0};
    const __m512i AE0 = coverageSums<Count, false>(s, k, i, all);
    const __m512i AO0 = coverageSums<Count, false>(s, k, i + 1, all);
    const __m512i AE1 = coverageSums<Count, false>(s, k, i + 32, all);
    const __m512i AO1 = coverageSums<Count, false>(s, k, i + 33, all);
    const __m512i any = _mm512_or_si512(_mm512_or_si512(AE0, AO0), _mm512_or_si512(AE1, AO1));
    if (_mm512_test_epi32_mask(any, any) == 0) return true;
    __m512i lo0, hi0, lo1, hi1;
    colourPairs<WholeK>(d0, d1, AE0, AO0, k, k.colour, lo0, hi0);
    colourPairs<WholeK>(d2, d3, AE1, AO1, k, k.colour, lo1, hi1);
    _mm512_storeu_si512(d, lo0);
    _mm512_storeu_si512(d + 16, hi0);
    _mm512_storeu_si512(d + 32, lo1);
    _mm512_storeu_si512(d + 48, hi1);
    return true;
}

// The general form of columns [i, i + n) of blendColourPairs, for target
// pixels that are not all opaque: the reference, pixel by pixel.
__attribute__((noinline)) void generalColourPairs(uint32_t* d, const CoverageLines& s, int32_t i, int32_t n,
                                                  uint32_t colour, const Opacity& o) {
    const int16_t* at[kMaxBlendLines];
    for (int32_t l = 0; l < s.count; ++l) at[l] = s.lines[l] + i;
    scalarKernels().blendColourPairs(d + i, n, at, s.weights, s.count, colour, o);
}

template <int Count, bool WholeK>
CG_AVX512_INLINE void blendColourPairsOf(uint32_t* d, int32_t n, const int16_t* const* lines,
                                         const int32_t* weights, int32_t count, uint32_t colour,
                                         const Opacity& o) {
    CoverageLines s;
    s.count = count;
    s.weights = weights;
    for (int32_t l = 0; l < count; ++l) s.lines[l] = lines[l];
    int32_t i = 0;
    while (i < n) {
        const ColourConstants k = colourConstants<Count>(s, colour, o);
        for (; i + 64 <= n; i += 64)
            if (!colourPairGroups<Count, WholeK>(d + i, s, i, k)) break;
        if (i + 64 <= n) {
            generalColourPairs(d, s, i, 64, colour, o);
            i += 64;
            continue;
        }
        for (; i + 32 <= n; i += 32)
            if (!colourPairGroup<Count, false, WholeK>(d + i, s, i, 32, k)) break;
        if (i + 32 <= n) {
            generalColourPairs(d, s, i, 32, colour, o);
            i += 32;
            continue;
        }
        if (i < n && !colourPairGroup<Count, true, WholeK>(d + i, s, i, n - i, k))
            generalColourPairs(d, s, i, n - i, colour, o);
        break;
    }
}

CG_AVX512 void blendColourPairs(uint32_t* d, int32_t n, const int16_t* const* lines, const int32_t* weights,
                                int32_t count, uint32_t colour, const Opacity& o) {
    auto of = [&](auto whole) CG_AVX512_LAMBDA {
        constexpr bool WholeK = decltype(whole)::value;
        switch (count) {
        case 1: blendColourPairsOf<1, WholeK>(d, n, lines, weights, count, colour, o); break;
        case 2: blendColourPairsOf<2, WholeK>(d, n, lines, weights, count, colour, o); break;
        case 3: blendColourPairsOf<3, WholeK>(d, n, lines, weights, count, colour, o); break;
        default: blendColourPairsOf<0, WholeK>(d, n, lines, weights, count, colour, o); break;
        }
    };
    if (wholeK(o))
        of(std::true_type{});
    else
        of(std::false_type{});
}

// The kernels of scaled lines. blendTapPairs: each target column's pair of
// neighbouring source pixels picked out of the premultiplied source line
// (one 16-bit plane a component) with one word permute per component and
// thirty-two columns, the pair's two values side by side in a 32-bit lane,
// then one dot product with its two weights; the blend as that of
// blendPixelPairs (opaquePairs), the even and odd columns apart.

// A control of the permutes of 16-bit or 32-bit lanes, built from its
// lanes' values (little-endian, as the bytes of a ByteControl).
constexpr ByteControl wordControl(const uint16_t (&w)[32]) {
    ByteControl c{};
    for (int q = 0; q < 32; ++q) {
        c.b[2 * q] = static_cast<unsigned char>(w[q] & 0xffu);
        c.b[2 * q + 1] = static_cast<unsigned char>(w[q] >> 8);
    }
    return c;
}

// Both 16-bit lanes of 32-bit lane j = the low word of the 32-bit lane 2j
// + odd of two registers (thirty-two columns' indexes): each column's index
// twice, for the two pixels of its pair.
constexpr ByteControl pairWords(int odd) {
    uint16_t w[32] = {};
    for (int j = 0; j < 16; ++j) w[2 * j] = w[2 * j + 1] = static_cast<uint16_t>(2 * (2 * j + odd));
    return wordControl(w);
}

// 32-bit lane j = lane 2j + odd of two registers.
constexpr ByteControl pairLanes(int odd) {
    uint16_t w[32] = {};
    for (int j = 0; j < 16; ++j) w[2 * j] = static_cast<uint16_t>(2 * j + odd);
    return wordControl(w);
}

constexpr ByteControl kEvenWords = pairWords(0), kOddWords = pairWords(1), kEvenLanes = pairLanes(0),
                      kOddLanes = pairLanes(1);

// The first `count` of 64 lanes (count 1 ... 64 or more).
CG_AVX512_INLINE __mmask64 first64(int32_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1u;
}

// The constants of tapPairBlend.
struct TapConstants : OpaqueConstants {
    __m512i lineWeight;  // in each 16-bit lane
};

CG_AVX512_INLINE TapConstants tapConstants(const Opacity& o, int32_t lineWeight) {
    TapConstants c;
    setOpaqueConstants(c, o);
    c.lineWeight = held(_mm512_set1_epi16(static_cast<int16_t>(lineWeight)));
    return c;
}

// The premultiplied source line of filterTaps and blendTapPairs: element j
// of each plane the source pixel lo + j, for j in [0, m), and zero at m
// (the right-hand pixel of a pair at hi, whose weight is 0).
struct TapLine {
    PixelPlanes x;
    int32_t lo, m;
};

// The source pixels s[lo .. hi] premultiplied into work: four planes of m +
// 1 elements rounded up to 16 (premultiplyLine may write its last group
// whole), 2 * (m + 16) words at most of the 4 * (m + 1 + kPlanePad) there
// are. Where there is room (m of 22 or more), the planes are whole 64-byte
// lines from a boundary instead, m + 1 rounded up to 32 elements each and
// 2 * (m + 32) + 15 words at most: premultiplyLine's stores of thirty-two
// elements are then aligned.
//
// Padded (blendTapPairs): zeros up to element m + 63 instead, so that the
// pixels of any pair within 63 of an element up to m are loaded whole (no
// mask), whole 64-byte lines always, 2 * (m + 96) + 15 words at most.
template <bool Padded = false>
CG_AVX512_INLINE TapLine tapLine(const uint32_t* s, int32_t lo, int32_t hi, int32_t* work) {
    TapLine t;
    t.lo = lo;
    t.m = hi - lo + 1;
    const bool lines = Padded || t.m >= 22;
    const ptrdiff_t plane = Padded ? (t.m + 64 + 31) / 32 * 32 : lines ? (t.m + 32) / 32 * 32 : (t.m + 16) / 16 * 16;
    const uintptr_t at = reinterpret_cast<uintptr_t>(work);
    int16_t* const x = reinterpret_cast<int16_t*>(lines ? work + ((64 - (at & 63)) & 63) / sizeof(int32_t) : work);
    t.x = PixelPlanes{x, x + plane, x + 2 * plane, x + 3 * plane};
    premultiplyLine(s + lo, t.m, t.x);
    if (Padded) {
        for (int16_t* p : {t.x.a, t.x.y, t.x.u, t.x.v}) {
            _mm512_storeu_si512(p + t.m, _mm512_setzero_si512());
            _mm512_storeu_si512(p + t.m + 32, _mm512_setzero_si512());
        }
    } else {
        t.x.a[t.m] = t.x.y[t.m] = t.x.u[t.m] = t.x.v[t.m] = 0;
    }
    return t;
}

// Thirty-two columns of filterTaps from i with one pair each (index and
// weights at idx and wts), or the first `rest` of them where Tail (the
// others take the first column's pair at weight 0 and are not written),
// into h: each column's pair picked out of the thirty-two pixels of the
// premultiplied line from the first column's with one word permute a
// component and sixteen columns (gathered where they lie further apart),
// the pair's two values side by side in a 32-bit lane, then one
// multiply-add with its two weights.
// CoverageOnly: h.a alone (a line of one colour).
// The coverage sums of thirty-two columns from idx and wts with one pair
// each (as onePairColumns takes them), times the line weight lw (in each
// 16-bit lane): columns 0-15 in A0, 16-31 in A1.
template <bool Tail>
CG_AVX512_INLINE void coverageTaps(const int32_t* idx, const int32_t* wts, int32_t rest, const TapLine& t, __m512i lw,
                                   __m512i& A0, __m512i& A1) {
    const int32_t first = idx[0];
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    const __m512i from = _mm512_set1_epi32(first);
    const __m512i at0 = Tail ? _mm512_mask_loadu_epi32(from, m0, idx) : _mm512_loadu_si512(idx);
    const __m512i at1 = Tail ? _mm512_mask_loadu_epi32(from, m1, idx + 16) : _mm512_loadu_si512(idx + 16);
    const __m512i w0 = _mm512_mullo_epi16(Tail ? _mm512_maskz_loadu_epi32(m0, wts) : _mm512_loadu_si512(wts), lw);
    const __m512i w1 =
        _mm512_mullo_epi16(Tail ? _mm512_maskz_loadu_epi32(m1, wts + 16) : _mm512_loadu_si512(wts + 16), lw);
    const __m512i twice = _mm512_set1_epi32(0x10001);
    const __m512i pair = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(first) * 0x10001u - 0x10000u));
    const __m512i r0 = _mm512_sub_epi32(_mm512_mullo_epi32(at0, twice), pair);
    const __m512i r1 = _mm512_sub_epi32(_mm512_mullo_epi32(at1, twice), pair);
    if (_mm512_test_epi16_mask(_mm512_or_si512(r0, r1), _mm512_set1_epi16(~31)) == 0) {
        const int32_t at = first - t.lo;
        const __m512i x = _mm512_maskz_loadu_epi16(first32(t.m + 1 - at), t.x.a + at);
        A0 = _mm512_madd_epi16(_mm512_permutexvar_epi16(r0, x), w0);
        A1 = _mm512_madd_epi16(_mm512_permutexvar_epi16(r1, x), w1);
    } else {
        const __m512i lo = _mm512_set1_epi32(t.lo);
        A0 = _mm512_madd_epi16(_mm512_i32gather_epi32(_mm512_sub_epi32(at0, lo), t.x.a, 2), w0);
        A1 = _mm512_madd_epi16(_mm512_i32gather_epi32(_mm512_sub_epi32(at1, lo), t.x.a, 2), w1);
    }
}

// lineWeight: where CoverageOnly, the line weight in each 16-bit lane, the
// weights multiplied by it.
template <bool Tail, bool CoverageOnly = false>
CG_AVX512_INLINE void onePairColumns(const int32_t* idx, const int32_t* wts, int32_t rest, const TapLine& t,
                                     Planes h, int32_t i, __m512i lineWeight = __m512i{}) {
    const int32_t first = idx[0];
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    const __m512i from = _mm512_set1_epi32(first);
    const __m512i at0 = Tail ? _mm512_mask_loadu_epi32(from, m0, idx) : _mm512_loadu_si512(idx);
    const __m512i at1 = Tail ? _mm512_mask_loadu_epi32(from, m1, idx + 16) : _mm512_loadu_si512(idx + 16);
    __m512i w0 = Tail ? _mm512_maskz_loadu_epi32(m0, wts) : _mm512_loadu_si512(wts);
    __m512i w1 = Tail ? _mm512_maskz_loadu_epi32(m1, wts + 16) : _mm512_loadu_si512(wts + 16);
    if (CoverageOnly) {
        w0 = _mm512_mullo_epi16(w0, lineWeight);
        w1 = _mm512_mullo_epi16(w1, lineWeight);
    }
    // In the two 16-bit halves of a 32-bit lane, the index times 0x10001
    // less `pair`: the positions of the pair's two pixels relative to the
    // first column's.
    const __m512i twice = _mm512_set1_epi32(0x10001);
    const __m512i pair = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(first) * 0x10001u - 0x10000u));
    const __m512i r0 = _mm512_sub_epi32(_mm512_mullo_epi32(at0, twice), pair);
    const __m512i r1 = _mm512_sub_epi32(_mm512_mullo_epi32(at1, twice), pair);
    auto put = [&](int32_t* plane, __m512i v0, __m512i v1) CG_AVX512_LAMBDA {
        if (Tail) {
            _mm512_mask_storeu_epi32(plane + i, m0, v0);
            _mm512_mask_storeu_epi32(plane + i + 16, m1, v1);
        } else {
            _mm512_storeu_si512(plane + i, v0);
            _mm512_storeu_si512(plane + i + 16, v1);
        }
    };
    if (_mm512_test_epi16_mask(_mm512_or_si512(r0, r1), _mm512_set1_epi16(~31)) == 0) {
        const int32_t at = first - t.lo;
        const __mmask32 inside = first32(t.m + 1 - at);
        auto take = [&](int32_t* out, const int16_t* plane) CG_AVX512_LAMBDA {
            const __m512i x = _mm512_maskz_loadu_epi16(inside, plane + at);
            put(out, _mm512_madd_epi16(_mm512_permutexvar_epi16(r0, x), w0),
                _mm512_madd_epi16(_mm512_permutexvar_epi16(r1, x), w1));
        };
        take(h.a, t.x.a);
        if (CoverageOnly) return;
        take(h.v, t.x.v);
        take(h.u, t.x.u);
        take(h.y, t.x.y);
    } else {
        // The 32-bit word at element `rel` of a plane: the pixel and its
        // right-hand neighbour.
        const __m512i lo = _mm512_set1_epi32(t.lo);
        const __m512i rel0 = _mm512_sub_epi32(at0, lo), rel1 = _mm512_sub_epi32(at1, lo);
        auto take = [&](int32_t* out, const int16_t* plane) CG_AVX512_LAMBDA {
            put(out, _mm512_madd_epi16(_mm512_i32gather_epi32(rel0, plane, 2), w0),
                _mm512_madd_epi16(_mm512_i32gather_epi32(rel1, plane, 2), w1));
        };
        take(h.a, t.x.a);
        if (CoverageOnly) return;
        take(h.v, t.x.v);
        take(h.u, t.x.u);
        take(h.y, t.x.y);
    }
}

// filterTaps: where every column has one pair (an enlargement, begin
// null), thirty-two columns at a time (onePairColumns); else column by
// column, as the AVX2 path does (the SSE2 kernel).
CG_AVX512 void filterTaps(const uint32_t* s, int32_t lo, int32_t hi, const int32_t* index,
                          const int32_t* weights, const int32_t* begin, int32_t n, Planes h, int32_t* work) {
    if (begin != nullptr) {
        sse2Kernels()->filterTaps(s, lo, hi, index, weights, begin, n, h, work);
        return;
    }
    const TapLine t = tapLine(s, lo, hi, work);
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) onePairColumns<false>(index + i, weights + i, 32, t, h, i);
    if (i < n) onePairColumns<true>(index + i, weights + i, n - i, t, h, i);
}

// filterTaps' coverage plane from a line's coverage plane (begin null), its
// columns as onePairColumns takes them.
CG_AVX512 void filterCoverageTaps(const int16_t* x, int32_t lo, int32_t m, const int32_t* index,
                                  const int32_t* weights, int32_t n, int32_t lineWeight, int32_t* a) {
    int16_t* const plane = const_cast<int16_t*>(x);
    const TapLine t{PixelPlanes{plane, plane, plane, plane}, lo, m};
    const __m512i lw = _mm512_set1_epi16(static_cast<int16_t>(lineWeight));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512i A0, A1;
        coverageTaps<false>(index + i, weights + i, 32, t, lw, A0, A1);
        _mm512_storeu_si512(a + i, A0);
        _mm512_storeu_si512(a + i + 16, A1);
    }
    if (i < n) {
        __m512i A0, A1;
        coverageTaps<true>(index + i, weights + i, n - i, t, lw, A0, A1);
        _mm512_mask_storeu_epi32(a + i, first16(n - i), A0);
        _mm512_mask_storeu_epi32(a + i + 16, first16(n - i - 16), A1);
    }
}

// The blend of thirty-two target columns of blendTapPairs onto d[0 .. 31]
// (the first `rest` where Tail) from the pairs' positions rE and rO
// relative to the first column's pixel `at` of the line and their weights
// wE and wO (see tapPairGroup); false, with d unchanged, where a target
// pixel is not opaque. Wide: the positions reach up to 63, taken from two
// registers of pixels, else up to 31, from one.
template <bool Tail, bool Wide>
CG_AVX512_INLINE bool tapPairBlend(uint32_t* d, int32_t rest, __m512i rE, __m512i rO, __m512i wE, __m512i wO,
                                   const TapLine& t, int32_t at, const TapConstants& k) {
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    // The pixels from the first column's (zeros beyond the line, see
    // tapLine).
    auto pairs = [&](int16_t* PixelPlanes::*plane, bool odd) CG_AVX512_LAMBDA {
        const int16_t* const x = t.x.*plane + at;
        const __m512i lo = _mm512_loadu_si512(x);
        if (!Wide) return _mm512_permutexvar_epi16(odd ? rO : rE, lo);
        return _mm512_permutex2var_epi16(lo, odd ? rO : rE, _mm512_loadu_si512(x + 32));
    };
    const __m512i zero = _mm512_setzero_si512();
    const __m512i AE = _mm512_dpwssd_epi32(zero, pairs(&PixelPlanes::a, false), wE);
    const __m512i AO = _mm512_dpwssd_epi32(zero, pairs(&PixelPlanes::a, true), wO);
    const __m512i any = _mm512_or_si512(AE, AO);
    if (_mm512_test_epi32_mask(any, any) == 0) return true;
    __m512i d0, d1;
    if (!opaqueGroup<Tail>(d, m0, m1, k.coverage, d0, d1)) return false;
    auto sums = [&](__m512i acc, int16_t* PixelPlanes::*plane, bool odd) CG_AVX512_LAMBDA {
        return _mm512_dpwssd_epi32(acc, pairs(plane, odd), odd ? wO : wE);
    };
    __m512i lo, hi;
    opaquePairs(d0, d1, AE, AO, sums, k, lo, hi);
    storeGroup<Tail>(d, m0, m1, lo, hi);
    return true;
}

// How far the pairs of a group of thirty-two columns of blendTapPairs reach
// from the first column's pixel: up to 31 (taken from one register of
// pixels), up to 63 (from two) or further or before it (columns that jump
// about; an enlargement's rise at most one a column), for the general form.
enum TapReach : int32_t { kReach31, kReach63, kReachFurther };

// A group of thirty-two columns of blendTapPairs as tapPairBlend takes it.
// In 16-bit lanes 2j and 2j + 1 of rE, the positions of the pixels of the
// pair of column 2j relative to the first column's pixel `first`, of column
// 2j + 1 in rO: the word permute of the pixels from there takes the pairs
// of the even and the odd columns, in the layout opaquePairs takes. wE and
// wO: the pairs' weights in the same layout (not yet times the line's).
struct TapGroup {
    __m512i rE, rO, wE, wO;
    int32_t first;
    TapReach reach;
};

// The controls tapGroupOf takes.
struct TapControls {
    __m512i evenWords, oddWords;  // kEvenWords, kOddWords
    __m512i evenLanes, oddLanes;  // kEvenLanes, kOddLanes
};

// The group of the columns of index and weights from 0, or of the first
// `rest` of them where Tail (the others take the first column's pair at
// weight 0).
template <bool Tail>
CG_AVX512_INLINE TapGroup tapGroupOf(const int32_t* index, const int32_t* weights, int32_t rest,
                                     const TapControls& c) {
    TapGroup g;
    g.first = index[0];
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    const __m512i from = _mm512_set1_epi32(g.first);
    const __m512i i0 = Tail ? _mm512_mask_loadu_epi32(from, m0, index) : _mm512_loadu_si512(index);
    const __m512i i1 = Tail ? _mm512_mask_loadu_epi32(from, m1, index + 16) : _mm512_loadu_si512(index + 16);
    // first in the low and first - 1 in the high 16-bit lanes: the pixel
    // at the column's index, and the next one.
    const uint32_t f = static_cast<uint32_t>(g.first);
    const __m512i base = _mm512_set1_epi32(static_cast<int32_t>((f & 0xffffu) | (((f - 1u) & 0xffffu) << 16)));
    g.rE = _mm512_sub_epi16(_mm512_permutex2var_epi16(i0, c.evenWords, i1), base);
    g.rO = _mm512_sub_epi16(_mm512_permutex2var_epi16(i0, c.oddWords, i1), base);
    const __m512i reach = _mm512_or_si512(g.rE, g.rO);
    g.reach = _mm512_test_epi16_mask(reach, _mm512_set1_epi16(~31)) == 0   ? kReach31
              : _mm512_test_epi16_mask(reach, _mm512_set1_epi16(~63)) == 0 ? kReach63
                                                                            : kReachFurther;
    const __m512i w0 = Tail ? _mm512_maskz_loadu_epi32(m0, weights) : _mm512_loadu_si512(weights);
    const __m512i w1 = Tail ? _mm512_maskz_loadu_epi32(m1, weights + 16) : _mm512_loadu_si512(weights + 16);
    g.wE = _mm512_permutex2var_epi32(w0, c.evenLanes, w1);
    g.wO = _mm512_permutex2var_epi32(w0, c.oddLanes, w1);
    return g;
}

// Thirty-two target columns of blendTapPairs onto d[0 .. 31], or the first
// `rest` of them where Tail (the others are neither read nor written), from
// their group; false, with d unchanged, where the group needs the general
// form: pairs reaching further than tapPairBlend takes, or a target pixel
// not opaque.
template <bool Tail>
CG_AVX512_INLINE bool tapPairGroup(uint32_t* d, int32_t rest, const TapGroup& g, const TapLine& t,
                                   const TapConstants& k) {
    if (g.reach == kReachFurther) return false;
    const __m512i wE = _mm512_mullo_epi16(g.wE, k.lineWeight);
    const __m512i wO = _mm512_mullo_epi16(g.wO, k.lineWeight);
    const int32_t at = g.first - t.lo;
    return g.reach == kReach31 ? tapPairBlend<Tail, false>(d, rest, g.rE, g.rO, wE, wO, t, at, k)
                               : tapPairBlend<Tail, true>(d, rest, g.rE, g.rO, wE, wO, t, at, k);
}

// The groups of tapPairColumns: thirty-two columns a group, from column 0,
// each 80 words (the four registers, then first and reach), the first from
// the first 64-byte line of `columns`.
constexpr int32_t kTapGroupWords = 80;

CG_AVX512_INLINE int32_t* tapGroups(int32_t* columns) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(columns);
    return columns + ((64 - (at & 63)) & 63) / sizeof(int32_t);
}

CG_AVX512_INLINE TapControls tapControls() {
    return TapControls{control(kEvenWords), control(kOddWords), control(kEvenLanes), control(kOddLanes)};
}

CG_AVX512 void tapPairColumns(const int32_t* index, const int32_t* weights, int32_t n, int32_t* columns) {
    const TapControls c = tapControls();
    int32_t* at = tapGroups(columns);
    for (int32_t i = 0; i < n; i += 32, at += kTapGroupWords) {
        const TapGroup g = i + 32 <= n ? tapGroupOf<false>(index + i, weights + i, 32, c)
                                       : tapGroupOf<true>(index + i, weights + i, n - i, c);
        _mm512_store_si512(at, g.rE);
        _mm512_store_si512(at + 16, g.rO);
        _mm512_store_si512(at + 32, g.wE);
        _mm512_store_si512(at + 48, g.wO);
        at[64] = g.first;
        at[65] = g.reach;
    }
}

// The group of columns [32 * k, 32 * k + 32) as tapPairColumns made it.
CG_AVX512_INLINE TapGroup storedGroup(const int32_t* groups, int32_t k) {
    const int32_t* const at = groups + static_cast<ptrdiff_t>(k) * kTapGroupWords;
    return TapGroup{_mm512_load_si512(at), _mm512_load_si512(at + 16), _mm512_load_si512(at + 32),
                    _mm512_load_si512(at + 48), at[64], static_cast<TapReach>(at[65])};
}

// The general form of `count` (1 ... 32) target columns of blendTapPairs:
// each column's pair gathered, the sums of the columns multiplied out and
// blended as one line of whole sums at weight 1 by blendLines, whose
// "over" is per pixel. Kept out of the row loop, which so holds no array
// for it.
__attribute__((noinline, target(CG_AVX512_TARGET))) void generalTapPairs(
    uint32_t* d, int32_t count, const int32_t* index, const int32_t* weights, const TapLine& t,
    int32_t lineWeight, const Opacity& o) {
    int32_t sums[4][32 + kPlanePad];
    const __m512i wl = _mm512_set1_epi16(static_cast<int16_t>(lineWeight));
    const __m512i lo = _mm512_set1_epi32(t.lo);
    const __m512i zero = _mm512_setzero_si512();
    for (int32_t h = 0; h < 32; h += 16) {
        const __mmask16 m = first16(count - h);
        const __m512i at = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, index + h), lo);
        const __m512i w = _mm512_mullo_epi16(_mm512_maskz_loadu_epi32(m, weights + h), wl);
        // The 32-bit word at element `at` of a plane: the pixel and its
        // right-hand neighbour.
        auto pair = [&](const int16_t* plane) CG_AVX512_LAMBDA {
            return _mm512_dpwssd_epi32(zero, _mm512_mask_i32gather_epi32(zero, m, at, plane, 2), w);
        };
        _mm512_storeu_si512(sums[0] + h, pair(t.x.a));
        _mm512_storeu_si512(sums[1] + h, pair(t.x.y));
        _mm512_storeu_si512(sums[2] + h, pair(t.x.u));
        _mm512_storeu_si512(sums[3] + h, pair(t.x.v));
    }
    const Planes p{sums[0], sums[1], sums[2], sums[3]};
    const int32_t one = 1;
    avx2Kernels()->blendLines(d, count, &p, &one, 1, o);
}

// The columns of the target line from `from` up to the next multiple of 32
// as a group of their own, then the groups tapPairColumns made, the last
// one cut short at `to`.
CG_AVX512 void blendTapPairs(uint32_t* d, int32_t from, int32_t to, const uint32_t* s, int32_t lo, int32_t hi,
                             const int32_t* index, const int32_t* weights, const int32_t* columns,
                             int32_t lineWeight, int32_t* work, const Opacity& o) {
    const TapLine t = tapLine<true>(s, lo, hi, work);
    const int32_t* const groups = tapGroups(const_cast<int32_t*>(columns));
    auto general = [&](int32_t i, int32_t count) {
        generalTapPairs(d + i, count, index + i, weights + i, t, lineWeight, o);
    };
    const int32_t head = std::min((from + 31) & ~31, to);
    if (from < head) {
        const TapConstants k = tapConstants(o, lineWeight);
        if (!tapPairGroup<true>(d + from, head - from,
                                tapGroupOf<true>(index + from, weights + from, head - from, tapControls()), t, k))
            general(from, head - from);
    }
    eachGroup(
        to - head, [&]() CG_AVX512_LAMBDA { return tapConstants(o, lineWeight); },
        [&](auto tail, int32_t i, int32_t count, const TapConstants& k) CG_AVX512_LAMBDA {
            const int32_t at = head + i;
            return tapPairGroup<decltype(tail)::value>(d + at, count, storedGroup(groups, at / 32), t, k);
        },
        [&](int32_t i, int32_t count) { general(head + i, count); });
}

// enlargementColumns: eight target cells at a time in double lanes, each
// from its own position rather than by walking: relative to the origin, the
// source cell holding a target cell's left-hand edge p is the largest k with
// floor(length * k / n) <= p, that is floor(((p + 1) * n - 1) / length)
// (clamped to the cells), and its right-hand edge is floor(length * (k + 1)
// / n). Then, as the reference takes them, max(lo, left) = max(p, 0) (a
// cell holds its own left-hand edge; before the origin the first cell), w0
// = min(p + 128, right) - max(p, 0), and a second tap where the right-hand
// edge lies before p + 128 (but for the last cell).
//
// Every value is an integer below 2^50 in magnitude (else the reference
// walks), exact in doubles, and so is a product and sum of them in one
// rounding (fused multiply-add). A quotient floor(a / b) is floor(a * (1 /
// b) + 1 / (2b)) in one fused multiply-add: a / b lies either on an integer
// or at least 1 / b below the next one, so the half step changes no floor,
// and the error of the estimate (below |a / b| * 2^-52, that is below 1 /
// (4b)) does not carry it across one.
CG_AVX512_INLINE __m512d floorQuotient(__m512d a, __m512d inverse, __m512d halfInverse) {
    return _mm512_roundscale_pd(_mm512_fmadd_pd(a, inverse, halfInverse), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

CG_AVX512 int32_t enlargementColumns(const EnlargementAxis& a, int32_t first, int32_t count, int32_t* pairIndex,
                                     int32_t* pairWeights, int32_t* highest) {
    const int64_t n = a.n;
    const int64_t pFirst = int64_t{first} * kSub - a.origin;
    const int64_t pEnd = (int64_t{first} + count + 8) * kSub - a.origin;
    const int64_t reach = std::max(pFirst < 0 ? -pFirst : pFirst, pEnd < 0 ? -pEnd : pEnd) + 1;
    constexpr int64_t kExact = int64_t{1} << 49;
    if (reach * n >= kExact || a.length * (n + 1) >= kExact)
        return scalarKernels().enlargementColumns(a, first, count, pairIndex, pairWeights, highest);
    const double length = static_cast<double>(a.length), cells = static_cast<double>(n);
    const __m512d vLength = _mm512_set1_pd(length), vCells = _mm512_set1_pd(cells);
    const __m512d perLength = _mm512_set1_pd(1.0 / length), halfPerLength = _mm512_set1_pd(0.5 / length);
    const __m512d perCell = _mm512_set1_pd(1.0 / cells), halfPerCell = _mm512_set1_pd(0.5 / cells);
    const __m512d cellsLess1 = _mm512_set1_pd(cells - 1.0);
    const __m512d sub = _mm512_set1_pd(kSub), zero = _mm512_setzero_pd();
    const __m512d eight = _mm512_set1_pd(8.0 * kSub);
    // The left-hand edges of the eight target cells, relative to the origin.
    __m512d p = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(pFirst)),
                              _mm512_setr_pd(0, kSub, 2 * kSub, 3 * kSub, 4 * kSub, 5 * kSub, 6 * kSub, 7 * kSub));
    int32_t seconds = 0;
    __mmask8 empty = 0;
    for (int32_t i = 0; i < count; i += 8, p = _mm512_add_pd(p, eight)) {
        const __mmask8 m = count - i >= 8 ? __mmask8{0xff} : static_cast<__mmask8>((1u << (count - i)) - 1u);
        // (p + 1) * n - 1 and (k + 1) * length.
        const __m512d held = floorQuotient(_mm512_fmadd_pd(p, vCells, cellsLess1), perLength, halfPerLength);
        const __m512d k = _mm512_min_pd(_mm512_max_pd(held, zero), cellsLess1);
        const __m512d right = floorQuotient(_mm512_fmadd_pd(k, vLength, vLength), perCell, halfPerCell);
        const __m512d hi = _mm512_add_pd(p, sub);
        const __m512d w0 = _mm512_sub_pd(_mm512_min_pd(hi, right), _mm512_max_pd(p, zero));
        empty |= _mm512_mask_cmp_pd_mask(m, w0, zero, _CMP_LE_OQ);
        const __mmask8 second = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(right, hi, _CMP_LT_OQ), k, cellsLess1,
                                                        _CMP_LT_OQ) & m;
        const __m512d w1 = _mm512_maskz_sub_pd(second, hi, right);
        const __m256i k32 = _mm512_cvtpd_epi32(k);
        const __m256i weights = _mm256_or_si256(_mm512_cvtpd_epi32(w0), _mm256_slli_epi32(_mm512_cvtpd_epi32(w1), 16));
        const __m256i top =
            _mm256_add_epi32(k32, _mm512_castsi512_si256(_mm512_maskz_mov_epi32(second, _mm512_set1_epi32(1))));
        // Whole stores but for the last cells (masked stores are slow).
        auto put = [&](int32_t* to, __m256i v) CG_AVX512_LAMBDA {
            if (m == 0xff)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
            else
                _mm512_mask_storeu_epi32(to, m, _mm512_castsi256_si512(v));
        };
        put(pairIndex + i, k32);
        put(pairWeights + i, weights);
        put(highest + i, top);
        seconds += __builtin_popcount(second);
    }
    return empty != 0 ? -1 : seconds;
}

// blendLines: thirty-two columns at a time onto opaque target pixels, as
// the AVX2 form's sixteen (the sums of each sixteen columns in 32-bit
// lanes, packed into 16-bit lanes after the shift); groups with other
// target pixels take the AVX2 kernel.

// The forms of blendLines' sums: any lines; two lines (every inner line of
// a sub-pixel position); one line at weight 1, whose sums are taken as they
// are (the lines-first form).
enum LineForm { kAnyLines, kTwoLines, kOneWhole };

// The lines of a blendLines call held here: the stores to the target pixels
// would otherwise make the compiler load them again for every group.
struct LineSet {
    Planes lines[kMaxBlendLines];
    const int32_t* weights;
    int32_t count;
};

// Byte B of each pixel (3 luma, 2 and 1 the colour differences)
// zero-extended to its 32-bit lane (the byte shuffle's control).
constexpr ByteControl channelControl(int b) {
    ByteControl c{};
    for (int p = 0; p < 16; ++p) {
        c.b[4 * p] = static_cast<unsigned char>(4 * (p % 4) + b);
        c.b[4 * p + 1] = c.b[4 * p + 2] = c.b[4 * p + 3] = 0x80;
    }
    return c;
}

constexpr ByteControl kYChannel = channelControl(3), kUChannel = channelControl(2), kVChannel = channelControl(1),
                      kPackedLow = pixelControl(0, true), kPackedHigh = pixelControl(1, true);

// The constants of linesGroup, the lines' weights among them.
struct LineConstants {
    __m512i bias;       // 2^14 in each 32-bit lane
    __m512i c128;       // 128 in each 16-bit lane
    __m512i k;          // o.k in each 16-bit lane
    __m512i round;      // 16 + 128 * 32 in each 16-bit lane
    __m512i full;       // 255 in each 16-bit lane
    __m512i coverage;   // 0xff in each 32-bit lane
    __m512i y, u, v;    // kYChannel, kUChannel, kVChannel
    __m512i pixelsLow, pixelsHigh;  // kPackedLow, kPackedHigh
    __m512i w[kMaxBlendLines];      // each line's weight
};

template <int Form>
CG_AVX512_INLINE LineConstants lineConstants(const LineSet& s, const Opacity& o) {
    LineConstants c;
    c.bias = held(_mm512_set1_epi32(1 << 14));
    c.c128 = held(_mm512_set1_epi16(128));
    c.k = held(_mm512_set1_epi16(static_cast<int16_t>(o.k)));
    c.round = held(_mm512_set1_epi16(16 + 128 * 32));
    c.full = held(_mm512_set1_epi16(255));
    c.coverage = held(_mm512_set1_epi32(0xff));
    c.y = held(control(kYChannel));
    c.u = held(control(kUChannel));
    c.v = held(control(kVChannel));
    c.pixelsLow = held(control(kPackedLow));
    c.pixelsHigh = held(control(kPackedHigh));
    const int32_t n = Form == kAnyLines ? s.count : Form == kTwoLines ? 2 : 0;
    for (int32_t l = 0; l < n; ++l) c.w[l] = held(_mm512_set1_epi32(s.weights[l]));
    return c;
}

// One component's sums of sixteen target columns from i of blendLines
// (plane `c` of each line); where Tail, the planes are read only under
// `keep`, zero elsewhere. (A 32-bit multiply costs no more than the
// shift, subtraction and addition of the AVX2 form's one multiply for two
// lines covering the target line.)
// The weighted sum of sixteen columns from i of the lines plane(0 ...
// count - 1) (32-bit planes) for blendLines' form; where Tail, the planes
// are read only under `keep`, zero elsewhere.
template <int Form, bool Tail, class Plane>
CG_AVX512_INLINE __m512i weightedLines(Plane plane, int32_t count, const LineConstants& k, int32_t i,
                                       __mmask16 keep) {
    auto at = [&](int32_t l) CG_AVX512_LAMBDA {
        const int32_t* const x = plane(l) + i;
        return Tail ? _mm512_maskz_loadu_epi32(keep, x) : _mm512_loadu_si512(x);
    };
    if (Form == kOneWhole) return at(0);
    const int32_t n = Form == kTwoLines ? 2 : count;
    __m512i sum = _mm512_mullo_epi32(at(0), k.w[0]);
    for (int32_t l = 1; l < n; ++l) sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(at(l), k.w[l]));
    return sum;
}

template <int Form, bool Tail>
CG_AVX512_INLINE __m512i lineSum(const LineSet& s, const LineConstants& k, int32_t* Planes::*c, int32_t i,
                                 __mmask16 keep) {
    return weightedLines<Form, Tail>([&](int32_t l) CG_AVX512_LAMBDA { return s.lines[l].*c; }, s.count, k, i, keep);
}

// Thirty-two target columns from i of blendLines onto d[0 .. 31], or the
// first `rest` of them where Tail; false, with d unchanged, where any of the
// target pixels is not opaque (the group then takes the general form).
// Undrawn pixels among drawn ones need no choice: their A, and so their P,
// are zero, which leaves every channel as it is, and the coverage is 255
// already. Per channel, as in the AVX2 form,
//   d = (P + (128 * A + 2^14) - c_d * A) >> 15
// in the 32-bit lanes of each sixteen columns; |d| <= 32513, so both
// sixteens pack into 16-bit lanes exactly (see laneOfColumn), and
//   c_d + ((d * k + 2^20) >> 21) = c' + ((((d * k) >> 16) + 16 + 128 * 32) >> 5)
// with c' = c_d - 128 and one 16-bit high multiply (k <= 16448).
template <int Form, bool Tail>
CG_AVX512_INLINE bool linesGroup(uint32_t* d, const LineSet& s, int32_t i, int32_t rest, const LineConstants& k) {
    // Target pixels beyond rest are taken as opaque and not written; the
    // planes are read only up to rest.
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    __m512i d0, d1;
    if (!opaqueGroup<Tail>(d, m0, m1, k.coverage, d0, d1)) return false;
    const __m512i A0 = lineSum<Form, Tail>(s, k, &Planes::a, i, m0);
    const __m512i A1 = lineSum<Form, Tail>(s, k, &Planes::a, i + 16, m1);
    const __m512i any = _mm512_or_si512(A0, A1);
    if (_mm512_test_epi32_mask(any, any) == 0) return true;
    const __m512i shared0 = _mm512_add_epi32(_mm512_slli_epi32(A0, 7), k.bias);
    const __m512i shared1 = _mm512_add_epi32(_mm512_slli_epi32(A1, 7), k.bias);
    auto channel = [&](int32_t* Planes::*plane, __m512i which) CG_AVX512_LAMBDA {
        const __m512i cd0 = _mm512_shuffle_epi8(d0, which), cd1 = _mm512_shuffle_epi8(d1, which);
        const __m512i x0 = _mm512_srai_epi32(
            _mm512_sub_epi32(_mm512_add_epi32(lineSum<Form, Tail>(s, k, plane, i, m0), shared0),
                             _mm512_mullo_epi32(cd0, A0)),
            15);
        const __m512i x1 = _mm512_srai_epi32(
            _mm512_sub_epi32(_mm512_add_epi32(lineSum<Form, Tail>(s, k, plane, i + 16, m1), shared1),
                             _mm512_mullo_epi32(cd1, A1)),
            15);
        const __m512i c = _mm512_sub_epi16(_mm512_packs_epi32(cd0, cd1), k.c128);
        const __m512i dd = _mm512_packs_epi32(x0, x1);
        return _mm512_add_epi16(c, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(dd, k.k), k.round), 5));
    };
    const __m512i y = channel(&Planes::y, k.y);
    const __m512i u = channel(&Planes::u, k.u);
    const __m512i v = channel(&Planes::v, k.v);
    __m512i lo, hi;
    toPixels(y, u, v, k.full, k.pixelsLow, k.pixelsHigh, lo, hi);
    storeGroup<Tail>(d, m0, m1, lo, hi);
    return true;
}

// The general form of columns [i, i + n) of blendLines, for target pixels
// that are not all opaque: the AVX2 kernel, whose "over" is per pixel
// there. Kept out of the row loop, which so holds no array for it.
__attribute__((noinline)) void generalLines(uint32_t* d, const LineSet& s, int32_t i, int32_t n,
                                            const Opacity& o) {
    Planes at[kMaxBlendLines];
    for (int32_t l = 0; l < s.count; ++l) at[l] = s.lines[l].at(i);
    avx2Kernels()->blendLines(d + i, n, at, s.weights, s.count, o);
}

template <int Form>
CG_AVX512_INLINE void blendLinesOf(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                                   int32_t count, const Opacity& o) {
    LineSet s;
    s.count = count;
    s.weights = weights;
    for (int32_t l = 0; l < count; ++l) s.lines[l] = lines[l];
    eachGroup(
        n, [&]() CG_AVX512_LAMBDA { return lineConstants<Form>(s, o); },
        [&](auto tail, int32_t i, int32_t count, const LineConstants& k) CG_AVX512_LAMBDA {
            return linesGroup<Form, decltype(tail)::value>(d + i, s, i, count, k);
        },
        [&](int32_t i, int32_t count) { generalLines(d, s, i, count, o); });
}

CG_AVX512 void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights, int32_t count,
                          const Opacity& o) {
    if (count == 1 && weights[0] == 1)
        blendLinesOf<kOneWhole>(d, n, lines, weights, count, o);
    else if (count == 2)
        blendLinesOf<kTwoLines>(d, n, lines, weights, count, o);
    else
        blendLinesOf<kAnyLines>(d, n, lines, weights, count, o);
}

// blendColourLines: as blendLines, each channel's sums from the coverage
// sums A: D = P - c' * A = (c_s - c_d) * A, one 32-bit multiply, then
//   c_d + ((d * k + 2^20) >> 21) = c_d + ((((d * k) >> 16) + 16) >> 5).
struct CoverageLineSet {
    const int32_t* lines[kMaxBlendLines];
    const int32_t* weights;
    int32_t count;
};

struct ColourLineConstants : LineConstants {
    ColourChannels colour;
    __m512i low15;       // 0x7fff in each 32-bit lane
    __m512i py, pu, pv;  // the permutes taking each channel in the packed order
};

constexpr ByteControl kPackedY = packedComponentControl(3), kPackedU = packedComponentControl(2),
                      kPackedV = packedComponentControl(1);

template <int Form>
CG_AVX512_INLINE ColourLineConstants colourLineConstants(const CoverageLineSet& s, uint32_t colour, const Opacity& o) {
    ColourLineConstants c;
    LineSet lines;
    lines.weights = s.weights;
    lines.count = s.count;
    static_cast<LineConstants&>(c) = lineConstants<Form>(lines, o);
    c.colour = colourChannels(colour, o);
    c.low15 = held(_mm512_set1_epi32(0x7fff));
    c.py = held(control(kPackedY));
    c.pu = held(control(kPackedU));
    c.pv = held(control(kPackedV));
    return c;
}

template <int Form, bool Tail>
CG_AVX512_INLINE __m512i coverageLineSum(const CoverageLineSet& s, const LineConstants& k, int32_t i, __mmask16 keep) {
    return weightedLines<Form, Tail>([&](int32_t l) CG_AVX512_LAMBDA { return s.lines[l]; }, s.count, k, i, keep);
}

// Thirty-two target columns onto the opaque target pixels d0 (0-15) and d1
// (16-31) at d, from their coverage sums A0 and A1 (those of the columns
// the masks m0 and m1 take, where Tail).
template <bool Tail, bool WholeK>
CG_AVX512_INLINE void colourLinesFrom(uint32_t* d, __mmask16 m0, __mmask16 m1, __m512i d0, __m512i d1, __m512i A0,
                                      __m512i A1, const ColourLineConstants& k) {
    const __m512i any = _mm512_or_si512(A0, A1);
    if (_mm512_test_epi32_mask(any, any) == 0) return;
    // Al and Ah of both sixteens in the packed order (both below 2^15).
    const __m512i al = _mm512_packs_epi32(_mm512_and_si512(A0, k.low15), _mm512_and_si512(A1, k.low15));
    const __m512i ah = _mm512_packs_epi32(_mm512_srli_epi32(A0, 15), _mm512_srli_epi32(A1, 15));
    auto channel = [&](__m512i cs, __m512i which) CG_AVX512_LAMBDA {
        return colourChannel<WholeK>(cs, componentOf(d0, d1, which), al, ah, k.colour);
    };
    const __m512i y = channel(k.colour.cy, k.py);
    const __m512i u = channel(k.colour.cu, k.pu);
    const __m512i v = channel(k.colour.cv, k.pv);
    __m512i lo, hi;
    toPixels(y, u, v, k.full, k.pixelsLow, k.pixelsHigh, lo, hi);
    storeGroup<Tail>(d, m0, m1, lo, hi);
}

template <int Form, bool Tail, bool WholeK>
CG_AVX512_INLINE bool colourLinesGroup(uint32_t* d, const CoverageLineSet& s, int32_t i, int32_t rest,
                                       const ColourLineConstants& k) {
    const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
    __m512i d0, d1;
    if (!opaqueGroup<Tail>(d, m0, m1, k.coverage, d0, d1)) return false;
    colourLinesFrom<Tail, WholeK>(d, m0, m1, d0, d1, coverageLineSum<Form, Tail>(s, k, i, m0),
                          coverageLineSum<Form, Tail>(s, k, i + 16, m1), k);
    return true;
}

// The general form of columns [i, i + n) of blendColourLines: the reference,
// pixel by pixel.
__attribute__((noinline)) void generalColourLines(uint32_t* d, const CoverageLineSet& s, int32_t i, int32_t n,
                                                  uint32_t colour, const Opacity& o) {
    const int32_t* at[kMaxBlendLines];
    for (int32_t l = 0; l < s.count; ++l) at[l] = s.lines[l] + i;
    scalarKernels().blendColourLines(d + i, n, at, s.weights, s.count, colour, o);
}

template <int Form, bool WholeK>
CG_AVX512_INLINE void blendColourLinesOf(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights,
                                         int32_t count, uint32_t colour, const Opacity& o) {
    CoverageLineSet s;
    s.count = count;
    s.weights = weights;
    for (int32_t l = 0; l < count; ++l) s.lines[l] = lines[l];
    eachGroup(
        n, [&]() CG_AVX512_LAMBDA { return colourLineConstants<Form>(s, colour, o); },
        [&](auto tail, int32_t i, int32_t count, const ColourLineConstants& k) CG_AVX512_LAMBDA {
            return colourLinesGroup<Form, decltype(tail)::value, WholeK>(d + i, s, i, count, k);
        },
        [&](int32_t i, int32_t count) { generalColourLines(d, s, i, count, colour, o); });
}

CG_AVX512 void blendColourLines(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights,
                                int32_t count, uint32_t colour, const Opacity& o) {
    auto of = [&](auto whole) CG_AVX512_LAMBDA {
        constexpr bool WholeK = decltype(whole)::value;
        if (count == 1 && weights[0] == 1)
            blendColourLinesOf<kOneWhole, WholeK>(d, n, lines, weights, count, colour, o);
        else if (count == 2)
            blendColourLinesOf<kTwoLines, WholeK>(d, n, lines, weights, count, colour, o);
        else
            blendColourLinesOf<kAnyLines, WholeK>(d, n, lines, weights, count, colour, o);
    };
    if (wholeK(o))
        of(std::true_type{});
    else
        of(std::false_type{});
}

// blendColourTaps: each group's coverage sums from the line's coverage
// (coverageTaps), then blended as blendColourLines' whole sums.
__attribute__((noinline)) void generalColourTaps(uint32_t* d, int32_t count, const int32_t* index,
                                                 const int32_t* weights, const TapLine& t, int32_t lineWeight,
                                                 uint32_t colour, const Opacity& o) {
    for (int32_t i = 0; i < count; ++i) {
        const int16_t* const a = t.x.a + (index[i] - t.lo);
        const uint32_t w = static_cast<uint32_t>(weights[i]);
        const int32_t A = lineWeight * (static_cast<int32_t>(w & 0xffffu) * a[0] + static_cast<int32_t>(w >> 16) * a[1]);
        d[i] = blendColourPixel(d[i], A, colour, o);
    }
}

// The groups of coverageTapColumns: thirty-two columns a group, from column
// 0, each 80 words (r0, r1 and the weights w0, w1 of coverageTaps, those
// times 128: a whole target line's, then first and whether the positions
// are all within 31), the first from the first 64-byte line of `columns`.
CG_AVX512 void coverageTapColumns(const int32_t* index, const int32_t* weights, int32_t n, int32_t* columns) {
    int32_t* at = tapGroups(columns);
    for (int32_t i = 0; i < n; i += 32, at += kTapGroupWords) {
        const int32_t rest = std::min(n - i, 32), first = index[i];
        const __mmask16 m0 = first16(rest), m1 = first16(rest - 16);
        const __m512i from = _mm512_set1_epi32(first);
        const __m512i pair = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(first) * 0x10001u - 0x10000u));
        const __m512i twice = _mm512_set1_epi32(0x10001);
        const __m512i r0 = _mm512_sub_epi32(_mm512_mullo_epi32(_mm512_mask_loadu_epi32(from, m0, index + i), twice), pair);
        const __m512i r1 =
            _mm512_sub_epi32(_mm512_mullo_epi32(_mm512_mask_loadu_epi32(from, m1, index + i + 16), twice), pair);
        _mm512_store_si512(at, r0);
        _mm512_store_si512(at + 16, r1);
        _mm512_store_si512(at + 32, _mm512_slli_epi16(_mm512_maskz_loadu_epi32(m0, weights + i), 7));
        _mm512_store_si512(at + 48, _mm512_slli_epi16(_mm512_maskz_loadu_epi32(m1, weights + i + 16), 7));
        at[64] = first;
        at[65] = _mm512_test_epi16_mask(_mm512_or_si512(r0, r1), _mm512_set1_epi16(~31)) == 0;
    }
}

// Whole: a line weight of 128 (every inner target line), taken from the
// table's weights as they are.
template <bool Whole, bool WholeK>
CG_AVX512_INLINE void colourTapsOf(uint32_t* d, int32_t from, int32_t to, const TapLine& t, const int32_t* index,
                                   const int32_t* weights, const int32_t* columns, int32_t lineWeight,
                                   uint32_t colour, const Opacity& o) {
    const int32_t* const groups = tapGroups(const_cast<int32_t*>(columns));
    CoverageLineSet s{};
    const int32_t one = 1;
    s.weights = &one;
    s.count = 1;
    struct Constants {
        ColourLineConstants k;
        __m512i lw;
    };
    auto constants = [&]() CG_AVX512_LAMBDA {
        return Constants{colourLineConstants<kOneWhole>(s, colour, o),
                         held(_mm512_set1_epi16(static_cast<int16_t>(lineWeight)))};
    };
    // Columns [i, i + count) (of one group of the table where `stored`).
    auto group = [&](auto tail, int32_t i, int32_t count, const Constants& c, bool stored) CG_AVX512_LAMBDA {
        constexpr bool Tail = decltype(tail)::value;
        const __mmask16 m0 = first16(count), m1 = first16(count - 16);
        __m512i d0, d1;
        if (!opaqueGroup<Tail>(d + i, m0, m1, c.k.coverage, d0, d1)) return false;
        __m512i A0, A1;
        const int32_t* const g = groups + static_cast<ptrdiff_t>(static_cast<uint32_t>(i) / 32) * kTapGroupWords;
        if (stored && g[65] != 0) {
            // (Whole: the plane has room beyond m; the lanes there are not
            // taken, or at weight 0.)
            const __m512i px = _mm512_loadu_si512(t.x.a + (g[64] - t.lo));
            auto w = [&](const int32_t* p) CG_AVX512_LAMBDA {
                const __m512i w128 = _mm512_load_si512(p);
                return Whole ? w128 : _mm512_mullo_epi16(_mm512_srli_epi16(w128, 7), c.lw);
            };
            A0 = _mm512_madd_epi16(_mm512_permutexvar_epi16(_mm512_load_si512(g), px), w(g + 32));
            A1 = _mm512_madd_epi16(_mm512_permutexvar_epi16(_mm512_load_si512(g + 16), px), w(g + 48));
        } else {
            coverageTaps<Tail>(index + i, weights + i, count, t, c.lw, A0, A1);
        }
        colourLinesFrom<Tail, WholeK>(d + i, m0, m1, d0, d1, A0, A1, c.k);
        return true;
    };
    auto general = [&](int32_t i, int32_t count) {
        generalColourTaps(d + i, count, index + i, weights + i, t, lineWeight, colour, o);
    };
    // The columns up to the next multiple of 32 as a group of their own,
    // then the table's groups, the last one cut short at `to`.
    const int32_t head = columns != nullptr ? std::min((from + 31) & ~31, to) : to;
    if (from < head) {
        const Constants c = constants();
        int32_t i = from;
        for (; i + 32 <= head; i += 32)
            if (!group(std::false_type{}, i, 32, c, false)) general(i, 32);
        if (i < head && !group(std::true_type{}, i, head - i, c, false)) general(i, head - i);
    }
    eachGroup(
        to - head, constants,
        [&](auto tail, int32_t i, int32_t count, const Constants& c) CG_AVX512_LAMBDA {
            return group(tail, head + i, count, c, true);
        },
        [&](int32_t i, int32_t count) { general(head + i, count); });
}

CG_AVX512 void blendColourTaps(uint32_t* d, int32_t from, int32_t to, const int16_t* x, int32_t lo, int32_t m,
                               const int32_t* index, const int32_t* weights, const int32_t* columns,
                               int32_t lineWeight, uint32_t colour, const Opacity& o) {
    int16_t* const plane = const_cast<int16_t*>(x);
    const TapLine t{PixelPlanes{plane, plane, plane, plane}, lo, m};
    const bool whole = lineWeight == kSub;
    if (whole && wholeK(o))
        colourTapsOf<true, true>(d, from, to, t, index, weights, columns, lineWeight, colour, o);
    else if (whole)
        colourTapsOf<true, false>(d, from, to, t, index, weights, columns, lineWeight, colour, o);
    else if (wholeK(o))
        colourTapsOf<false, true>(d, from, to, t, index, weights, columns, lineWeight, colour, o);
    else
        colourTapsOf<false, false>(d, from, to, t, index, weights, columns, lineWeight, colour, o);
}

// sumCoverageTapLines: the lines' coverage sums per source pixel, thirty-two
// pixels a step (lines in pairs, both 16-bit values of a pixel side by side
// in a 32-bit lane, one multiply-add with both line weights, the halves put
// back in pixel order), then sixteen columns at a time, each tap of the
// sixteen taken from the 32-bit sums with one permute of two registers
// where it lies within 31 of the first column's (rising taps), else
// gathered.
CG_AVX512 void sumCoverageTapLines(const int16_t* const* lines, const int32_t* weights, int32_t count, int32_t m,
                                   const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps, int32_t stride,
                                   int32_t n, int32_t* a, int32_t* work) {
    const int16_t* x[kMaxBlendLines];
    __m512i w[kMaxBlendLines / 2];
    const int32_t pairs = (count + 1) / 2;
    for (int32_t l = 0; l < 2 * pairs; ++l) x[l] = lines[l < count ? l : count - 1];
    for (int32_t p = 0; p < pairs; ++p) {
        const uint32_t w1 = 2 * p + 1 < count ? static_cast<uint32_t>(weights[2 * p + 1]) : 0u;
        w[p] = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(weights[2 * p]) | (w1 << 16)));
    }
    // The sums of pixels [j, j + 32): per 128-bit quarter q, lo holds pixels
    // 8q ... 8q + 3, hi 8q + 4 ... 8q + 7.
    const __m512i order0 = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i order1 = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    int32_t* const v = work;
    for (int32_t j = 0; j < m; j += 32) {
        const __mmask32 keep = first32(m - j);
        __m512i lo = _mm512_setzero_si512(), hi = lo;
        for (int32_t p = 0; p < pairs; ++p) {
            const __m512i s0 = _mm512_maskz_loadu_epi16(keep, x[2 * p] + j);
            const __m512i s1 = _mm512_maskz_loadu_epi16(keep, x[2 * p + 1] + j);
            lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(s0, s1), w[p]));
            hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(s0, s1), w[p]));
        }
        _mm512_storeu_si512(v + j, _mm512_permutex2var_epi64(lo, order0, hi));
        _mm512_storeu_si512(v + j + 16, _mm512_permutex2var_epi64(lo, order1, hi));
    }
    // Sixteen columns a step up to the stride, the last step as far as the
    // tables go (they are filled up to the stride, a multiple of 8).
    const __m512i thirtyOne = _mm512_set1_epi32(31);
    for (int32_t i = 0; i < n; i += 16) {
        const __mmask16 in = first16(stride - i);
        __m512i sum = _mm512_setzero_si512();
        for (int32_t k = 0; k < taps; ++k) {
            // (Lanes past the tables take the first column's tap at weight 0.)
            const int32_t first = tapIndex[k * stride + i];
            const __m512i at = _mm512_mask_loadu_epi32(_mm512_set1_epi32(first), in, tapIndex + k * stride + i);
            const __m512i wt = _mm512_maskz_loadu_epi32(in, tapWeight + k * stride + i);
            const __m512i r = _mm512_sub_epi32(at, _mm512_set1_epi32(first));
            __m512i value;
            if (_mm512_cmpgt_epu32_mask(r, thirtyOne) == 0)
                value = _mm512_permutex2var_epi32(_mm512_loadu_si512(v + first), r, _mm512_loadu_si512(v + first + 16));
            else
                value = _mm512_i32gather_epi32(at, v, 4);
            sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(value, wt));
        }
        _mm512_mask_storeu_epi32(a + i, in, sum);
    }
}

bool haveAvx512() {
    return avx2Kernels() != nullptr && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
}

}  // namespace

const Kernels* avx512Kernels() {
    static const bool have = haveAvx512();
    if (!have) return nullptr;
    static const Kernels k = [] {
        Kernels t = *avx2Kernels();
        t.premultiplyLine = premultiplyLine;
        t.blendPixelPairs = blendPixelPairs;
        t.blendTapPairs = blendTapPairs;
        t.tapPairColumns = tapPairColumns;
        t.enlargementColumns = enlargementColumns;
        t.filterTaps = filterTaps;
        t.blendLines = blendLines;
        t.coverageLine = coverageLine;
        t.blendColourPairs = blendColourPairs;
        t.filterCoverageTaps = filterCoverageTaps;
        t.blendColourLines = blendColourLines;
        t.blendColourTaps = blendColourTaps;
        t.coverageTapColumns = coverageTapColumns;
        t.sumCoverageTapLines = sumCoverageTapLines;
        return t;
    }();
    return &k;
}

}  // namespace cgfx

#else

namespace cgfx {
const Kernels* avx512Kernels() { return nullptr; }
}  // namespace cgfx

#endif
