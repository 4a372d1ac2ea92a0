// The row kernels with SSE2, four target columns at a time; the same integers
// as the reference kernels (kernels.cpp). Built on both x86 targets.
#include "kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace cgfx {
namespace {

// Low 32 bits of the lane products x * w for multipliers w of 0 ... 65535,
// given as w16 = w * 0x10001 (w in both 16-bit halves of each lane). With
// x = 2^16 * xh + xl (both halves unsigned):
//   x * w = lo(xl * w) + 2^16 * (hi(xl * w) + lo(xh * w))   modulo 2^32,
// two 16-bit multiplies, a shift and an add in place of the two 32-bit
// multiplies and the shuffles of a full 32-bit product. The same bits for
// signed x: only the low 32 bits are kept.
inline __m128i mulSmall(__m128i x, __m128i w16) {
    return _mm_add_epi32(_mm_mullo_epi16(x, w16), _mm_slli_epi32(_mm_mulhi_epu16(x, w16), 16));
}

inline __m128i small16(int32_t w) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w) * 0x10001u));
}

inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four target columns of filterPair from their two source pixels each.
__attribute__((always_inline)) inline void pairStep(__m128i p, __m128i q, __m128i wpair, Planes h,
                                                    int32_t i) {
    // Each lane pairs a value of the first tap (low half) with that of the
    // second (high half). Weighted coverages w * cov fit 16 bits, so
    //   a = w0 * cov0 + w1 * cov1                  one multiply-add,
    //   c = (w0 * cov0) * c0' + (w1 * cov1) * c1'  one multiply-add a channel,
    // with c' = c - 128 taken in 16-bit halves.
    const __m128i low = _mm_set1_epi32(0xff), high = _mm_set1_epi32(0x00ff0000);
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i cov = _mm_or_si128(_mm_and_si128(p, low), _mm_slli_epi32(_mm_and_si128(q, low), 16));
    const __m128i wc = _mm_mullo_epi16(cov, wpair);
    const __m128i y = _mm_sub_epi16(
        _mm_or_si128(_mm_srli_epi32(p, 24), _mm_and_si128(_mm_srli_epi32(q, 8), high)), c128);
    const __m128i u = _mm_sub_epi16(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low), _mm_and_si128(q, high)), c128);
    const __m128i v = _mm_sub_epi16(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), low),
                     _mm_and_si128(_mm_slli_epi32(q, 8), high)),
        c128);
    store(h.a + i, _mm_madd_epi16(cov, wpair));
    store(h.y + i, _mm_madd_epi16(wc, y));
    store(h.u + i, _mm_madd_epi16(wc, u));
    store(h.v + i, _mm_madd_epi16(wc, v));
}

void filterPair(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                Planes h) {
    const __m128i wpair = _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | static_cast<uint32_t>(w0)));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        pairStep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + i)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + i)), wpair, h, i);
    if (i < n) {
        // The last columns from copies padded with transparent pixels.
        alignas(16) uint32_t p[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
        std::memcpy(p, s0 + i, static_cast<size_t>(n - i) * sizeof(uint32_t));
        std::memcpy(q, s1 + i, static_cast<size_t>(n - i) * sizeof(uint32_t));
        pairStep(_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
                 _mm_load_si128(reinterpret_cast<const __m128i*>(q)), wpair, h, i);
    }
}

// Four source pixels in the 16-bit form of premultiply: pixels 0 and 1 in
// lo, 2 and 3 in hi.
__attribute__((always_inline)) inline void premultiplied4(__m128i x, __m128i& lo, __m128i& hi) {
    const __m128i zero = _mm_setzero_si128();
    // Channels less 128, coverage as it is; multiplied by the coverage, with
    // 1 in the coverage's own lane.
    const __m128i centre = _mm_set_epi16(128, 128, 128, 0, 128, 128, 128, 0);
    const __m128i keep = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i one = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, 1);
    const __m128i oneOne = _mm_or_si128(one, _mm_slli_si128(one, 8));
    auto half = [&](__m128i px) {
        const __m128i cov = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0), 0);
        const __m128i factor = _mm_or_si128(_mm_and_si128(cov, keep), oneOne);
        return _mm_mullo_epi16(_mm_sub_epi16(px, centre), factor);
    };
    lo = half(_mm_unpacklo_epi8(x, zero));
    hi = half(_mm_unpackhi_epi8(x, zero));
}

__attribute__((always_inline)) inline void premultiplyStep(__m128i x, int16_t* pre) {
    __m128i lo, hi;
    premultiplied4(x, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pre), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pre + 8), hi);
}

void premultiplyVec(const uint32_t* s, int32_t n, int16_t* pre) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        premultiplyStep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), pre + 4 * k);
    if (k < n) {
        alignas(16) uint32_t p[4] = {0, 0, 0, 0};
        std::memcpy(p, s + k, static_cast<size_t>(n - k) * sizeof(uint32_t));
        premultiplyStep(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), pre + 4 * k);
    }
    for (int c = 0; c < 4; ++c) pre[4 * n + c] = 0;
}

// One target column of filterTaps: cov, v, u, y sums in the four lanes.
__attribute__((always_inline)) inline __m128i tapColumn(const int16_t* pre, const int32_t* index,
                                                        const int32_t* weights, int32_t lo,
                                                        int32_t b, int32_t e) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t p = b; p < e; ++p) {
        // Pixels index and index + 1 side by side per component, then one
        // multiply-add with the two weights.
        const __m128i x = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(pre + 4 * static_cast<ptrdiff_t>(index[p] - lo)));
        const __m128i pair = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(weights[p])));
    }
    return sum;
}

// Four target columns' sums (cov, v, u, y in the four lanes of each) to
// the planes from column i.
__attribute__((always_inline)) inline void storeColumns(Planes h, int32_t i, __m128i c0, __m128i c1, __m128i c2,
                                                        __m128i c3) {
    const __m128i t0 = _mm_unpacklo_epi32(c0, c1), t1 = _mm_unpacklo_epi32(c2, c3);
    const __m128i t2 = _mm_unpackhi_epi32(c0, c1), t3 = _mm_unpackhi_epi32(c2, c3);
    store(h.a + i, _mm_unpacklo_epi64(t0, t1));
    store(h.v + i, _mm_unpackhi_epi64(t0, t1));
    store(h.u + i, _mm_unpacklo_epi64(t2, t3));
    store(h.y + i, _mm_unpackhi_epi64(t2, t3));
}

void filterTaps(const uint32_t* s, int32_t lo, int32_t hi, const int32_t* index,
                const int32_t* weights, const int32_t* begin, int32_t n, Planes h, int32_t* work) {
    int16_t* const base = reinterpret_cast<int16_t*>(work);
    premultiplyVec(s + lo, hi - lo + 1, base);
    int32_t i = 0;
    if (begin == nullptr) {
        // One pair a column (an enlargement): four columns at a time, each
        // one load of its two pixels and one multiply-add with its weights
        // (as tapColumn takes a single pair), without the pair loop.
        auto column = [&](int32_t j, __m128i w) {
            const __m128i x =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * static_cast<ptrdiff_t>(index[j] - lo)));
            return _mm_madd_epi16(_mm_unpacklo_epi16(x, _mm_srli_si128(x, 8)), w);
        };
        for (; i + 4 <= n; i += 4) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
            storeColumns(h, i, column(i, _mm_shuffle_epi32(w, 0x00)), column(i + 1, _mm_shuffle_epi32(w, 0x55)),
                         column(i + 2, _mm_shuffle_epi32(w, 0xaa)), column(i + 3, _mm_shuffle_epi32(w, 0xff)));
        }
    }
    for (; i < n; i += 4) {
        __m128i c[4];
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t k = i + j;
            c[j] = k >= n                 ? _mm_setzero_si128()
                   : begin == nullptr ? tapColumn(base, index, weights, lo, k, k + 1)
                                      : tapColumn(base, index, weights, lo, begin[k], begin[k + 1]);
        }
        storeColumns(h, i, c[0], c[1], c[2], c[3]);
    }
}

void accumulate(Planes acc, Planes h, int32_t w, int32_t n) {
    const __m128i wv = small16(w);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        store(acc.a + i, _mm_add_epi32(load(acc.a + i), mulSmall(load(h.a + i), wv)));
        store(acc.y + i, _mm_add_epi32(load(acc.y + i), mulSmall(load(h.y + i), wv)));
        store(acc.u + i, _mm_add_epi32(load(acc.u + i), mulSmall(load(h.u + i), wv)));
        store(acc.v + i, _mm_add_epi32(load(acc.v + i), mulSmall(load(h.v + i), wv)));
    }
    if (i < n) scalarKernels().accumulate(acc.at(i), h.at(i), w, n - i);
}

