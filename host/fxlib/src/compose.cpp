// Resampling and "over" blending of one picture area onto another; the rules
// are described at the top of fxlib.cpp, the arithmetic of the row kernels in
// kernels.h.
//
// Positions and sizes are first put on a grid of 1/128 pixel (and line). The
// work is then split per axis: for every target column (and every target line)
// the contributing source columns (lines) with their integer weights are found
// once per call. Each source line used is filtered horizontally once into
// integer sums per target column; each target line adds up its filtered lines
// with their weights and is blended onto the target. All sums are exact
// integers, so their order does not matter and every kernel path gives the
// same bits.
#include "compose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cgfx {
namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Target spans up to this many columns are filtered whole, line by line.
constexpr int32_t kWholeSpan = 63;

// Scaled areas are summed lines first only where no column has more taps.
constexpr int32_t kMaxColumnTaps = 4;

// Beyond this many pixels from the origin a rectangle is not drawn (far
// outside any picture; keeps the grid arithmetic inside 64 bits).
constexpr double kFar = 68719476736.0;  // 2^36

int64_t toGrid(double v) { return static_cast<int64_t>(std::floor(v * kSub + 0.5)); }

// The n source cells of one axis laid side by side over [origin, origin +
// length) on the grid: cell k spans [edge(k), edge(k + 1)), edge(k) = origin +
// floor(length * k / n). The edges, when the cells are not all alike, are kept
// in `storage` (reused from call to call).
class Axis {
public:
    Axis(int64_t origin, int64_t length, int32_t n, std::vector<int64_t>& storage)
        : origin_(origin), length_(length), n_(n), step_(length / n) {
        const int64_t rest = length - step_ * n;
        if (rest != 0) {
            // floor(length * k / n) = step * k + floor(rest * k / n), the
            // second part carried along without a division per edge.
            storage.resize(static_cast<size_t>(n) + 1);
            int64_t* edges = storage.data();
            int64_t e = origin, carry = 0;
            for (int32_t k = 0; k <= n; ++k) {
                edges[k] = e;
                e += step_;
                carry += rest;
                if (carry >= n) {
                    carry -= n;
                    ++e;
                }
            }
            edges_ = edges;
        }
    }
    int64_t edge(int32_t k) const {
        return edges_ == nullptr ? origin_ + step_ * k : edges_[k];
    }
    int64_t origin() const { return origin_; }
    int64_t end() const { return origin_ + length_; }
    int32_t count() const { return n_; }
    // The edges when the cells are not all alike, else null (then cells of
    // step() each).
    const int64_t* edges() const { return edges_; }
    int64_t step() const { return step_; }
    bool unitStep() const { return edges_ == nullptr && step_ == kSub; }

    // The cell holding grid position v, clamped to the first and last cell.
    int32_t locate(int64_t v) const {
        const int64_t guess = v <= origin_ ? 0 : ((v - origin_) * n_) / length_;
        int32_t k = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(guess, 0), n_ - 1));
        while (k > 0 && edge(k) > v) --k;
        while (k < n_ - 1 && edge(k + 1) <= v) ++k;
        return k;
    }

private:
    int64_t origin_;
    int64_t length_;
    int32_t n_;
    int64_t step_;
    const int64_t* edges_ = nullptr;  // only when the cells are not all alike
};

struct Tap {
    int32_t index;   // source column or line, area coordinates
    int32_t weight;  // overlap with the target cell, 1 ... 128
};

// Taps of target cells first ... first + count - 1: cell c uses
// taps[begin[c - first] .. begin[c - first + 1]); taps[0 .. used) hold them.
// The taps of one cell lie within `spread` neighbouring source cells (kept
// for the lines only). (The vectors are kept from call to call and only
// grow.)
struct AxisTaps {
    int32_t first = 0;
    int32_t count = 0;
    size_t used = 0;
    int32_t spread = 0;
    int32_t most = 0;  // the most taps of one cell (kept for the columns only)
    std::vector<int32_t> begin;
    std::vector<Tap> taps;

    // Room for `cells` cells and `total` taps.
    void reserve(int32_t cells, size_t total) {
        if (begin.size() < static_cast<size_t>(cells) + 1) begin.resize(static_cast<size_t>(cells) + 1);
        if (taps.size() < total) taps.resize(total);
    }
};

// Target cells [first, end) that the rectangle [origin, origin + length) on
// the grid touches inside [0, limit).
bool targetSpan(int64_t origin, int64_t length, int32_t limit, int32_t& first, int32_t& end) {
    const int64_t lo = std::max<int64_t>(floorDiv(origin, kSub), 0);
    const int64_t hi = std::min<int64_t>(floorDiv(origin + length + kSub - 1, kSub), limit);
    if (hi <= lo) return false;
    first = static_cast<int32_t>(lo);
    end = static_cast<int32_t>(hi);
    return true;
}

// Calls f with the edges of a's source cells as a function of the cell
// index: from the table where the cells differ, else from the step, so that
// a walk along the cells makes no choice per edge.
template <typename F>
auto withEdges(const Axis& a, F f) {
    if (a.edges() != nullptr) return f([e = a.edges()](int32_t i) { return e[i]; });
    return f([o = a.origin(), s = a.step()](int32_t i) { return o + s * i; });
}

// Box filter: target cell t takes every source cell overlapping it, weighted
// with the length of the overlap. Target and source edges both rise, so one
// walk along the source cells serves every target cell: a cell's taps end
// with the source cell reaching its right-hand edge, where the next cell's
// begin. `edge` gives the edges of the source cells (see Axis).
template <typename Edge>
int32_t walkBoxTaps(Edge edge, int32_t n, int32_t k, int32_t first, int32_t end, Tap* taps,
                    int32_t* begin, int32_t& most) {
    int32_t used = 0;
    most = 0;
    // The source cell k and its edges.
    int64_t left = edge(k), right = edge(k + 1);
    for (int64_t lo = int64_t{first} * kSub; lo < int64_t{end} * kSub; lo += kSub) {
        *begin++ = used;
        const int64_t hi = lo + kSub;
        while (k < n - 1 && right <= lo) {
            left = right;
            right = edge(++k + 1);
        }
        for (;;) {
            const int64_t weight = std::min(hi, right) - std::max(lo, left);
            if (weight > 0) {
                taps[used].index = k;
                taps[used].weight = static_cast<int32_t>(weight);
                ++used;
            }
            if (right >= hi || k >= n - 1) break;
            left = right;
            right = edge(++k + 1);
        }
        most = std::max(most, used - begin[-1]);
    }
    *begin = used;
    return used;
}

void boxTaps(const Axis& a, int32_t first, int32_t end, AxisTaps& out) {
    out.first = first;
    out.count = end - first;
    // Each target cell has one tap more than the source edges inside it.
    out.reserve(out.count, static_cast<size_t>(out.count) + static_cast<size_t>(a.count()) + 1);
    const int32_t k = a.locate(int64_t{first} * kSub);
    const int32_t used = withEdges(a, [&](auto edge) {
        return walkBoxTaps(edge, a.count(), k, first, end, out.taps.data(), out.begin.data(), out.most);
    });
    out.used = static_cast<size_t>(used);
}

// The tables of the target columns [0, n) a source column usedLo + k
// reaches, for k in [0, m): from[k] the first column with highest >= usedLo
// + k, to[k] the first with lowest > usedLo + k (n for none). Both rise with
// k, as lowest and highest rise with the column, so one walk along the
// columns fills them. (Out of line: called once a call.)
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void reachTables(const int32_t* lowest, const int32_t* highest, int32_t n, int32_t usedLo, int32_t m,
                 int32_t* from, int32_t* to) {
    int32_t f = 0, t = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (const int32_t top = highest[i] - usedLo; f <= top; ++f) from[f] = i;
        for (const int32_t below = lowest[i] - usedLo; t < below; ++t) to[t] = i;
    }
    for (; f < m; ++f) from[f] = n;
    for (; t < m; ++t) to[t] = n;
}

// The spread of the taps of the cells (see AxisTaps).
int32_t tapSpread(const AxisTaps& a) {
    int32_t spread = 0;
    for (int32_t i = 0; i < a.count; ++i) {
        const int32_t b = a.begin[static_cast<size_t>(i)], e = a.begin[static_cast<size_t>(i) + 1];
        if (e > b)
            spread = std::max(spread, a.taps[static_cast<size_t>(e) - 1].index - a.taps[static_cast<size_t>(b)].index + 1);
    }
    return spread;
}

