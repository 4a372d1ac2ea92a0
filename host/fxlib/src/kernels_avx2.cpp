// The row kernels with AVX2, eight target columns at a time; the same integers
// as the reference kernels (kernels.cpp). Used when the processor has AVX2;
// only these functions are compiled for it, so nothing else in the library
// needs the instructions.
#include "kernels.h"

#if defined(CG_FXLIB_AVX2) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define CG_AVX2 __attribute__((target("avx2")))
// Per-pixel helpers are always inlined into the row loops: a call per eight
// pixels costs as much as the arithmetic.
#define CG_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace cgfx {
namespace {

// The columns left over after the last group of eight: SSE2, which every
// processor with AVX2 has, then the reference for the last few.
const Kernels& tail() { return *sse2Kernels(); }

CG_AVX2 inline __m256i load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CG_AVX2 inline void store(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

CG_AVX2 void filterPair(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                Planes h) {
    // Each lane pairs a value of the first tap (low half) with that of the
    // second (high half). Weighted coverages w * cov fit 16 bits, so
    //   a = w0 * cov0 + w1 * cov1                  one multiply-add,
    //   c = (w0 * cov0) * c0' + (w1 * cov1) * c1'  one multiply-add a channel,
    // with c' = c - 128 taken in 16-bit halves.
    const __m256i wpair = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | static_cast<uint32_t>(w0)));
    const __m256i low = _mm256_set1_epi32(0xff), high = _mm256_set1_epi32(0x00ff0000);
    const __m256i c128 = _mm256_set1_epi16(128);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + i));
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
    if (i < n) tail().filterPair(s0 + i, s1 + i, w0, w1, n - i, h.at(i));
}

CG_AVX2 inline __m256i gatherPair(const int32_t* plane, __m256i i0, __m256i i1, __m256i w0,
                                  __m256i w1) {
    return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_i32gather_epi32(plane, i0, 4), w0),
                            _mm256_mullo_epi32(_mm256_i32gather_epi32(plane, i1, 4), w1));
}

CG_AVX2 void filterGather(Planes pre, const int32_t* k0, const int32_t* k1, const int32_t* w0,
                          const int32_t* w1, int32_t n, Planes h) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i i0 = load(k0 + i), i1 = load(k1 + i);
        const __m256i a = load(w0 + i), b = load(w1 + i);
        store(h.a + i, gatherPair(pre.a, i0, i1, a, b));
        store(h.y + i, gatherPair(pre.y, i0, i1, a, b));
        store(h.u + i, gatherPair(pre.u, i0, i1, a, b));
        store(h.v + i, gatherPair(pre.v, i0, i1, a, b));
    }
    if (i < n) scalarKernels().filterGather(pre, k0 + i, k1 + i, w0 + i, w1 + i, n - i, h.at(i));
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

CG_AVX2_INLINE __m256i opaqueChannel(__m256i cd, __m256i P, __m256i A, __m256i k) {
    const __m256i D =
        _mm256_sub_epi32(P, _mm256_mullo_epi32(_mm256_sub_epi32(cd, _mm256_set1_epi32(128)), A));
    const __m256i dd = _mm256_srai_epi32(_mm256_add_epi32(D, _mm256_set1_epi32(1 << 14)), 15);
    // |dd| <= 32513 and k <= 16448: one 16-bit multiply-add per lane (the
    // high halves of k are zero), much cheaper than a 32-bit multiply.
    const __m256i t = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(dd, _mm256_set1_epi32(0xffff)), k),
                         _mm256_set1_epi32(1 << 20)),
        21);
    return _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(cd, t), _mm256_set1_epi32(255)),
                            _mm256_setzero_si256());
}