// One channel onto opaque pixels before the clamp: cd + ((((P - (cd - 128) *
// A + 2^14) >> 15) * k + 2^20) >> 21), within -255 ... 510.
__attribute__((always_inline)) inline __m128i opaqueChannel(__m128i cd, __m128i P, __m128i A, __m128i k) {
    // (cd - 128) * A = cd * A - 128 * A, with the channel 0 ... 255 as the
    // small multiplier.
    const __m128i D = _mm_add_epi32(_mm_sub_epi32(P, mulSmall(A, _mm_or_si128(cd, _mm_slli_epi32(cd, 16)))),
                                    _mm_slli_epi32(A, 7));
    const __m128i dd = _mm_srai_epi32(_mm_add_epi32(D, _mm_set1_epi32(1 << 14)), 15);
    // |dd| <= 32513 and k <= 16448: one 16-bit multiply-add per lane. The
    // high half of k is zero, so the high half of dd (its sign) adds nothing.
    const __m128i t =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(dd, k), _mm_set1_epi32(1 << 20)), 21);
    return _mm_add_epi32(cd, t);
}

// The result of blending the sums of 4 target pixels onto the pixels dv
// (unchanged where A is 0). Without a branch on which are drawn (in the
// letters of a line that changes from group to group): the blend of
// undrawn opaque pixels is computed and not taken.
__attribute__((always_inline)) inline __m128i blendValues(__m128i dv, __m128i A, __m128i Py, __m128i Pu,
                                                          __m128i Pv, const Opacity& o) {
    const __m128i byte = _mm_set1_epi32(0xff);
    const __m128i drawn = _mm_cmpgt_epi32(A, _mm_setzero_si128());
    const int drawnMask = _mm_movemask_ps(_mm_castsi128_ps(drawn));
    const __m128i k = _mm_set1_epi32(o.k);
    const __m128i ad = _mm_and_si128(dv, byte);
    const __m128i y = opaqueChannel(_mm_srli_epi32(dv, 24), Py, A, k);
    const __m128i u = opaqueChannel(_mm_and_si128(_mm_srli_epi32(dv, 16), byte), Pu, A, k);
    const __m128i v = opaqueChannel(_mm_and_si128(_mm_srli_epi32(dv, 8), byte), Pv, A, k);
    // Clamped to 0 ... 255 by the saturating packs: the bytes of four 255s,
    // u0-3, v0-3 and y0-3, then interleaved twice into pixel order
    // (coverage, v, u, y).
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(byte, u), _mm_packs_epi32(v, y));
    const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
    const __m128i px = _mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 8));
    const __m128i out = _mm_or_si128(_mm_and_si128(drawn, px), _mm_andnot_si128(drawn, dv));
    // Pixels that are not opaque take the full "over".
    const int over = drawnMask &
                     (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ad, byte))) ^ 0xf);
    if (over == 0) return out;
    alignas(16) uint32_t before[4], result[4];
    alignas(16) int32_t a[4], py[4], pu[4], pv[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(before), dv);
    _mm_store_si128(reinterpret_cast<__m128i*>(result), out);
    _mm_store_si128(reinterpret_cast<__m128i*>(a), A);
    _mm_store_si128(reinterpret_cast<__m128i*>(py), Py);
    _mm_store_si128(reinterpret_cast<__m128i*>(pu), Pu);
    _mm_store_si128(reinterpret_cast<__m128i*>(pv), Pv);
    for (int l = 0; l < 4; ++l)
        if (over & (1 << l)) result[l] = blendOver(before[l], a[l], py[l], pu[l], pv[l], o.o16);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(result));
}

// Blends the sums of 4 target pixels onto d[0 .. 3]; false when none is
// drawn (every A is 0), d is then unchanged.
__attribute__((always_inline)) inline bool blendVec(uint32_t* d, __m128i A, __m128i Py, __m128i Pu, __m128i Pv, const Opacity& o) {
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(A, _mm_setzero_si128()))) == 0) return false;
    __m128i* dp = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(dp, blendValues(_mm_loadu_si128(dp), A, Py, Pu, Pv, o));
    return true;
}

void blend(uint32_t* d, Planes acc, int32_t n, const Opacity& o) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (!blendVec(d + i, load(acc.a + i), load(acc.y + i), load(acc.u + i), load(acc.v + i), o))
            continue;
        store(acc.a + i, zero);
        store(acc.y + i, zero);
        store(acc.u + i, zero);
        store(acc.v + i, zero);
    }
    if (i < n) scalarKernels().blend(d + i, acc.at(i), n - i, o);
}

// The forms of blendLines' sums: any lines; two lines covering the whole
// target line (every inner line of a sub-pixel position); one line at
// weight 1, whose sums are taken as they are (the lines-first form).
enum LineForm { kAnyLines, kTwoLines, kOneWhole };

// The lines of a blendLines call held here, with their weights: the stores
// to the target pixels would otherwise make the compiler load them again
// for every group.
struct LineSet {
    Planes lines[kMaxBlendLines];
    __m128i w[kMaxBlendLines];
    int32_t count;
};

// One component's sums of 4 target columns from i of blendLines (plane `c`
// of each line). With two lines covering the target line,
// w0 * x0 + (128 - w0) * x1 = 128 * x1 + w0 * (x0 - x1): one multiply
// instead of two. The same integers: no term leaves 32 bits.
template <int Form>
__attribute__((always_inline)) inline __m128i lineSum(const LineSet& s, int32_t* Planes::*c, int32_t i) {
    if (Form == kOneWhole) return load(s.lines[0].*c + i);
    if (Form == kTwoLines) {
        const __m128i b = load(s.lines[1].*c + i);
        return _mm_add_epi32(_mm_slli_epi32(b, 7), mulSmall(_mm_sub_epi32(load(s.lines[0].*c + i), b), s.w[0]));
    }
    __m128i sum = mulSmall(load(s.lines[0].*c + i), s.w[0]);
    for (int32_t l = 1; l < s.count; ++l) sum = _mm_add_epi32(sum, mulSmall(load(s.lines[l].*c + i), s.w[l]));
    return sum;
}

// Four target columns from i of blendLines onto d[0 .. 3], of which `rest`
// are drawn (the sums beyond n, which may hold anything, are left out), A
// their coverage sums.
template <int Form>
__attribute__((always_inline)) inline void linesBlend4(uint32_t* d, const LineSet& s, int32_t i, int32_t rest,
                                                       __m128i A, const Opacity& o) {
    if (rest < 4) A = _mm_and_si128(A, _mm_cmplt_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(rest)));
    blendVec(d, A, lineSum<Form>(s, &Planes::y, i), lineSum<Form>(s, &Planes::u, i),
             lineSum<Form>(s, &Planes::v, i), o);
}

// Opaque pixels 0 ... 7 from their channels in 16-bit lanes, clamped to
// 0 ... 255 by the saturating packs, in pixel order (coverage 255, v, u, y):
// pixels 0-3 in lo, 4-7 in hi.
__attribute__((always_inline)) inline void toPixels(__m128i y, __m128i u, __m128i v, __m128i& lo,
                                                    __m128i& hi) {
    const __m128i vy = _mm_packus_epi16(v, y);                    // v0-7 y0-7
    const __m128i fu = _mm_packus_epi16(_mm_set1_epi16(255), u);  // 255s u0-7
    const __m128i av = _mm_unpacklo_epi8(fu, vy);
    const __m128i uy = _mm_unpackhi_epi8(fu, vy);
    lo = _mm_unpacklo_epi16(av, uy);
    hi = _mm_unpackhi_epi16(av, uy);
}

