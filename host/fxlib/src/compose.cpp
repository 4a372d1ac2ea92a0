// Resampling and "over" blending of one picture area onto another; the rules
// are described at the top of fxlib.cpp.
//
// The work is split per axis: for every target column (and every target line)
// the list of contributing source columns (lines) with their weights is built
// once per call. A source sample of a target pixel is then
//     S = sum over line taps (wy * sum over column taps (wx * cov * channel))
// in tap order, so the arithmetic runs in the same fixed order on every build.
#include "compose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace cgfx {
namespace {

struct Tap {
    int32_t index;  // source column or line, area coordinates
    double weight;  // overlap with the target cell, in target pixels (0, 1]
};

// The n source cells of one axis laid side by side over [origin, origin + length)
// of the target axis.
class Edges {
public:
    Edges(double origin, double length, int32_t n)
        : origin_(origin), end_(origin + length), step_(length / n), n_(n) {}

    // Left edge of cell k in target units; at(n) is the end of the rectangle.
    // The first and last edges are the rectangle's own, so rounding in the step
    // never moves the outer edges.
    double at(int32_t k) const {
        if (k <= 0) return origin_;
        if (k >= n_) return end_;
        return origin_ + static_cast<double>(k) * step_;
    }
    double origin() const { return origin_; }
    double end() const { return end_; }
    double step() const { return step_; }
    int32_t count() const { return n_; }

    // The cell whose span [at(k), at(k + 1)) holds t, clamped to the first and
    // the last cell.
    int32_t locate(double t) const {
        const double guess = (t - origin_) / step_;
        int32_t k;
        if (!(guess > 0.0))
            k = 0;
        else if (guess >= static_cast<double>(n_ - 1))
            k = n_ - 1;
        else
            k = static_cast<int32_t>(guess);
        while (k > 0 && at(k) > t) --k;
        while (k < n_ - 1 && at(k + 1) <= t) ++k;
        return k;
    }

private:
    double origin_;
    double end_;
    double step_;
    int32_t n_;
};

// Taps of target cells first ... first + count - 1: cell c uses
// taps[begin[c - first] .. begin[c - first + 1]).
struct AxisTaps {
    int32_t first = 0;
    int32_t count = 0;
    std::vector<int32_t> begin;
    std::vector<Tap> taps;
};

// Target cells [first, end) that the rectangle of `e` touches inside [0, limit).
bool targetSpan(const Edges& e, int32_t limit, int32_t& first, int32_t& end) {
    const double lo = std::max(e.origin(), 0.0);
    const double hi = std::min(e.end(), static_cast<double>(limit));
    if (!(hi > lo)) return false;
    first = static_cast<int32_t>(std::floor(lo));
    end = static_cast<int32_t>(std::ceil(hi));
    return end > first;
}

// Box filter: target cell t takes every source cell overlapping [t, t + 1),
// weighted with the length of the overlap.
void boxTaps(const Edges& e, int32_t first, int32_t end, AxisTaps& out) {
    out.first = first;
    out.count = end - first;
    out.begin.reserve(static_cast<size_t>(out.count) + 1);
    const int32_t n = e.count();
    int32_t k = e.locate(static_cast<double>(first));
    for (int32_t t = first; t < end; ++t) {
        out.begin.push_back(static_cast<int32_t>(out.taps.size()));
        const double lo = static_cast<double>(t);
        const double hi = lo + 1.0;
        while (k < n - 1 && e.at(k + 1) <= lo) ++k;
        for (int32_t c = k; c < n; ++c) {
            const double left = e.at(c);
            if (left >= hi) break;
            const double weight = std::min(hi, e.at(c + 1)) - std::max(lo, left);
            if (weight > 0.0) out.taps.push_back(Tap{c, weight});
        }
    }
    out.begin.push_back(static_cast<int32_t>(out.taps.size()));
}

// Line picking: target cell t takes the one source cell holding the centre of
// the part of [t, t + 1) inside the rectangle, weighted with the length of
// that part (so edge lines of a sub-pixel rectangle get partial coverage).
void pickTaps(const Edges& e, int32_t first, int32_t end, AxisTaps& out) {
    out.first = first;
    out.count = end - first;
    out.begin.reserve(static_cast<size_t>(out.count) + 1);
    for (int32_t t = first; t < end; ++t) {
        out.begin.push_back(static_cast<int32_t>(out.taps.size()));
        const double lo = std::max(static_cast<double>(t), e.origin());
        const double hi = std::min(static_cast<double>(t) + 1.0, e.end());
        const double weight = hi - lo;
        if (weight > 0.0) out.taps.push_back(Tap{e.locate((lo + hi) * 0.5), weight});
    }
    out.begin.push_back(static_cast<int32_t>(out.taps.size()));
}

// Weighted sums of one target pixel's source sample: coverage (0 ... 255 scale)
// and coverage-premultiplied luma and colour differences.
struct Sample {
    double a = 0.0;
    double y = 0.0;
    double u = 0.0;
    double v = 0.0;
};

uint32_t toByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint32_t>(v + 0.5);  // v + 0.5 > 0: truncation is floor
}

