// The row kernels with AVX2, eight target columns at a time; the same integers
// as the reference kernels (kernels.cpp). Used when the processor has AVX2;
// only these functions are compiled for it, so nothing else in the library
// needs the instructions.
#include "kernels.h"

#if defined(CG_FXLIB_AVX2) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#define CG_AVX2 __attribute__((target("avx2")))
// Per-pixel helpers are always inlined into the row loops: a call per eight
// pixels costs as much as the arithmetic.
#define CG_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define CG_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

namespace cgfx {
namespace {

// The first `count` lanes of eight set (all of them from eight on).
CG_AVX2_INLINE __m256i laneMask(int32_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The short copies of the last columns, without a library call per row.
// Into a zeroed buffer of Room words (8 or 16): words [0, count) (count
// 0 ... Room) from `from`, which is read only there; the buffer's other
// words stay zero.
template <int Room>
CG_AVX2_INLINE void copyIn(void* to, const void* from, int32_t count) {
    auto* t = static_cast<__m256i*>(to);
    const int* f = static_cast<const int*>(from);
    _mm256_storeu_si256(t, _mm256_maskload_epi32(f, laneMask(count)));
    if (Room > 8 && count > 8) _mm256_storeu_si256(t + 1, _mm256_maskload_epi32(f + 8, laneMask(count - 8)));
}

// Words [0, count) (count 0 ... Room, 8 or 16) of `from` to `to`, which is
// written only there.
template <int Room>
CG_AVX2_INLINE void copyOut(void* to, const void* from, int32_t count) {
    int* t = static_cast<int*>(to);
    const __m256i* f = static_cast<const __m256i*>(from);
    _mm256_maskstore_epi32(t, laneMask(count), _mm256_loadu_si256(f));
    if (Room > 8 && count > 8) _mm256_maskstore_epi32(t + 8, laneMask(count - 8), _mm256_loadu_si256(f + 1));
}

// The columns left over after the last group of eight: SSE2, which every
// processor with AVX2 has, then the reference for the last few.
const Kernels& tail() { return *sse2Kernels(); }

CG_AVX2 inline __m256i load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CG_AVX2 inline void store(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Eight target columns of filterPair from their two source pixels each.
CG_AVX2_INLINE void pairStep(__m256i p, __m256i q, __m256i wpair, Planes h, int32_t i) {
    // Each lane pairs a value of the first tap (low half) with that of the
    // second (high half). Weighted coverages w * cov fit 16 bits, so
    //   a = w0 * cov0 + w1 * cov1                  one multiply-add,
    //   c = (w0 * cov0) * c0' + (w1 * cov1) * c1'  one multiply-add a channel,
    // with c' = c - 128 taken in 16-bit halves.
    const __m256i low = _mm256_set1_epi32(0xff), high = _mm256_set1_epi32(0x00ff0000);
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i cov = _mm256_or_si256(_mm256_and_si256(p, low), _mm256_slli_epi32(_mm256_and_si256(q, low), 16));
    const __m256i wc = _mm256_mullo_epi16(cov, wpair);
    const __m256i y = _mm256_sub_epi16(
        _mm256_or_si256(_mm256_srli_epi32(p, 24), _mm256_and_si256(_mm256_srli_epi32(q, 8), high)), c128);
    const __m256i u = _mm256_sub_epi16(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 16), low), _mm256_and_si256(q, high)), c128);
    const __m256i v = _mm256_sub_epi16(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 8), low),
                     _mm256_and_si256(_mm256_slli_epi32(q, 8), high)),
        c128);
    store(h.a + i, _mm256_madd_epi16(cov, wpair));
    store(h.y + i, _mm256_madd_epi16(wc, y));
    store(h.u + i, _mm256_madd_epi16(wc, u));
    store(h.v + i, _mm256_madd_epi16(wc, v));
}

CG_AVX2 void filterPair(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                        Planes h) {
    const __m256i wpair = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | static_cast<uint32_t>(w0)));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        pairStep(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + i)), wpair, h, i);
    if (i < n) {
        // The last columns from copies padded with transparent pixels.
        alignas(32) uint32_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0}, q[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<8>(p, s0 + i, n - i);
        copyIn<8>(q, s1 + i, n - i);
        pairStep(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(q)), wpair, h, i);
    }
}

// Per 128-bit half, the bytes of four pixels by component: a0-3, v0-3,
// u0-3, y0-3 (the shuffle control).
CG_AVX2_INLINE __m256i byComponent() {
    return _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2,
                            6, 10, 14, 3, 7, 11, 15);
}

// Sixteen values of each component in 16-bit lanes: cov, and cov * (c - 128)
// for v, u and y (exact in 16 bits).
struct Premultiplied {
    __m256i a, v, u, y;
};

// The components from their bytes, coverage in the low and v in the high
// eight bytes of each half of av, u and y alike in uy.
CG_AVX2_INLINE Premultiplied premultiplied(__m256i av, __m256i uy) {
    const __m256i zero = _mm256_setzero_si256(), c128 = _mm256_set1_epi16(128);
    const __m256i cov = _mm256_unpacklo_epi8(av, zero);
    auto times = [&](__m256i c) CG_AVX2_LAMBDA { return _mm256_mullo_epi16(cov, _mm256_sub_epi16(c, c128)); };
    return Premultiplied{cov, times(_mm256_unpackhi_epi8(av, zero)), times(_mm256_unpacklo_epi8(uy, zero)),
                         times(_mm256_unpackhi_epi8(uy, zero))};
}

// Eight source pixels k ... k + 7 (p) with their right-hand neighbours (q) as
// pairs of 16-bit values per component: (cov_k, cov_k+1), (m_k, m_k+1) with
// m = cov * (c - 128), exact in 16 bits.
CG_AVX2_INLINE void neighbourStep(__m256i p, __m256i q, int32_t* a, int32_t* v, int32_t* u,
                                  int32_t* y) {
    // Per half, the bytes of four pixels by component (a0-3, v0-3, u0-3,
    // y0-3) and those of their neighbours (a1-4, ...), interleaved: a0 a1 a1
    // a2 a2 a3 a3 a4 v0 v1 ... (av; pixels 4-7 in the upper half), and the
    // same of u and y (uy); each byte widened to 16 bits then gives the
    // pairs of pixels 0-3 | 4-7 of one component.
    const __m256i tp = _mm256_shuffle_epi8(p, byComponent());
    const __m256i tq = _mm256_shuffle_epi8(q, byComponent());
    const Premultiplied m = premultiplied(_mm256_unpacklo_epi8(tp, tq), _mm256_unpackhi_epi8(tp, tq));
    store(a, m.a);
    store(v, m.v);
    store(u, m.u);
    store(y, m.y);
}

// Each component of the source pixels s[lo .. hi] paired with its right-hand
// neighbour (transparent beyond hi), one plane of 32-bit words a component
// in work: a, v, u, y planes of stride hi - lo + 2 + kPlanePad from work.
CG_AVX2_INLINE void neighbourPlanes(const uint32_t* s, int32_t lo, int32_t hi, int32_t* work,
                                    size_t stride) {
    const int32_t m = hi - lo + 1;
    int32_t* const pa = work;
    int32_t* const pv = work + stride;
    int32_t* const pu = work + 2 * stride;
    int32_t* const py = work + 3 * stride;
    const uint32_t* const src = s + lo;
    int32_t k = 0;
    for (; k + 9 <= m; k += 8)
        neighbourStep(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 1)), pa + k,
                      pv + k, pu + k, py + k);
    for (; k < m; k += 8) {
        // The last pixels from a copy padded with transparent pixels.
        alignas(32) uint32_t t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<8>(t, src + k, m - k);
        neighbourStep(_mm256_load_si256(reinterpret_cast<const __m256i*>(t)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 1)), pa + k,
                      pv + k, pu + k, py + k);
    }
}

// The pairs of eight target columns from i (one a column: index and weights
// at idx and wts; lanes beyond n take the last pair at weight 0) picked out
// of the pair planes of neighbourPlanes (first pixel lo) and multiplied by
// their weights w: a, v, u, y.
struct PairSums {
    __m256i a, v, u, y;
};

CG_AVX2_INLINE __m256i pairIndexes(const int32_t* idx, int32_t i, int32_t n) {
    if (i + 8 <= n) return load(idx + i);
    alignas(32) int32_t ti[8];
    for (int32_t j = 0; j < 8; ++j) ti[j] = idx[std::min(i + j, n - 1)];
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(ti));
}

CG_AVX2_INLINE __m256i pairWeights(const int32_t* wts, int32_t i, int32_t n) {
    if (i + 8 <= n) return load(wts + i);
    alignas(32) int32_t tw[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    copyIn<8>(tw, wts + i, n - i);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(tw));
}

CG_AVX2_INLINE PairSums pickPairs(const int32_t* work, size_t stride, int32_t lo, __m256i at, __m256i w) {
    const int32_t* const pa = work;
    const int32_t* const pv = work + stride;
    const int32_t* const pu = work + 2 * stride;
    const int32_t* const py = work + 3 * stride;
    const int32_t first = _mm256_cvtsi256_si32(at);
    const __m256i r = _mm256_sub_epi32(at, _mm256_set1_epi32(first));
    const __m256i seven = _mm256_set1_epi32(7);
    PairSums p;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(r, seven), seven)) == -1) {
        // Every pair within the eight pixels from the first column's.
        const size_t b = static_cast<size_t>(first - lo);
        p.a = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(pa + b), r), w);
        p.v = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(pv + b), r), w);
        p.u = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(pu + b), r), w);
        p.y = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(py + b), r), w);
    } else {
        const __m256i rel = _mm256_sub_epi32(at, _mm256_set1_epi32(lo));
        p.a = _mm256_madd_epi16(_mm256_i32gather_epi32(pa, rel, 4), w);
        p.v = _mm256_madd_epi16(_mm256_i32gather_epi32(pv, rel, 4), w);
        p.u = _mm256_madd_epi16(_mm256_i32gather_epi32(pu, rel, 4), w);
        p.y = _mm256_madd_epi16(_mm256_i32gather_epi32(py, rel, 4), w);
    }
    return p;
}