// Eight target columns from i of blendLines onto the opaque target pixels
// q0 = d[0 .. 3] and q1 = d[4 .. 7], from the coverage sums A0 and A1 of
// each four: the pixels in lo and hi. Undrawn pixels among drawn ones need
// no choice: their A, and so their P, are zero, which leaves every channel
// as it is, and the coverage is 255 already. Per channel, with c' = c_d -
// 128 and A = 2^15 * Ah + Al (Al < 2^15, Ah <= 127 as A < 2^22):
//   (P - c' * A + 2^14) >> 15 = ((P + 128 * Al + 2^14 - c_d * Al) >> 15) - c' * Ah,
// a 16-bit multiply-add for c_d * Al in the 32-bit lanes of each four; the
// shifted sums (within 16 bits) of both fours packed into 16-bit lanes, and
// c' * Ah, d and the rest of the blend taken there as in pixelPairsOpaque:
// d is exact modulo 2^16.
template <int Form>
__attribute__((always_inline)) inline void linesOpaque(__m128i q0, __m128i q1, __m128i A0, __m128i A1,
                                                       const LineSet& s, int32_t i, const Opacity& o,
                                                       __m128i& lo, __m128i& hi) {
    const __m128i low15 = _mm_set1_epi32(0x7fff), bias = _mm_set1_epi32(1 << 14);
    const __m128i al0 = _mm_and_si128(A0, low15), al1 = _mm_and_si128(A1, low15);
    const __m128i shared0 = _mm_add_epi32(_mm_slli_epi32(al0, 7), bias);
    const __m128i shared1 = _mm_add_epi32(_mm_slli_epi32(al1, 7), bias);
    const __m128i ah = _mm_packs_epi32(_mm_srli_epi32(A0, 15), _mm_srli_epi32(A1, 15));
    const __m128i byte = _mm_set1_epi32(0xff), c128 = _mm_set1_epi16(128);
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(o.k));
    const __m128i round = _mm_set1_epi16(16 + 128 * 32);
    auto channel = [&](int32_t* Planes::*plane, __m128i cd0, __m128i cd1) {
        const __m128i x0 = _mm_srai_epi32(
            _mm_sub_epi32(_mm_add_epi32(lineSum<Form>(s, plane, i), shared0), _mm_madd_epi16(cd0, al0)), 15);
        const __m128i x1 = _mm_srai_epi32(
            _mm_sub_epi32(_mm_add_epi32(lineSum<Form>(s, plane, i + 4), shared1), _mm_madd_epi16(cd1, al1)), 15);
        const __m128i c = _mm_sub_epi16(_mm_packs_epi32(cd0, cd1), c128);
        const __m128i dd = _mm_sub_epi16(_mm_packs_epi32(x0, x1), _mm_mullo_epi16(c, ah));
        return _mm_add_epi16(c, _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dd, k), round), 5));
    };
    const __m128i y = channel(&Planes::y, _mm_srli_epi32(q0, 24), _mm_srli_epi32(q1, 24));
    const __m128i u = channel(&Planes::u, _mm_and_si128(_mm_srli_epi32(q0, 16), byte),
                              _mm_and_si128(_mm_srli_epi32(q1, 16), byte));
    const __m128i v = channel(&Planes::v, _mm_and_si128(_mm_srli_epi32(q0, 8), byte),
                              _mm_and_si128(_mm_srli_epi32(q1, 8), byte));
    toPixels(y, u, v, lo, hi);
}

// Eight target columns from i of blendLines onto d[0 .. 7].
template <int Form>
__attribute__((always_inline)) inline void linesGroup(uint32_t* d, const LineSet& s, int32_t i, const Opacity& o) {
    auto* const dp = reinterpret_cast<__m128i*>(d);
    const __m128i A0 = lineSum<Form>(s, &Planes::a, i);
    const __m128i A1 = lineSum<Form>(s, &Planes::a, i + 4);
    const __m128i zero = _mm_setzero_si128();
    const bool drawn0 = _mm_movemask_epi8(_mm_cmpeq_epi32(A0, zero)) != 0xffff;
    const bool drawn1 = _mm_movemask_epi8(_mm_cmpeq_epi32(A1, zero)) != 0xffff;
    if (drawn0 && drawn1) {
        const __m128i q0 = _mm_loadu_si128(dp), q1 = _mm_loadu_si128(dp + 1);
        const __m128i both = _mm_and_si128(q0, q1);
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x1111) == 0x1111) {
            __m128i lo, hi;
            linesOpaque<Form>(q0, q1, A0, A1, s, i, o, lo, hi);
            _mm_storeu_si128(dp, lo);
            _mm_storeu_si128(dp + 1, hi);
            return;
        }
    }
    // Where only one of the fours is drawn (the edges of letters, their
    // gaps), or onto other pixels: four at a time.
    if (drawn0) linesBlend4<Form>(d, s, i, 4, A0, o);
    if (drawn1) linesBlend4<Form>(d + 4, s, i + 4, 4, A1, o);
}

template <int Form>
__attribute__((always_inline)) inline void blendLinesOf(uint32_t* d, int32_t n, const Planes* lines,
                                                        const int32_t* weights, int32_t count, const Opacity& o) {
    LineSet s;
    s.count = count;
    for (int32_t l = 0; l < count; ++l) {
        s.lines[l] = lines[l];
        s.w[l] = small16(weights[l]);
    }
    if (n < 8) {
        // Groups of four, the last one onto a copy; the lanes beyond n draw
        // nothing.
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) linesBlend4<Form>(d + i, s, i, 4, lineSum<Form>(s, &Planes::a, i), o);
        if (i < n) {
            const int32_t rest = n - i;
            alignas(16) uint32_t t[4] = {0, 0, 0, 0};
            std::memcpy(t, d + i, static_cast<size_t>(rest) * sizeof(uint32_t));
            linesBlend4<Form>(t, s, i, rest, lineSum<Form>(s, &Planes::a, i), o);
            std::memcpy(d + i, t, static_cast<size_t>(rest) * sizeof(uint32_t));
        }
        return;
    }
    // The last columns as a whole group of eight ending at n, blended onto a
    // copy of the target pixels as they are (the group before overlaps it
    // and must see them unchanged too) and put in place after the others.
    const int32_t rest = n % 8, whole = n - rest;
    alignas(16) uint32_t t[8];
    if (rest > 0) {
        std::memcpy(t, d + n - 8, sizeof t);
        linesGroup<Form>(t, s, n - 8, o);
    }
    for (int32_t i = 0; i < whole; i += 8) linesGroup<Form>(d + i, s, i, o);
    if (rest > 0) std::memcpy(d + whole, t + 8 - rest, static_cast<size_t>(rest) * sizeof(uint32_t));
}

void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                int32_t count, const Opacity& o) {
    if (count == 1 && weights[0] == 1)
        blendLinesOf<kOneWhole>(d, n, lines, weights, count, o);
    else if (count == 2 && weights[0] + weights[1] == kSub)
        blendLinesOf<kTwoLines>(d, n, lines, weights, count, o);
    else
        blendLinesOf<kAnyLines>(d, n, lines, weights, count, o);
}

// Eight source pixels (p0: 0-3, p1: 4-7) premultiplied into x[0 .. 7] of
// each plane.
__attribute__((always_inline)) inline void premultiplyStep8(__m128i p0, __m128i p1, PixelPlanes x,
                                                            int32_t j) {
    // The bytes sorted by component with three rounds of interleaving
    // (pixel k's bytes are a_k, v_k, u_k, y_k): a0 a4 v0 v4 ... | a2 a6 v2 v6
    // ..., then a0 a2 a4 a6 v0 ... | a1 a3 a5 a7 v1 ..., then a0-7 v0-7 and
    // u0-7 y0-7.
    const __m128i t0 = _mm_unpacklo_epi8(p0, p1), t1 = _mm_unpackhi_epi8(p0, p1);
    const __m128i t2 = _mm_unpacklo_epi8(t0, t1), t3 = _mm_unpackhi_epi8(t0, t1);
    const __m128i av = _mm_unpacklo_epi8(t2, t3), uy = _mm_unpackhi_epi8(t2, t3);
    const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    const __m128i cov = _mm_unpacklo_epi8(av, zero);
    auto premultiplied = [&](__m128i c) { return _mm_mullo_epi16(cov, _mm_sub_epi16(c, c128)); };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x.a + j), cov);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x.v + j), premultiplied(_mm_unpackhi_epi8(av, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x.u + j), premultiplied(_mm_unpacklo_epi8(uy, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x.y + j), premultiplied(_mm_unpackhi_epi8(uy, zero)));
}

void premultiplyLine(const uint32_t* s, int32_t n, PixelPlanes x) {
    auto quad = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) premultiplyStep8(quad(s + j), quad(s + j + 4), x, j);
    if (j < n) {
        // The last pixels from a copy padded with transparent pixels.
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(t, s + j, static_cast<size_t>(n - j) * sizeof(uint32_t));
        premultiplyStep8(quad(t), quad(t + 4), x, j);
    }
}