// Blends the sums of 8 target pixels onto d[0 .. 7]; false when none is
// drawn (every A is 0), d is then unchanged.
CG_AVX2_INLINE bool blendVec(uint32_t* d, __m256i A, __m256i Py, __m256i Pu, __m256i Pv, const Opacity& o) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i drawn = _mm256_cmpgt_epi32(A, _mm256_setzero_si256());
    const int drawnMask = _mm256_movemask_ps(_mm256_castsi256_ps(drawn));
    if (drawnMask == 0) return false;
    const __m256i k = _mm256_set1_epi32(o.k);
    __m256i* dp = reinterpret_cast<__m256i*>(d);
    const __m256i dv = _mm256_loadu_si256(dp);
    const __m256i ad = _mm256_and_si256(dv, byte);
    const __m256i y = opaqueChannel(_mm256_srli_epi32(dv, 24), Py, A, k);
    const __m256i u = opaqueChannel(_mm256_and_si256(_mm256_srli_epi32(dv, 16), byte), Pu, A, k);
    const __m256i v = opaqueChannel(_mm256_and_si256(_mm256_srli_epi32(dv, 8), byte), Pv, A, k);
    const __m256i px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(y, 24), _mm256_slli_epi32(u, 16)),
                                  _mm256_or_si256(_mm256_slli_epi32(v, 8), byte));
    _mm256_storeu_si256(dp, _mm256_blendv_epi8(dv, px, drawn));
    // Pixels that are not opaque take the full "over".
    const int over = drawnMask &
                     (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(ad, byte))) ^ 0xff);
    if (over != 0) {
        alignas(32) uint32_t before[8];
        alignas(32) int32_t a[8], py[8], pu[8], pv[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(before), dv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), A);
        _mm256_store_si256(reinterpret_cast<__m256i*>(py), Py);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pu), Pu);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pv), Pv);
        for (int l = 0; l < 8; ++l)
            if (over & (1 << l)) d[l] = blendOver(before[l], a[l], py[l], pu[l], pv[l], o.o16);
    }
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

CG_AVX2 void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                int32_t count, const Opacity& o) {
    int32_t i = 0;
    if (count == 2 && weights[0] + weights[1] == kSub) {
        // Two lines covering the whole target line (every inner line of a
        // sub-pixel position): w0 * x0 + (128 - w0) * x1 = 128 * x1 + w0 *
        // (x0 - x1), one multiply a sum instead of two. The same integers:
        // no term leaves 32 bits.
        const __m256i w0 = _mm256_set1_epi32(weights[0]);
        const Planes& p0 = lines[0];
        const Planes& p1 = lines[1];
        auto sum = [&](const int32_t* x0, const int32_t* x1) CG_AVX2 {
            const __m256i b = load(x1);
            return _mm256_add_epi32(_mm256_slli_epi32(b, 7),
                                    _mm256_mullo_epi32(_mm256_sub_epi32(load(x0), b), w0));
        };
        for (; i + 8 <= n; i += 8)
            blendVec(d + i, sum(p0.a + i, p1.a + i), sum(p0.y + i, p1.y + i),
                     sum(p0.u + i, p1.u + i), sum(p0.v + i, p1.v + i), o);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256i w0 = _mm256_set1_epi32(weights[0]);
        __m256i A = _mm256_mullo_epi32(load(lines[0].a + i), w0);
        __m256i Py = _mm256_mullo_epi32(load(lines[0].y + i), w0);
        __m256i Pu = _mm256_mullo_epi32(load(lines[0].u + i), w0);
        __m256i Pv = _mm256_mullo_epi32(load(lines[0].v + i), w0);
        for (int32_t l = 1; l < count; ++l) {
            const __m256i wl = _mm256_set1_epi32(weights[l]);
            A = _mm256_add_epi32(A, _mm256_mullo_epi32(load(lines[l].a + i), wl));
            Py = _mm256_add_epi32(Py, _mm256_mullo_epi32(load(lines[l].y + i), wl));
            Pu = _mm256_add_epi32(Pu, _mm256_mullo_epi32(load(lines[l].u + i), wl));
            Pv = _mm256_add_epi32(Pv, _mm256_mullo_epi32(load(lines[l].v + i), wl));
        }
        blendVec(d + i, A, Py, Pu, Pv, o);
    }
    if (i < n) {
        Planes rest[kMaxBlendLines];
        for (int32_t l = 0; l < count; ++l) rest[l] = lines[l].at(i);
        tail().blendLines(d + i, n - i, rest, weights, count, o);
    }
}

}  // namespace

const Kernels* avx2Kernels() {
    static const Kernels k{filterPair, filterGather, accumulate, blend, blendLines};
    static const bool have = __builtin_cpu_supports("avx2");
    return have ? &k : nullptr;
}

}  // namespace cgfx

#else

namespace cgfx {
const Kernels* avx2Kernels() { return nullptr; }
}  // namespace cgfx

#endif