CG_AVX2 void filterTaps(const uint32_t* s, int32_t lo, int32_t hi, const int32_t* index,
                        const int32_t* weights, const int32_t* begin, int32_t n, Planes h,
                        int32_t* work) {
    if (begin != nullptr) {
        // Several pairs in some columns (reduction): column by column.
        sse2Kernels()->filterTaps(s, lo, hi, index, weights, begin, n, h, work);
        return;
    }
    // One pair a column (enlargement): each component of every source pixel
    // paired with its right-hand neighbour, one plane a component; eight
    // columns then pick their pairs out of eight neighbouring source pixels
    // with one permute, one multiply-add for both weights.
    const size_t stride = static_cast<size_t>(hi - lo + 1) + 1 + kPlanePad;
    neighbourPlanes(s, lo, hi, work, stride);
    for (int32_t i = 0; i < n; i += 8) {
        const PairSums p = pickPairs(work, stride, lo, pairIndexes(index, i, n), pairWeights(weights, i, n));
        store(h.a + i, p.a);
        store(h.v + i, p.v);
        store(h.u + i, p.u);
        store(h.y + i, p.y);
    }
}

CG_AVX2 void accumulate(Planes acc, Planes h, int32_t w, int32_t n) {
    const __m256i wv = _mm256_set1_epi32(w);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        store(acc.a + i, _mm256_add_epi32(load(acc.a + i), _mm256_mullo_epi32(load(h.a + i), wv)));
        store(acc.y + i, _mm256_add_epi32(load(acc.y + i), _mm256_mullo_epi32(load(h.y + i), wv)));
        store(acc.u + i, _mm256_add_epi32(load(acc.u + i), _mm256_mullo_epi32(load(h.u + i), wv)));
        store(acc.v + i, _mm256_add_epi32(load(acc.v + i), _mm256_mullo_epi32(load(h.v + i), wv)));
    }
    if (i < n) tail().accumulate(acc.at(i), h.at(i), w, n - i);
}

// Byte B of each pixel (3 luma, 2 and 1 the colour differences) zero-extended
// to its 32-bit lane.
template <int B>
CG_AVX2_INLINE __m256i channelOf(__m256i d) {
    return _mm256_shuffle_epi8(d, _mm256_setr_epi8(B, -1, -1, -1, B + 4, -1, -1, -1, B + 8, -1, -1, -1, B + 12,
                                                   -1, -1, -1, B, -1, -1, -1, B + 4, -1, -1, -1, B + 8, -1, -1,
                                                   -1, B + 12, -1, -1, -1));
}

// One channel onto opaque pixels before the clamp: cd + ((((P - (cd - 128) *
// A + 2^14) >> 15) * k + 2^20) >> 21), within -255 ... 510.
CG_AVX2_INLINE __m256i opaqueChannel(__m256i cd, __m256i P, __m256i A, __m256i k) {
    const __m256i D =
        _mm256_sub_epi32(P, _mm256_mullo_epi32(_mm256_sub_epi32(cd, _mm256_set1_epi32(128)), A));
    const __m256i dd = _mm256_srai_epi32(_mm256_add_epi32(D, _mm256_set1_epi32(1 << 14)), 15);
    // |dd| <= 32513 and k <= 16448: one 16-bit multiply-add per lane, much
    // cheaper than a 32-bit multiply. The high half of k is zero, so the
    // high half of dd (its sign) adds nothing.
    const __m256i t = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(dd, k), _mm256_set1_epi32(1 << 20)), 21);
    return _mm256_add_epi32(cd, t);
}

// The result of blending the sums of 8 target pixels onto the pixels dv
// (unchanged where A is 0). Without a branch on which are drawn (in the
// letters of a line that changes from group to group): the blend of
// undrawn opaque pixels is computed and not taken.
CG_AVX2_INLINE __m256i blendValues(__m256i dv, __m256i A, __m256i Py, __m256i Pu, __m256i Pv,
                                   const Opacity& o) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i drawn = _mm256_cmpgt_epi32(A, _mm256_setzero_si256());
    const int drawnMask = _mm256_movemask_ps(_mm256_castsi256_ps(drawn));
    const __m256i k = _mm256_set1_epi32(o.k);
    const __m256i ad = _mm256_and_si256(dv, byte);
    const __m256i y = opaqueChannel(channelOf<3>(dv), Py, A, k);
    const __m256i u = opaqueChannel(channelOf<2>(dv), Pu, A, k);
    const __m256i v = opaqueChannel(channelOf<1>(dv), Pv, A, k);
    // Clamped to 0 ... 255 by the saturating packs: per half, the bytes y0-3,
    // u0-3, v0-3 and four 255s, then put in pixel order (coverage, v, u, y).
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(y, u), _mm256_packs_epi32(v, byte));
    const __m256i toPixels = _mm256_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3,
                                              12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3);
    const __m256i px = _mm256_blendv_epi8(dv, _mm256_shuffle_epi8(packed, toPixels), drawn);
    // Pixels that are not opaque take the full "over".
    const int over = drawnMask &
                     (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(ad, byte))) ^ 0xff);
    if (over == 0) return px;
    alignas(32) uint32_t before[8], out[8];
    alignas(32) int32_t a[8], py[8], pu[8], pv[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(before), dv);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), px);
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), A);
    _mm256_store_si256(reinterpret_cast<__m256i*>(py), Py);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pu), Pu);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pv), Pv);
    for (int l = 0; l < 8; ++l)
        if (over & (1 << l)) out[l] = blendOver(before[l], a[l], py[l], pu[l], pv[l], o.o16);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

// Blends the sums of 8 target pixels onto d[0 .. 7]; false when none is
// drawn (every A is 0), d is then unchanged.
CG_AVX2_INLINE bool blendVec(uint32_t* d, __m256i A, __m256i Py, __m256i Pu, __m256i Pv, const Opacity& o) {
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(A, _mm256_setzero_si256()))) == 0)
        return false;
    __m256i* dp = reinterpret_cast<__m256i*>(d);
    _mm256_storeu_si256(dp, blendValues(_mm256_loadu_si256(dp), A, Py, Pu, Pv, o));
    return true;
}

CG_AVX2 void blend(uint32_t* d, Planes acc, int32_t n, const Opacity& o) {
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (!blendVec(d + i, load(acc.a + i), load(acc.y + i), load(acc.u + i), load(acc.v + i), o))
            continue;
        store(acc.a + i, zero);
        store(acc.y + i, zero);
        store(acc.u + i, zero);
        store(acc.v + i, zero);
    }
    if (i < n) tail().blend(d + i, acc.at(i), n - i, o);
}

// The blend of the sums of 8 target pixels onto the opaque target pixels dv
// (blendOpaque), drawn or not: where A is 0, so is P, which leaves every
// channel as it is, and the coverage is 255 already. Per channel, as in
// opaqueChannel but with the terms of the coverage taken once:
//   P - (c_d - 128) * A + 2^14 = P + (128 * A + 2^14) - c_d * A,
// the same integers (none leaves 32 bits).
CG_AVX2_INLINE __m256i opaqueValues(__m256i dv, const PairSums& p, __m256i k) {
    const __m256i shared = _mm256_add_epi32(_mm256_slli_epi32(p.a, 7), _mm256_set1_epi32(1 << 14));
    auto channel = [&](__m256i cd, __m256i P) CG_AVX2_LAMBDA {
        const __m256i dd = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(P, shared), _mm256_mullo_epi32(cd, p.a)), 15);
        const __m256i t = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(dd, k), _mm256_set1_epi32(1 << 20)), 21);
        return _mm256_add_epi32(cd, t);
    };
    const __m256i y = channel(channelOf<3>(dv), p.y);
    const __m256i u = channel(channelOf<2>(dv), p.u);
    const __m256i v = channel(channelOf<1>(dv), p.v);
    // Clamped to 0 ... 255 by the saturating packs: per half, the bytes y0-3,
    // u0-3, v0-3 and four 255s, then put in pixel order (coverage, v, u, y).
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(y, u), _mm256_packs_epi32(v, _mm256_set1_epi32(0xff)));
    const __m256i toPixels = _mm256_setr_epi8(12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3,
                                              12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3);
    return _mm256_shuffle_epi8(packed, toPixels);
}

CG_AVX2 void blendTapPairs(uint32_t* d, int32_t from, int32_t to, const uint32_t* s, int32_t lo, int32_t hi,
                           const int32_t* index, const int32_t* weights, const int32_t* /*columns*/,
                           int32_t lineWeight, int32_t* work, const Opacity& o) {
    d += from;
    index += from;
    weights += from;
    const int32_t n = to - from;
    const size_t stride = static_cast<size_t>(hi - lo + 1) + 1 + kPlanePad;
    neighbourPlanes(s, lo, hi, work, stride);
    // Both horizontal weights times the line's, each at most 128 * 128.
    const __m256i wl = _mm256_set1_epi16(static_cast<int16_t>(lineWeight));
    int32_t i = 0;
    while (i + 8 <= n) {
        // Groups of eight columns whose pairs lie within the eight pixels
        // from the first column's (columns rising by at most one each, an
        // enlargement), onto opaque target pixels (most of them: the field):
        // the coverage first, the channels only where it is drawn, and
        // without the choices of blendValues. No call in this loop, which
        // so keeps its constants in registers.
        const __m256i k = _mm256_set1_epi32(o.k), coverage = _mm256_set1_epi32(0xff);
        const __m256i beyondSeven = _mm256_set1_epi32(~7);
        for (; i + 8 <= n; i += 8) {
            const int32_t first = index[i];
            const __m256i r = _mm256_sub_epi32(
                load(index + i), _mm256_broadcastd_epi32(_mm_cvtsi32_si128(first)));
            if (!_mm256_testz_si256(r, beyondSeven)) break;
            const __m256i w = _mm256_mullo_epi16(load(weights + i), wl);
            const int32_t* const at = work + (first - lo);
            PairSums p;
            p.a = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(at), r), w);
            if (_mm256_testz_si256(p.a, p.a)) continue;
            __m256i* const dp = reinterpret_cast<__m256i*>(d + i);
            const __m256i dv = _mm256_loadu_si256(dp);
            if (!_mm256_testc_si256(dv, coverage)) break;
            p.v = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(at + stride), r), w);
            p.u = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(at + 2 * stride), r), w);
            p.y = _mm256_madd_epi16(_mm256_permutevar8x32_epi32(load(at + 3 * stride), r), w);
            _mm256_storeu_si256(dp, opaqueValues(dv, p, k));
        }
        if (i + 8 > n) break;
        // The group that stopped it, in full.
        const PairSums p = pickPairs(work, stride, lo, load(index + i), _mm256_mullo_epi16(load(weights + i), wl));
        blendVec(d + i, p.a, p.y, p.u, p.v, o);
        i += 8;
    }
    if (i < n) {
        // The last columns onto a copy; the lanes beyond n draw nothing
        // (weight 0).
        const int32_t rest = n - i;
        alignas(32) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<8>(t, d + i, rest);
        const PairSums p = pickPairs(work, stride, lo, pairIndexes(index, i, n),
                                     _mm256_mullo_epi16(pairWeights(weights, i, n), wl));
        blendVec(t, p.a, p.y, p.u, p.v, o);
        copyOut<8>(d + i, t, rest);
    }
}