// The channel of eight target pixels (d0 = pixels 0-3, d1 = 4-7) whose byte
// lies Shift bits up, in 16-bit lanes in pixel order.
template <int Shift>
__attribute__((always_inline)) inline __m128i targetChannel(__m128i d0, __m128i d1) {
    if (Shift == 24) return _mm_packs_epi32(_mm_srli_epi32(d0, 24), _mm_srli_epi32(d1, 24));
    const __m128i byte = _mm_set1_epi32(0xff);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(d0, Shift), byte),
                           _mm_and_si128(_mm_srli_epi32(d1, Shift), byte));
}

// Eight target columns onto opaque target pixels d0 = pixels 0-3 and d1 =
// 4-7, from the sums of the even columns (lane j: column 2j) eA, eY, eU, eV
// and of the odd ones oA ...: the pixels in lo and hi; false where nothing
// is drawn (the pixels stay as they are). Undrawn pixels among drawn ones
// need no choice: their A, and so their P, are zero, which leaves every
// channel as it is, and the coverage is 255 already. Per channel, with c' =
// c_d - 128 and A = 2^15 * Ah + Al (Al < 2^15, Ah <= 127 as A < 2^22):
//   (P - c' * A + 2^14) >> 15 = ((P - c' * Al + 2^14) >> 15) - c' * Ah,
// a 16-bit multiply-add for c' * Al and a 16-bit multiply for c' * Ah. The
// result d (|d| <= 32513) is exact modulo 2^16, so the even column's is
// taken from the low half of its word and the odd one's from the high half
// of its own: the 16-bit lanes then hold pixels 0 ... 7 in order. Then
//   c_d + ((d * k + 2^20) >> 21) = c' + ((((d * k) >> 16) + 16 + 128 * 32) >> 5)
// with one 16-bit high multiply (k <= 16448).
__attribute__((always_inline)) inline bool pixelPairsOpaque(__m128i d0, __m128i d1, __m128i eA, __m128i eY,
                                                            __m128i eU, __m128i eV, __m128i oA, __m128i oY,
                                                            __m128i oU, __m128i oV, const Opacity& o,
                                                            __m128i& lo, __m128i& hi) {
    const __m128i any = _mm_or_si128(eA, oA);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff) return false;
    const __m128i low15 = _mm_set1_epi32(0x7fff), lowHalf = _mm_set1_epi32(0xffff);
    // Even words from a's low halves, odd ones from b's high halves.
    auto join = [&](__m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(a, lowHalf), _mm_andnot_si128(lowHalf, b));
    };
    const __m128i alE = _mm_and_si128(eA, low15);
    const __m128i alO = _mm_slli_epi32(_mm_and_si128(oA, low15), 16);
    const __m128i ah = join(_mm_srli_epi32(eA, 15), _mm_slli_epi32(oA, 1));
    const __m128i bias = _mm_set1_epi32(1 << 14), c128 = _mm_set1_epi16(128);
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(o.k));
    const __m128i round = _mm_set1_epi16(16 + 128 * 32);
    auto channel = [&](__m128i cd, __m128i pE, __m128i pO) {
        const __m128i c = _mm_sub_epi16(cd, c128);
        const __m128i xE = _mm_add_epi32(_mm_sub_epi32(pE, _mm_madd_epi16(alE, c)), bias);
        const __m128i xO = _mm_add_epi32(_mm_sub_epi32(pO, _mm_madd_epi16(alO, c)), bias);
        const __m128i h = join(_mm_srai_epi32(xE, 15), _mm_slli_epi32(xO, 1));
        const __m128i dd = _mm_sub_epi16(h, _mm_mullo_epi16(c, ah));
        return _mm_add_epi16(c, _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dd, k), round), 5));
    };
    // Each channel of the eight target pixels in 16-bit lanes, in order.
    const __m128i y = channel(targetChannel<24>(d0, d1), eY, oY);
    const __m128i u = channel(targetChannel<16>(d0, d1), eU, oU);
    const __m128i v = channel(targetChannel<8>(d0, d1), eV, oV);
    toPixels(y, u, v, lo, hi);
    return true;
}

// The sums of eight target columns: the planes of the even columns (lane
// j: column 2j) eA ... eV and of the odd ones oA ... oV.
struct ColumnSums {
    __m128i eA, eY, eU, eV, oA, oY, oU, oV;
};

// Blends the sums of eight target columns onto d[0 .. 7] (where all A are
// 0, d stays as it is): onto opaque target pixels in 16-bit lanes, else
// even and odd columns apart.
__attribute__((always_inline)) inline void blendColumnSums(uint32_t* d, const ColumnSums& c,
                                                           const Opacity& o) {
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4));
    const __m128i both = _mm_and_si128(q0, q1);
    if (__builtin_expect((_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x1111) == 0x1111, 1)) {
        __m128i lo, hi;
        if (!pixelPairsOpaque(q0, q1, c.eA, c.eY, c.eU, c.eV, c.oA, c.oY, c.oU, c.oV, o, lo, hi)) return;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), hi);
        return;
    }
    const __m128 d0 = _mm_castsi128_ps(q0), d1 = _mm_castsi128_ps(q1);
    const __m128i pE = blendValues(_mm_castps_si128(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(2, 0, 2, 0))), c.eA,
                                   c.eY, c.eU, c.eV, o);
    const __m128i pO = blendValues(_mm_castps_si128(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(3, 1, 3, 1))), c.oA,
                                   c.oY, c.oU, c.oV, o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(pE, pO));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), _mm_unpackhi_epi32(pE, pO));
}

// Eight target columns from i of blendPixelPairs onto d[0 .. 7]: the even
// columns take pairs loaded from i (16-bit values i + 2j, i + 2j + 1 in lane
// j), the odd ones from i + 1; `rest` columns are drawn (fewer than 8 only
// onto a copy padded with transparent pixels, which blendColumnSums then
// blends in the general form).
__attribute__((always_inline)) inline void pixelPairGroup(uint32_t* d, const PixelPlanes* lines,
                                                          const __m128i* w, int32_t count, int32_t i,
                                                          int32_t rest, const Opacity& o) {
    auto at = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i eA = _mm_madd_epi16(at(lines[0].a + i), w[0]);
    __m128i eY = _mm_madd_epi16(at(lines[0].y + i), w[0]);
    __m128i eU = _mm_madd_epi16(at(lines[0].u + i), w[0]);
    __m128i eV = _mm_madd_epi16(at(lines[0].v + i), w[0]);
    __m128i oA = _mm_madd_epi16(at(lines[0].a + i + 1), w[0]);
    __m128i oY = _mm_madd_epi16(at(lines[0].y + i + 1), w[0]);
    __m128i oU = _mm_madd_epi16(at(lines[0].u + i + 1), w[0]);
    __m128i oV = _mm_madd_epi16(at(lines[0].v + i + 1), w[0]);
    for (int32_t l = 1; l < count; ++l) {
        const PixelPlanes& x = lines[l];
        eA = _mm_add_epi32(eA, _mm_madd_epi16(at(x.a + i), w[l]));
        eY = _mm_add_epi32(eY, _mm_madd_epi16(at(x.y + i), w[l]));
        eU = _mm_add_epi32(eU, _mm_madd_epi16(at(x.u + i), w[l]));
        eV = _mm_add_epi32(eV, _mm_madd_epi16(at(x.v + i), w[l]));
        oA = _mm_add_epi32(oA, _mm_madd_epi16(at(x.a + i + 1), w[l]));
        oY = _mm_add_epi32(oY, _mm_madd_epi16(at(x.y + i + 1), w[l]));
        oU = _mm_add_epi32(oU, _mm_madd_epi16(at(x.u + i + 1), w[l]));
        oV = _mm_add_epi32(oV, _mm_madd_epi16(at(x.v + i + 1), w[l]));
    }
    if (rest < 8) {
        // Lane j holds column 2j (even) or 2j + 1 (odd).
        const __m128i twice = _mm_set_epi32(6, 4, 2, 0);
        const __m128i r = _mm_set1_epi32(rest);
        eA = _mm_and_si128(eA, _mm_cmpgt_epi32(r, twice));
        oA = _mm_and_si128(oA, _mm_cmpgt_epi32(r, _mm_add_epi32(twice, _mm_set1_epi32(1))));
    }
    blendColumnSums(d, ColumnSums{eA, eY, eU, eV, oA, oY, oU, oV}, o);
}