// Line picking: target cell t takes the one source cell holding the centre of
// the part of the cell inside the rectangle, weighted with the length of that
// part (edge lines of a sub-pixel rectangle get partial coverage). The
// centres rise with the cell, so the source cell is found by walking on.
void pickTaps(const Axis& a, int32_t first, int32_t end, AxisTaps& out) {
    out.first = first;
    out.count = end - first;
    out.reserve(out.count, static_cast<size_t>(out.count));
    Tap* const taps = out.taps.data();
    int32_t* const begin = out.begin.data();
    const int32_t n = a.count();
    int32_t used = 0;
    int32_t k = -1;
    for (int32_t t = first; t < end; ++t) {
        begin[t - first] = used;
        const int64_t lo = std::max(int64_t{t} * kSub, a.origin());
        const int64_t hi = std::min(int64_t{t} * kSub + kSub, a.end());
        if (hi <= lo) continue;
        const int64_t centre = floorDiv(lo + hi, 2);
        if (k < 0)
            k = a.locate(centre);
        else
            while (k < n - 1 && a.edge(k + 1) <= centre) ++k;
        taps[used].index = k;
        taps[used].weight = static_cast<int32_t>(hi - lo);
        ++used;
    }
    begin[out.count] = used;
    out.used = static_cast<size_t>(used);
    out.spread = 1;
}

#if defined(__GNUC__)
#define CG_FXLIB_INLINE __attribute__((always_inline)) inline
#else
#define CG_FXLIB_INLINE inline
#endif

// The coverage of 16 pixels from p as bits: bit i set where p[i] has any.
CG_FXLIB_INLINE uint32_t covered16(const uint32_t* p) {
#if defined(__SSE2__)
    const __m128i byte = _mm_set1_epi32(0xff), zero = _mm_setzero_si128();
    auto none = [&](int k) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k), byte), zero);
    };
    const __m128i e = _mm_packs_epi16(_mm_packs_epi32(none(0), none(1)), _mm_packs_epi32(none(2), none(3)));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(e)) & 0xffffu;
#else
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= (p[i] & 0xffu) != 0 ? 1u << i : 0u;
    return bits;
#endif
}

// Sixteen pixels from p without coverage (cheaper than their bits).
CG_FXLIB_INLINE bool empty16(const uint32_t* p) {
#if defined(__SSE2__)
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, _mm_set1_epi32(0xff)),
                                             _mm_setzero_si128())) == 0xffff;
#else
    return covered16(p) == 0;
#endif
}

// The lowest and highest set bit of a non-zero word.
inline int32_t lowestBit(uint32_t bits) {
#if defined(__GNUC__)
    return __builtin_ctz(bits);
#else
    int32_t i = 0;
    while ((bits & 1u) == 0) bits >>= 1, ++i;
    return i;
#endif
}
inline int32_t highestBit(uint32_t bits) {
#if defined(__GNUC__)
    return 31 - __builtin_clz(bits);
#else
    int32_t i = 31;
    while ((bits & 0x80000000u) == 0) bits <<= 1, --i;
    return i;
#endif
}

// The first column in [lo, hi] with coverage, hi + 1 for none. Reads the row
// only in [lo, hi].
int32_t firstCovered(const uint32_t* row, int32_t lo, int32_t hi) {
    int32_t p = lo;
    for (; p + 16 <= hi + 1; p += 16)
        if (!empty16(row + p)) return p + lowestBit(covered16(row + p));
    if (p > hi) return hi + 1;
    if (hi + 1 - lo >= 16) {
        // The last columns: the sixteen ending at hi, those before p dropped.
        const int32_t s = hi - 15;
        const uint32_t bits = covered16(row + s) >> (p - s);
        return bits != 0 ? p + lowestBit(bits) : hi + 1;
    }
    for (; p <= hi; ++p)
        if ((row[p] & 0xffu) != 0) return p;
    return hi + 1;
}

// The last column in [lo, hi] with coverage, where row[lo] has coverage.
int32_t lastCovered(const uint32_t* row, int32_t lo, int32_t hi) {
    int32_t p = hi;
    for (; p - 15 >= lo; p -= 16)
        if (!empty16(row + p - 15)) return p - 15 + highestBit(covered16(row + p - 15));
    if (hi + 1 - lo >= 16) {
        // The first columns: the sixteen from lo, those beyond p dropped
        // (row[lo] has coverage, so some bit is left).
        const uint32_t bits = covered16(row + lo) & ((2u << (p - lo)) - 1u);
        return lo + highestBit(bits);
    }
    while (p > lo && (row[p] & 0xffu) == 0) --p;
    return p;
}

// The pixels [0, n) of a source run (n <= 64) with any coverage, as bits.
// Reads the run only in [0, n).
uint64_t coveredPixels(const uint32_t* p, int32_t n) {
    uint64_t bits = 0;
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) bits |= uint64_t{covered16(p + k)} << k;
    if (k < n) {
        if (n >= 16) {
            // The last pixels: the sixteen ending at n - 1, those before k dropped.
            bits |= uint64_t{covered16(p + n - 16) >> (k - (n - 16))} << k;
        } else {
            for (; k < n; ++k) bits |= (p[k] & 0xffu) != 0 ? uint64_t{1} << k : 0u;
        }
    }
    return bits;
}

inline int32_t lowestBit64(uint64_t bits) {
    const uint32_t low = static_cast<uint32_t>(bits);
    return low != 0 ? lowestBit(low) : 32 + lowestBit(static_cast<uint32_t>(bits >> 32));
}
inline int32_t highestBit64(uint64_t bits) {
    const uint32_t high = static_cast<uint32_t>(bits >> 32);
    return high != 0 ? 32 + highestBit(high) : highestBit(static_cast<uint32_t>(bits));
}

// firstCovered by the path's own scan, where it has one.
inline int32_t firstCoveredBy(const Kernels& kern, const uint32_t* row, int32_t lo, int32_t hi) {
    return kern.firstCovered != nullptr ? lo + kern.firstCovered(row + lo, hi - lo + 1) : firstCovered(row, lo, hi);
}

// The first and last column in [lo, hi] with coverage; false for none.
// Reads the row only in [lo, hi]. A narrow row (a letter's) in one pass.
inline bool coveredSpan(const Kernels& kern, const uint32_t* row, int32_t lo, int32_t hi, int32_t& first,
                        int32_t& last) {
    if (hi - lo < 64) {
        const uint64_t bits = coveredPixels(row + lo, hi - lo + 1);
        if (bits == 0) return false;
        first = lo + lowestBit64(bits);
        last = lo + highestBit64(bits);
        return true;
    }
    first = firstCoveredBy(kern, row, lo, hi);
    if (first > hi) return false;
    last = lastCovered(row, first, hi);
    return true;
}

// A filtered source line held in the ring.
struct Slot {
    int32_t line = -1;  // source line held, -1 for none
    int32_t lo = 0;     // target columns [lo, hi) filtered; empty: no coverage
    int32_t hi = 0;
    // Filtered lines of one colour keep their coverage plane alone (see
    // Kernels::filterCoverageTaps): `full` false, `colour` theirs.
    bool full = true;
    uint32_t colour = 0;
};

// Zeroes p[0 .. n) without a library call for the short runs a letter's
// lines differ by (the stores stay inside the run).
template <typename T>
inline void zeroRun(T* p, int32_t n) {
    if (n <= 0) return;
#if defined(__SSE2__)
    constexpr int32_t lanes = static_cast<int32_t>(16 / sizeof(T));
    if (n >= lanes && n <= 8 * lanes) {
        const __m128i z = _mm_setzero_si128();
        for (int32_t i = 0; i + lanes < n; i += lanes) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - lanes), z);
        return;
    }
    if (n < lanes) {
        // 2 ... 14 bytes: two stores from both ends.
        char* b = reinterpret_cast<char*>(p);
        const size_t bytes = static_cast<size_t>(n) * sizeof(T);
        const uint64_t z8 = 0;
        const uint32_t z4 = 0;
        const uint16_t z2 = 0;
        if (bytes >= 8) {
            std::memcpy(b, &z8, 8);
            std::memcpy(b + bytes - 8, &z8, 8);
        } else if (bytes >= 4) {
            std::memcpy(b, &z4, 4);
            std::memcpy(b + bytes - 4, &z4, 4);
        } else {
            std::memcpy(b, &z2, 2);
        }
        return;
    }