// Sixteen source pixels, p0 = pixels 0-3 and 8-11, p1 = pixels 4-7 and 12-15,
// premultiplied into x[0 .. 15] of each plane.
CG_AVX2_INLINE void premultiplyStep(__m256i p0, __m256i p1, PixelPlanes x, int32_t j) {
    // Per half, the bytes of four pixels by component: a0-3, v0-3, u0-3, y0-3.
    const __m256i t0 = _mm256_shuffle_epi8(p0, byComponent());
    const __m256i t1 = _mm256_shuffle_epi8(p1, byComponent());
    // Coverage and v of pixels 0-7 | 8-15, then u and y.
    const Premultiplied m = premultiplied(_mm256_unpacklo_epi32(t0, t1), _mm256_unpackhi_epi32(t0, t1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.a + j), m.a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.v + j), m.v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.u + j), m.u);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x.y + j), m.y);
}

CG_AVX2 void premultiplyLine(const uint32_t* s, int32_t n, PixelPlanes x) {
    auto quad = [](const uint32_t* p) CG_AVX2_LAMBDA {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    int32_t j = 0;
    for (; j + 16 <= n; j += 16)
        premultiplyStep(_mm256_set_m128i(quad(s + j + 8), quad(s + j)),
                        _mm256_set_m128i(quad(s + j + 12), quad(s + j + 4)), x, j);
    if (j < n) {
        // The last pixels from a copy padded with transparent pixels.
        alignas(32) uint32_t t[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<16>(t, s + j, n - j);
        premultiplyStep(_mm256_set_m128i(quad(t + 8), quad(t)), _mm256_set_m128i(quad(t + 12), quad(t + 4)),
                        x, j);
    }
}

// The sums of 8 target columns of blendPixelPairs from the pairs loaded at
// p: lane j takes the 16-bit values p[2j] and p[2j + 1]. Count > 0: that many
// lines, else `count`.
template <int Count>
CG_AVX2_INLINE void pairSums(const PixelPlanes* lines, const __m256i* w, int32_t count,
                             ptrdiff_t p, __m256i& A, __m256i& Py, __m256i& Pu, __m256i& Pv) {
    auto at = [p](const int16_t* x) CG_AVX2_LAMBDA {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + p));
    };
    A = _mm256_madd_epi16(at(lines[0].a), w[0]);
    Py = _mm256_madd_epi16(at(lines[0].y), w[0]);
    Pu = _mm256_madd_epi16(at(lines[0].u), w[0]);
    Pv = _mm256_madd_epi16(at(lines[0].v), w[0]);
    const int32_t n = Count > 0 ? Count : count;
    for (int32_t l = 1; l < n; ++l) {
        A = _mm256_add_epi32(A, _mm256_madd_epi16(at(lines[l].a), w[l]));
        Py = _mm256_add_epi32(Py, _mm256_madd_epi16(at(lines[l].y), w[l]));
        Pu = _mm256_add_epi32(Pu, _mm256_madd_epi16(at(lines[l].u), w[l]));
        Pv = _mm256_add_epi32(Pv, _mm256_madd_epi16(at(lines[l].v), w[l]));
    }
}

// One component's sums of 8 target columns of blendPixelPairs (plane `c`
// of each line, pairs loaded at p: lane j takes the 16-bit values p[2j] and
// p[2j + 1]). Count > 0: that many lines, else `count`.
template <int Count>
CG_AVX2_INLINE __m256i componentSums(const PixelPlanes* lines, const __m256i* w, int32_t count,
                                     int16_t* PixelPlanes::*c, ptrdiff_t p) {
    auto at = [&](int32_t l) CG_AVX2_LAMBDA {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[l].*c + p));
    };
    __m256i sum = _mm256_madd_epi16(at(0), w[0]);
    const int32_t n = Count > 0 ? Count : count;
    for (int32_t l = 1; l < n; ++l) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(at(l), w[l]));
    return sum;
}

// A constant of a row loop kept as it is: without this the compiler builds
// such constants again from immediates inside the loop (three instructions
// each, for every group) rather than keeping them or reading them from
// memory.
CG_AVX2_INLINE __m256i held(__m256i v) {
    asm("" : "+x"(v));
    return v;
}

// The constants of pixelPairsOpaque, set up once a row.
struct OpaqueConstants {
    __m256i low15;      // 0x7fff in each 32-bit lane
    __m256i highLow15;  // 0x7fff << 16
    __m256i bias;       // 2^14
    __m256i c128;       // 128 in each 16-bit lane
    __m256i k;          // o.k in each 16-bit lane
    __m256i round;      // 16 + 128 * 32 in each 16-bit lane
    __m256i full;       // 255 in each 16-bit lane
    __m256i byChannel;  // see pixelPairsOpaque
    __m256i coverage;   // 0xff in each 32-bit lane
};

CG_AVX2_INLINE OpaqueConstants opaqueConstants(const Opacity& o) {
    OpaqueConstants c;
    c.low15 = held(_mm256_set1_epi32(0x7fff));
    c.highLow15 = held(_mm256_set1_epi32(0x7fff << 16));
    c.bias = held(_mm256_set1_epi32(1 << 14));
    c.c128 = held(_mm256_set1_epi16(128));
    c.k = held(_mm256_set1_epi16(static_cast<int16_t>(o.k)));
    c.round = held(_mm256_set1_epi16(16 + 128 * 32));
    c.full = held(_mm256_set1_epi16(255));
    // Per half, the bytes of four pixels by channel: y0-3, u0-3, v0-3, a0-3.
    c.byChannel = held(_mm256_setr_epi8(3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12,
                                        3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12));
    c.coverage = held(_mm256_set1_epi32(0xff));
    return c;
}

// Whether the sixteen target pixels in d0 and d1 are all opaque.
CG_AVX2_INLINE bool allOpaque(__m256i d0, __m256i d1, const OpaqueConstants& c) {
    return _mm256_testc_si256(_mm256_and_si256(d0, d1), c.coverage);
}

// Opaque pixels 0 ... 15 from their channels (16-bit lanes in pixel order,
// clamped to 0 ... 255 by the saturating packs), in the two halves lo =
// pixels 0-3 | 8-11 and hi = 4-7 | 12-15.
CG_AVX2_INLINE void toPixels(__m256i y, __m256i u, __m256i v, __m256i full, __m256i& lo, __m256i& hi) {
    const __m256i vy = _mm256_packus_epi16(v, y);     // v0-7 y0-7 | v8-15 y8-15
    const __m256i fu = _mm256_packus_epi16(full, u);  // 255s u0-7 | 255s u8-15
    const __m256i av = _mm256_unpacklo_epi8(fu, vy);  // (255, v) pairs
    const __m256i uy = _mm256_unpackhi_epi8(fu, vy);  // (u, y) pairs
    lo = _mm256_unpacklo_epi16(av, uy);
    hi = _mm256_unpackhi_epi16(av, uy);
}

// Pixels 0-3 | 8-11 (lo) and 4-7 | 12-15 (hi) to d[0 .. 15].
CG_AVX2_INLINE void storeHalves(uint32_t* d, __m256i lo, __m256i hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(hi, 1));
}

// Sixteen target columns from i of blendPixelPairs onto the opaque target
// pixels d0 = pixels 0-3 | 8-11 and d1 = 4-7 | 12-15: the results in the
// same layout in lo and hi; false where nothing is drawn (the pixels stay
// as they are). Undrawn pixels among drawn ones need no choice: their A,
// and so their P, are zero, which leaves every channel as it is, and the
// coverage is 255 already.
//
// The even columns (lane j: column 2j) take the pairs loaded from i, the
// odd ones (2j + 1) from i + 1. Per channel, with c' = c_d - 128 and A =
// 2^15 * Ah + Al (Al < 2^15, Ah <= 127 as A < 2^22):
//   (P - c' * A + 2^14) >> 15 = ((P - c' * Al + 2^14) >> 15) - c' * Ah,
// a 16-bit multiply-add for c' * Al and a 16-bit multiply for c' * Ah. The
// result d (|d| <= 32513) is exact modulo 2^16, so the even column's is
// taken from the low half of its word and the odd one's from the high half
// of its own: the 16-bit lanes then hold pixels 0 ... 15 in order. Then
//   c_d + ((d * k + 2^20) >> 21) = c' + ((((d * k) >> 16) + 16 + 128 * 32) >> 5)
// with one 16-bit high multiply (k <= 16448).
template <int Count>
CG_AVX2_INLINE bool pixelPairsOpaque(__m256i d0, __m256i d1, const PixelPlanes* lines,
                                     const __m256i* w, int32_t count, int32_t i,
                                     const OpaqueConstants& k, __m256i& lo, __m256i& hi) {
    const __m256i AE = componentSums<Count>(lines, w, count, &PixelPlanes::a, i);
    const __m256i AO = componentSums<Count>(lines, w, count, &PixelPlanes::a, i + 1);
    const __m256i any = _mm256_or_si256(AE, AO);
    if (_mm256_testz_si256(any, any)) return false;
    // Al of the even columns in the low halves, of the odd ones in the high
    // halves; Ah of both, in pixel order.
    const __m256i alE = _mm256_and_si256(AE, k.low15);
    const __m256i alO = _mm256_and_si256(_mm256_slli_epi32(AO, 16), k.highLow15);
    const __m256i ah = _mm256_blend_epi16(_mm256_srli_epi32(AE, 15), _mm256_slli_epi32(AO, 1), 0xaa);

    // The target pixels' bytes by channel (see OpaqueConstants), then of
    // eight: y0-7 u0-7 | y8-15 u8-15 and v0-7 a0-7 | v8-15 a8-15.
    const __m256i s0 = _mm256_shuffle_epi8(d0, k.byChannel);
    const __m256i s1 = _mm256_shuffle_epi8(d1, k.byChannel);
    const __m256i yu = _mm256_unpacklo_epi32(s0, s1);
    const __m256i va = _mm256_unpackhi_epi32(s0, s1);
    const __m256i zero = _mm256_setzero_si256();
    auto channel = [&](int16_t* PixelPlanes::*plane, __m256i cd) CG_AVX2_LAMBDA {
        const __m256i c = _mm256_sub_epi16(cd, k.c128);
        const __m256i pE = componentSums<Count>(lines, w, count, plane, i);
        const __m256i xE = _mm256_add_epi32(_mm256_sub_epi32(pE, _mm256_madd_epi16(alE, c)), k.bias);
        const __m256i pO = componentSums<Count>(lines, w, count, plane, i + 1);
        const __m256i xO = _mm256_add_epi32(_mm256_sub_epi32(pO, _mm256_madd_epi16(alO, c)), k.bias);
        const __m256i h = _mm256_blend_epi16(_mm256_srai_epi32(xE, 15), _mm256_slli_epi32(xO, 1), 0xaa);
        const __m256i dd = _mm256_sub_epi16(h, _mm256_mullo_epi16(c, ah));
        return _mm256_add_epi16(c, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dd, k.k), k.round), 5));
    };
    const __m256i y = channel(&PixelPlanes::y, _mm256_unpacklo_epi8(yu, zero));
    const __m256i u = channel(&PixelPlanes::u, _mm256_unpackhi_epi8(yu, zero));
    const __m256i v = channel(&PixelPlanes::v, _mm256_unpacklo_epi8(va, zero));
    toPixels(y, u, v, k.full, lo, hi);
    return true;
}

