// The reference row kernels: plain C++, one pixel at a time.
#include "kernels.h"

#include <cstddef>

namespace cgfx {
namespace {

// The coverage is the low byte of a pixel word, and y, u and v sit above it from the top byte
// down. Channels are centred on 128, so the sums are signed: two pixels of coverage 255 and y 16
// at weights 64 and 64 give a = 32640 and y = -3655680.
void filterPair(const uint32_t* s0, const uint32_t* s1, int32_t w0, int32_t w1, int32_t n,
                Planes h) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t p = s0[i], q = s1[i];
        const int32_t cp = static_cast<int32_t>(p & 0xffu), cq = static_cast<int32_t>(q & 0xffu);
        // Coverage goes into the weight before any channel is touched, so a transparent pixel adds
        // nothing whatever its colour bytes hold.
        const int32_t wp = w0 * cp, wq = w1 * cq;
        h.a[i] = wp + wq;
        h.y[i] = wp * (static_cast<int32_t>(p >> 24) - 128) + wq * (static_cast<int32_t>(q >> 24) - 128);
        h.u[i] = wp * (static_cast<int32_t>((p >> 16) & 0xffu) - 128) +
                 wq * (static_cast<int32_t>((q >> 16) & 0xffu) - 128);
        h.v[i] = wp * (static_cast<int32_t>((p >> 8) & 0xffu) - 128) +
                 wq * (static_cast<int32_t>((q >> 8) & 0xffu) - 128);
    }
}

void filterTaps(const uint32_t* s, int32_t lo, int32_t hi, const int32_t* index,
                const int32_t* weights, const int32_t* begin, int32_t n, Planes h, int32_t* work) {
    // The word buffer is used as 16-bit storage, where one premultiplied pixel takes four
    // elements, that is two words.
    int16_t* const pre = reinterpret_cast<int16_t*>(work);
    // This also writes a zero pixel after the one at hi. The loop below reads the right-hand pixel
    // of a pair even at weight 0, so a pair at index hi needs it.
    premultiplyReference(s + lo, hi - lo + 1, pre);
    for (int32_t i = 0; i < n; ++i) {
        int32_t sum[4] = {0, 0, 0, 0};
        const int32_t b = begin != nullptr ? begin[i] : i, e = begin != nullptr ? begin[i + 1] : i + 1;
        for (int32_t p = b; p < e; ++p) {
            const int16_t* x = pre + 4 * static_cast<ptrdiff_t>(index[p] - lo);
            const int32_t w0 = weights[p] & 0xffff, w1 = weights[p] >> 16;
            for (int c = 0; c < 4; ++c) sum[c] += w0 * x[c] + w1 * x[c + 4];
        }
        // The premultiplied pixels hold coverage, v, u, y in that order, hence sum[1] goes to v
        // and sum[3] to y.
        h.a[i] = sum[0];
        h.v[i] = sum[1];
        h.u[i] = sum[2];
        h.y[i] = sum[3];
    }
}

// Adds to what acc already holds, so acc must be zero before the first line of a target line;
// blend leaves it that way.
void accumulate(Planes acc, Planes h, int32_t w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        acc.a[i] += w * h.a[i];
        acc.y[i] += w * h.y[i];
        acc.u[i] += w * h.u[i];
        acc.v[i] += w * h.v[i];
    }
}

void blend(uint32_t* d, Planes acc, int32_t n, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        d[i] = blendPixel(d[i], acc.a[i], acc.y[i], acc.u[i], acc.v[i], o);
        acc.a[i] = acc.y[i] = acc.u[i] = acc.v[i] = 0;
    }
}

// Gives the result of accumulate and blend with the sums kept in locals: there is no accumulator
// to clear, and the filtered lines stay intact for use by another target line.
void blendLines(uint32_t* d, int32_t n, const Planes* lines, const int32_t* weights,
                int32_t count, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t A = 0, Py = 0, Pu = 0, Pv = 0;
        for (int32_t l = 0; l < count; ++l) {
            A += weights[l] * lines[l].a[i];
            Py += weights[l] * lines[l].y[i];
            Pu += weights[l] * lines[l].u[i];
            Pv += weights[l] * lines[l].v[i];
        }
        d[i] = blendPixel(d[i], A, Py, Pu, Pv, o);
    }
}