#endif
    std::fill(p, p + n, T{0});
}

// What the taps of the lines follow from: the rectangle's place and height
// on the grid, the source lines, the target lines reached and the filter.
struct LinesKey {
    int64_t origin = 0;
    int64_t length = 0;
    int32_t lines = 0;
    int32_t first = 0;
    int32_t end = 0;
    Vertical vertical = Vertical::Average;
    bool operator==(const LinesKey& k) const {
        return origin == k.origin && length == k.length && lines == k.lines && first == k.first &&
               end == k.end && vertical == k.vertical;
    }
};

struct Scratch {
    std::vector<int64_t> edgesX, edgesY;
    AxisTaps cols, rows;
    // The key of `rows`, kept from the last call: the letters of one text
    // line, composed one after the other, share their lines' taps.
    LinesKey rowsKey;
    bool rowsKept = false;
    std::vector<int32_t> minCol, maxCol;
    // The planes' storage, from a 64-byte boundary (storeAt) on.
    std::unique_ptr<int32_t[]> store;
    int32_t* storeAt = nullptr;
    size_t storeSize = 0;
    // The taps of the target columns in pairs of neighbouring source columns:
    // column i takes pairs pairBegin[i] ... pairBegin[i + 1] - 1.
    std::vector<int32_t> pairIndex, pairWeights, pairBegin;
    std::vector<int32_t> work;       // the kernels' own form of a source line
    std::vector<uint32_t> edgeLine;  // a source run padded with transparent pixels
    std::vector<int32_t> tapIndex, tapWeight;  // the columns' taps of a span summed lines first
    std::vector<int32_t> reachFrom, reachTo;   // the target columns a source column reaches
    std::vector<int32_t> tapColumns;           // the columns of blendTapPairs in the path's form
    std::vector<int32_t> colourColumns;        // those of blendColourTaps
    std::vector<int16_t> coverage;             // a source line's coverage plane (scaled lines of one colour)
};

// Working storage, kept from call to call: a field's many small composes
// then allocate nothing. One per thread; on Windows, where thread-local
// objects with destructors in a DLL are fragile, one for the process (the
// host calls the library from one thread).
#if defined(_WIN32)
Scratch& callScratch() {
    static Scratch kept;
    return kept;
}
#else
// The thread's storage is found through a plain pointer in the static
// thread-local block (a fixed offset from the thread pointer, no look-up
// call in a shared library); the owner that frees it when the thread ends
// is touched only on the thread's first call.
#if defined(__GNUC__)
#define CG_FXLIB_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define CG_FXLIB_FAST_TLS
#endif
thread_local Scratch* CG_FXLIB_FAST_TLS threadScratch = nullptr;

Scratch& newThreadScratch() {
    thread_local std::unique_ptr<Scratch> owner;
    owner.reset(new Scratch);
    threadScratch = owner.get();
    return *threadScratch;
}

inline Scratch& callScratch() {
    Scratch* kept = threadScratch;
    return kept != nullptr ? *kept : newThreadScratch();
}
#endif

// The fused form line by line: each source line is premultiplied whole into
// its slot when first used, the same work for every line, and each target
// line blends its lines over the columns their coverage reaches. Where the
// path finds lines of one colour (see Kernels::coverageLine), such a line
// keeps its coverage alone, and a target line of such lines of one colour
// is blended from their coverage; a line of several colours, or one blended
// with lines of another colour, is premultiplied whole. An area with a line
// of several colours is hardly of one colour elsewhere: its later lines are
// premultiplied straight away.
//   drow: the target line of rows.first at column cols.first; count: the
//   span's columns; element e of a slot is source pixel first0 + e, inside
//   the source for e in [from, to) and zero elsewhere (count + 1 elements);
//   planes: the slots, slotMask + 1 of them, each from a 64-byte boundary,
//   of at least count + 1 + kPixelPad + 16 elements.
void blendWhole(const Kernels& kern, const AreaView& source, uint32_t* drow, int32_t pitch,
                const AxisTaps& rows, int32_t count, int64_t first0, int32_t from, int32_t to,
                int32_t frac, int32_t slotMask, const PixelPlanes* planes, const Opacity& o) {
    const bool oneColour = kern.coverageLine != nullptr && kern.blendColourPairs != nullptr;
    bool tryColour = oneColour;
    int32_t held[kMaxBlendLines], lo[kMaxBlendLines], hi[kMaxBlendLines];
    // Whether a slot's channel planes hold its line (else it is of one
    // colour, colour[slot], and they hold what an earlier line left).
    bool full[kMaxBlendLines];
    uint32_t colour[kMaxBlendLines];
    PixelPlanes at[kMaxBlendLines];
    for (int32_t i = 0; i <= slotMask; ++i) {
        held[i] = -1;
        lo[i] = hi[i] = 0;
        full[i] = true;
        colour[i] = 0;
        at[i] = planes[i].at(from);
        // The elements beyond the source are zero: before and after the
        // pixels; the kernels write only zeros beyond them.
        for (int16_t* plane : {planes[i].a, planes[i].y, planes[i].u, planes[i].v}) {
            zeroRun(plane, from);
            zeroRun(plane + to, count + 1 - to);
        }
    }
    // Column i takes elements i (weight w0) and i + 1 (weight w1).
    const int32_t w0 = frac > 0 ? frac : kSub, w1 = frac > 0 ? kSub - frac : 0;
    const int32_t reach = frac > 0 ? 1 : 0;
    const int32_t inside = to - from;
    const uint32_t* const srow0 = source.at + first0 + from;
    auto sourceRow = [&](int32_t line) { return srow0 + static_cast<ptrdiff_t>(line) * source.pitch; };
    const int32_t* const begin = rows.begin.data();
    const Tap* const taps = rows.taps.data();
    PixelPlanes lines[kMaxBlendLines];
    const int16_t* coverage[kMaxBlendLines];
    int32_t weights[kMaxBlendLines], slotOf[kMaxBlendLines];
    // The source lines the next target line takes first and that target
    // line itself, fetched while this one is blended: the kernels' loads of
    // them would otherwise wait for each part of a line in turn.
    auto prefetchNext = [&](int32_t r) {
        if (r + 1 >= rows.count) return;
        for (int32_t t = begin[r + 1]; t < begin[r + 2]; ++t) {
            const int32_t line = taps[t].index;
            if (held[line & slotMask] == line) continue;
            const char* const at = reinterpret_cast<const char*>(sourceRow(line));
            for (int32_t b = 0; b < inside * 4; b += 64) __builtin_prefetch(at + b);
        }
        const char* const next = reinterpret_cast<const char*>(drow + pitch);
        for (int32_t b = 0; b < count * 4; b += 64) __builtin_prefetch(next + b, 1);
    };
    for (int32_t r = 0; r < rows.count; ++r, drow += pitch) {
        if (count > kWholeSpan) prefetchNext(r);
        int32_t n = 0, l0 = count, h0 = 0;
        bool alike = oneColour;
        for (int32_t t = begin[r]; t < begin[r + 1]; ++t) {
            const int32_t line = taps[t].index, slot = line & slotMask;
            if (held[slot] != line) {
                held[slot] = line;
                const uint32_t* const srow = sourceRow(line);
                int32_t first = inside, last = 0;
                if (tryColour) {
                    const LineCoverage c = kern.coverageLine(srow, inside, at[slot].a);
                    first = c.first;
                    last = c.last;
                    colour[slot] = c.colour;
                    full[slot] = first < inside && !c.oneColour;
                    if (full[slot]) {
                        kern.premultiplyLine(srow, inside, at[slot]);
                        tryColour = false;
                    }
                } else {
                    // The coverage from the source pixels themselves (not
                    // from the premultiplied plane, which would wait for the
                    // kernel's stores); a line without any is not
                    // premultiplied.
                    full[slot] = true;
                    if (!coveredSpan(kern, srow, 0, inside - 1, first, last)) first = inside;
                    // (The kernel may write up to sixteen elements beyond
                    // the source pixels, zeros; the slot has room for them.)
                    if (first < inside) kern.premultiplyLine(srow, inside, at[slot]);
                }
                if (first >= inside) {
                    lo[slot] = hi[slot] = 0;
                    continue;
                }
                lo[slot] = std::max(from + first - reach, 0);
                hi[slot] = std::min(from + last + 1, count);
            }
            if (lo[slot] >= hi[slot]) continue;
            l0 = std::min(l0, lo[slot]);
            h0 = std::max(h0, hi[slot]);
            alike = alike && !full[slot] && (n == 0 || colour[slot] == colour[slotOf[0]]);
            slotOf[n] = slot;
            const uint32_t wy = static_cast<uint32_t>(taps[t].weight);
            weights[n] = static_cast<int32_t>((wy * static_cast<uint32_t>(w0)) |
                                              ((wy * static_cast<uint32_t>(w1)) << 16));
            ++n;
        }
        if (n == 0) continue;
        // A wide span's blend from a multiple of 32 elements, so that its
        // loads of the lines' even elements are aligned: the columns before
        // have no coverage, and a column without coverage stays as it is.
        if (count > kWholeSpan) l0 &= ~31;
        if (alike) {
            for (int32_t l = 0; l < n; ++l) coverage[l] = planes[slotOf[l]].a + l0;
            kern.blendColourPairs(drow + l0, h0 - l0, coverage, weights, n, colour[slotOf[0]], o);
            continue;
        }
        for (int32_t l = 0; l < n; ++l) {
            const int32_t slot = slotOf[l];
            if (!full[slot]) {
                kern.premultiplyLine(sourceRow(held[slot]), inside, at[slot]);
                full[slot] = true;
            }
            lines[l] = planes[slot].at(l0);
        }
        kern.blendPixelPairs(drow + l0, h0 - l0, lines, weights, n, o);
    }
}