// Sixteen target columns from i of blendPixelPairs onto d[0 .. 15], of which
// `rest` are drawn: the even columns (lane j: column 2j) take the pairs
// loaded from i, the odd ones (2j + 1) from i + 1.
template <int Count, bool Tail>
CG_AVX2_INLINE void pixelPairGroup(uint32_t* d, const PixelPlanes* lines, const __m256i* w,
                                   int32_t count, int32_t i, int32_t rest, const Opacity& o,
                                   const OpaqueConstants& k) {
    // The target pixels split in two halves, 0-3 | 8-11 and 4-7 | 12-15.
    auto quad = [](const uint32_t* p) CG_AVX2_LAMBDA {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m256i d0 = _mm256_set_m128i(quad(d + 8), quad(d));
    const __m256i d1 = _mm256_set_m128i(quad(d + 12), quad(d + 4));
    __m256i lo, hi;
    if (!Tail && allOpaque(d0, d1, k)) {
        if (!pixelPairsOpaque<Count>(d0, d1, lines, w, count, i, k, lo, hi)) return;
    } else {
        // Even 0, 2, ... 14 and odd 1, 3, ... 15 with one shuffle each.
        const __m256 f0 = _mm256_castsi256_ps(d0), f1 = _mm256_castsi256_ps(d1);
        const __m256i twice = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
        __m256i A, Py, Pu, Pv;
        pairSums<Count>(lines, w, count, i, A, Py, Pu, Pv);
        if (Tail) A = _mm256_and_si256(A, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), twice));
        const __m256i pE = blendValues(_mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0))),
                                       A, Py, Pu, Pv, o);
        pairSums<Count>(lines, w, count, i + 1, A, Py, Pu, Pv);
        if (Tail) A = _mm256_and_si256(A, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest - 1), twice));
        const __m256i pO = blendValues(_mm256_castps_si256(_mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1))),
                                       A, Py, Pu, Pv, o);
        lo = _mm256_unpacklo_epi32(pE, pO);  // pixels 0-3 | 8-11
        hi = _mm256_unpackhi_epi32(pE, pO);  // pixels 4-7 | 12-15
    }
    storeHalves(d, lo, hi);
}

template <int Count>
CG_AVX2_INLINE void blendPixelPairsOf(uint32_t* d, int32_t n, const PixelPlanes* planes,
                                      const int32_t* weights, int32_t count, const Opacity& o) {
    // The planes' addresses held here: the stores to d would otherwise make
    // the compiler load them again for every group.
    PixelPlanes lines[kMaxBlendLines];
    for (int32_t l = 0; l < (Count > 0 ? Count : count); ++l) lines[l] = planes[l];
    __m256i w[kMaxBlendLines];
    for (int32_t l = 0; l < count; ++l) w[l] = _mm256_set1_epi32(weights[l]);
    const OpaqueConstants k = opaqueConstants(o);
    const int32_t rest = n % 16, whole = n - rest;
    if (rest > 0 && whole > 0) {
        // The last columns as a whole group of sixteen ending at n, blended
        // onto a copy of the target pixels as they are (the group before
        // overlaps it and must see them unchanged too) and put in place
        // after the others: the cost of one more group, not that of the
        // general form for a few columns.
        alignas(32) uint32_t t[32] = {};
        auto* const tv = reinterpret_cast<__m256i*>(t);
        const auto* const from = reinterpret_cast<const __m256i*>(d + n - 16);
        _mm256_store_si256(tv, _mm256_loadu_si256(from));
        _mm256_store_si256(tv + 1, _mm256_loadu_si256(from + 1));
        pixelPairGroup<Count, false>(t, lines, w, count, n - 16, 16, o, k);
        for (int32_t i = 0; i < whole; i += 16) pixelPairGroup<Count, false>(d + i, lines, w, count, i, 16, o, k);
        copyOut<16>(d + whole, t + 16 - rest, rest);
        return;
    }
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) pixelPairGroup<Count, false>(d + i, lines, w, count, i, 16, o, k);
    if (i < n) {
        // The last columns onto a copy; the lanes beyond n draw nothing.
        alignas(32) uint32_t t[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<16>(t, d + i, rest);
        pixelPairGroup<Count, true>(t, lines, w, count, i, rest, o, k);
        copyOut<16>(d + i, t, rest);
    }
}

CG_AVX2 void blendPixelPairs(uint32_t* d, int32_t n, const PixelPlanes* lines, const int32_t* weights,
                             int32_t count, const Opacity& o) {
    switch (count) {
    case 1: blendPixelPairsOf<1>(d, n, lines, weights, count, o); break;
    case 2: blendPixelPairsOf<2>(d, n, lines, weights, count, o); break;
    case 3: blendPixelPairsOf<3>(d, n, lines, weights, count, o); break;
    default: blendPixelPairsOf<0>(d, n, lines, weights, count, o); break;
    }
}

// The coverage plane of a line and what it holds (see Kernels::coverageLine),
// sixteen pixels a step: the colour bytes of each pixel with coverage that
// differ from the first one's gathered in `other` on the way, tested once
// at the end; the first and last pixels with coverage from each step's
// lanes with coverage.
CG_AVX2 LineCoverage coverageLine(const uint32_t* s, int32_t n, int16_t* a) {
    const __m256i coverage = _mm256_set1_epi32(0xff), zero = _mm256_setzero_si256();
    __m256i colours = zero, other = zero;
    LineCoverage c{n, 0, 0, true};
    auto step = [&](__m256i p0, __m256i p1, int32_t j) CG_AVX2_LAMBDA {
        const __m256i c0 = _mm256_and_si256(p0, coverage), c1 = _mm256_and_si256(p1, coverage);
        const __m256i none0 = _mm256_cmpeq_epi32(c0, zero), none1 = _mm256_cmpeq_epi32(c1, zero);
        const uint32_t bits = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(none0)) |
                                                     _mm256_movemask_ps(_mm256_castsi256_ps(none1)) << 8) &
                              0xffffu;
        if (bits != 0) {
            if (c.first == n) {
                c.first = j + __builtin_ctz(bits);
                c.colour = s[c.first] & 0xffffff00u;
                colours = _mm256_set1_epi32(static_cast<int32_t>(c.colour));
            }
            c.last = j + 31 - __builtin_clz(bits);
        }
        other = _mm256_or_si256(other, _mm256_andnot_si256(none0, _mm256_xor_si256(p0, colours)));
        other = _mm256_or_si256(other, _mm256_andnot_si256(none1, _mm256_xor_si256(p1, colours)));
        // The pack takes pixels 0-3, 8-11 | 4-7, 12-15: put in order.
        const __m256i cov = _mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c1), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + j), cov);
    };
    // (Capturing: a lambda without captures is also made a plain function,
    // which returns an AVX register without AVX.)
    auto at = [&](const uint32_t* p) CG_AVX2_LAMBDA {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) step(at(s + j), at(s + j + 8), j);
    if (j < n) {
        // As premultiplyLine's last pixels: from a copy padded with
        // transparent pixels.
        alignas(32) uint32_t t[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<16>(t, s + j, n - j);
        step(at(t), at(t + 8), j);
    }
    c.oneColour = _mm256_testz_si256(other, _mm256_set1_epi32(static_cast<int32_t>(0xffffff00u)));
    return c;
}

// The constants of colourPairsOpaque: those of pixelPairsOpaque and the
// colour's channels.
struct ColourConstants : OpaqueConstants {
    __m256i cy, cu, cv;  // the colour's channels in each 16-bit lane
    __m256i round16;     // 16 in each 16-bit lane
};

CG_AVX2_INLINE ColourConstants colourConstants(uint32_t colour, const Opacity& o) {
    ColourConstants c;
    static_cast<OpaqueConstants&>(c) = opaqueConstants(o);
    c.cy = held(_mm256_set1_epi16(static_cast<int16_t>(colour >> 24)));
    c.cu = held(_mm256_set1_epi16(static_cast<int16_t>((colour >> 16) & 0xffu)));
    c.cv = held(_mm256_set1_epi16(static_cast<int16_t>((colour >> 8) & 0xffu)));
    c.round16 = held(_mm256_set1_epi16(16));
    return c;
}

// The coverage sums of 8 target columns of blendColourPairs (pairs loaded
// at p: lane j takes the 16-bit values p[2j] and p[2j + 1]). Count > 0:
// that many lines, else `count`.
template <int Count>
CG_AVX2_INLINE __m256i coverageSums(const int16_t* const* lines, const __m256i* w, int32_t count, ptrdiff_t p) {
    auto at = [&](int32_t l) CG_AVX2_LAMBDA {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[l] + p));
    };
    __m256i sum = _mm256_madd_epi16(at(0), w[0]);
    const int32_t n = Count > 0 ? Count : count;
    for (int32_t l = 1; l < n; ++l) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(at(l), w[l]));
    return sum;
}