// "over" blend of the sample with opacity o onto target pixel d.
uint32_t over(uint32_t d, const Sample& s, double o) {
    double alpha = (s.a / 255.0) * o;
    if (alpha > 1.0) alpha = 1.0;
    const double ad = static_cast<double>(d & 0xffu) / 255.0;
    const double keep = ad * (1.0 - alpha);  // a_d (1 - alpha)
    const double aout = alpha + keep;
    if (!(aout > 0.0)) return d;
    const uint32_t y = toByte(((s.y / 255.0) * o + static_cast<double>(d >> 24) * keep) / aout);
    const uint32_t u =
        toByte(((s.u / 255.0) * o + static_cast<double>((d >> 16) & 0xffu) * keep) / aout);
    const uint32_t v =
        toByte(((s.v / 255.0) * o + static_cast<double>((d >> 8) & 0xffu) * keep) / aout);
    const uint32_t a = toByte(aout * 255.0);
    return (y << 24) | (u << 16) | (v << 8) | a;
}

}  // namespace

void composeArea(const AreaView& source, const MutableAreaView& target, double x, double y,
                 double w, double h, double opacity, Vertical vertical) {
    const Edges ex(x, w, source.width);
    const Edges ey(y, h, source.height);
    if (!(ex.step() > 0.0) || !(ey.step() > 0.0)) return;  // rectangle too thin to matter

    int32_t c0, c1, r0, r1;
    if (!targetSpan(ex, target.width, c0, c1) || !targetSpan(ey, target.height, r0, r1)) return;

    AxisTaps cols, rows;
    boxTaps(ex, c0, c1, cols);
    if (vertical == Vertical::Pick)
        pickTaps(ey, r0, r1, rows);
    else
        boxTaps(ey, r0, r1, rows);
    if (cols.taps.empty() || rows.taps.empty()) return;

    // Lowest and highest source column of each target column; both rise with
    // the column, so the target columns a run of source columns reaches are
    // found by binary search. Columns without taps repeat their neighbour.
    std::vector<int32_t> minCol(static_cast<size_t>(cols.count));
    std::vector<int32_t> maxCol(static_cast<size_t>(cols.count));
    int32_t last = 0;
    for (int32_t i = 0; i < cols.count; ++i) {
        const int32_t b = cols.begin[static_cast<size_t>(i)];
        const int32_t e = cols.begin[static_cast<size_t>(i) + 1];
        if (e > b) {
            minCol[static_cast<size_t>(i)] = cols.taps[static_cast<size_t>(b)].index;
            last = cols.taps[static_cast<size_t>(e) - 1].index;
            maxCol[static_cast<size_t>(i)] = last;
        } else {
            minCol[static_cast<size_t>(i)] = last;
            maxCol[static_cast<size_t>(i)] = last;
        }
    }
    const int32_t usedLo = cols.taps.front().index;
    const int32_t usedHi = cols.taps.back().index;

    // Source lines filtered horizontally: for each target column the column-tap
    // sum of one source line. A line used by several target lines (upscaling,
    // fractional positions) is filtered once; the slots form a ring indexed by
    // source line, large enough for the taps of any one target line. Beyond a
    // few taps per line (strong reduction) lines are hardly shared and one
    // slot is refilled each time. Either way each target pixel gets the same
    // sums in the same order.
    int32_t maxLineTaps = 1;
    for (int32_t r = 0; r < rows.count; ++r)
        maxLineTaps = std::max(maxLineTaps, rows.begin[static_cast<size_t>(r) + 1] -
                                                rows.begin[static_cast<size_t>(r)]);
    const bool reuse = maxLineTaps <= 8;
    const int32_t slotCount = reuse ? maxLineTaps : 1;
    std::vector<Sample> filtered(static_cast<size_t>(slotCount) * static_cast<size_t>(cols.count));
    struct Slot {
        int32_t line = -1;  // source line held, -1 for none
        int32_t lo = 0;     // target columns [lo, hi) with any coverage
        int32_t hi = 0;
    };
    std::vector<Slot> slots(static_cast<size_t>(slotCount));

    const Tap* colTaps = cols.taps.data();
    const int32_t* colBegin = cols.begin.data();
    auto filterLine = [&](int32_t line) -> const Slot& {
        const size_t slotIndex = reuse ? static_cast<size_t>(line % slotCount) : 0;
        Slot& slot = slots[slotIndex];
        if (reuse && slot.line == line) return slot;
        slot.line = line;
        slot.lo = slot.hi = 0;
        const uint32_t* srow = source.at + static_cast<ptrdiff_t>(line) * source.pitch;
        // Columns of the line with any coverage, and the target columns they reach.
        int32_t lo = usedLo;
        while (lo <= usedHi && (srow[lo] & 0xffu) == 0) ++lo;
        int32_t hi = usedHi;
        while (hi >= lo && (srow[hi] & 0xffu) == 0) --hi;
        if (lo > hi) return slot;
        const int32_t iA = static_cast<int32_t>(
            std::lower_bound(maxCol.begin(), maxCol.end(), lo) - maxCol.begin());
        const int32_t iB = static_cast<int32_t>(
            std::upper_bound(minCol.begin(), minCol.end(), hi) - minCol.begin());
        if (iA >= iB) return slot;
        slot.lo = iA;
        slot.hi = iB;
        Sample* out = filtered.data() + slotIndex * static_cast<size_t>(cols.count);
        for (int32_t i = iA; i < iB; ++i) {
            double sa = 0.0, sy = 0.0, su = 0.0, sv = 0.0;
            for (int32_t k = colBegin[i]; k < colBegin[i + 1]; ++k) {
                const uint32_t p = srow[colTaps[k].index];
                const uint32_t cov = p & 0xffu;
                if (cov == 0) continue;
                const double wa = colTaps[k].weight * static_cast<double>(cov);
                sa += wa;
                sy += wa * static_cast<double>(p >> 24);
                su += wa * static_cast<double>((p >> 16) & 0xffu);
                sv += wa * static_cast<double>((p >> 8) & 0xffu);
            }
            out[i] = Sample{sa, sy, su, sv};
        }
        return slot;
    };

    std::vector<Sample> acc(static_cast<size_t>(cols.count));
    for (int32_t r = 0; r < rows.count; ++r) {
        int32_t touchedLo = cols.count;
        int32_t touchedHi = 0;
        for (int32_t t = rows.begin[static_cast<size_t>(r)]; t < rows.begin[static_cast<size_t>(r) + 1];
             ++t) {
            const Tap& lineTap = rows.taps[static_cast<size_t>(t)];
            const Slot& slot = filterLine(lineTap.index);
            if (slot.lo >= slot.hi) continue;
            touchedLo = std::min(touchedLo, slot.lo);
            touchedHi = std::max(touchedHi, slot.hi);
            const Sample* h = filtered.data() +
                              static_cast<size_t>(&slot - slots.data()) * static_cast<size_t>(cols.count);
            const double wy = lineTap.weight;
            for (int32_t i = slot.lo; i < slot.hi; ++i) {
                // Skipping empty sums is exact: adding zeros changes no sum.
                if (!(h[i].a > 0.0)) continue;
                Sample& s = acc[static_cast<size_t>(i)];
                s.a += wy * h[i].a;
                s.y += wy * h[i].y;
                s.u += wy * h[i].u;
                s.v += wy * h[i].v;
            }
        }
        if (touchedHi <= touchedLo) continue;

        uint32_t* drow =
            target.at + static_cast<ptrdiff_t>(rows.first + r) * target.pitch + cols.first;
        for (int32_t i = touchedLo; i < touchedHi; ++i) {
            Sample& s = acc[static_cast<size_t>(i)];
            if (s.a > 0.0) drow[i] = over(drow[i], s, opacity);
            s = Sample{};
        }
    }
}

}  // namespace cgfx