void blendPixelPairs(uint32_t* d, int32_t n, const PixelPlanes* lines, const int32_t* weights,
                     int32_t count, const Opacity& o) {
    __m128i w[kMaxBlendLines];
    for (int32_t l = 0; l < count; ++l) w[l] = _mm_set1_epi32(weights[l]);
    const int32_t rest = n % 8, whole = n - rest;
    if (rest > 0 && whole > 0) {
        // The last columns as a whole group of eight ending at n, blended
        // onto a copy of the target pixels as they are (the group before
        // overlaps it and must see them unchanged too) and put in place
        // after the others: the cost of one more group, not that of the
        // general form for a few columns.
        alignas(16) uint32_t t[8];
        auto* const tv = reinterpret_cast<__m128i*>(t);
        const auto* const from = reinterpret_cast<const __m128i*>(d + n - 8);
        _mm_store_si128(tv, _mm_loadu_si128(from));
        _mm_store_si128(tv + 1, _mm_loadu_si128(from + 1));
        pixelPairGroup(t, lines, w, count, n - 8, 8, o);
        for (int32_t i = 0; i < whole; i += 8) pixelPairGroup(d + i, lines, w, count, i, 8, o);
        std::memcpy(d + whole, t + 8 - rest, static_cast<size_t>(rest) * sizeof(uint32_t));
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) pixelPairGroup(d + i, lines, w, count, i, 8, o);
    if (i < n) {
        // The last columns onto a copy; the lanes beyond n draw nothing.
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(t, d + i, static_cast<size_t>(rest) * sizeof(uint32_t));
        pixelPairGroup(t, lines, w, count, i, rest, o);
        std::memcpy(d + i, t, static_cast<size_t>(rest) * sizeof(uint32_t));
    }
}

// The coverage plane of a line and what it holds (see Kernels::coverageLine),
// eight pixels a step: the colour bytes of each pixel with coverage that
// differ from the first one's gathered in `other` on the way, tested once
// at the end; the first and last pixels with coverage from each step's
// lanes with coverage.
LineCoverage coverageLine(const uint32_t* s, int32_t n, int16_t* a) {
    const __m128i byte = _mm_set1_epi32(0xff), zero = _mm_setzero_si128();
    __m128i colours = zero, other = zero;
    LineCoverage c{n, 0, 0, true};
    auto step = [&](__m128i p0, __m128i p1, int32_t j) {
        const __m128i c0 = _mm_and_si128(p0, byte), c1 = _mm_and_si128(p1, byte);
        const __m128i none0 = _mm_cmpeq_epi32(c0, zero), none1 = _mm_cmpeq_epi32(c1, zero);
        const uint32_t bits = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(none0)) |
                                                     _mm_movemask_ps(_mm_castsi128_ps(none1)) << 4) &
                              0xffu;
        if (bits != 0) {
            if (c.first == n) {
                c.first = j + __builtin_ctz(bits);
                c.colour = s[c.first] & 0xffffff00u;
                colours = _mm_set1_epi32(static_cast<int32_t>(c.colour));
            }
            c.last = j + 31 - __builtin_clz(bits);
        }
        other = _mm_or_si128(other, _mm_andnot_si128(none0, _mm_xor_si128(p0, colours)));
        other = _mm_or_si128(other, _mm_andnot_si128(none1, _mm_xor_si128(p1, colours)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), _mm_packs_epi32(c0, c1));
    };
    auto quad = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) step(quad(s + j), quad(s + j + 4), j);
    if (j < n && n >= 8) {
        // The last pixels as a whole group of eight ending at n: the pixels
        // it takes again change nothing (the same coverage, and the first
        // and last pixels with coverage as found already).
        step(quad(s + n - 8), quad(s + n - 4), n - 8);
    } else if (j < n) {
        // A line shorter than eight pixels from a copy padded with
        // transparent pixels.
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(t, s + j, static_cast<size_t>(n - j) * sizeof(uint32_t));
        step(quad(t), quad(t + 4), j);
    }
    const __m128i differ = _mm_and_si128(other, _mm_set1_epi32(static_cast<int32_t>(0xffffff00u)));
    c.oneColour = _mm_movemask_epi8(_mm_cmpeq_epi32(differ, zero)) == 0xffff;
    return c;
}

// The constants of blendColourPairs: o.k and the colour's channels, each in
// every 16-bit lane.
struct ColourConstants {
    __m128i k, cy, cu, cv;
};

// Eight target columns of blendColourPairs onto the opaque target pixels d0
// = pixels 0-3 and d1 = 4-7, from the coverage sums of the even columns
// (lane j: column 2j) eA and of the odd ones oA (see pixelPairsOpaque): the
// pixels in lo and hi. With D = P - c' * A = (c_s - c_d) * A for each
// channel, e = c_s - c_d (|e| <= 255) and A = 2^15 * Ah + Al,
//   (e * A + 2^14) >> 15 = ((e * Al + 2^14) >> 15) + e * Ah,
// e * Al a 16-bit multiply-add (the other half of the word zero) and e * Ah
// a 16-bit multiply; then
//   c_d + ((d * k + 2^20) >> 21) = ((((d * k) >> 16) + 16) >> 5) + c_d.
__attribute__((always_inline)) inline void colourPairsOpaque(__m128i d0, __m128i d1, __m128i eA, __m128i oA,
                                                             const ColourConstants& k, __m128i& lo, __m128i& hi) {
    const __m128i low15 = _mm_set1_epi32(0x7fff), lowHalf = _mm_set1_epi32(0xffff);
    // Even words from a's low halves, odd ones from b's high halves.
    auto join = [&](__m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(a, lowHalf), _mm_andnot_si128(lowHalf, b));
    };
    const __m128i alE = _mm_and_si128(eA, low15);
    const __m128i alO = _mm_slli_epi32(_mm_and_si128(oA, low15), 16);
    const __m128i ah = join(_mm_srli_epi32(eA, 15), _mm_slli_epi32(oA, 1));
    const __m128i bias = _mm_set1_epi32(1 << 14), round = _mm_set1_epi16(16);
    auto channel = [&](__m128i cd, __m128i cs) {
        const __m128i e = _mm_sub_epi16(cs, cd);
        const __m128i xE = _mm_add_epi32(_mm_madd_epi16(alE, e), bias);
        const __m128i xO = _mm_add_epi32(_mm_madd_epi16(alO, e), bias);
        const __m128i h = join(_mm_srai_epi32(xE, 15), _mm_slli_epi32(xO, 1));
        const __m128i dd = _mm_add_epi16(h, _mm_mullo_epi16(e, ah));
        return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dd, k.k), round), 5), cd);
    };
    // Each channel of the eight target pixels in 16-bit lanes, in order.
    const __m128i y = channel(targetChannel<24>(d0, d1), k.cy);
    const __m128i u = channel(targetChannel<16>(d0, d1), k.cu);
    const __m128i v = channel(targetChannel<8>(d0, d1), k.cv);
    toPixels(y, u, v, lo, hi);
}

// Blends the coverage sums of eight target columns (even ones eA, odd ones
// oA, as blendColumnSums takes them) of lines of one colour onto d[0 .. 7]
// (where all A are 0, d stays as it is): onto opaque target pixels in
// 16-bit lanes, else even and odd columns apart with each channel's sums P
// = (c_s - 128) * A = c_s * A - 128 * A.
__attribute__((always_inline)) inline void blendColourSums(uint32_t* d, __m128i eA, __m128i oA,
                                                           const ColourConstants& k, const Opacity& o) {
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4));
    const __m128i any = _mm_or_si128(eA, oA);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff) return;
    const __m128i both = _mm_and_si128(q0, q1);
    if (__builtin_expect((_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x1111) == 0x1111, 1)) {
        __m128i lo, hi;
        colourPairsOpaque(q0, q1, eA, oA, k, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), hi);
        return;
    }
    auto sums = [&](__m128i A, __m128i cs) { return _mm_sub_epi32(mulSmall(A, cs), _mm_slli_epi32(A, 7)); };
    const __m128 d0 = _mm_castsi128_ps(q0), d1 = _mm_castsi128_ps(q1);
    const __m128i pE = blendValues(_mm_castps_si128(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(2, 0, 2, 0))), eA,
                                   sums(eA, k.cy), sums(eA, k.cu), sums(eA, k.cv), o);
    const __m128i pO = blendValues(_mm_castps_si128(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(3, 1, 3, 1))), oA,
                                   sums(oA, k.cy), sums(oA, k.cu), sums(oA, k.cv), o);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(pE, pO));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), _mm_unpackhi_epi32(pE, pO));
}