// The columns [0, n) (n <= 64) of a coverage plane with any, as bits.
// Reads the plane up to the next multiple of 4.
uint64_t coveredColumns(const int32_t* a, int32_t n) {
    uint64_t bits = 0;
    for (int32_t k = 0; k < n; k += 4) {
#if defined(__SSE2__)
        const __m128i none = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                             _mm_setzero_si128());
        const uint64_t chunk = ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(none))) & 0xfu;
#else
        uint64_t chunk = 0;
        for (int32_t i = 0; i < 4; ++i) chunk |= a[k + i] != 0 ? uint64_t{1} << i : 0u;
#endif
        bits |= chunk << k;
    }
    return n < 64 ? bits & ((uint64_t{1} << n) - 1) : bits;
}

// The columns [lo, hi) of a coverage plane of n columns from the first to
// the last with any; false for none. Reads the plane up to the next multiple
// of 4.
bool coveredRange(const int32_t* a, int32_t n, int32_t& lo, int32_t& hi) {
    if (n <= 64) {
        const uint64_t bits = coveredColumns(a, n);
        if (bits == 0) return false;
        lo = lowestBit64(bits);
        hi = highestBit64(bits) + 1;
        return true;
    }
    // Wider: groups of four from either end, then the columns inside the
    // groups found.
    const int32_t groups = (n + 3) / 4;
    int32_t g = 0;
    while (g < groups && (a[4 * g] | a[4 * g + 1] | a[4 * g + 2] | a[4 * g + 3]) == 0) ++g;
    if (g == groups) return false;
    int32_t e = groups - 1;
    while ((a[4 * e] | a[4 * e + 1] | a[4 * e + 2] | a[4 * e + 3]) == 0) --e;
    lo = 4 * g;
    while (a[lo] == 0) ++lo;
    hi = std::min(4 * e + 4, n);
    while (a[hi - 1] == 0) --hi;
    return true;
}

// A scaled area (a letter drawn larger or smaller, a picture reduced), lines
// first:
// each source line's pixels [first, first + m) premultiplied whole into its
// slot when first used; each target line sums its lines per source pixel
// and takes its columns' taps from those sums (sumTapLines), then blends
// the columns with coverage.
//   drow: the target line of rows.first at the span's first column; count:
//   the span's columns; tapIndex, tapWeight: tapsPerColumn taps a column, stride
//   apart, indexes relative to `first`; planes: the slots, slotMask + 1 of
//   them, of at least m rounded up to 16 elements; sums: room for the target
//   line's sums (stride + kPlanePad a plane); work: 4 * (m + 16) words.
void blendLinesFirst(const Kernels& kern, const AreaView& source, uint32_t* drow, int32_t pitch,
                     const AxisTaps& rows, int32_t count, int32_t first, int32_t m,
                     const int32_t* tapIndex, const int32_t* tapWeight, int32_t tapsPerColumn,
                     int32_t stride, int32_t slotMask, const PixelPlanes* planes, const Planes& sums,
                     int32_t* work, const Opacity& o) {
    // Lines of one colour keep their coverage alone (see blendWhole), until
    // one is of several colours.
    bool tryColour = kern.coverageLine != nullptr && kern.sumCoverageTapLines != nullptr &&
                     kern.blendColourLines != nullptr;
    int32_t held[kMaxBlendLines];
    bool covered[kMaxBlendLines], full[kMaxBlendLines];
    uint32_t colour[kMaxBlendLines];
    for (int32_t i = 0; i <= slotMask; ++i) {
        held[i] = -1;
        covered[i] = false;
        full[i] = true;
        colour[i] = 0;
    }
    const int32_t* const begin = rows.begin.data();
    const Tap* const taps = rows.taps.data();
    const int32_t one = 1;
    auto sourceRow = [&](int32_t line) { return source.at + static_cast<ptrdiff_t>(line) * source.pitch + first; };
    PixelPlanes lines[kMaxBlendLines];
    const int16_t* coverage[kMaxBlendLines];
    int32_t weights[kMaxBlendLines], slotOf[kMaxBlendLines];
    for (int32_t r = 0; r < rows.count; ++r, drow += pitch) {
        int32_t n = 0;
        bool alike = true;
        for (int32_t t = begin[r]; t < begin[r + 1]; ++t) {
            const int32_t line = taps[t].index, slot = line & slotMask;
            if (held[slot] != line) {
                held[slot] = line;
                const uint32_t* srow = sourceRow(line);
                full[slot] = true;
                if (tryColour) {
                    const LineCoverage c = kern.coverageLine(srow, m, planes[slot].a);
                    covered[slot] = c.first < m;
                    colour[slot] = c.colour;
                    full[slot] = covered[slot] && !c.oneColour;
                    if (full[slot]) {
                        kern.premultiplyLine(srow, m, planes[slot]);
                        tryColour = false;
                    }
                } else {
                    covered[slot] = firstCoveredBy(kern, srow, 0, m - 1) < m;
                    if (covered[slot]) kern.premultiplyLine(srow, m, planes[slot]);
                }
            }
            if (!covered[slot]) continue;
            alike = alike && !full[slot] && (n == 0 || colour[slot] == colour[slotOf[0]]);
            slotOf[n] = slot;
            weights[n] = taps[t].weight;
            ++n;
        }
        if (n == 0) continue;
        if (alike) {
            for (int32_t l = 0; l < n; ++l) coverage[l] = planes[slotOf[l]].a;
            kern.sumCoverageTapLines(coverage, weights, n, m, tapIndex, tapWeight, tapsPerColumn, stride, count,
                                     sums.a, work);
        } else {
            for (int32_t l = 0; l < n; ++l) {
                const int32_t slot = slotOf[l];
                if (!full[slot]) {
                    kern.premultiplyLine(sourceRow(held[slot]), m, planes[slot]);
                    full[slot] = true;
                }
                lines[l] = planes[slot];
            }
            kern.sumTapLines(lines, weights, n, m, tapIndex, tapWeight, tapsPerColumn, stride, count, sums, work);
        }
        int32_t lo, hi;
        if (!coveredRange(sums.a, count, lo, hi)) continue;
        const int32_t* const whole = sums.a + lo;
        if (alike) {
            kern.blendColourLines(drow + lo, hi - lo, &whole, &one, 1, colour[slotOf[0]], o);
            continue;
        }
        const Planes at = sums.at(lo);
        kern.blendLines(drow + lo, hi - lo, &at, &one, 1, o);
    }
}