// The halves are read as signed 16-bit values. Weights reach at most 16384, below the sign bit, so
// they come back unchanged: 0x20002000 gives 8192 twice.
int32_t lowHalf(int32_t x) { return static_cast<int16_t>(static_cast<uint32_t>(x) & 0xffffu); }
int32_t highHalf(int32_t x) { return static_cast<int16_t>(static_cast<uint32_t>(x) >> 16); }

void premultiplyLine(const uint32_t* s, int32_t n, PixelPlanes x) {
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t p = s[j];
        const int32_t cov = static_cast<int32_t>(p & 0xffu);
        // The casts lose nothing: the products range from 255 * -128 = -32640 to 255 * 127 =
        // 32385. Elements from n on are left untouched here.
        x.a[j] = static_cast<int16_t>(cov);
        x.v[j] = static_cast<int16_t>(cov * (static_cast<int32_t>((p >> 8) & 0xffu) - 128));
        x.u[j] = static_cast<int16_t>(cov * (static_cast<int32_t>((p >> 16) & 0xffu) - 128));
        x.y[j] = static_cast<int16_t>(cov * (static_cast<int32_t>(p >> 24) - 128));
    }
}

void blendPixelPairs(uint32_t* d, int32_t n, const PixelPlanes* lines, const int32_t* weights,
                     int32_t count, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t A = 0, Py = 0, Pu = 0, Pv = 0;
        for (int32_t l = 0; l < count; ++l) {
            const int32_t w0 = lowHalf(weights[l]), w1 = highHalf(weights[l]);
            // The last column reads element n of the plane, even where its right-hand weight is 0,
            // so the planes must be readable past n.
            auto sum = [&](const int16_t* plane) { return w0 * plane[i] + w1 * plane[i + 1]; };
            A += sum(lines[l].a);
            Py += sum(lines[l].y);
            Pu += sum(lines[l].u);
            Pv += sum(lines[l].v);
        }
        d[i] = blendPixel(d[i], A, Py, Pu, Pv, o);
    }
}

void sumTapLines(const PixelPlanes* lines, const int32_t* weights, int32_t count, int32_t m,
                 const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps, int32_t stride,
                 int32_t n, Planes h, int32_t* work) {
    // The line sums per source pixel, one plane a component.
    int32_t* const v[4] = {work, work + (m + 16), work + 2 * (m + 16), work + 3 * (m + 16)};
    // Lines are summed first, once per source pixel, so that columns sharing a source pixel reuse
    // its sum. A sum reaches at most 128 * 32640 = 4177920, and the tap weights below raise that
    // to at most 534773760, still within 32 bits.
    for (int32_t j = 0; j < m; ++j) {
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t l = 0; l < count; ++l) {
            sum[0] += weights[l] * lines[l].a[j];
            sum[1] += weights[l] * lines[l].y[j];
            sum[2] += weights[l] * lines[l].u[j];
            sum[3] += weights[l] * lines[l].v[j];
        }
        for (int c = 0; c < 4; ++c) v[c][j] = sum[c];
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < taps; ++k) {
            // The tables are laid out tap by tap: with a stride of 16, tap 1 of column 3 is at 19.
            // A filler tap of weight 0 is still looked up, so its index must be valid too.
            const int32_t at = tapIndex[k * stride + i], w = tapWeight[k * stride + i];
            for (int c = 0; c < 4; ++c) sum[c] += w * v[c][at];
        }
        h.a[i] = sum[0];
        h.y[i] = sum[1];
        h.u[i] = sum[2];
        h.v[i] = sum[3];
    }
}

LineCoverage coverageLine(const uint32_t* s, int32_t n, int16_t* a) {
    // first = n doubles as the mark for no covered pixel yet. A wholly transparent line therefore
    // returns first = n, colour 0 and oneColour true, and last means nothing.
    LineCoverage c{n, 0, 0, true};
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t p = s[j];
        a[j] = static_cast<int16_t>(p & 0xffu);
        // Skipped before the colour test, so stray colour bytes under zero coverage cannot clear
        // oneColour.
        if ((p & 0xffu) == 0) continue;
        if (c.first == n) {
            c.first = j;
            c.colour = p & 0xffffff00u;
        }
        c.last = j;
        c.oneColour = c.oneColour && (p & 0xffffff00u) == c.colour;
    }
    return c;
}