// Sixteen target columns from i of blendColourPairs onto the opaque target
// pixels d0 = pixels 0-3 | 8-11 and d1 = 4-7 | 12-15 (see pixelPairsOpaque):
// the results in the same layout in lo and hi; false where nothing is
// drawn. With D = P - c' * A = (c_s - c_d) * A for each channel, e = c_s -
// c_d (|e| <= 255) and A = 2^15 * Ah + Al,
//   (e * A + 2^14) >> 15 = ((e * Al + 2^14) >> 15) + e * Ah,
// e * Al a 16-bit multiply-add (the other half of the word zero) and e * Ah
// a 16-bit multiply; then
//   c_d + ((d * k + 2^20) >> 21) = ((((d * k) >> 16) + 16) >> 5) + c_d.
template <int Count>
CG_AVX2_INLINE bool colourPairsOpaque(__m256i d0, __m256i d1, const int16_t* const* lines, const __m256i* w,
                                      int32_t count, int32_t i, const ColourConstants& k, __m256i& lo,
                                      __m256i& hi) {
    const __m256i AE = coverageSums<Count>(lines, w, count, i);
    const __m256i AO = coverageSums<Count>(lines, w, count, i + 1);
    const __m256i any = _mm256_or_si256(AE, AO);
    if (_mm256_testz_si256(any, any)) return false;
    const __m256i alE = _mm256_and_si256(AE, k.low15);
    const __m256i alO = _mm256_and_si256(_mm256_slli_epi32(AO, 16), k.highLow15);
    const __m256i ah = _mm256_blend_epi16(_mm256_srli_epi32(AE, 15), _mm256_slli_epi32(AO, 1), 0xaa);
    // The target pixels' channels as pixelPairsOpaque takes them.
    const __m256i s0 = _mm256_shuffle_epi8(d0, k.byChannel);
    const __m256i s1 = _mm256_shuffle_epi8(d1, k.byChannel);
    const __m256i yu = _mm256_unpacklo_epi32(s0, s1);
    const __m256i va = _mm256_unpackhi_epi32(s0, s1);
    const __m256i zero = _mm256_setzero_si256();
    auto channel = [&](__m256i cs, __m256i cd) CG_AVX2_LAMBDA {
        const __m256i e = _mm256_sub_epi16(cs, cd);
        const __m256i xE = _mm256_add_epi32(_mm256_madd_epi16(alE, e), k.bias);
        const __m256i xO = _mm256_add_epi32(_mm256_madd_epi16(alO, e), k.bias);
        const __m256i h = _mm256_blend_epi16(_mm256_srai_epi32(xE, 15), _mm256_slli_epi32(xO, 1), 0xaa);
        const __m256i dd = _mm256_add_epi16(h, _mm256_mullo_epi16(e, ah));
        return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dd, k.k), k.round16), 5), cd);
    };
    const __m256i y = channel(k.cy, _mm256_unpacklo_epi8(yu, zero));
    const __m256i u = channel(k.cu, _mm256_unpackhi_epi8(yu, zero));
    const __m256i v = channel(k.cv, _mm256_unpacklo_epi8(va, zero));
    toPixels(y, u, v, k.full, lo, hi);
    return true;
}

// Sixteen target columns from i of blendColourPairs onto d[0 .. 15], of
// which `rest` are drawn, as pixelPairGroup: onto target pixels that are
// not all opaque, even and odd columns apart with each channel's sums P =
// (c_s - 128) * A.
template <int Count, bool Tail>
CG_AVX2_INLINE void colourPairGroup(uint32_t* d, const int16_t* const* lines, const __m256i* w, int32_t count,
                                    int32_t i, int32_t rest, uint32_t colour, const Opacity& o,
                                    const ColourConstants& k) {
    auto quad = [](const uint32_t* p) CG_AVX2_LAMBDA {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m256i d0 = _mm256_set_m128i(quad(d + 8), quad(d));
    const __m256i d1 = _mm256_set_m128i(quad(d + 12), quad(d + 4));
    __m256i lo, hi;
    if (!Tail && allOpaque(d0, d1, k)) {
        if (!colourPairsOpaque<Count>(d0, d1, lines, w, count, i, k, lo, hi)) return;
    } else {
        const __m256i cy = _mm256_set1_epi32(static_cast<int32_t>(colour >> 24) - 128);
        const __m256i cu = _mm256_set1_epi32(static_cast<int32_t>((colour >> 16) & 0xffu) - 128);
        const __m256i cv = _mm256_set1_epi32(static_cast<int32_t>((colour >> 8) & 0xffu) - 128);
        const __m256 f0 = _mm256_castsi256_ps(d0), f1 = _mm256_castsi256_ps(d1);
        const __m256i twice = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
        auto half = [&](__m256i A, __m256 even) CG_AVX2_LAMBDA {
            return blendValues(_mm256_castps_si256(even), A, _mm256_mullo_epi32(A, cy), _mm256_mullo_epi32(A, cu),
                               _mm256_mullo_epi32(A, cv), o);
        };
        __m256i A = coverageSums<Count>(lines, w, count, i);
        if (Tail) A = _mm256_and_si256(A, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), twice));
        const __m256i pE = half(A, _mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)));
        A = coverageSums<Count>(lines, w, count, i + 1);
        if (Tail) A = _mm256_and_si256(A, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest - 1), twice));
        const __m256i pO = half(A, _mm256_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)));
        lo = _mm256_unpacklo_epi32(pE, pO);  // pixels 0-3 | 8-11
        hi = _mm256_unpackhi_epi32(pE, pO);  // pixels 4-7 | 12-15
    }
    storeHalves(d, lo, hi);
}

template <int Count>
CG_AVX2_INLINE void blendColourPairsOf(uint32_t* d, int32_t n, const int16_t* const* planes, const int32_t* weights,
                                       int32_t count, uint32_t colour, const Opacity& o) {
    // The planes' addresses held here (see blendPixelPairsOf).
    const int16_t* lines[kMaxBlendLines];
    for (int32_t l = 0; l < (Count > 0 ? Count : count); ++l) lines[l] = planes[l];
    __m256i w[kMaxBlendLines];
    for (int32_t l = 0; l < count; ++l) w[l] = _mm256_set1_epi32(weights[l]);
    const ColourConstants k = colourConstants(colour, o);
    const int32_t rest = n % 16, whole = n - rest;
    if (rest > 0 && whole > 0) {
        // The last columns as a whole group of sixteen ending at n, onto a
        // copy (see blendPixelPairsOf).
        alignas(32) uint32_t t[32] = {};
        auto* const tv = reinterpret_cast<__m256i*>(t);
        const auto* const from = reinterpret_cast<const __m256i*>(d + n - 16);
        _mm256_store_si256(tv, _mm256_loadu_si256(from));
        _mm256_store_si256(tv + 1, _mm256_loadu_si256(from + 1));
        colourPairGroup<Count, false>(t, lines, w, count, n - 16, 16, colour, o, k);
        for (int32_t i = 0; i < whole; i += 16) colourPairGroup<Count, false>(d + i, lines, w, count, i, 16, colour, o, k);
        copyOut<16>(d + whole, t + 16 - rest, rest);
        return;
    }
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) colourPairGroup<Count, false>(d + i, lines, w, count, i, 16, colour, o, k);
    if (i < n) {
        // The last columns onto a copy; the lanes beyond n draw nothing.
        alignas(32) uint32_t t[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<16>(t, d + i, rest);
        colourPairGroup<Count, true>(t, lines, w, count, i, rest, colour, o, k);
        copyOut<16>(d + i, t, rest);
    }
}

CG_AVX2 void blendColourPairs(uint32_t* d, int32_t n, const int16_t* const* lines, const int32_t* weights,
                              int32_t count, uint32_t colour, const Opacity& o) {
    switch (count) {
    case 1: blendColourPairsOf<1>(d, n, lines, weights, count, colour, o); break;
    case 2: blendColourPairsOf<2>(d, n, lines, weights, count, colour, o); break;
    case 3: blendColourPairsOf<3>(d, n, lines, weights, count, colour, o); break;
    default: blendColourPairsOf<0>(d, n, lines, weights, count, colour, o); break;
    }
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
    __m256i w[kMaxBlendLines];
    int32_t count;
};

// One component's sums of 8 target columns from i of blendLines (plane `c`
// of each line). With two lines covering the target line,
// w0 * x0 + (128 - w0) * x1 = 128 * x1 + w0 * (x0 - x1): one multiply
// instead of two. The same integers: no term leaves 32 bits.
template <int Form>
CG_AVX2_INLINE __m256i lineSum(const LineSet& s, int32_t* Planes::*c, int32_t i) {
    if (Form == kOneWhole) return load(s.lines[0].*c + i);
    if (Form == kTwoLines) {
        const __m256i b = load(s.lines[1].*c + i);
        return _mm256_add_epi32(_mm256_slli_epi32(b, 7),
                                _mm256_mullo_epi32(_mm256_sub_epi32(load(s.lines[0].*c + i), b), s.w[0]));
    }
    __m256i sum = _mm256_mullo_epi32(load(s.lines[0].*c + i), s.w[0]);
    for (int32_t l = 1; l < s.count; ++l)
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(load(s.lines[l].*c + i), s.w[l]));
    return sum;
}