// Eight target columns from i of blendColourPairs onto d[0 .. 7], as
// pixelPairGroup with the coverage planes alone.
__attribute__((always_inline)) inline void colourPairGroup(uint32_t* d, const int16_t* const* lines,
                                                           const __m128i* w, int32_t count, int32_t i,
                                                           int32_t rest, const ColourConstants& k,
                                                           const Opacity& o) {
    auto at = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i eA = _mm_madd_epi16(at(lines[0] + i), w[0]);
    __m128i oA = _mm_madd_epi16(at(lines[0] + i + 1), w[0]);
    for (int32_t l = 1; l < count; ++l) {
        eA = _mm_add_epi32(eA, _mm_madd_epi16(at(lines[l] + i), w[l]));
        oA = _mm_add_epi32(oA, _mm_madd_epi16(at(lines[l] + i + 1), w[l]));
    }
    if (rest < 8) {
        // Lane j holds column 2j (even) or 2j + 1 (odd).
        const __m128i twice = _mm_set_epi32(6, 4, 2, 0);
        const __m128i r = _mm_set1_epi32(rest);
        eA = _mm_and_si128(eA, _mm_cmpgt_epi32(r, twice));
        oA = _mm_and_si128(oA, _mm_cmpgt_epi32(r, _mm_add_epi32(twice, _mm_set1_epi32(1))));
    }
    blendColourSums(d, eA, oA, k, o);
}

void blendColourPairs(uint32_t* d, int32_t n, const int16_t* const* planes, const int32_t* weights,
                      int32_t count, uint32_t colour, const Opacity& o) {
    // The planes' addresses held here: the stores to d would otherwise make
    // the compiler load them again for every group.
    const int16_t* lines[kMaxBlendLines];
    __m128i w[kMaxBlendLines];
    for (int32_t l = 0; l < count; ++l) {
        lines[l] = planes[l];
        w[l] = _mm_set1_epi32(weights[l]);
    }
    const ColourConstants k{_mm_set1_epi16(static_cast<int16_t>(o.k)),
                            _mm_set1_epi16(static_cast<int16_t>(colour >> 24)),
                            _mm_set1_epi16(static_cast<int16_t>((colour >> 16) & 0xffu)),
                            _mm_set1_epi16(static_cast<int16_t>((colour >> 8) & 0xffu))};
    const int32_t rest = n % 8, whole = n - rest;
    if (rest > 0 && whole > 0) {
        // The last columns as a whole group of eight ending at n, onto a
        // copy (see blendPixelPairs), put in place whole: the columns it
        // shares with the group before are blended there from the same
        // target pixels and sums, to the same pixels.
        alignas(16) uint32_t t[8];
        auto* const tv = reinterpret_cast<__m128i*>(t);
        auto* const to = reinterpret_cast<__m128i*>(d + n - 8);
        _mm_store_si128(tv, _mm_loadu_si128(to));
        _mm_store_si128(tv + 1, _mm_loadu_si128(to + 1));
        colourPairGroup(t, lines, w, count, n - 8, 8, k, o);
        for (int32_t i = 0; i < whole; i += 8) colourPairGroup(d + i, lines, w, count, i, 8, k, o);
        _mm_storeu_si128(to, _mm_load_si128(tv));
        _mm_storeu_si128(to + 1, _mm_load_si128(tv + 1));
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) colourPairGroup(d + i, lines, w, count, i, 8, k, o);
    if (i < n) {
        // The last columns onto a copy; the lanes beyond n draw nothing.
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(t, d + i, static_cast<size_t>(rest) * sizeof(uint32_t));
        colourPairGroup(t, lines, w, count, i, rest, k, o);
        std::memcpy(d + i, t, static_cast<size_t>(rest) * sizeof(uint32_t));
    }
}

// filterCoverageTaps: four columns at a time, each column's two coverage
// values (its pixel and the right-hand neighbour, side by side in the
// plane) one 32-bit load, then one multiply-add with its weights times the
// line weight (each at most 128 * 128). Reads x only at the columns'
// pixels and their neighbours, within [0, m].
void filterCoverageTaps(const int16_t* x, int32_t lo, int32_t /*m*/, const int32_t* index,
                        const int32_t* weights, int32_t n, int32_t lineWeight, int32_t* a) {
    const __m128i lw = _mm_set1_epi16(static_cast<int16_t>(lineWeight));
    auto pair = [&](int32_t i) {
        int32_t p;
        std::memcpy(&p, x + (index[i] - lo), sizeof p);
        return _mm_cvtsi32_si128(p);
    };
    auto four = [&](__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i w) {
        const __m128i p = _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
        return _mm_madd_epi16(p, _mm_mullo_epi16(w, lw));
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) store(a + i, four(pair(i), pair(i + 1), pair(i + 2), pair(i + 3), load(weights + i)));
    if (i < n) {
        // The last columns, those beyond n at weight 0 (written as zeros).
        const int32_t rest = n - i;
        alignas(16) int32_t w[4] = {0, 0, 0, 0};
        std::memcpy(w, weights + i, static_cast<size_t>(rest) * sizeof(int32_t));
        const __m128i zero = _mm_setzero_si128();
        store(a + i, four(pair(i), rest > 1 ? pair(i + 1) : zero, rest > 2 ? pair(i + 2) : zero, zero,
                          _mm_load_si128(reinterpret_cast<const __m128i*>(w))));
    }
}

// The lines of a blendColourLines call held here, with their weights (see
// LineSet).
struct CoverageLineSet {
    const int32_t* lines[kMaxBlendLines];
    __m128i w[kMaxBlendLines];
    __m128i pair;  // the first two lines' weights as the 16-bit halves of each 32-bit lane
    int32_t count;
};

// The coverage sums of 4 target columns from i of blendColourLines, as
// lineSum takes a plane (two lines covering the target line: see
// colourLinesGroup).
template <int Form>
__attribute__((always_inline)) inline __m128i coverageLineSum(const CoverageLineSet& s, int32_t i) {
    if (Form == kOneWhole) return load(s.lines[0] + i);
    __m128i sum = mulSmall(load(s.lines[0] + i), s.w[0]);
    for (int32_t l = 1; l < s.count; ++l) sum = _mm_add_epi32(sum, mulSmall(load(s.lines[l] + i), s.w[l]));
    return sum;
}

// Eight target columns of lines of one colour onto the opaque target pixels
// d0 = pixels 0-3 and d1 = 4-7, from their coverage sums A0 (columns 0-3)
// and A1 (4-7): the pixels in lo and hi. As colourPairsOpaque, with Al and
// Ah of the eight in pixel order in 16-bit lanes, and e * Al taken from the
// two halves of the product p = 2^16 * h + l (l unsigned):
//   (p + 2^14) >> 15 = 2 * h + ((l + 2^14) >> 15),
// where (l + 2^14) >> 1 is the unsigned average of l and 2^14 - 1 (17 bits
// inside), shifted by 14 more.
__attribute__((always_inline)) inline void colourLinesOpaque(__m128i d0, __m128i d1, __m128i A0, __m128i A1,
                                                             const ColourConstants& k, __m128i& lo, __m128i& hi) {
    const __m128i low15 = _mm_set1_epi32(0x7fff);
    const __m128i al = _mm_packs_epi32(_mm_and_si128(A0, low15), _mm_and_si128(A1, low15));
    const __m128i ah = _mm_packs_epi32(_mm_srli_epi32(A0, 15), _mm_srli_epi32(A1, 15));
    const __m128i below = _mm_set1_epi16(0x3fff), round = _mm_set1_epi16(16);
    auto channel = [&](__m128i cd, __m128i cs) {
        const __m128i e = _mm_sub_epi16(cs, cd);
        const __m128i h = _mm_mulhi_epi16(e, al);
        const __m128i l = _mm_srli_epi16(_mm_avg_epu16(_mm_mullo_epi16(e, al), below), 14);
        const __m128i dd = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(e, ah), _mm_add_epi16(h, h)), l);
        return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(dd, k.k), round), 5), cd);
    };
    const __m128i y = channel(targetChannel<24>(d0, d1), k.cy);
    const __m128i u = channel(targetChannel<16>(d0, d1), k.cu);
    const __m128i v = channel(targetChannel<8>(d0, d1), k.cv);
    toPixels(y, u, v, lo, hi);
}