// Sums coverage only and lets blendColourPixel derive the channel sums from it, which holds only
// if every covered pixel of all the lines has this one colour.
void blendColourPairs(uint32_t* d, int32_t n, const int16_t* const* lines, const int32_t* weights, int32_t count,
                      uint32_t colour, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t A = 0;
        for (int32_t l = 0; l < count; ++l)
            A += lowHalf(weights[l]) * lines[l][i] + highHalf(weights[l]) * lines[l][i + 1];
        d[i] = blendColourPixel(d[i], A, colour, o);
    }
}

void filterCoverageTaps(const int16_t* x, int32_t lo, int32_t, const int32_t* index, const int32_t* weights,
                        int32_t n, int32_t lineWeight, int32_t* a) {
    for (int32_t i = 0; i < n; ++i) {
        const int16_t* const p = x + (index[i] - lo);
        // Example: weights 96 and 32 on coverages 255 and 0 with lineWeight 64 give 64 * 96 * 255
        // = 1566720. p[1] is read even at weight 0, so x needs an element after its last pixel.
        a[i] = lineWeight * (lowHalf(weights[i]) * p[0] + highHalf(weights[i]) * p[1]);
    }
}

// Sums that filterCoverageTaps has already multiplied by a line weight must come in with weight 1
// here, or that weight would count twice.
void blendColourLines(uint32_t* d, int32_t n, const int32_t* const* lines, const int32_t* weights, int32_t count,
                      uint32_t colour, const Opacity& o) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t A = 0;
        for (int32_t l = 0; l < count; ++l) A += weights[l] * lines[l][i];
        d[i] = blendColourPixel(d[i], A, colour, o);
    }
}

void blendColourTaps(uint32_t* d, int32_t from, int32_t to, const int16_t* x, int32_t lo, int32_t m,
                     const int32_t* index, const int32_t* weights, const int32_t*, int32_t lineWeight,
                     uint32_t colour, const Opacity& o) {
    for (int32_t i = from; i < to; ++i) {
        int32_t A = 0;
        // Filtering one column at a time through filterCoverageTaps keeps the integers equal to
        // the two-step form. The tables are offset by i because that function counts its columns
        // from 0.
        filterCoverageTaps(x, lo, m, index + i, weights + i, 1, lineWeight, &A);
        d[i] = blendColourPixel(d[i], A, colour, o);
    }
}

void sumCoverageTapLines(const int16_t* const* lines, const int32_t* weights, int32_t count, int32_t m,
                         const int32_t* tapIndex, const int32_t* tapWeight, int32_t taps, int32_t stride, int32_t n,
                         int32_t* a, int32_t* work) {
    // The same two passes as sumTapLines for coverage alone, with one word of work per source
    // pixel.
    for (int32_t j = 0; j < m; ++j) {
        int32_t sum = 0;
        for (int32_t l = 0; l < count; ++l) sum += weights[l] * lines[l][j];
        work[j] = sum;
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += tapWeight[k * stride + i] * work[tapIndex[k * stride + i]];
        a[i] = sum;
    }
}

int32_t firstCovered(const uint32_t* s, int32_t n) {
    // For n = 0 the result is 0, which equals n and so still means none.
    int32_t i = 0;
    while (i < n && (s[i] & 0xffu) == 0) ++i;
    return i;
}