// Eight target columns from i of blendLines onto d[0 .. 7], of which `rest`
// are drawn (the sums beyond n, which may hold anything, are left out).
template <int Form>
CG_AVX2_INLINE void linesBlend8(uint32_t* d, const LineSet& s, int32_t i, int32_t rest, const Opacity& o) {
    __m256i A = lineSum<Form>(s, &Planes::a, i);
    if (rest < 8)
        A = _mm256_and_si256(A, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    blendVec(d, A, lineSum<Form>(s, &Planes::y, i), lineSum<Form>(s, &Planes::u, i),
             lineSum<Form>(s, &Planes::v, i), o);
}

// The target pixels' channels, each zero-extended to its 32-bit lane.
struct ChannelTakes {
    __m256i y, u, v;
};

CG_AVX2_INLINE ChannelTakes channelTakes() {
    ChannelTakes t;
    t.y = held(_mm256_setr_epi8(3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1,
                                3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1));
    t.u = held(_mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,
                                2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
    t.v = held(_mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1,
                                1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1));
    return t;
}

// Sixteen target columns from i of blendLines onto the opaque target pixels
// d0 = d[0 .. 7] and d1 = d[8 .. 15], from the coverage sums A0 and A1 of
// each eight: the results in the same layout in lo and hi. Undrawn pixels
// among drawn ones need no choice: their A, and so their P, are zero, which
// leaves every channel as it is, and the coverage is 255 already. Per
// channel, as in opaqueChannel but with the terms of the coverage taken
// once,
//   d = (P + (128 * A + 2^14) - c_d * A) >> 15,
// in the 32-bit lanes of each eight columns; |d| <= 32513, so both eights
// pack into 16-bit lanes exactly (columns 0-3, 8-11 | 4-7, 12-15), and
//   c_d + ((d * k + 2^20) >> 21) = c' + ((((d * k) >> 16) + 16 + 128 * 32) >> 5)
// with c' = c_d - 128 and one 16-bit high multiply (k <= 16448).
template <int Form>
CG_AVX2_INLINE void linesOpaque(__m256i d0, __m256i d1, __m256i A0, __m256i A1, const LineSet& s,
                                int32_t i, const OpaqueConstants& k, const ChannelTakes& take,
                                __m256i& lo, __m256i& hi) {
    const __m256i shared0 = _mm256_add_epi32(_mm256_slli_epi32(A0, 7), k.bias);
    const __m256i shared1 = _mm256_add_epi32(_mm256_slli_epi32(A1, 7), k.bias);
    auto channel = [&](int32_t* Planes::*plane, __m256i which) CG_AVX2_LAMBDA {
        const __m256i cd0 = _mm256_shuffle_epi8(d0, which), cd1 = _mm256_shuffle_epi8(d1, which);
        const __m256i x0 = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(lineSum<Form>(s, plane, i), shared0), _mm256_mullo_epi32(cd0, A0)),
            15);
        const __m256i x1 = _mm256_srai_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(lineSum<Form>(s, plane, i + 8), shared1),
                             _mm256_mullo_epi32(cd1, A1)),
            15);
        const __m256i c = _mm256_sub_epi16(_mm256_packs_epi32(cd0, cd1), k.c128);
        const __m256i dd = _mm256_packs_epi32(x0, x1);
        return _mm256_add_epi16(c, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dd, k.k), k.round), 5));
    };
    const __m256i y = channel(&Planes::y, take.y);
    const __m256i u = channel(&Planes::u, take.u);
    const __m256i v = channel(&Planes::v, take.v);
    // The channels' 16-bit lanes hold columns 0-3, 8-11 | 4-7, 12-15, so
    // toPixels gives pixels 0-7 in lo and 8-15 in hi.
    toPixels(y, u, v, k.full, lo, hi);
}

// Sixteen target columns from i of blendLines onto d[0 .. 15].
template <int Form>
CG_AVX2_INLINE void linesGroup(uint32_t* d, const LineSet& s, int32_t i, const Opacity& o,
                               const OpaqueConstants& k, const ChannelTakes& take, __m256i k32) {
    auto* const dp = reinterpret_cast<__m256i*>(d);
    const __m256i d0 = _mm256_loadu_si256(dp), d1 = _mm256_loadu_si256(dp + 1);
    if (allOpaque(d0, d1, k)) {
        // Where only one of the eights is drawn (the edges of letters,
        // their gaps), that one alone.
        const __m256i A0 = lineSum<Form>(s, &Planes::a, i);
        const __m256i A1 = lineSum<Form>(s, &Planes::a, i + 8);
        const bool drawn0 = !_mm256_testz_si256(A0, A0), drawn1 = !_mm256_testz_si256(A1, A1);
        if (drawn0 && drawn1) {
            __m256i lo, hi;
            linesOpaque<Form>(d0, d1, A0, A1, s, i, k, take, lo, hi);
            _mm256_storeu_si256(dp, lo);
            _mm256_storeu_si256(dp + 1, hi);
        } else if (drawn0 || drawn1) {
            const int32_t at = drawn0 ? i : i + 8;
            PairSums p;
            p.a = drawn0 ? A0 : A1;
            p.v = lineSum<Form>(s, &Planes::v, at);
            p.u = lineSum<Form>(s, &Planes::u, at);
            p.y = lineSum<Form>(s, &Planes::y, at);
            _mm256_storeu_si256(dp + (drawn0 ? 0 : 1), opaqueValues(drawn0 ? d0 : d1, p, k32));
        }
        return;
    }
    linesBlend8<Form>(d, s, i, 8, o);
    linesBlend8<Form>(d + 8, s, i + 8, 8, o);
}

template <int Form>
CG_AVX2_INLINE void blendLinesOf(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                                 int32_t count, const Opacity& o) {
    LineSet s;
    s.count = count;
    for (int32_t l = 0; l < count; ++l) {
        s.lines[l] = lines[l];
        s.w[l] = _mm256_set1_epi32(weights[l]);
    }
    if (n < 16) {
        // Groups of eight, the last one onto a copy; the lanes beyond n draw
        // nothing.
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) linesBlend8<Form>(d + i, s, i, 8, o);
        if (i < n) {
            alignas(32) uint32_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            copyIn<8>(t, d + i, n - i);
            linesBlend8<Form>(t, s, i, n - i, o);
            copyOut<8>(d + i, t, n - i);
        }
        return;
    }
    const OpaqueConstants k = opaqueConstants(o);
    const ChannelTakes take = channelTakes();
    const __m256i k32 = _mm256_set1_epi32(o.k);
    const int32_t rest = n % 16, whole = n - rest;
    // The last columns as a whole group of sixteen ending at n, blended onto
    // a copy of the target pixels as they are (the group before overlaps it
    // and must see them unchanged too) and put in place after the others
    // (copyOut reads whole groups of eight from the copy: room for them).
    alignas(32) uint32_t t[32];
    if (rest > 0) {
        auto* const tv = reinterpret_cast<__m256i*>(t);
        const auto* const from = reinterpret_cast<const __m256i*>(d + n - 16);
        _mm256_store_si256(tv, _mm256_loadu_si256(from));
        _mm256_store_si256(tv + 1, _mm256_loadu_si256(from + 1));
        linesGroup<Form>(t, s, n - 16, o, k, take, k32);
    }
    for (int32_t i = 0; i < whole; i += 16) linesGroup<Form>(d + i, s, i, o, k, take, k32);
    if (rest > 0) copyOut<16>(d + whole, t + 16 - rest, rest);
}

CG_AVX2 void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                        int32_t count, const Opacity& o) {
    if (count == 1 && weights[0] == 1)
        blendLinesOf<kOneWhole>(d, n, lines, weights, count, o);
    else if (count == 2 && weights[0] + weights[1] == kSub)
        blendLinesOf<kTwoLines>(d, n, lines, weights, count, o);
    else
        blendLinesOf<kAnyLines>(d, n, lines, weights, count, o);
}

// The coverage sums of eight columns from idx and wts with one pair each
// for blendColourTaps, as filterCoverageTaps takes them (see there), their
// weights times the line weight lw (in each 16-bit lane). The plane has
// room beyond m (elements there do not change the result): each four's
// eight coverage values are loaded without a bound.
struct CoverageTaps {
    __m256i spread;       // the first byte of each 32-bit lane in all four
    __m256i bytes;        // the bytes of a pair's two values from there
    __m256i beyondThree;  // ~3 in each 32-bit lane
    __m256i from;         // lo in each 32-bit lane
    __m256i lw;           // the line weight in each 16-bit lane
};

CG_AVX2_INLINE CoverageTaps coverageTapConstants(int32_t lo, int32_t lineWeight) {
    CoverageTaps c;
    c.spread = held(_mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8,
                                     8, 8, 8, 12, 12, 12, 12));
    c.bytes = held(_mm256_set1_epi32(0x03020100));
    c.beyondThree = held(_mm256_set1_epi32(~3));
    c.from = _mm256_set1_epi32(lo);
    c.lw = _mm256_set1_epi16(static_cast<int16_t>(lineWeight));
    return c;
}

CG_AVX2_INLINE __m256i gatheredCoverage(const int16_t* x, __m256i at, const CoverageTaps& c) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(x), _mm256_sub_epi32(at, c.from), 2);
}

CG_AVX2_INLINE __m256i coverageTaps8(const int16_t* x, int32_t lo, const int32_t* idx, const int32_t* wts,
                                     const CoverageTaps& c) {
    const __m256i at = load(idx);
    const __m256i w = _mm256_mullo_epi16(load(wts), c.lw);
    // Each column's pixel less that of its four's first column.
    const __m256i r = _mm256_sub_epi32(at, _mm256_shuffle_epi32(at, 0));
    const int32_t b0 = idx[0] - lo, b1 = idx[4] - lo;
    if (__builtin_expect(_mm256_testz_si256(r, c.beyondThree), 1)) {
        const __m256i px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + b0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + b1)), 1);
        const __m256i pick = _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_slli_epi32(r, 1), c.spread), c.bytes);
        return _mm256_madd_epi16(_mm256_shuffle_epi8(px, pick), w);
    }
    return _mm256_madd_epi16(gatheredCoverage(x, at, c), w);
}

// The last columns [i, n) of fewer than eight: those beyond n take the last
// column's pair at weight 0 (their sums zero).
CG_AVX2_INLINE __m256i coverageTapsTail(const int16_t* x, const int32_t* index, const int32_t* weights, int32_t i,
                                        int32_t n, const CoverageTaps& c) {
    return _mm256_madd_epi16(gatheredCoverage(x, pairIndexes(index, i, n), c),
                             _mm256_mullo_epi16(pairWeights(weights, i, n), c.lw));
}