// Eight target columns from i of blendColourLines onto d[0 .. 7], of which
// `rest` are drawn (the sums beyond, which may hold anything, left out):
// onto opaque target pixels in 16-bit lanes, else four at a time with each
// channel's sums P = c_s * A - 128 * A (see blendColourSums).
template <int Form>
__attribute__((always_inline)) inline void colourLinesGroup(uint32_t* d, const CoverageLineSet& s, int32_t i,
                                                            int32_t rest, const ColourConstants& k,
                                                            const Opacity& o) {
    __m128i A0, A1;
    if (Form == kTwoLines) {
        // Two filtered lines (coverage sums within 16 bits): both lines'
        // eight values packed side by side, one multiply-add with both
        // weights for each four columns.
        const __m128i x0 = _mm_packs_epi32(load(s.lines[0] + i), load(s.lines[0] + i + 4));
        const __m128i x1 = _mm_packs_epi32(load(s.lines[1] + i), load(s.lines[1] + i + 4));
        A0 = _mm_madd_epi16(_mm_unpacklo_epi16(x0, x1), s.pair);
        A1 = _mm_madd_epi16(_mm_unpackhi_epi16(x0, x1), s.pair);
    } else {
        A0 = coverageLineSum<Form>(s, i);
        A1 = rest > 4 ? coverageLineSum<Form>(s, i + 4) : _mm_setzero_si128();
    }
    if (rest < 8) {
        const __m128i r = _mm_set1_epi32(rest), at = _mm_set_epi32(3, 2, 1, 0);
        A0 = _mm_and_si128(A0, _mm_cmpgt_epi32(r, at));
        A1 = _mm_and_si128(A1, _mm_cmpgt_epi32(r, _mm_add_epi32(at, _mm_set1_epi32(4))));
    }
    const __m128i zero = _mm_setzero_si128();
    const bool drawn0 = _mm_movemask_epi8(_mm_cmpeq_epi32(A0, zero)) != 0xffff;
    const bool drawn1 = _mm_movemask_epi8(_mm_cmpeq_epi32(A1, zero)) != 0xffff;
    if (!drawn0 && !drawn1) return;
    auto* const dp = reinterpret_cast<__m128i*>(d);
    const __m128i q0 = _mm_loadu_si128(dp), q1 = _mm_loadu_si128(dp + 1);
    const __m128i both = _mm_and_si128(q0, q1);
    if (__builtin_expect((_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x1111) == 0x1111, 1)) {
        __m128i lo, hi;
        colourLinesOpaque(q0, q1, A0, A1, k, lo, hi);
        _mm_storeu_si128(dp, lo);
        _mm_storeu_si128(dp + 1, hi);
        return;
    }
    auto sums = [&](__m128i A, __m128i cs) { return _mm_sub_epi32(mulSmall(A, cs), _mm_slli_epi32(A, 7)); };
    if (drawn0) _mm_storeu_si128(dp, blendValues(q0, A0, sums(A0, k.cy), sums(A0, k.cu), sums(A0, k.cv), o));
    if (drawn1) _mm_storeu_si128(dp + 1, blendValues(q1, A1, sums(A1, k.cy), sums(A1, k.cu), sums(A1, k.cv), o));
}

template <int Form>
__attribute__((always_inline)) inline void blendColourLinesOf(uint32_t* d, int32_t n, const int32_t* const* lines,
                                                              const int32_t* weights, int32_t count,
                                                              uint32_t colour, const Opacity& o) {
    CoverageLineSet s;
    s.count = count;
    for (int32_t l = 0; l < count; ++l) {
        s.lines[l] = lines[l];
        s.w[l] = small16(weights[l]);
    }
    const uint32_t second = count >= 2 ? static_cast<uint32_t>(weights[1]) : 0u;
    s.pair = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(weights[0]) | second << 16));
    const ColourConstants k{_mm_set1_epi16(static_cast<int16_t>(o.k)),
                            _mm_set1_epi16(static_cast<int16_t>(colour >> 24)),
                            _mm_set1_epi16(static_cast<int16_t>((colour >> 16) & 0xffu)),
                            _mm_set1_epi16(static_cast<int16_t>((colour >> 8) & 0xffu))};
    const int32_t rest = n % 8, whole = n - rest;
    if (rest > 0 && whole > 0) {
        // The last columns as a whole group of eight ending at n, onto a
        // copy (see blendLinesOf).
        alignas(16) uint32_t t[8];
        std::memcpy(t, d + n - 8, sizeof t);
        colourLinesGroup<Form>(t, s, n - 8, 8, k, o);
        for (int32_t i = 0; i < whole; i += 8) colourLinesGroup<Form>(d + i, s, i, 8, k, o);
        std::memcpy(d + whole, t + 8 - rest, static_cast<size_t>(rest) * sizeof(uint32_t));
        return;
    }
    for (int32_t i = 0; i < whole; i += 8) colourLinesGroup<Form>(d + i, s, i, 8, k, o);
    if (rest > 0) {
        // Fewer than eight columns, onto a copy; the lanes beyond n draw
        // nothing.
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(t, d, static_cast<size_t>(rest) * sizeof(uint32_t));
        colourLinesGroup<Form>(t, s, 0, rest, k, o);
        std::memcpy(d, t, static_cast<size_t>(rest) * sizeof(uint32_t));
    }
}

void blendColourLines(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights, int32_t count,
                      uint32_t colour, const Opacity& o) {
    if (count == 1 && weights[0] == 1)
        blendColourLinesOf<kOneWhole>(d, n, lines, weights, count, colour, o);
    else if (count == 2 && weights[0] + weights[1] == kSub)
        blendColourLinesOf<kTwoLines>(d, n, lines, weights, count, colour, o);
    else
        blendColourLinesOf<kAnyLines>(d, n, lines, weights, count, colour, o);
}

// The source pixels s[0 .. n) premultiplied (the 16-bit form of
// premultiply) and each paired with its right-hand neighbour (transparent
// beyond n): pair[8k .. 8k + 7] = a_k, a_k+1, v_k, v_k+1, u_k, u_k+1, y_k,
// y_k+1, so that a target column takes both its pixels with one load.
// Writes pair up to the next multiple of 4 pixels beyond n.
void premultiplyPairs(const uint32_t* s, int32_t n, int16_t* pair) {
    // Four pixels at a time, from a copy padded with transparent pixels at
    // the end.
    auto pixels = [&](int32_t k) {
        if (k + 4 <= n) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        alignas(16) uint32_t t[4] = {0, 0, 0, 0};
        if (k < n) std::memcpy(t, s + k, static_cast<size_t>(n - k) * sizeof(uint32_t));
        return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    };
    __m128i p01, p23;
    premultiplied4(pixels(0), p01, p23);
    for (int32_t k = 0; k < n; k += 4) {
        __m128i n01, n23;
        premultiplied4(pixels(k + 4), n01, n23);
        // Pixels 1 and 2, 3 and 4: each pixel's low half meets its
        // neighbour's.
        const __m128i p12 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(p01), _mm_castsi128_pd(p23), 1));
        const __m128i p34 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(p23), _mm_castsi128_pd(n01), 1));
        __m128i* const out = reinterpret_cast<__m128i*>(pair + 8 * static_cast<ptrdiff_t>(k));
        _mm_storeu_si128(out, _mm_unpacklo_epi16(p01, p12));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(p01, p12));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(p23, p34));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(p23, p34));
        p01 = n01;
        p23 = n23;
    }
}