// Whether a scaled span is better summed lines first.
// Rough costs, in units of a 16-bit multiply-add of a column: summing first
// adds each target line's source lines over the m source pixels (sixteen
// pixels a step, a quarter of a unit a pixel) and then takes `most` taps for
// every column of every target line from 32-bit sums (about two units a
// tap). Filtering first filters each source line used once over every
// column (its taps in pairs of neighbours, about two units a pair) and adds
// a target line's filtered lines per column (a unit a line). Lines shared by
// several target lines (an enlargement) are filtered only once: there
// filtering first wins; where few are shared (a reduction) summing first.
// The same estimate serves the SSE2 kernels (eight pixels a step, a tap one
// multiply-add of a column's four sums): timed both ways over letters and
// lines from a fifth to twice their size, it takes the faster form in all
// but a few cases there too, under half a percent dearer on average than
// always the faster one.
bool linesFirstPays(int32_t count, int32_t most, int32_t m, const AxisTaps& rows) {
    const int64_t lines = rows.count, taps = static_cast<int64_t>(rows.used);
    const int64_t distinct =
        std::min<int64_t>(taps, rows.taps[rows.used - 1].index - rows.taps[0].index + 1);
    const int64_t sumFirst = 2 * lines * count * most + taps * m / 4;
    const int64_t filterFirst = 2 * distinct * count * ((most + 1) / 2) + taps * count;
    return sumFirst < filterFirst;
}

const Kernels& kernelsFor(KernelPath path) {
    const Kernels* k = nullptr;
    switch (path) {
    case KernelPath::Scalar: return scalarKernels();
    case KernelPath::Sse2: k = sse2Kernels(); break;
    case KernelPath::Avx2: k = avx2Kernels(); break;
    case KernelPath::Avx512: k = avx512Kernels(); break;
    case KernelPath::Best:
        k = avx512Kernels();
        if (k == nullptr) k = avx2Kernels();
        if (k == nullptr) k = sse2Kernels();
        break;
    }
    return k != nullptr ? *k : scalarKernels();
}

}  // namespace

bool kernelPathAvailable(KernelPath path) {
    switch (path) {
    case KernelPath::Sse2: return sse2Kernels() != nullptr;
    case KernelPath::Avx2: return avx2Kernels() != nullptr;
    case KernelPath::Avx512: return avx512Kernels() != nullptr;
    default: return true;
    }
}