// filterCoverageTaps: eight columns at a time. Where the pairs of each four
// columns lie within the first four pixels from that four's first pixel
// (an enlargement's columns, whose pixels rise by at most one a column),
// each four's eight coverage values from there are loaded into its half
// and the columns' pairs picked out with one byte shuffle; else the pairs
// are gathered (one 32-bit word a column: its pixel and the right-hand
// neighbour). Then one multiply-add with the weights times the line weight
// (each at most 128 * 128). Reads x only within [0, m].
CG_AVX2 void filterCoverageTaps(const int16_t* x, int32_t lo, int32_t m, const int32_t* index,
                                const int32_t* weights, int32_t n, int32_t lineWeight, int32_t* a) {
    const __m256i lw = _mm256_set1_epi16(static_cast<int16_t>(lineWeight));
    // The first byte of each 32-bit lane in all four, and the bytes of a
    // pair's two values from there.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4,
                                            4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i bytes = _mm256_set1_epi32(0x03020100);
    const __m256i beyondThree = _mm256_set1_epi32(~3);
    const __m256i from = _mm256_set1_epi32(lo);
    auto gathered = [&](__m256i at) CG_AVX2_LAMBDA {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(x), _mm256_sub_epi32(at, from), 2);
    };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i at = load(index + i);
        const __m256i w = _mm256_mullo_epi16(load(weights + i), lw);
        // Each column's pixel less that of its four's first column.
        const __m256i r = _mm256_sub_epi32(at, _mm256_shuffle_epi32(at, 0));
        const int32_t b0 = index[i] - lo, b1 = index[i + 4] - lo;
        __m256i pairs;
        if (_mm256_testz_si256(r, beyondThree) && std::max(b0, b1) + 7 <= m) {
            const __m256i px = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + b0))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + b1)), 1);
            const __m256i pick =
                _mm256_add_epi32(_mm256_shuffle_epi8(_mm256_slli_epi32(r, 1), spread), bytes);
            pairs = _mm256_shuffle_epi8(px, pick);
        } else {
            pairs = gathered(at);
        }
        store(a + i, _mm256_madd_epi16(pairs, w));
    }
    if (i < n) {
        // The last columns: those beyond n take the last column's pair at
        // weight 0 (written as zeros).
        store(a + i, _mm256_madd_epi16(gathered(pairIndexes(index, i, n)),
                                       _mm256_mullo_epi16(pairWeights(weights, i, n), lw)));
    }
}

// The lines of a blendColourLines call held here, with their weights (see
// LineSet).
struct CoverageLineSet {
    const int32_t* lines[kMaxBlendLines];
    __m256i w[kMaxBlendLines];
    int32_t count;
};

// The coverage sums of 8 target columns from i of blendColourLines, as
// lineSum takes a plane.
template <int Form>
CG_AVX2_INLINE __m256i coverageLineSum(const CoverageLineSet& s, int32_t i) {
    if (Form == kOneWhole) return load(s.lines[0] + i);
    if (Form == kTwoLines) {
        const __m256i b = load(s.lines[1] + i);
        return _mm256_add_epi32(_mm256_slli_epi32(b, 7),
                                _mm256_mullo_epi32(_mm256_sub_epi32(load(s.lines[0] + i), b), s.w[0]));
    }
    __m256i sum = _mm256_mullo_epi32(load(s.lines[0] + i), s.w[0]);
    for (int32_t l = 1; l < s.count; ++l) sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(load(s.lines[l] + i), s.w[l]));
    return sum;
}

// Whether the opacity's k is a multiple of 64 (full opacity: k = 16448 = 64
// * 257), which makes the last step of colourChannel one multiply.
inline bool wholeK(const Opacity& o) { return o.k % 64 == 0; }

// The constants of colourLinesOpaque: those of the blend onto opaque pixels
// and the colour's channels.
struct ColourLineConstants {
    __m256i low15;       // 0x7fff in each 32-bit lane
    __m256i k;           // o.k in each 16-bit lane, o.k / 64 where that is whole
    __m256i round16;     // 16 in each 16-bit lane
    __m256i full;        // 255 in each 16-bit lane
    __m256i byChannel;   // per half, the bytes of four pixels by channel
    __m256i coverage;    // 0xff in each 32-bit lane
    __m256i cy, cu, cv;  // the colour's channels in each 16-bit lane
};

CG_AVX2_INLINE ColourLineConstants colourLineConstants(uint32_t colour, const Opacity& o) {
    ColourLineConstants c;
    c.low15 = held(_mm256_set1_epi32(0x7fff));
    c.k = held(_mm256_set1_epi16(static_cast<int16_t>(wholeK(o) ? o.k / 64 : o.k)));
    c.round16 = held(_mm256_set1_epi16(16));
    c.full = held(_mm256_set1_epi16(255));
    // y0-3, u0-3, v0-3, a0-3.
    c.byChannel = held(_mm256_setr_epi8(3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12,
                                        3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12));
    c.coverage = held(_mm256_set1_epi32(0xff));
    c.cy = held(_mm256_set1_epi16(static_cast<int16_t>(colour >> 24)));
    c.cu = held(_mm256_set1_epi16(static_cast<int16_t>((colour >> 16) & 0xffu)));
    c.cv = held(_mm256_set1_epi16(static_cast<int16_t>((colour >> 8) & 0xffu)));
    return c;
}

// One channel of sixteen target pixels of lines of one colour, in 16-bit
// lanes: the colour's cs, the target pixels' cd, and Al and Ah of their
// coverage sums. With D = P - c' * A = (c_s - c_d) * A, e = c_s - c_d (|e|
// <= 255) and A = 2^15 * Ah + Al (Al < 2^15, Ah <= 127),
//   (e * A + 2^14) >> 15 = e * Ah + ((e * Al + 2^14) >> 15),
// the first a 16-bit multiply (|e * Ah| < 2^15) and the second the 16-bit
// multiply with rounding (((e * Al) >> 14) + 1) >> 1, the same floor; then
//   c_d + ((d * k + 2^20) >> 21) = ((((d * k) >> 16) + 16) >> 5) + c_d,
// and where k = 64 * k' (WholeK), (d * k + 2^20) >> 21 = (d * k' + 2^14) >>
// 15, the rounding multiply again.
template <bool WholeK>
CG_AVX2_INLINE __m256i colourChannel(__m256i cs, __m256i cd, __m256i al, __m256i ah, const ColourLineConstants& k) {
    const __m256i e = _mm256_sub_epi16(cs, cd);
    const __m256i dd = _mm256_add_epi16(_mm256_mullo_epi16(e, ah), _mm256_mulhrs_epi16(e, al));
    if (WholeK) return _mm256_add_epi16(_mm256_mulhrs_epi16(dd, k.k), cd);
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dd, k.k), k.round16), 5), cd);
}