// The sums of eight target columns of blendTapPairs (index and weights
// from `at` and `wts`, with the line weight wl in both 16-bit halves) as
// the planes of the even columns (lane j: column 2j) eA ... eV and of the
// odd ones oA ... oV, the form pixelPairsOpaque takes: the pairs of four
// columns (one load each) turned into planes of pairs, then one
// multiply-add a plane with the four columns' weights.
__attribute__((always_inline)) inline ColumnSums tapPairSums(const int16_t* pair, int32_t lo,
                                                             const int32_t* at, const int32_t* wts,
                                                             __m128i wl) {
    const __m128 w0 = _mm_castsi128_ps(_mm_mullo_epi16(load(wts), wl));
    const __m128 w1 = _mm_castsi128_ps(_mm_mullo_epi16(load(wts + 4), wl));
    // (Indexes are at least lo: their offsets taken unsigned.)
    auto column = [&](int32_t j) {
        return _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(pair + 8 * static_cast<size_t>(static_cast<uint32_t>(at[j] - lo))));
    };
    auto planes = [](__m128i x0, __m128i x2, __m128i x4, __m128i x6, __m128i w, __m128i& A, __m128i& Y,
                     __m128i& U, __m128i& V) {
        const __m128i t0 = _mm_unpacklo_epi32(x0, x2), t1 = _mm_unpacklo_epi32(x4, x6);
        const __m128i t2 = _mm_unpackhi_epi32(x0, x2), t3 = _mm_unpackhi_epi32(x4, x6);
        A = _mm_madd_epi16(_mm_unpacklo_epi64(t0, t1), w);
        V = _mm_madd_epi16(_mm_unpackhi_epi64(t0, t1), w);
        U = _mm_madd_epi16(_mm_unpacklo_epi64(t2, t3), w);
        Y = _mm_madd_epi16(_mm_unpackhi_epi64(t2, t3), w);
    };
    ColumnSums c;
    planes(column(0), column(2), column(4), column(6),
           _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0))), c.eA, c.eY, c.eU, c.eV);
    planes(column(1), column(3), column(5), column(7),
           _mm_castps_si128(_mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1))), c.oA, c.oY, c.oU, c.oV);
    return c;
}

void blendTapPairs(uint32_t* d, int32_t from, int32_t to, const uint32_t* s, int32_t lo, int32_t hi,
                   const int32_t* index, const int32_t* weights, const int32_t* /*columns*/, int32_t lineWeight,
                   int32_t* work, const Opacity& o) {
    d += from;
    index += from;
    weights += from;
    const int32_t n = to - from;
    int16_t* const pair = reinterpret_cast<int16_t*>(work);
    premultiplyPairs(s + lo, hi - lo + 1, pair);
    // Both horizontal weights times the line's, each at most 128 * 128.
    const __m128i wl = _mm_set1_epi16(static_cast<int16_t>(lineWeight));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const ColumnSums c = tapPairSums(pair, lo, index + i, weights + i, wl);
        const __m128i any = _mm_or_si128(c.eA, c.oA);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff) continue;
        blendColumnSums(d + i, c, o);
    }
    if (i < n) {
        // The last columns onto a copy, from copies of their tables: the
        // columns beyond n take the last pair at weight 0 and draw nothing.
        const int32_t rest = n - i;
        alignas(16) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        alignas(16) int32_t at[8], wts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int32_t j = 0; j < 8; ++j) at[j] = index[i + (j < rest ? j : rest - 1)];
        std::memcpy(wts, weights + i, static_cast<size_t>(rest) * sizeof(int32_t));
        std::memcpy(t, d + i, static_cast<size_t>(rest) * sizeof(uint32_t));
        blendColumnSums(t, tapPairSums(pair, lo, at, wts, wl), o);
        std::memcpy(d + i, t, static_cast<size_t>(rest) * sizeof(uint32_t));
    }
}

// The line sums of sumTapLines for eight source pixels from j: per
// component, lines paired (both 16-bit values of a pixel side by side, one
// multiply-add with both line weights). Each sum s (|s| <= 128 * 32640) is
// kept as the 16-bit halves s & 127 (low) and s >> 7 (high, within -32640
// ... 32640), so that its product by a tap weight w is one multiply-add with
// w and 128 * w. The four components of each pixel side by side at
// v + 4 * pixel: a tap takes one load.
__attribute__((always_inline)) inline void lineSums8(const int16_t* const (*x)[kMaxBlendLines],
                                                     const __m128i* w, int32_t pairs, int32_t j,
                                                     int32_t* v) {
    auto loadHalves = [](const int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i low7 = _mm_set1_epi32(127);
    __m128i lo[4], hi[4];  // pixels 0-3 and 4-7 of a, y, u, v
    for (int c = 0; c < 4; ++c) {
        __m128i sLo = _mm_setzero_si128(), sHi = _mm_setzero_si128();
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i a = loadHalves(x[c][2 * p] + j), b = loadHalves(x[c][2 * p + 1] + j);
            sLo = _mm_add_epi32(sLo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w[p]));
            sHi = _mm_add_epi32(sHi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w[p]));
        }
        lo[c] = _mm_or_si128(_mm_and_si128(sLo, low7), _mm_slli_epi32(_mm_srai_epi32(sLo, 7), 16));
        hi[c] = _mm_or_si128(_mm_and_si128(sHi, low7), _mm_slli_epi32(_mm_srai_epi32(sHi, 7), 16));
    }
    auto pixels = [&](const __m128i* q, int32_t* out) {
        const __m128i t0 = _mm_unpacklo_epi32(q[0], q[1]), t1 = _mm_unpacklo_epi32(q[2], q[3]);
        const __m128i t2 = _mm_unpackhi_epi32(q[0], q[1]), t3 = _mm_unpackhi_epi32(q[2], q[3]);
        store(out, _mm_unpacklo_epi64(t0, t1));
        store(out + 4, _mm_unpackhi_epi64(t0, t1));
        store(out + 8, _mm_unpacklo_epi64(t2, t3));
        store(out + 12, _mm_unpackhi_epi64(t2, t3));
    };
    pixels(lo, v + 4 * j);
    pixels(hi, v + 4 * j + 16);
}

void sumTapLines(const PixelPlanes* lines, const int32_t* weights, int32_t count, int32_t m,
                 const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps, int32_t stride,
                 int32_t n, Planes h, int32_t* work) {
    const int16_t* x[4][kMaxBlendLines];
    int32_t pairWeights[kMaxBlendLines / 2];
    const int32_t pairs = pairLines(lines, weights, count, x, pairWeights);
    __m128i w[kMaxBlendLines / 2];
    for (int32_t p = 0; p < pairs; ++p) w[p] = _mm_set1_epi32(pairWeights[p]);
    // Pixels [0, m rounded up to 8), four words each: within 4 * (m + 16).
    for (int32_t j = 0; j < m; j += 8) lineSums8(x, w, pairs, j, work);

    // Four columns at a time, each column's four sums in one register: a
    // tap is one load and one multiply-add with w | 128 * w << 16, then the
    // columns turned into planes.
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i zero = _mm_setzero_si128();
        __m128i c[4] = {zero, zero, zero, zero};
        for (int32_t k = 0; k < taps; ++k) {
            const int32_t* at = tapIndex + k * stride + i;
            const __m128i wt = load(tapWeight + k * stride + i);
            const __m128i wpair = _mm_or_si128(wt, _mm_slli_epi32(wt, 23));
            auto take = [&](__m128i wj, int32_t index) {
                return _mm_madd_epi16(load(work + 4 * static_cast<ptrdiff_t>(index)), wj);
            };
            c[0] = _mm_add_epi32(c[0], take(_mm_shuffle_epi32(wpair, 0x00), at[0]));
            c[1] = _mm_add_epi32(c[1], take(_mm_shuffle_epi32(wpair, 0x55), at[1]));
            c[2] = _mm_add_epi32(c[2], take(_mm_shuffle_epi32(wpair, 0xaa), at[2]));
            c[3] = _mm_add_epi32(c[3], take(_mm_shuffle_epi32(wpair, 0xff), at[3]));
        }
        const __m128i t0 = _mm_unpacklo_epi32(c[0], c[1]), t1 = _mm_unpacklo_epi32(c[2], c[3]);
        const __m128i t2 = _mm_unpackhi_epi32(c[0], c[1]), t3 = _mm_unpackhi_epi32(c[2], c[3]);
        store(h.a + i, _mm_unpacklo_epi64(t0, t1));
        store(h.y + i, _mm_unpackhi_epi64(t0, t1));
        store(h.u + i, _mm_unpacklo_epi64(t2, t3));
        store(h.v + i, _mm_unpackhi_epi64(t2, t3));
    }
}

}  // namespace

const Kernels* sse2Kernels() {
    static const Kernels k{filterPair, filterTaps, accumulate, blend, blendLines, premultiplyLine, blendPixelPairs, true,
                           sumTapLines, blendTapPairs, nullptr, nullptr, nullptr, coverageLine,
                           blendColourPairs, filterCoverageTaps, blendColourLines, nullptr, nullptr, nullptr};
    return &k;
}

}  // namespace cgfx

#else

namespace cgfx {
const Kernels* sse2Kernels() { return nullptr; }
}  // namespace cgfx

#endif