void composeArea(const AreaView& source, const MutableAreaView& target, double x, double y,
                 double w, double h, double opacity, Vertical vertical, KernelPath path) {
    if (!(std::fabs(x) < kFar && std::fabs(y) < kFar && w < kFar && h < kFar)) return;
    if (toGrid(w) <= 0 || toGrid(h) <= 0) return;  // thinner than the grid

    Scratch& scratch = callScratch();
    const Axis ax{toGrid(x), toGrid(w), source.width, scratch.edgesX};
    const int64_t gy = toGrid(y), gh = toGrid(h);

    Opacity o;
    o.k = static_cast<int32_t>(std::floor(opacity * (4194304.0 / 255.0) + 0.5));
    o.o16 = static_cast<int64_t>(std::floor(opacity * 65536.0 + 0.5));
    if (o.k == 0 && o.o16 == 0) return;

    int32_t c0, c1, r0, r1;
    if (!targetSpan(ax.origin(), ax.end() - ax.origin(), target.width, c0, c1) ||
        !targetSpan(gy, gh, target.height, r0, r1))
        return;

    // With the source columns one target pixel wide each (every compose), a
    // target column takes at most two neighbouring source columns with fixed
    // weights, and the pair kernel filters whole runs of columns; no tap list
    // is needed.
    const bool unit = ax.unitStep();
    const int64_t q = floorDiv(ax.origin(), kSub);
    const int32_t frac = static_cast<int32_t>(ax.origin() - q * kSub);

    const Kernels& kern = kernelsFor(path);
    AxisTaps& cols = scratch.cols;
    AxisTaps& rows = scratch.rows;
    // An enlargement's columns are found as pairs at once (see
    // enlargementColumns), their taps listed only where they are summed
    // lines first.
    bool paired = false;
    if (unit) {
        cols.first = c0;
        cols.count = c1 - c0;
        cols.used = 0;
    } else if (ax.step() >= kSub) {
        cols.first = c0;
        cols.count = c1 - c0;
        const size_t n = static_cast<size_t>(cols.count);
        if (scratch.pairIndex.size() < n) {
            scratch.pairIndex.resize(n);
            scratch.pairWeights.resize(n);
        }
        scratch.maxCol.resize(n);
        const EnlargementAxis enlargement{ax.origin(), ax.end() - ax.origin(), ax.step(), ax.count(), ax.edges()};
        const Kernels& columnsKern = kern.enlargementColumns != nullptr ? kern : scalarKernels();
        const int32_t seconds = columnsKern.enlargementColumns(enlargement, c0, cols.count, scratch.pairIndex.data(),
                                                               scratch.pairWeights.data(), scratch.maxCol.data());
        paired = seconds >= 0;
        if (paired) {
            cols.used = static_cast<size_t>(cols.count) + static_cast<size_t>(seconds);
            cols.most = seconds > 0 ? 2 : 1;
        } else {
            boxTaps(ax, c0, c1, cols);
        }
    } else {
        boxTaps(ax, c0, c1, cols);
    }
    const LinesKey linesKey{gy, gh, source.height, r0, r1, vertical};
    if (!scratch.rowsKept || !(scratch.rowsKey == linesKey)) {
        scratch.rowsKept = false;  // until the new taps are complete
        const Axis ay{gy, gh, source.height, scratch.edgesY};
        if (vertical == Vertical::Pick) {
            pickTaps(ay, r0, r1, rows);
        } else {
            boxTaps(ay, r0, r1, rows);
            rows.spread = tapSpread(rows);
        }
        scratch.rowsKey = linesKey;
        scratch.rowsKept = true;
    }
    if ((!unit && cols.used == 0) || rows.used == 0) return;

    int32_t usedLo, usedHi;
    if (unit) {
        // Target column t takes source columns t - q - 1 (when frac > 0) and
        // t - q, where they exist; every column of the span has one.
        const int64_t base = int64_t{cols.first} - q;
        const int64_t top = source.width - 1;
        usedLo = static_cast<int32_t>(std::min(std::max<int64_t>(base - (frac > 0 ? 1 : 0), 0), top));
        usedHi = static_cast<int32_t>(std::min(std::max<int64_t>(base + cols.count - 1, 0), top));
        if (frac > 0) {
            const size_t lineSize = static_cast<size_t>(cols.count) + 1 + kPlanePad;
            if (scratch.edgeLine.size() < lineSize) scratch.edgeLine.resize(lineSize);
        }
    } else {
        usedLo = paired ? scratch.pairIndex.front() : cols.taps[0].index;
        usedHi = paired ? scratch.maxCol.back() : cols.taps[cols.used - 1].index;
        const size_t workSize = 4 * (static_cast<size_t>(source.width) + 16 + kPlanePad) + kTapPairsRoom;
        if (scratch.work.size() < workSize) scratch.work.resize(workSize);
    }

    // Source lines filtered horizontally, kept in a ring indexed by source
    // line, large enough for the taps of any one target line, so that a line
    // used by several target lines is filtered once. Beyond a few lines per
    // target line (strong reduction) lines are hardly shared and one slot is
    // refilled each time.
    const bool reuse = rows.spread <= kMaxBlendLines;
    // Whole runs of columns with each line blended at once: the fused form,
    // where the path has it. A slot then holds the premultiplied source
    // pixels of its target columns (element i: the left-hand source pixel of
    // column i, so that column i takes elements i and i + 1), weighted only
    // when blended.
    const bool fused = unit && reuse && kern.fused;
    // Narrow spans (a letter) are filtered whole, line after line the same
    // work: no runs to clear or widen between lines. The coverage of a line
    // still bounds the columns blended. So is every span of the fused form
    // (see blendWhole).
    const bool whole = cols.count <= kWholeSpan || fused;
    // Scaled areas summed lines first (see blendLinesFirst), where every
    // column has a few taps, the path has the kernel and that is the smaller
    // work.
    const int32_t most = unit ? 0 : cols.most;
    bool linesFirst = false;
    if (!unit && reuse && kern.fused && kern.sumTapLines != nullptr) {
        linesFirst = most <= kMaxColumnTaps && linesFirstPays(cols.count, most, usedHi - usedLo + 1, rows);
    }
    if (linesFirst && paired) {
        boxTaps(ax, c0, c1, cols);
        paired = false;
    }

    // Filtered line by line, scaled: the lowest and highest source column of
    // each target column; both rise with the column, so the target columns a
    // run of source columns reaches are found by binary search. Columns
    // without taps repeat their neighbour. (With unit steps they follow
    // directly from the column, see filterLine.) And the taps of each column
    // in pairs of neighbouring source columns (two weights, one
    // multiply-add), from the source line premultiplied once per source
    // pixel. Both in one pass over the columns.
    // (An enlargement's lowest source columns are its pairs' indexes.)
    std::vector<int32_t>& maxCol = scratch.maxCol;
    // Every column one pair (an enlargement): column i takes pair i, and the
    // kernels are told so (no pairBegin).
    bool onePair = paired;
    if (!paired && !unit && !linesFirst) {
        scratch.minCol.resize(static_cast<size_t>(cols.count));
        maxCol.resize(static_cast<size_t>(cols.count));
        std::vector<int32_t>& pairBegin = scratch.pairBegin;
        if (scratch.pairIndex.size() < cols.used) {
            scratch.pairIndex.resize(cols.used);
            scratch.pairWeights.resize(cols.used);
        }
        if (pairBegin.size() < static_cast<size_t>(cols.count) + 1)
            pairBegin.resize(static_cast<size_t>(cols.count) + 1);
        const Tap* const taps = cols.taps.data();
        const int32_t* const begin = cols.begin.data();
        int32_t* const lowest = scratch.minCol.data();
        int32_t* const highest = maxCol.data();
        int32_t* const pairIndex = scratch.pairIndex.data();
        int32_t* const pairWeights = scratch.pairWeights.data();
        int32_t* const pairFirst = pairBegin.data();
        int32_t last = 0, used = 0;
        onePair = true;
        for (int32_t i = 0; i < cols.count; ++i) {
            const int32_t b = begin[i], e = begin[i + 1];
            if (e > b) {
                lowest[i] = taps[b].index;
                last = taps[e - 1].index;
            } else {
                lowest[i] = last;
            }
            highest[i] = last;
            onePair = onePair && used == i;
            pairFirst[i] = used;
            for (int32_t t = b; t < e; ++t) {
                const int32_t index = taps[t].index;
                int32_t weights = taps[t].weight;
                if (t + 1 < e && taps[t + 1].index == index + 1) {
                    weights |= taps[t + 1].weight << 16;
                    ++t;
                }
                pairIndex[used] = index;
                pairWeights[used] = weights;
                ++used;
            }
        }
        pairFirst[cols.count] = used;
        onePair = onePair && used == cols.count;
    }
    const int32_t* const minCol = paired ? scratch.pairIndex.data() : scratch.minCol.data();
    // The target columns a run of source columns [lo, hi] reaches: the first
    // column whose taps reach lo (the first with maxCol >= lo) and the first
    // whose taps all lie beyond hi (minCol > hi). Where the source lines are
    // many next to the columns (a letter), by table (see reachTables),
    // reachFrom[lo - usedLo] and reachTo[hi - usedLo]; elsewhere a binary
    // search per line, which the lines of a wide area, alike, make cheap.
    int32_t* reachFrom = nullptr;
    int32_t* reachTo = nullptr;
    if (!unit && !linesFirst) {
        const int32_t m = usedHi - usedLo + 1;
        const int64_t lines = rows.taps[rows.used - 1].index - rows.taps[0].index + 1;
        if (int64_t{cols.count} + m <= 4 * lines) {
            if (scratch.reachFrom.size() < static_cast<size_t>(m)) {
                scratch.reachFrom.resize(static_cast<size_t>(m));
                scratch.reachTo.resize(static_cast<size_t>(m));
            }
            reachFrom = scratch.reachFrom.data();
            reachTo = scratch.reachTo.data();
            reachTables(minCol, maxCol.data(), cols.count, usedLo, m, reachFrom, reachTo);
        }
    }
    // The target columns source columns [lo, hi] reach, [iA, iB).
    auto reach = [&](int32_t lo, int32_t hi, int32_t& iA, int32_t& iB) {
        if (reachFrom != nullptr) {
            iA = reachFrom[lo - usedLo];
            iB = reachTo[hi - usedLo];
        } else {
            iA = static_cast<int32_t>(std::lower_bound(maxCol.begin(), maxCol.end(), lo) - maxCol.begin());
            iB = static_cast<int32_t>(std::upper_bound(minCol, minCol + cols.count, hi) - minCol);
        }
    };
    // As many slots as lines a target line takes; for narrow spans and spans
    // summed lines first a power of two, so that a line's slot is a mask of
    // its number (slotMask).
    int32_t slotCount = reuse ? std::max(rows.spread, 1) : 1;
    if (reuse && (whole || linesFirst)) {
        slotCount = 1;
        while (slotCount < rows.spread) slotCount *= 2;
    }
    const int32_t slotMask = slotCount - 1;
    // Room for the vector kernels' whole groups of columns.
    const size_t planeSize = static_cast<size_t>(cols.count) + kPlanePad;
    // Premultiplied planes a whole number of 64-byte lines each, each from
    // a boundary.
    const size_t pixelPlaneSize =
        (static_cast<size_t>(std::max(cols.count + 1, unit ? 0 : usedHi - usedLo + 1)) + kPixelPad + 16 + 31) / 32 * 32;
    // Filtered lines are written before they are read; only the sum of a
    // target line (after the slots) starts at zero.
    // (A span summed lines first keeps the sums of its target line after its
    // premultiplied lines.)
    const size_t pixelWords = static_cast<size_t>(slotCount) * 2 * pixelPlaneSize + 1;
    const size_t storeSize =
        std::max(static_cast<size_t>(slotCount + 1) * 4 * planeSize, pixelWords + 4 * planeSize);
    if (scratch.storeSize < storeSize) {
        scratch.store.reset(new int32_t[storeSize + 15]());
        const uintptr_t at = reinterpret_cast<uintptr_t>(scratch.store.get());
        scratch.storeAt = scratch.store.get() + ((64 - (at & 63)) & 63) / sizeof(int32_t);
        scratch.storeSize = storeSize;
    }
    int32_t* const store = scratch.storeAt;
    auto planesOf = [&](int32_t slot) {
        int32_t* base = store + static_cast<size_t>(slot) * 4 * planeSize;
        return Planes{base, base + planeSize, base + 2 * planeSize, base + 3 * planeSize};
    };
    auto pixelPlanesOf = [&](int32_t slot) {
        int16_t* base = reinterpret_cast<int16_t*>(store) + static_cast<size_t>(slot) * 4 * pixelPlaneSize;
        return PixelPlanes{base, base + pixelPlaneSize, base + 2 * pixelPlaneSize,
                           base + 3 * pixelPlaneSize};
    };
    const Planes acc = planesOf(slotCount);
    if (!reuse) std::fill(acc.a, acc.a + 4 * planeSize, 0);
    Slot slots[kMaxBlendLines];
    // The fused form's element e: source column first0 + e (column i takes
    // elements i and i + 1).
    const int64_t first0 = int64_t{cols.first} - q - (frac > 0 ? 1 : 0);

    // The fused form's elements [0, cols.count]: source pixels first0 ...,
    // those inside the source at [wholeFrom, wholeTo), zero elsewhere.
    int32_t wholeFrom = 0, wholeTo = 0;
    if (fused) {
        const int64_t n = int64_t{cols.count} + 1;
        wholeFrom = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(-first0, 0), n));
        wholeTo = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(source.width - first0, n), wholeFrom));
        if (wholeTo <= wholeFrom) return;  // no source pixel reaches the span
        PixelPlanes planes[kMaxBlendLines];
        for (int32_t i = 0; i < slotCount; ++i) planes[i] = pixelPlanesOf(i);
        blendWhole(kern, source,
                    target.at + static_cast<ptrdiff_t>(rows.first) * target.pitch + cols.first,
                    target.pitch, rows, cols.count, first0, wholeFrom, wholeTo, frac, slotMask, planes, o);
        return;
    }
    // Scaled areas summed lines first (see linesFirst).
    if (linesFirst) {
        // Tap k of column i at k * stride + i; missing taps and the
        // columns up to the stride repeat a neighbouring index at weight 0.
        const int32_t stride = (cols.count + 7) / 8 * 8;
        const size_t tableSize = static_cast<size_t>(most) * static_cast<size_t>(stride);
        if (scratch.tapIndex.size() < tableSize) {
            scratch.tapIndex.resize(tableSize);
            scratch.tapWeight.resize(tableSize);
        }
        int32_t* const tapIndex = scratch.tapIndex.data();
        int32_t* const tapWeight = scratch.tapWeight.data();
        int32_t last = 0;
        for (int32_t i = 0; i < stride; ++i) {
            const int32_t b = i < cols.count ? cols.begin[static_cast<size_t>(i)] : 0;
            const int32_t e = i < cols.count ? cols.begin[static_cast<size_t>(i) + 1] : 0;
            for (int32_t k = 0; k < most; ++k) {
                int32_t weight = 0;
                if (b + k < e) {
                    const Tap& tap = cols.taps[static_cast<size_t>(b + k)];
                    last = tap.index - usedLo;
                    weight = tap.weight;
                }
                tapIndex[k * stride + i] = last;
                tapWeight[k * stride + i] = weight;
            }
        }
        PixelPlanes planes[kMaxBlendLines];
        for (int32_t i = 0; i < slotCount; ++i) planes[i] = pixelPlanesOf(i);
        blendLinesFirst(kern, source,
                        target.at + static_cast<ptrdiff_t>(rows.first) * target.pitch + cols.first,
                        target.pitch, rows, cols.count, usedLo, usedHi - usedLo + 1, tapIndex,
                        tapWeight, most, stride, slotMask, planes,
                        Planes{store + pixelWords, store + pixelWords + planeSize,
                               store + pixelWords + 2 * planeSize, store + pixelWords + 3 * planeSize},
                        scratch.work.data(), o);
        return;
    }

    // Filters target columns [iA, iB) of a source line into `out`.
    auto filterColumns = [&](const uint32_t* srow, int32_t iA, int32_t iB, const Planes& out) {
        const int32_t n = iB - iA;
        if (unit) {
            // Target column t = cols.first + i takes source columns t - q - 1
            // (weight frac) and t - q (weight 128 - frac), where they exist.
            const int64_t k1 = int64_t{cols.first} + iA - q;
            if (frac == 0) {
                // Every column of the span is one source column.
                kern.filterPair(srow + k1, srow + k1, kSub, 0, n, out.at(iA));
                return;
            }
            const int64_t k0 = k1 - 1;
            // Columns [inLo, inHi) have both source columns inside the
            // source; the others (at most one at each edge: the span starts
            // and ends with the rectangle) take transparent pixels beyond it.
            const int32_t inLo = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(-k0, 0), n));
            const int32_t inHi = static_cast<int32_t>(
                std::max<int64_t>(std::min<int64_t>(source.width - k1, n), inLo));
            auto edgeRun = [&](int32_t jLo, int32_t jHi) {
                uint32_t* line = scratch.edgeLine.data();
                for (int32_t j = jLo; j <= jHi; ++j) {
                    const int64_t k = k0 + j;
                    line[j - jLo] = k >= 0 && k < source.width ? srow[k] : 0u;
                }
                kern.filterPair(line, line + 1, frac, kSub - frac, jHi - jLo, out.at(iA + jLo));
            };
            // In column order: a vector kernel may write beyond its last
            // column, which the next run then overwrites.
            if (inLo > 0) edgeRun(0, inLo);
            if (inHi > inLo)
                kern.filterPair(srow + k0 + inLo, srow + k1 + inLo, frac, kSub - frac, inHi - inLo,
                                out.at(iA + inLo));
            if (inHi < n) edgeRun(inHi, n);
            return;
        }
        // With one pair a column, column iA's is pair iA.
        const size_t firstPair = onePair ? static_cast<size_t>(iA) : 0;
        kern.filterTaps(srow, minCol[iA], maxCol[static_cast<size_t>(iB) - 1], scratch.pairIndex.data() + firstPair,
                        scratch.pairWeights.data() + firstPair, onePair ? nullptr : scratch.pairBegin.data() + iA,
                        n, out.at(iA), scratch.work.data());
    };
    // Scaled lines of one colour filtered and blended from their coverage,
    // where the path has it (an enlargement's columns, each target line
    // blended at once). The reference keeps the general form, as with the
    // fused form: the comparison of the paths with it checks this one too.
    const bool colourTaps = reuse && !unit && onePair && kern.fused && kern.coverageLine != nullptr &&
                            kern.filterCoverageTaps != nullptr && kern.blendColourLines != nullptr;
    // Their source lines' coverage over the used columns, from a 64-byte
    // boundary, element usedHi - usedLo + 1 zero (see filterCoverageTaps):
    // the one scan of such a line, which also finds its covered columns.
    const int32_t usedCount = usedHi - usedLo + 1;
    int16_t* coveragePlane = nullptr;
    if (colourTaps) {
        const size_t words = static_cast<size_t>(usedCount) + 1 + 32 + 32;
        if (scratch.coverage.size() < words) scratch.coverage.resize(words);
        const uintptr_t at = reinterpret_cast<uintptr_t>(scratch.coverage.data());
        coveragePlane = scratch.coverage.data() + ((64 - (at & 63)) & 63) / sizeof(int16_t);
    }
    // The covered columns [lo, hi] of a source line, false for none; for
    // colourTaps its coverage too, until a line is of several colours (an
    // area with one is hardly of one colour elsewhere: c.oneColour false
    // from there on).
    bool tryColour = colourTaps;
    auto lineCoverage = [&](const uint32_t* srow, LineCoverage& c, int32_t& lo, int32_t& hi) {
        c.oneColour = false;
        if (!tryColour) return coveredSpan(kern, srow, usedLo, usedHi, lo, hi);
        c = kern.coverageLine(srow + usedLo, usedCount, coveragePlane);
        coveragePlane[usedCount] = 0;
        lo = usedLo + c.first;
        hi = usedLo + c.last;
        if (c.first < usedCount && !c.oneColour) tryColour = false;
        return c.first < usedCount;
    };
    auto filterLine = [&](int32_t line) -> int32_t {
        const int32_t slotIndex = reuse ? line % slotCount : 0;
        Slot& slot = slots[static_cast<size_t>(slotIndex)];
        if (reuse && slot.line == line) return slotIndex;
        slot.line = line;
        slot.lo = slot.hi = 0;
        slot.full = true;
        const uint32_t* srow = source.at + static_cast<ptrdiff_t>(line) * source.pitch;
        // Columns of the line with any coverage, and the target columns they reach.
        int32_t lo, hi;
        LineCoverage coverage{};
        if (!lineCoverage(srow, coverage, lo, hi)) return slotIndex;
        int32_t iA, iB;
        if (unit) {
            // Target column i takes source columns base + i - shift ... base
            // + i, clamped to the source: the first column reaching lo and
            // the first beyond the reach of hi follow directly.
            const int64_t base = int64_t{cols.first} - q;
            const int64_t shift = frac > 0 ? 1 : 0;
            const int64_t count = cols.count;
            iA = static_cast<int32_t>(std::min(std::max<int64_t>(lo - base, 0), count));
            iB = hi >= source.width - 1
                     ? cols.count
                     : static_cast<int32_t>(std::min(std::max<int64_t>(hi + shift - base + 1, 0), count));
        } else {
            reach(lo, hi, iA, iB);
        }
        if (iA >= iB) return slotIndex;
        slot.lo = iA;
        slot.hi = iB;
        if (whole) {
            // (The fused form is blendWhole's.)
            filterColumns(srow, 0, cols.count, planesOf(slotIndex));
            return slotIndex;
        }
        if (coverage.oneColour) {
            kern.filterCoverageTaps(coveragePlane, usedLo, usedCount, scratch.pairIndex.data() + iA,
                                    scratch.pairWeights.data() + iA, iB - iA, 1, planesOf(slotIndex).a + iA);
            slot.full = false;
            slot.colour = coverage.colour;
            return slotIndex;
        }
        filterColumns(srow, iA, iB, planesOf(slotIndex));
        return slotIndex;
    };
    // The other planes of a filtered line of one colour filtered after all,
    // for a target line that takes lines of other colours too (over the
    // columns it has now: those it was widened by have no coverage).
    auto fillPlanes = [&](int32_t slotIndex) {
        Slot& slot = slots[static_cast<size_t>(slotIndex)];
        if (slot.full) return;
        filterColumns(source.at + static_cast<ptrdiff_t>(slot.line) * source.pitch, slot.lo, slot.hi,
                      planesOf(slotIndex));
        slot.full = true;
    };
    // Widens a filtered line to target columns [lo, hi): the columns added
    // have no coverage.
    auto widen = [&](int32_t slotIndex, int32_t lo, int32_t hi) {
        Slot& slot = slots[static_cast<size_t>(slotIndex)];
        const Planes p = planesOf(slotIndex);
        for (int32_t* plane : {p.a, p.y, p.u, p.v}) {
            if (lo < slot.lo) std::fill(plane + lo, plane + slot.lo, 0);
            if (slot.hi < hi) std::fill(plane + slot.hi, plane + hi, 0);
        }
        slot.lo = lo;
        slot.hi = hi;
    };

    // Target lines of one source line with one pair a column: filtered and
    // blended in one step, where the path has it; a source line that
    // neighbouring target lines share too is filtered once into its slot
    // instead.
    const bool tapPairs = onePair && kern.blendTapPairs != nullptr;
    // The columns in the path's own form, once for all target lines.
    // (Made when first used: a title's lines are of one colour, taken by
    // blendColourTaps and its own form of the columns.)
    const int32_t* tapColumns = nullptr;
    bool tapColumnsMade = false;
    auto pairColumns = [&]() {
        if (!tapColumnsMade && kern.tapPairColumns != nullptr) {
            const size_t words = static_cast<size_t>(tapPairColumnWords(cols.count));
            if (scratch.tapColumns.size() < words) scratch.tapColumns.resize(words);
            kern.tapPairColumns(scratch.pairIndex.data(), scratch.pairWeights.data(), cols.count,
                                scratch.tapColumns.data());
            tapColumns = scratch.tapColumns.data();
        }
        tapColumnsMade = true;
        return tapColumns;
    };
    const int32_t* colourColumns = nullptr;
    bool colourColumnsMade = false;
    auto coverageColumns = [&]() {
        if (!colourColumnsMade && kern.coverageTapColumns != nullptr) {
            const size_t words = static_cast<size_t>(tapPairColumnWords(cols.count));
            if (scratch.colourColumns.size() < words) scratch.colourColumns.resize(words);
            kern.coverageTapColumns(scratch.pairIndex.data(), scratch.pairWeights.data(), cols.count,
                                    scratch.colourColumns.data());
            colourColumns = scratch.colourColumns.data();
        }
        colourColumnsMade = true;
        return colourColumns;
    };
    auto sharedLine = [&](int32_t tb, int32_t te) {
        const int32_t line = rows.taps[static_cast<size_t>(tb)].index;
        return (tb > 0 && rows.taps[static_cast<size_t>(tb) - 1].index == line) ||
               (static_cast<size_t>(te) < rows.used && rows.taps[static_cast<size_t>(te)].index == line);
    };

    Planes lines[kMaxBlendLines];
    int32_t weights[kMaxBlendLines];
    int32_t slotOf[kMaxBlendLines];
    for (int32_t r = 0; r < rows.count; ++r) {
        const int32_t tb = rows.begin[static_cast<size_t>(r)];
        const int32_t te = rows.begin[static_cast<size_t>(r) + 1];
        uint32_t* drow =
            target.at + static_cast<ptrdiff_t>(rows.first + r) * target.pitch + cols.first;
        if (tapPairs && te - tb == 1 && !sharedLine(tb, te)) {
            const Tap& lineTap = rows.taps[static_cast<size_t>(tb)];
            const uint32_t* srow = source.at + static_cast<ptrdiff_t>(lineTap.index) * source.pitch;
            int32_t lo, hi;
            LineCoverage coverage{};
            if (!lineCoverage(srow, coverage, lo, hi)) continue;
            int32_t iA, iB;
            reach(lo, hi, iA, iB);
            if (iA >= iB) continue;
            // A line of one colour: its coverage filtered with the line's
            // weight and blended as whole sums, in one step where the path
            // has it, else through the accumulator (unused where lines are
            // held).
            if (coverage.oneColour && kern.blendColourTaps != nullptr) {
                kern.blendColourTaps(drow, iA, iB, coveragePlane, usedLo, usedCount, scratch.pairIndex.data(),
                                     scratch.pairWeights.data(), coverageColumns(), lineTap.weight, coverage.colour,
                                     o);
                continue;
            }
            if (coverage.oneColour) {
                kern.filterCoverageTaps(coveragePlane, usedLo, usedCount, scratch.pairIndex.data() + iA,
                                        scratch.pairWeights.data() + iA, iB - iA, lineTap.weight, acc.a + iA);
                const int32_t* const sums = acc.a + iA;
                const int32_t one = 1;
                kern.blendColourLines(drow + iA, iB - iA, &sums, &one, 1, coverage.colour, o);
                continue;
            }
            kern.blendTapPairs(drow, iA, iB, srow, minCol[iA],
                               maxCol[static_cast<size_t>(iB) - 1], scratch.pairIndex.data(),
                               scratch.pairWeights.data(), pairColumns(), lineTap.weight, scratch.work.data(), o);
            continue;
        }
        if (reuse) {
            // All lines of the target line at once, over the columns any of them
            // reaches.
            int32_t count = 0, lo = cols.count, hi = 0;
            for (int32_t t = tb; t < te; ++t) {
                const Tap& lineTap = rows.taps[static_cast<size_t>(t)];
                const int32_t slotIndex = filterLine(lineTap.index);
                const Slot& slot = slots[static_cast<size_t>(slotIndex)];
                if (slot.lo >= slot.hi) continue;
                lo = std::min(lo, slot.lo);
                hi = std::max(hi, slot.hi);
                slotOf[count] = slotIndex;
                weights[count] = lineTap.weight;
                ++count;
            }
            if (count == 0) continue;
            for (int32_t l = 0; l < count; ++l) {
                const Slot& slot = slots[static_cast<size_t>(slotOf[l])];
                if (!whole && (slot.lo > lo || slot.hi < hi)) widen(slotOf[l], lo, hi);
                lines[l] = planesOf(slotOf[l]).at(lo);
            }
            bool alike = colourTaps;
            for (int32_t l = 0; l < count && alike; ++l) {
                const Slot& slot = slots[static_cast<size_t>(slotOf[l])];
                alike = !slot.full && slot.colour == slots[static_cast<size_t>(slotOf[0])].colour;
            }
            if (alike) {
                const int32_t* coverage[kMaxBlendLines];
                for (int32_t l = 0; l < count; ++l) coverage[l] = lines[l].a;
                kern.blendColourLines(drow + lo, hi - lo, coverage, weights, count,
                                      slots[static_cast<size_t>(slotOf[0])].colour, o);
            } else {
                for (int32_t l = 0; l < count; ++l) fillPlanes(slotOf[l]);
                kern.blendLines(drow + lo, hi - lo, lines, weights, count, o);
            }
            continue;
        }
        int32_t touchedLo = cols.count;
        int32_t touchedHi = 0;
        for (int32_t t = tb; t < te; ++t) {
            const Tap& lineTap = rows.taps[static_cast<size_t>(t)];
            const int32_t slotIndex = filterLine(lineTap.index);
            const Slot& slot = slots[static_cast<size_t>(slotIndex)];
            if (slot.lo >= slot.hi) continue;
            touchedLo = std::min(touchedLo, slot.lo);
            touchedHi = std::max(touchedHi, slot.hi);
            kern.accumulate(acc.at(slot.lo), planesOf(slotIndex).at(slot.lo), lineTap.weight,
                            slot.hi - slot.lo);
        }
        if (touchedHi <= touchedLo) continue;
        kern.blend(drow + touchedLo, acc.at(touchedLo), touchedHi - touchedLo, o);
    }
}

}  // namespace cgfx