// The source cells walked along with the target cells: target and source
// edges both rise, and the source cell advances at most once a target cell.
template <typename Edge>
int32_t walkEnlargement(const EnlargementAxis& a, Edge edge, int32_t first, int32_t count, int32_t* pairIndex,
                        int32_t* pairWeights, int32_t* highest) {
    const int32_t n = a.n;
    // The source cell holding the first target cell's left-hand edge
    // (clamped to the first and last cell).
    int64_t lo = int64_t{first} * kSub;
    // Inverts the edge formula, but the floors can leave it one cell off. With origin 0, length
    // 385 and n = 3, edge 1 is 128, yet lo = 128 gives 384 / 385 = 0; the loops below then step to
    // cell 1.
    const int64_t guess = lo <= a.origin ? 0 : ((lo - a.origin) * n) / a.length;
    int32_t k = static_cast<int32_t>(guess < 0 ? 0 : guess > n - 1 ? n - 1 : guess);
    while (k > 0 && edge(k) > lo) --k;
    while (k < n - 1 && edge(k + 1) <= lo) ++k;
    int32_t seconds = 0;
    int64_t left = edge(k), right = edge(k + 1);
    for (int32_t i = 0; i < count; ++i, lo += kSub) {
        const int64_t hi = lo + kSub;
        // One step is enough because no source cell is narrower than a target cell. The bound on k
        // keeps edge from being asked beyond n.
        if (k < n - 1 && right <= lo) {
            left = right;
            right = edge(++k + 1);
        }
        // Example: origin 0, length 400 and n = 3 give edges 0, 133, 266, 400. The target cell
        // [128, 256) takes 133 - 128 = 5 from cell 0 and 256 - 133 = 123 from cell 1.
        const int64_t w0 = (hi < right ? hi : right) - (lo > left ? lo : left);
        // The target cell lies outside the axis. The output arrays are filled only up to i - 1 at
        // this point.
        if (w0 <= 0) return -1;
        const bool second = right < hi && k < n - 1;
        // No limit at the second cell's far edge is needed: that cell is at least kSub wide and
        // starts after lo, so it reaches hi. In the last source cell the weight stays 0, and a
        // target cell jutting out gets less than 128 in total.
        const int32_t w1 = second ? static_cast<int32_t>(hi - right) : 0;
        pairIndex[i] = k;
        pairWeights[i] = static_cast<int32_t>(w0) | (w1 << 16);
        highest[i] = k + (second ? 1 : 0);
        seconds += second ? 1 : 0;
    }
    return seconds;
}

// (Out of line: called once a call; inlined into the compose it moved the
// line filters' code to where they timed slower.)
#if defined(__GNUC__)
__attribute__((noinline))
#endif
int32_t enlargementColumns(const EnlargementAxis& a, int32_t first, int32_t count, int32_t* pairIndex,
                           int32_t* pairWeights, int32_t* highest) {
    // The edges from the list where the cells differ, else from the step,
    // so that the walk makes no choice per edge.
    if (a.edges != nullptr)
        return walkEnlargement(a, [e = a.edges](int32_t k) { return e[k]; }, first, count, pairIndex, pairWeights,
                               highest);
    // Without a list the cells are all alike, so the product hits each edge exactly and no
    // rounding builds up.
    return walkEnlargement(a, [o = a.origin, s = a.step](int32_t k) { return o + s * k; }, first, count, pairIndex,
                           pairWeights, highest);
}

}  // namespace

void premultiplyReference(const uint32_t* s, int32_t n, int16_t* pre) {
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t p = s[k];
        const int32_t cov = static_cast<int32_t>(p & 0xffu);
        pre[4 * k] = static_cast<int16_t>(cov);
        pre[4 * k + 1] = static_cast<int16_t>(cov * (static_cast<int32_t>((p >> 8) & 0xffu) - 128));
        pre[4 * k + 2] = static_cast<int16_t>(cov * (static_cast<int32_t>((p >> 16) & 0xffu) - 128));
        pre[4 * k + 3] = static_cast<int16_t>(cov * (static_cast<int32_t>(p >> 24) - 128));
    }
    // The closing zero pixel means pre needs room for 4 * (n + 1) elements.
    for (int c = 0; c < 4; ++c) pre[4 * n + c] = 0;
}

const Kernels& scalarKernels() {
    // The initializers are positional and must follow the member order of Kernels. The null
    // entries are blendTapPairs, tapPairColumns and coverageTapColumns, and false is fused, which
    // keeps this path on the separate filter and blend steps.
    static const Kernels k{filterPair, filterTaps, accumulate, blend, blendLines, premultiplyLine, blendPixelPairs, false, sumTapLines, nullptr,
                           nullptr, firstCovered, enlargementColumns, coverageLine,
                           blendColourPairs, filterCoverageTaps, blendColourLines, blendColourTaps,
                           nullptr, sumCoverageTapLines};
    return k;
}

}  // namespace cgfx