// Sixteen target columns of lines of one colour onto the opaque target
// pixels d0 = d[0 .. 7] and d1 = d[8 .. 15], from the coverage sums A0 and
// A1 of each eight: the results in the same layout in lo and hi. Undrawn
// pixels among drawn ones need no choice: their A is zero, which leaves
// every channel as it is. Both eights packed into 16-bit lanes take
// columns 0-3, 8-11 | 4-7, 12-15, and so do the target pixels' channels
// taken by byChannel (then toPixels gives pixels 0-7 in lo, 8-15 in hi).
template <bool WholeK>
CG_AVX2_INLINE void colourLinesOpaque(__m256i d0, __m256i d1, __m256i A0, __m256i A1,
                                      const ColourLineConstants& k, __m256i& lo, __m256i& hi) {
    const __m256i al = _mm256_packs_epi32(_mm256_and_si256(A0, k.low15), _mm256_and_si256(A1, k.low15));
    const __m256i ah = _mm256_packs_epi32(_mm256_srli_epi32(A0, 15), _mm256_srli_epi32(A1, 15));
    // Per half, y0-3 y8-11 u0-3 u8-11 (columns 4-7 and 12-15 in the upper
    // half), and v and the coverage alike.
    const __m256i s0 = _mm256_shuffle_epi8(d0, k.byChannel), s1 = _mm256_shuffle_epi8(d1, k.byChannel);
    const __m256i yu = _mm256_unpacklo_epi32(s0, s1), va = _mm256_unpackhi_epi32(s0, s1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y = colourChannel<WholeK>(k.cy, _mm256_unpacklo_epi8(yu, zero), al, ah, k);
    const __m256i u = colourChannel<WholeK>(k.cu, _mm256_unpackhi_epi8(yu, zero), al, ah, k);
    const __m256i v = colourChannel<WholeK>(k.cv, _mm256_unpacklo_epi8(va, zero), al, ah, k);
    toPixels(y, u, v, k.full, lo, hi);
}

// The blend of sixteen target columns of lines of one colour onto d[0 ..
// 15] from their coverage sums A0 (columns 0-7) and A1 (8-15): onto opaque
// target pixels in 16-bit lanes, else eight at a time with each channel's
// sums P = (c_s - 128) * A. Where all A are 0, d stays as it is.
template <bool WholeK>
CG_AVX2_INLINE void colourSums16(uint32_t* d, __m256i A0, __m256i A1, uint32_t colour, const ColourLineConstants& k,
                                 const Opacity& o) {
    if (_mm256_testz_si256(_mm256_or_si256(A0, A1), _mm256_or_si256(A0, A1))) return;
    auto* const dp = reinterpret_cast<__m256i*>(d);
    const __m256i d0 = _mm256_loadu_si256(dp), d1 = _mm256_loadu_si256(dp + 1);
    if (_mm256_testc_si256(_mm256_and_si256(d0, d1), k.coverage)) {
        __m256i lo, hi;
        colourLinesOpaque<WholeK>(d0, d1, A0, A1, k, lo, hi);
        _mm256_storeu_si256(dp, lo);
        _mm256_storeu_si256(dp + 1, hi);
        return;
    }
    const __m256i cy = _mm256_set1_epi32(static_cast<int32_t>(colour >> 24) - 128);
    const __m256i cu = _mm256_set1_epi32(static_cast<int32_t>((colour >> 16) & 0xffu) - 128);
    const __m256i cv = _mm256_set1_epi32(static_cast<int32_t>((colour >> 8) & 0xffu) - 128);
    auto eight = [&](__m256i* p, __m256i dv, __m256i A) CG_AVX2_LAMBDA {
        if (_mm256_testz_si256(A, A)) return;
        _mm256_storeu_si256(p, blendValues(dv, A, _mm256_mullo_epi32(A, cy), _mm256_mullo_epi32(A, cu),
                                           _mm256_mullo_epi32(A, cv), o));
    };
    eight(dp, d0, A0);
    eight(dp + 1, d1, A1);
}

// The columns of a blend of lines of one colour in groups of sixteen over
// d[0 .. n): group(t, i, rest) blends columns i ... i + 15 onto t[0 .. 15],
// of which `rest` are drawn (fewer than sixteen only onto a copy, from i =
// 0). The last columns as a whole group of sixteen ending at n, onto a copy
// of the target pixels as they are (the group before overlaps it and must
// see them unchanged too), put in place after the others.
template <typename Group>
CG_AVX2_INLINE void colourGroups(uint32_t* d, int32_t n, Group group) {
    const int32_t rest = n % 16, whole = n - rest;
    if (rest > 0 && whole > 0) {
        alignas(32) uint32_t t[32];
        auto* const tv = reinterpret_cast<__m256i*>(t);
        const auto* const at = reinterpret_cast<const __m256i*>(d + n - 16);
        _mm256_store_si256(tv, _mm256_loadu_si256(at));
        _mm256_store_si256(tv + 1, _mm256_loadu_si256(at + 1));
        group(std::false_type{}, t, n - 16, 16);
        for (int32_t i = 0; i < whole; i += 16) group(std::false_type{}, d + i, i, 16);
        copyOut<16>(d + whole, t + 16 - rest, rest);
        return;
    }
    for (int32_t i = 0; i < whole; i += 16) group(std::false_type{}, d + i, i, 16);
    if (rest > 0) {
        alignas(32) uint32_t t[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        copyIn<16>(t, d, rest);
        group(std::true_type{}, t, 0, rest);
        copyOut<16>(d, t, rest);
    }
}

template <int Form, bool WholeK>
CG_AVX2_INLINE void blendColourLinesOf(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights,
                                       int32_t count, uint32_t colour, const Opacity& o) {
    CoverageLineSet s;
    s.count = count;
    for (int32_t l = 0; l < count; ++l) {
        s.lines[l] = lines[l];
        s.w[l] = _mm256_set1_epi32(weights[l]);
    }
    const ColourLineConstants k = colourLineConstants(colour, o);
    // (Fewer than sixteen: the planes read only up to the eight holding
    // the last column, the sums beyond it, which may hold anything, left
    // out.)
    colourGroups(d, n, [&](auto tail, uint32_t* t, int32_t i, int32_t rest) CG_AVX2_LAMBDA {
        constexpr bool Tail = decltype(tail)::value;
        __m256i A0 = coverageLineSum<Form>(s, i);
        __m256i A1 = !Tail || rest > 8 ? coverageLineSum<Form>(s, i + 8) : _mm256_setzero_si256();
        if (Tail) {
            A0 = _mm256_and_si256(A0, laneMask(rest));
            A1 = _mm256_and_si256(A1, laneMask(rest - 8));
        }
        colourSums16<WholeK>(t, A0, A1, colour, k, o);
    });
}

CG_AVX2 void blendColourLines(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights,
                              int32_t count, uint32_t colour, const Opacity& o) {
    auto of = [&](auto whole) CG_AVX2_LAMBDA {
        constexpr bool WholeK = decltype(whole)::value;
        if (count == 1 && weights[0] == 1)
            blendColourLinesOf<kOneWhole, WholeK>(d, n, lines, weights, count, colour, o);
        else if (count == 2 && weights[0] + weights[1] == kSub)
            blendColourLinesOf<kTwoLines, WholeK>(d, n, lines, weights, count, colour, o);
        else
            blendColourLinesOf<kAnyLines, WholeK>(d, n, lines, weights, count, colour, o);
    };
    if (wholeK(o))
        of(std::true_type{});
    else
        of(std::false_type{});
}

// blendColourTaps: each sixteen columns' coverage sums as filterCoverageTaps
// takes them (the plane has room beyond m), blended as blendColourLines'
// whole sums.
template <bool WholeK>
CG_AVX2_INLINE void colourTapsOf(uint32_t* d, int32_t n, const int16_t* x, int32_t lo,
                                 const int32_t* index, const int32_t* weights, int32_t lineWeight, uint32_t colour,
                                 const Opacity& o) {
    const CoverageTaps c = coverageTapConstants(lo, lineWeight);
    const ColourLineConstants k = colourLineConstants(colour, o);
    colourGroups(d, n, [&](auto tail, uint32_t* t, int32_t i, int32_t rest) CG_AVX2_LAMBDA {
        __m256i A0, A1 = _mm256_setzero_si256();
        if (decltype(tail)::value) {
            A0 = coverageTapsTail(x, index, weights, 0, rest, c);
            if (rest > 8) A1 = coverageTapsTail(x, index, weights, 8, rest, c);
        } else {
            A0 = coverageTaps8(x, lo, index + i, weights + i, c);
            A1 = coverageTaps8(x, lo, index + i + 8, weights + i + 8, c);
        }
        colourSums16<WholeK>(t, A0, A1, colour, k, o);
    });
}

CG_AVX2 void blendColourTaps(uint32_t* d, int32_t from, int32_t to, const int16_t* x, int32_t lo, int32_t /*m*/,
                             const int32_t* index, const int32_t* weights, const int32_t* /*columns*/,
                             int32_t lineWeight, uint32_t colour, const Opacity& o) {
    if (wholeK(o))
        colourTapsOf<true>(d + from, to - from, x, lo, index + from, weights + from, lineWeight, colour, o);
    else
        colourTapsOf<false>(d + from, to - from, x, lo, index + from, weights + from, lineWeight, colour, o);
}

// The line sums of sumTapLines for sixteen source pixels from j of one
// plane component: lines paired, both 16-bit values of a pixel side by side,
// one multiply-add with both line weights; the halves put back in pixel
// order.
CG_AVX2_INLINE void lineSums16(const int16_t* const* x, const __m256i* w, int32_t pairs, int32_t j,
                               int32_t* v) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t p = 0; p < pairs; ++p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[2 * p] + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[2 * p + 1] + j));
        lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w[p]));  // 0-3 | 8-11
        hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w[p]));  // 4-7 | 12-15
    }
    store(v + j, _mm256_permute2x128_si256(lo, hi, 0x20));
    store(v + j + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

CG_AVX2 void sumTapLines(const PixelPlanes* lines, const int32_t* weights, int32_t count, int32_t m,
                         const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps,
                         int32_t stride, int32_t n, Planes h, int32_t* work) {
    const int16_t* x[4][kMaxBlendLines];
    int32_t pairWeights[kMaxBlendLines / 2];
    const int32_t pairs = pairLines(lines, weights, count, x, pairWeights);
    __m256i w[kMaxBlendLines / 2];
    for (int32_t p = 0; p < pairs; ++p) w[p] = _mm256_set1_epi32(pairWeights[p]);
    const int32_t room = m + 16;
    int32_t* const v[4] = {work, work + room, work + 2 * room, work + 3 * room};
    for (int32_t j = 0; j < m; j += 16)
        for (int c = 0; c < 4; ++c) lineSums16(x[c], w, pairs, j, v[c]);

    // Eight columns at a time; a tap of the eight columns usually lies
    // within sixteen neighbouring pixels from that of the first (rising
    // taps), taken with two permutes, else gathered.
    const __m256i fifteen = _mm256_set1_epi32(15), seven = _mm256_set1_epi32(7);
    for (int32_t i = 0; i < n; i += 8) {
        __m256i sa = _mm256_setzero_si256(), sy = sa, su = sa, sv = sa;
        for (int32_t k = 0; k < taps; ++k) {
            const __m256i at = load(tapIndex + k * stride + i);
            const __m256i wt = load(tapWeight + k * stride + i);
            const int32_t first = _mm256_cvtsi256_si32(at);
            const __m256i r = _mm256_sub_epi32(at, _mm256_set1_epi32(first));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(r, fifteen), fifteen)) == -1) {
                const __m256i upper = _mm256_cmpgt_epi32(r, seven);
                auto take = [&](const int32_t* plane) CG_AVX2_LAMBDA {
                    const int32_t* p = plane + first;
                    return _mm256_mullo_epi32(_mm256_blendv_epi8(_mm256_permutevar8x32_epi32(load(p), r),
                                                                 _mm256_permutevar8x32_epi32(load(p + 8), r),
                                                                 upper),
                                              wt);
                };
                sa = _mm256_add_epi32(sa, take(v[0]));
                sy = _mm256_add_epi32(sy, take(v[1]));
                su = _mm256_add_epi32(su, take(v[2]));
                sv = _mm256_add_epi32(sv, take(v[3]));
            } else {
                auto take = [&](const int32_t* plane) CG_AVX2_LAMBDA {
                    return _mm256_mullo_epi32(_mm256_i32gather_epi32(plane, at, 4), wt);
                };
                sa = _mm256_add_epi32(sa, take(v[0]));
                sy = _mm256_add_epi32(sy, take(v[1]));
                su = _mm256_add_epi32(su, take(v[2]));
                sv = _mm256_add_epi32(sv, take(v[3]));
            }
        }
        store(h.a + i, sa);
        store(h.y + i, sy);
        store(h.u + i, su);
        store(h.v + i, sv);
    }
}

// Sixty-four pixels a step while none has coverage (a transparent line costs
// a test a 64), then eight a step to the first that has.
CG_AVX2 int32_t firstCovered(const uint32_t* s, int32_t n) {
    const __m256i coverage = _mm256_set1_epi32(0xff);
    auto at = [s](int32_t i) CG_AVX2_LAMBDA { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)); };
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(at(i), at(i + 8)), _mm256_or_si256(at(i + 16), at(i + 24))),
            _mm256_or_si256(_mm256_or_si256(at(i + 32), at(i + 40)), _mm256_or_si256(at(i + 48), at(i + 56))));
        if (!_mm256_testz_si256(any, coverage)) break;
    }
    for (; i + 8 <= n; i += 8) {
        const __m256i none = _mm256_cmpeq_epi32(_mm256_and_si256(at(i), coverage), _mm256_setzero_si256());
        const uint32_t covered = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(none))) & 0xffu;
        if (covered != 0) return i + __builtin_ctz(covered);
    }
    while (i < n && (s[i] & 0xffu) == 0) ++i;
    return i;
}

}  // namespace

const Kernels* avx2Kernels() {
    static const Kernels k{filterPair, filterTaps, accumulate, blend, blendLines, premultiplyLine, blendPixelPairs, true, sumTapLines,
                            blendTapPairs, nullptr, firstCovered, nullptr, coverageLine, blendColourPairs,
                            filterCoverageTaps, blendColourLines, blendColourTaps, nullptr, nullptr};
    static const bool have = __builtin_cpu_supports("avx2");
    return have ? &k : nullptr;
}

}  // namespace cgfx

#else

namespace cgfx {
const Kernels* avx2Kernels() { return nullptr; }
}  // namespace cgfx

#endif
