// Every kernel path (SSE2, AVX2 and AVX-512 where the processor has them)
// scalar reference on random images, positions, sizes and opacities: the
// results, margins included, must be the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compose.h"
#include "kernels.h"

namespace {

using cgfx::KernelPath;

// The reference and every vector path this build and processor have.
std::vector<KernelPath> pathsWithReference() {
    std::vector<KernelPath> paths{KernelPath::Scalar};
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx2, KernelPath::Avx512})
        if (cgfx::kernelPathAvailable(p)) paths.push_back(p);
    return paths;
}

// A small deterministic generator, so that a failing case can be replayed.
struct Random {
    // The whole sequence follows from this seed. Adding, removing or reordering a draw anywhere
    // shifts all later values, so a case number from an earlier failure then no longer names the
    // same case.
    uint64_t state;
    uint32_t next() {
        // The multiplication wraps modulo 2^64 by design. The shift keeps the top 31 bits, because
        // the low bits of such a generator repeat with short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    int32_t range(int32_t lo, int32_t hi) {  // [lo, hi]
        // Needs lo <= hi, or the divisor could become zero. With lo == hi the result is fixed, but
        // a draw is still used up.
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    // next() stays below 2^31, so the quotient never reaches 1.
    double unit() { return next() / 2147483648.0; }  // [0, 1)
};

// Channel values with the extremes well represented.
uint32_t channel(Random& r) {
    static const uint32_t edge[] = {0, 1, 16, 127, 128, 129, 235, 240, 254, 255};
    // One draw in three comes from the edge list; the others are uniform over 0 to 255.
    return r.range(0, 2) == 0 ? edge[r.range(0, 9)] : r.next() & 0xffu;
}

// opaqueShare counts tenths. With 5, half the pixels are opaque, one in ten is transparent and the
// rest go through channel(). With 10 every pixel is opaque, because that test comes before the one
// for 9.
uint32_t coverage(Random& r, int opaqueShare) {
    const int32_t pick = r.range(0, 9);
    if (pick < opaqueShare) return 255;
    if (pick == 9) return 0;
    return channel(r);
}

uint32_t pixel(Random& r, int opaqueShare) {
    // Coverage is the low byte, the one makeBuffer masks off to make pixels transparent.
    return (channel(r) << 24) | (channel(r) << 16) | (channel(r) << 8) | coverage(r, opaqueShare);
}

// An image area inside a larger allocation, with margins that show stray writes. The area is kept
// as offsets, not as a pointer, so a copied Buffer points into its own words. The pitch counts
// words, not bytes.
struct Buffer {
    int32_t pitch = 0, rows = 0, areaX = 0, areaY = 0, width = 0, height = 0;
    std::vector<uint32_t> words;
    uint32_t* area() { return words.data() + areaY * pitch + areaX; }
};

Buffer makeBuffer(Random& r, int32_t width, int32_t height, int opaqueShare) {
    Buffer b;
    b.width = width;
    b.height = height;
    // Small random margins on all sides vary the alignment of the rows and make the pitch differ
    // from the width; any of them may be zero.
    b.areaX = r.range(0, 3);
    b.areaY = r.range(0, 2);
    b.pitch = width + b.areaX + r.range(0, 3);
    b.rows = height + b.areaY + r.range(0, 2);
    b.words.resize(static_cast<size_t>(b.pitch) * static_cast<size_t>(b.rows));
    for (uint32_t& w : b.words) w = pixel(r, opaqueShare);
    // Whole transparent runs and lines, as title images have.
    for (int32_t y = 0; y < height; ++y) {
        // About one line in six loses its coverage but keeps its colour bytes, so a transparent
        // pixel is not necessarily a zero word.
        if (r.range(0, 5) == 0)
            for (int32_t x = 0; x < width; ++x) b.area()[y * b.pitch + x] &= 0xffffff00u;
    }
    return b;
}

// A title image as the title library draws it: every pixel of one colour,
// the shapes in the coverage alone; now and then one pixel with coverage or
// one line of another colour (kind 1: a pixel, 2: a line; 0: none).
void makeOneColour(Random& r, Buffer& b, int kind) {
    const uint32_t colour = pixel(r, 0) & 0xffffff00u;
    for (uint32_t& w : b.words) w = colour | (w & 0xffu);
    const int32_t x = r.range(0, b.width - 1), y = r.range(0, b.height - 1);
    uint32_t* const line = b.area() + y * b.pitch;
    if (kind == 1) line[x] = (line[x] ^ 0x00010000u) | 1u;
    if (kind == 2)
        for (int32_t i = 0; i < b.width; ++i) line[i] ^= 0x01000000u;
}

// A position whose rectangle overlaps the target, or misses it, reaching
// past every edge in turn; whole, grid (1/128) and arbitrary fractions.
double position(Random& r, int32_t targetSize, double size) {
    // Kinds 2 and 3 both fall to the default, so half of the positions lie anywhere and a quarter
    // at each edge. For size 10 the low-edge case gives -10 up to -8, which leaves less than two
    // pixels inside the target.
    const int32_t kind = r.range(0, 3);
    double p;
    switch (kind) {
    case 0: p = -size + r.unit() * 2.0; break;                  // past the low edge
    case 1: p = targetSize - r.unit() * 2.0 - 0.5; break;       // past the high edge
    default: p = -size + r.unit() * (targetSize + size); break;  // anywhere
    }
    switch (r.range(0, 2)) {
    // The cast truncates toward zero, so -3.7 becomes -3. On the 1/128 grid below, 2.3 becomes 294
    // / 128 = 2.296875.
    case 0: return static_cast<double>(static_cast<int32_t>(p));
    case 1: return static_cast<double>(static_cast<int64_t>(p * 128.0)) / 128.0;
    default: return p;
    }
}

double opacity(Random& r) {
    switch (r.range(0, 5)) {
    case 0: return 1.0;
    case 1: return 0.0;
    case 2: return 1e-5;
    case 3: return 0.5;
    default: return r.unit();
    }
}

TEST(FxKernelPaths, EveryPathGivesTheReferenceBits) {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx2, KernelPath::Avx512, KernelPath::Best})
        if (cgfx::kernelPathAvailable(p)) paths.push_back(p);
    if (paths.empty()) GTEST_SKIP() << "no vector path in this build";
    std::printf("paths compared with the reference: %zu\n", paths.size());

    Random r{20261218};
    for (int n = 0; n < 4000; ++n) {
        const bool tiny = n % 10 == 0;  // 1 x 1 images and neighbours
        const int32_t sw = tiny ? r.range(1, 2) : r.range(1, 70);
        const int32_t sh = tiny ? r.range(1, 2) : r.range(1, 40);
        const int32_t tw = tiny ? r.range(1, 3) : r.range(1, 90);
        const int32_t th = tiny ? r.range(1, 3) : r.range(1, 50);
        Buffer src = makeBuffer(r, sw, sh, 5);
        if (n % 2 == 1) makeOneColour(r, src, n % 6 / 2);
        const Buffer dst0 = makeBuffer(r, tw, th, r.range(0, 9) < 7 ? 10 : 4);
        const int32_t modePick = r.range(0, 2);  // 0: field average, 1: field pick, 2: same lines
        const cgfx::Vertical vertical = modePick == 1 ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
        double w = sw, h = modePick == 2 ? sh : sh / 2.0;
        if (r.range(0, 2) == 0) {  // scaled, up and down
            w = sw * (0.05 + 3.0 * r.unit());
            h = sh * (0.05 + 3.0 * r.unit());
            if (r.range(0, 4) == 0) w = tw * 6.0 * r.unit() + 0.001;
        }
        const double x = position(r, tw, w), y = position(r, th, h), o = opacity(r);
        const cgfx::AreaView sv{src.area(), src.pitch, sw, sh};

        Buffer ref = dst0;
        cgfx::composeArea(sv, cgfx::MutableAreaView{ref.area(), ref.pitch, tw, th}, x, y, w, h, o,
                          vertical, KernelPath::Scalar);
        for (size_t i = 0; i < ref.words.size(); ++i) {
            const int32_t row = static_cast<int32_t>(i) / ref.pitch, col = static_cast<int32_t>(i) % ref.pitch;
            const bool inArea = row >= ref.areaY && row < ref.areaY + th && col >= ref.areaX &&
                                col < ref.areaX + tw;
            if (!inArea) {
                ASSERT_EQ(ref.words[i], dst0.words[i]) << "case " << n << ": margin written";
            }
        }
        for (KernelPath p : paths) {
            Buffer got = dst0;
            cgfx::composeArea(sv, cgfx::MutableAreaView{got.area(), got.pitch, tw, th}, x, y, w, h,
                              o, vertical, p);
            if (got.words != ref.words) {
                size_t i = 0;
                while (got.words[i] == ref.words[i]) ++i;
                FAIL() << "case " << n << " path " << static_cast<int>(p) << ": " << sw << "x" << sh
                       << " onto " << tw << "x" << th << " at " << x << "," << y << " size " << w
                       << "x" << h << " opacity " << o << " mode " << modePick << ": word " << i
                       << " is " << std::hex << got.words[i] << ", reference " << ref.words[i];
            }
        }
    }
}

// Long rows exercise the vector loops with their remainders, on wide opaque
// and transparent targets.
TEST(FxKernelPaths, WideRowsMatchTheReference) {
    Random r{77};
    for (int n = 0; n < 200; ++n) {
        const int32_t sw = r.range(8, 300), sh = r.range(2, 12);
        const int32_t tw = r.range(8, 320), th = r.range(2, 10);
        Buffer src = makeBuffer(r, sw, sh, 6);
        if (n % 4 != 0) makeOneColour(r, src, n % 4 - 1);
        const Buffer dst0 = makeBuffer(r, tw, th, n % 3 == 0 ? 0 : 10);
        const double x = position(r, tw, sw), y = position(r, th, sh / 2.0);
        const double o = opacity(r);
        const cgfx::Vertical vertical = n % 2 ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
        const cgfx::AreaView sv{src.area(), src.pitch, sw, sh};
        Buffer ref = dst0;
        cgfx::composeArea(sv, cgfx::MutableAreaView{ref.area(), ref.pitch, tw, th}, x, y, sw,
                          sh / 2.0, o, vertical, KernelPath::Scalar);
        for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx2, KernelPath::Avx512}) {
            if (!cgfx::kernelPathAvailable(p)) continue;
            Buffer got = dst0;
            cgfx::composeArea(sv, cgfx::MutableAreaView{got.area(), got.pitch, tw, th}, x, y, sw,
                              sh / 2.0, o, vertical, p);
            ASSERT_EQ(got.words, ref.words) << "case " << n << " path " << static_cast<int>(p);
        }
    }
}

// The compose straight from its rules, one target pixel at a time: every
// source pixel's weight is the overlap of its cell with the target pixel on
// the 1/128 grid (mode 13: the one line holding the centre of the covered
// part). Checks the tap tables, the ring of filtered lines and the
// narrow-span forms that every path shares.
void composeByDefinition(const cgfx::AreaView& s, Buffer& t, double x, double y, double w, double h,
                         double opacity, cgfx::Vertical vertical) {
    auto grid = [](double v) { return static_cast<int64_t>(std::floor(v * 128.0 + 0.5)); };
    const int64_t gx = grid(x), gy = grid(y), gw = grid(w), gh = grid(h);
    if (gw <= 0 || gh <= 0) return;
    cgfx::Opacity o;
    o.k = static_cast<int32_t>(std::floor(opacity * (4194304.0 / 255.0) + 0.5));
    o.o16 = static_cast<int64_t>(std::floor(opacity * 65536.0 + 0.5));
    if (o.k == 0 && o.o16 == 0) return;
    auto edge = [](int64_t origin, int64_t length, int32_t n, int32_t k) { return origin + length * k / n; };
    auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
        return std::max<int64_t>(std::min(a1, b1) - std::max(a0, b0), 0);
    };
    for (int32_t ty = 0; ty < t.height; ++ty) {
        // The weight of each source line for this target line.
        std::vector<int64_t> wy(static_cast<size_t>(s.height), 0);
        const int64_t y0 = int64_t{ty} * 128, y1 = y0 + 128;
        if (vertical == cgfx::Vertical::Pick) {
            const int64_t lo = std::max(y0, gy), hi = std::min(y1, gy + gh);
            if (hi > lo) {
                const int64_t c = (lo + hi) >= 0 ? (lo + hi) / 2 : -((-(lo + hi) + 1) / 2);
                int32_t l = 0;
                while (l < s.height - 1 && edge(gy, gh, s.height, l + 1) <= c) ++l;
                wy[static_cast<size_t>(l)] = hi - lo;
            }
        } else {
            for (int32_t l = 0; l < s.height; ++l)
                wy[static_cast<size_t>(l)] =
                    overlap(y0, y1, edge(gy, gh, s.height, l), edge(gy, gh, s.height, l + 1));
        }
        for (int32_t tx = 0; tx < t.width; ++tx) {
            const int64_t x0 = int64_t{tx} * 128, x1 = x0 + 128;
            int32_t A = 0, P[3] = {0, 0, 0};
            for (int32_t k = 0; k < s.width; ++k) {
                const int64_t wx = overlap(x0, x1, edge(gx, gw, s.width, k), edge(gx, gw, s.width, k + 1));
                if (wx == 0) continue;
                for (int32_t l = 0; l < s.height; ++l) {
                    const int32_t wt = static_cast<int32_t>(wx * wy[static_cast<size_t>(l)]);
                    const uint32_t px = s.at[l * s.pitch + k];
                    const int32_t cov = static_cast<int32_t>(px & 0xffu);
                    A += wt * cov;
                    for (int c = 0; c < 3; ++c)
                        P[c] += wt * cov * (static_cast<int32_t>((px >> (24 - 8 * c)) & 0xffu) - 128);
                }
            }
            uint32_t& d = t.area()[ty * t.pitch + tx];
            d = cgfx::blendPixel(d, A, P[0], P[1], P[2], o);
        }
    }
}

// Composes onto a copy of dst0 on each of `paths` and compares every result
// with the compose by its rules.
void expectEveryPathFollowsTheRules(const std::vector<KernelPath>& paths, const cgfx::AreaView& sv,
                                    const Buffer& dst0, double x, double y, double w, double h, double o,
                                    cgfx::Vertical vertical) {
    Buffer want = dst0;
    composeByDefinition(sv, want, x, y, w, h, o, vertical);
    for (KernelPath p : paths) {
        Buffer got = dst0;
        cgfx::composeArea(sv, cgfx::MutableAreaView{got.area(), got.pitch, dst0.width, dst0.height}, x, y, w,
                          h, o, vertical, p);
        ASSERT_EQ(got.words, want.words) << "path " << static_cast<int>(p);
    }
}

TEST(FxKernelPaths, EveryPathFollowsTheRulesPixelByPixel) {
    const std::vector<KernelPath> paths = pathsWithReference();
    Random r{5150};
    for (int n = 0; n < 600; ++n) {
        // Letters and short lines, composed and scaled; every tenth a sliver
        // thinner than a pixel, where far-apart source lines share one
        // target line.
        const int32_t sw = r.range(1, 80), sh = r.range(1, 40);
        const int32_t tw = r.range(1, 90), th = r.range(1, 30);
        Buffer src = makeBuffer(r, sw, sh, 5);
        if (n % 2 == 1) makeOneColour(r, src, n % 6 / 2);
        const Buffer dst0 = makeBuffer(r, tw, th, r.range(0, 9) < 7 ? 10 : 4);
        const cgfx::Vertical vertical = r.range(0, 2) == 1 ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
        double w = sw, h = sh / 2.0;
        if (r.range(0, 1) == 0) {
            w = sw * (0.1 + 2.5 * r.unit());
            h = sh * (0.05 + 1.5 * r.unit());
        }
        if (n % 10 == 0) h = r.range(1, 6) / 128.0;
        const double x = position(r, tw, w), y = position(r, th, h), o = opacity(r);
        const cgfx::AreaView sv{src.area(), src.pitch, sw, sh};
        ASSERT_NO_FATAL_FAILURE(expectEveryPathFollowsTheRules(paths, sv, dst0, x, y, w, h, o, vertical))
            << "case " << n << ": " << sw << "x" << sh << " onto " << tw << "x" << th << " at " << x << ","
            << y << " size " << w << "x" << h;
    }
}

// An area of sw x sh source pixels drawn at w x h.
struct ScaledCase {
    int32_t sw, sh;
    double w, h;
};

// Each case four times onto a tw x th target, every path against the rules:
// at opacity 1, with either vertical filter, placed inside the target and
// across its edges, onto opaque targets and onto mixed ones. `shape(src, r, c)`
// may change a source made with `margin` before it is drawn.
template <typename Shape>
void expectScaledCasesFollowTheRules(const std::vector<ScaledCase>& cases, int32_t tw, int32_t th,
                                     uint64_t seed, int32_t margin, Shape shape) {
    const std::vector<KernelPath> paths = pathsWithReference();
    Random r{seed};
    for (const ScaledCase& c : cases) {
        for (int trial = 0; trial < 4; ++trial) {
            Buffer src = makeBuffer(r, c.sw, c.sh, margin);
            shape(src, r, c);
            const Buffer dst0 = makeBuffer(r, tw, th, trial == 3 ? 4 : 10);
            const cgfx::Vertical vertical = trial % 2 ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
            const double x = trial == 2 ? position(r, tw, c.w) : r.unit() * (tw - c.w);
            const double y = trial == 2 ? position(r, th, c.h) : r.unit() * (th - c.h);
            const double o = trial == 0 ? 1.0 : opacity(r);
            const cgfx::AreaView sv{src.area(), src.pitch, c.sw, c.sh};
            ASSERT_NO_FATAL_FAILURE(expectEveryPathFollowsTheRules(paths, sv, dst0, x, y, c.w, c.h, o, vertical))
                << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " at " << x << "," << y;
        }
    }
}

// Scaled areas wider than a letter: reduced (few source lines shared by
// target lines: summed lines first), enlarged (lines shared: filtered
// first), with up to four source columns a target column and beyond, and
// in between, where the two ways of summing cost about the same. Every path
// against the rules, placed inside the target and across its edges.
TEST(FxKernelPaths, WideScaledAreasFollowTheRules) {
    const std::vector<ScaledCase> cases = {
        {150, 40, 100.3, 10.7},  // reduced both ways
        {380, 36, 131.0, 12.2},  // three columns and more a target column
        {500, 30, 120.2, 9.9},   // five columns a target column
        {96, 30, 80.2, 13.9},    // about two lines a target line
        {100, 24, 118.4, 12.3},  // wider, two lines a target line
        {200, 8, 90.5, 7.7},     // about one line a target line
        {70, 20, 210.2, 8.1},    // wider, fewer lines
        {40, 12, 150.7, 30.4},   // enlarged both ways
    };
    expectScaledCasesFollowTheRules(cases, 230, 36, 4242, 5, [](Buffer&, Random&, const ScaledCase&) {});
}

// Lines whose coverage starts and ends inside them, as a letter's do (a ring:
// transparent to both sides, by a different width on every line), wider and
// narrower than 64 pixels: each line's covered columns and the target
// columns they reach, composed as is, enlarged and reduced, as the rules
// give them.
TEST(FxKernelPaths, LinesCoveredInsideFollowTheRules) {
    const std::vector<ScaledCase> cases = {
        {36, 66, 36.0, 33.0},    // a letter as is
        {36, 66, 83.4, 61.7},    // enlarged
        {36, 66, 20.6, 24.3},    // reduced
        {30, 40, 47.9, 11.2},    // wider, far fewer lines
        {120, 30, 120.0, 15.0},  // a word
        {120, 30, 250.3, 29.1},  // a word enlarged
        {120, 30, 70.2, 12.6},   // a word reduced
    };
    expectScaledCasesFollowTheRules(cases, 260, 70, 6006, 6, [](Buffer& src, Random& r, const ScaledCase& c) {
        // Most of one colour, as title images are.
        if (r.range(0, 3) != 0) makeOneColour(r, src, r.range(0, 2));
        for (int32_t y = 0; y < c.sh; ++y) {
            uint32_t* line = src.area() + y * src.pitch;
            const int32_t left = r.range(0, c.sw), right = r.range(0, c.sw - left);
            for (int32_t x = 0; x < left; ++x) line[x] &= 0xffffff00u;
            for (int32_t x = c.sw - right; x < c.sw; ++x) line[x] &= 0xffffff00u;
        }
    });
}

// The letters of one text line, composed one after the other at the same
// height and lines (a call takes the lines' taps of the one before), at
// their own columns, widths, scales, pictures and targets; between them
// calls whose lines differ from the line's in one respect only (a grid step
// lower, a line lower, a grid step taller, the other vertical filter, one
// source line more, a target clipping them elsewhere): each one as the
// rules give it.
TEST(FxKernelPaths, LettersOfOneLineFollowTheRules) {
    const std::vector<KernelPath> paths = pathsWithReference();
    Random r{3131};
    for (int line = 0; line < 40; ++line) {
        const int32_t sh0 = r.range(1, 40), th0 = r.range(1, 30);
        const cgfx::Vertical vertical0 = line % 3 == 1 ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
        const double h0 = line % 2 ? sh0 / 2.0 : sh0 * (0.05 + 1.5 * r.unit());
        const double y0 = position(r, th0, h0);
        for (int letter = 0; letter < 12; ++letter) {
            int32_t sh = sh0, th = th0;
            double y = y0, h = h0;
            cgfx::Vertical vertical = vertical0;
            switch (r.range(0, 12)) {
            case 0: y += 1.0 / 128; break;
            case 1: y += 1.0; break;
            case 2: h += 1.0 / 128; break;
            case 3: vertical = vertical == cgfx::Vertical::Pick ? cgfx::Vertical::Average : cgfx::Vertical::Pick; break;
            case 4: ++sh; break;
            case 5: th = std::max(1, static_cast<int32_t>(y0 + h0 / 2)); break;
            default: break;  // the line's own
            }
            const int32_t sw = r.range(1, 70), tw = r.range(1, 90);
            Buffer src = makeBuffer(r, sw, sh, 5);
            const Buffer dst0 = makeBuffer(r, tw, th, r.range(0, 9) < 7 ? 10 : 4);
            const double w = letter % 2 ? sw : sw * (0.1 + 2.5 * r.unit());
            const double x = position(r, tw, w), o = opacity(r);
            const cgfx::AreaView sv{src.area(), src.pitch, sw, sh};
            ASSERT_NO_FATAL_FAILURE(expectEveryPathFollowsTheRules(paths, sv, dst0, x, y, w, h, o, vertical))
                << "line " << line << " letter " << letter << ": " << sw << "x" << sh << " onto " << tw << "x"
                << th << " at " << x << "," << y << " size " << w << "x" << h;
        }
    }
}

constexpr int32_t kMax = 72, kRoom = kMax + cgfx::kPlanePad;
constexpr int32_t kCanary = 0x5a5a5a5a;

// The row kernels themselves, every length from 0 to past two vector groups:
// the same integers as the reference, nothing written beyond the room they
// are allowed (target pixels beyond n, planes beyond n + kPlanePad).
TEST(FxKernelPaths, RowKernelsMatchTheReferenceAtEveryLength) {
    const cgfx::Kernels& ref = cgfx::scalarKernels();
    std::vector<const cgfx::Kernels*> paths;
    for (const cgfx::Kernels* k : {cgfx::sse2Kernels(), cgfx::avx2Kernels(), cgfx::avx512Kernels()})
        if (k != nullptr) paths.push_back(k);
    if (paths.empty()) GTEST_SKIP() << "no vector path in this build";

    struct PlaneSet {
        std::vector<int32_t> words = std::vector<int32_t>(4 * (kRoom + 4), kCanary);
        cgfx::Planes planes() {
            int32_t* b = words.data();
            return cgfx::Planes{b, b + kRoom + 4, b + 2 * (kRoom + 4), b + 3 * (kRoom + 4)};
        }
        // Planes past their first `room` entries still hold the canary.
        bool untouchedFrom(int32_t room) const {
            for (int32_t p = 0; p < 4; ++p)
                for (int32_t i = room; i < kRoom + 4; ++i)
                    if (words[static_cast<size_t>(p * (kRoom + 4) + i)] != kCanary) return false;
            return true;
        }
        bool sameTo(const PlaneSet& o, int32_t n) const {
            for (int32_t p = 0; p < 4; ++p)
                for (int32_t i = 0; i < n; ++i) {
                    const size_t at = static_cast<size_t>(p * (kRoom + 4) + i);
                    if (words[at] != o.words[at]) return false;
                }
            return true;
        }
    };

    Random r{4242};
    for (int round = 0; round < 60; ++round) {
        for (int32_t n = 0; n <= kMax; ++n) {
            std::vector<uint32_t> s0(kMax + 2), s1(kMax + 2);
            for (uint32_t& p : s0) p = pixel(r, 4);
            for (uint32_t& p : s1) p = pixel(r, 4);
            // A transparent run now and then, ending or starting next to a
            // multiple of 16 columns (where the vector kernels' groups end):
            // undrawn columns among drawn ones, and groups with nothing
            // drawn but at their first or last column.
            if (round % 3 == 2) {
                const int32_t edge = 16 * r.range(0, 4) + r.range(0, 2), length = r.range(1, 20);
                const bool ending = r.range(0, 1) == 0;
                const int32_t from = ending ? std::max(edge - length, 0) : edge;
                for (int32_t j = from; j < std::min(from + length, kMax + 2); ++j) {
                    s0[static_cast<size_t>(j)] &= 0xffffff00u;
                    s1[static_cast<size_t>(j)] &= 0xffffff00u;
                }
            }
            // Now and then a line of one colour, as title lines are (the
            // scaled line's blend then takes its coverage alone).
            if (round % 4 == 3) {
                const uint32_t c = pixel(r, 0) & 0xffffff00u;
                for (uint32_t& p : s0) p = c | (p & 0xffu);
            }
            const int32_t w0 = r.range(0, 128), w1 = r.range(0, 128 - w0);

            PlaneSet want;
            ref.filterPair(s0.data(), s1.data(), w0, w1, n, want.planes());
            // Columns of 0 to 5 taps over the line, in neighbouring pairs or alone.
            // Columns of pairs of taps over source pixels [lo, hi]: 0 to 3
            // pairs at any pixels, or one pair a column, rising slowly
            // (enlargement) or jumping about.
            const int32_t lo = r.range(0, 5), hi = r.range(lo, kMax - 1);
            const int32_t kind = round % 3;
            std::vector<int32_t> index, pairWeights, begin;
            int32_t rising = lo;
            for (int32_t i = 0; i < n; ++i) {
                begin.push_back(static_cast<int32_t>(index.size()));
                int32_t left = 128;
                for (int32_t t = kind == 0 ? r.range(0, 3) : 1; t > 0 && left > 0; --t) {
                    const int32_t a = r.range(0, left);
                    int32_t at = kind == 1 ? rising : r.range(lo, hi);
                    if (kind == 1 && r.range(0, 2) == 0 && rising < hi) ++rising;
                    const int32_t b = at < hi ? r.range(0, left - a) : 0;
                    left -= a + b;
                    index.push_back(at);
                    pairWeights.push_back(a | (b << 16));
                }
            }
            begin.push_back(static_cast<int32_t>(index.size()));
            std::vector<int32_t> work(4 * (kMax + 2 + cgfx::kPlanePad));
            PlaneSet wantTaps;
            ref.filterTaps(s0.data(), lo, hi, index.data(), pairWeights.data(), begin.data(), n,
                           wantTaps.planes(), work.data());

            // Blending: a few filtered lines onto opaque and other pixels.
            const int32_t count = r.range(1, cgfx::kMaxBlendLines);
            std::vector<PlaneSet> lines(static_cast<size_t>(count));
            std::vector<cgfx::Planes> linePlanes;
            std::vector<int32_t> weights;
            int32_t left = 128;
            for (int32_t l = 0; l < count; ++l) {
                ref.filterPair(s0.data() + r.range(0, 1), s1.data(), 64, 64, kMax,
                               lines[static_cast<size_t>(l)].planes());
                linePlanes.push_back(lines[static_cast<size_t>(l)].planes());
                const int32_t w = l + 1 == count ? left : r.range(1, left - (count - 1 - l));
                weights.push_back(w);
                left -= w;
            }
            if (count == 2 && r.range(0, 1) == 0) weights = {37, 91};  // two lines covering the line
            if (count == 1 && r.range(0, 1) == 0) {
                // One line of whole sums (the line weight taken into it) at
                // weight 1, as the lines-first form blends them.
                PlaneSet whole;
                cgfx::Planes wp = whole.planes();
                for (int32_t i = 0; i < kMax; ++i) wp.a[i] = wp.y[i] = wp.u[i] = wp.v[i] = 0;
                ref.accumulate(wp, lines[0].planes(), weights[0], kMax);
                lines[0] = whole;
                linePlanes[0] = lines[0].planes();
                weights = {1};
            }
            cgfx::Opacity o{};
            const double op = opacity(r);
            o.k = static_cast<int32_t>(op * (4194304.0 / 255.0) + 0.5);
            o.o16 = static_cast<int64_t>(op * 65536.0 + 0.5);
            // Targets all opaque, mixed, or opaque but for one pixel.
            std::vector<uint32_t> d0(kMax + 8);
            const int32_t targetKind = r.range(0, 2);
            for (uint32_t& p : d0) p = pixel(r, targetKind == 1 ? 5 : 10);
            if (targetKind == 2) {
                uint32_t& p = d0[static_cast<size_t>(r.range(0, kMax - 1))];
                p = (p & 0xffffff00u) | (r.next() % 255);
            }
            std::vector<uint32_t> wantD = d0;
            ref.blendLines(wantD.data(), n, linePlanes.data(), weights.data(), count, o);

            // The fused form: premultiplied source pixels, and lines of them
            // blended in pairs of neighbours with 16-bit weights adding up
            // to at most 128 * 128.
            constexpr int32_t kPixelRoom = kMax + 1 + cgfx::kPixelPad + 16;
            struct PixelSet {
                std::vector<int16_t> words = std::vector<int16_t>(4 * kPixelRoom, 0x5a5a);
                cgfx::PixelPlanes planes() {
                    int16_t* b = words.data();
                    return cgfx::PixelPlanes{b, b + kPixelRoom, b + 2 * kPixelRoom, b + 3 * kPixelRoom};
                }
            };
            PixelSet wantPre;
            ref.premultiplyLine(s0.data(), n, wantPre.planes());
            std::vector<PixelSet> pixelLines(static_cast<size_t>(count));
            std::vector<cgfx::PixelPlanes> pixelPlanes;
            std::vector<int32_t> pairW;
            int32_t room = 16384;
            for (int32_t l = 0; l < count; ++l) {
                ref.premultiplyLine(s1.data() + r.range(0, 1), kMax + 1,
                                    pixelLines[static_cast<size_t>(l)].planes());
                pixelPlanes.push_back(pixelLines[static_cast<size_t>(l)].planes());
                const int32_t a = r.range(0, room), b = r.range(0, room - a);
                room -= a + b;
                pairW.push_back(a | (b << 16));
            }
            std::vector<uint32_t> wantPairD = d0;
            ref.blendPixelPairs(wantPairD.data(), n, pixelPlanes.data(), pairW.data(), count, o);

            // Lines of one colour: the coverage scan of such a line (every
            // other round with one pixel of another colour), and the blend
            // of such lines from their coverage alone, the same bits as of
            // the lines premultiplied whole.
            const uint32_t lineColour = pixel(r, 0) & 0xffffff00u;
            std::vector<uint32_t> oneColour(static_cast<size_t>(n));
            for (int32_t j = 0; j < n; ++j) oneColour[static_cast<size_t>(j)] = lineColour | (s0[static_cast<size_t>(j)] & 0xffu);
            if (n > 0 && round % 2 == 1) oneColour[static_cast<size_t>(r.range(0, n - 1))] ^= 0x00000101u;
            PixelSet wantScanned;
            const cgfx::LineCoverage wantScan = ref.coverageLine(oneColour.data(), n, wantScanned.planes().a);
            std::vector<PixelSet> colourLines(static_cast<size_t>(count));
            std::vector<cgfx::PixelPlanes> colourPlanes;
            std::vector<const int16_t*> colourCoverage;
            for (int32_t l = 0; l < count; ++l) {
                std::vector<uint32_t> px(kMax + 1);
                const int32_t shift = r.range(0, 1);
                for (int32_t j = 0; j <= kMax; ++j)
                    px[static_cast<size_t>(j)] = lineColour | (s1[static_cast<size_t>(j + shift)] & 0xffu);
                ref.premultiplyLine(px.data(), kMax + 1, colourLines[static_cast<size_t>(l)].planes());
                colourPlanes.push_back(colourLines[static_cast<size_t>(l)].planes());
                colourCoverage.push_back(colourPlanes.back().a);
            }
            std::vector<uint32_t> wantColourD = d0;
            ref.blendPixelPairs(wantColourD.data(), n, colourPlanes.data(), pairW.data(), count, o);
            std::vector<uint32_t> refColourD = d0;
            ref.blendColourPairs(refColourD.data(), n, colourCoverage.data(), pairW.data(), count, lineColour, o);
            ASSERT_EQ(refColourD, wantColourD) << "reference blendColourPairs, n " << n;
            // Filtered lines of one colour: the blended lines' other planes
            // made the colour's channels times their coverage.
            std::vector<PlaneSet> colourFiltered = lines;
            std::vector<cgfx::Planes> colourFilteredPlanes;
            std::vector<const int32_t*> colourFilteredCoverage;
            for (PlaneSet& f : colourFiltered) {
                const cgfx::Planes pl = f.planes();
                for (int32_t i = 0; i < kMax; ++i) {
                    pl.y[i] = (static_cast<int32_t>(lineColour >> 24) - 128) * pl.a[i];
                    pl.u[i] = (static_cast<int32_t>((lineColour >> 16) & 0xffu) - 128) * pl.a[i];
                    pl.v[i] = (static_cast<int32_t>((lineColour >> 8) & 0xffu) - 128) * pl.a[i];
                }
                colourFilteredPlanes.push_back(pl);
                colourFilteredCoverage.push_back(pl.a);
            }
            std::vector<uint32_t> wantColourLinesD = d0;
            ref.blendLines(wantColourLinesD.data(), n, colourFilteredPlanes.data(), weights.data(), count, o);
            std::vector<uint32_t> refColourLinesD = d0;
            ref.blendColourLines(refColourLinesD.data(), n, colourFilteredCoverage.data(), weights.data(), count,
                                 lineColour, o);
            ASSERT_EQ(refColourLinesD, wantColourLinesD) << "reference blendColourLines, n " << n;

            // One pair a column (kinds 1 and 2: rising, as the compose
            // uses it, or jumping about) filtered and blended in one step:
            // the same as filtering the line and blending it alone. A
            // target line blends a run [tapFrom, tapTo) of the columns (the
            // compose's from the first column reaching a pixel with
            // coverage), reading the source pixels of the run's pairs only.
            const int32_t lineWeight = r.range(0, 1) == 0 ? 128 : r.range(1, 128);
            const int32_t tapFrom = r.range(0, 1) == 0 ? 0 : r.range(0, n);
            const int32_t tapTo = r.range(0, 1) == 0 ? n : r.range(tapFrom, n);
            int32_t tapLo = hi, tapHi = lo;
            for (int32_t i = tapFrom; kind != 0 && i < tapTo; ++i) {
                const int32_t at = index[static_cast<size_t>(i)];
                tapLo = std::min(tapLo, at);
                tapHi = std::max(tapHi, at + (pairWeights[static_cast<size_t>(i)] >> 16 != 0 ? 1 : 0));
            }
            std::vector<uint32_t> wantTapD = d0;
            const cgfx::Planes tapPlanes = wantTaps.planes().at(tapFrom);
            ref.blendLines(wantTapD.data() + tapFrom, tapTo - tapFrom, &tapPlanes, &lineWeight, 1, o);

            // The first pixel with coverage, of the line and of one
            // transparent up to a random column (or all through, past the
            // scans' widest step), each in a buffer of just n pixels.
            const std::vector<uint32_t> covered(s0.begin(), s0.begin() + n);
            std::vector<uint32_t> late = covered;
            const int32_t clearTo = r.range(0, 3) == 0 ? n : r.range(0, n);
            for (int32_t j = 0; j < clearTo; ++j) late[static_cast<size_t>(j)] &= 0xffffff00u;
            const int32_t wantFirst = ref.firstCovered(covered.data(), n);
            const int32_t wantLate = ref.firstCovered(late.data(), n);

            for (const cgfx::Kernels* k : paths) {
                PlaneSet got;
                k->filterPair(s0.data(), s1.data(), w0, w1, n, got.planes());
                ASSERT_TRUE(got.sameTo(want, n)) << "filterPair, n " << n;
                ASSERT_TRUE(got.untouchedFrom(n + cgfx::kPlanePad)) << "filterPair, n " << n;

                PlaneSet gotTaps;
                // Nothing beyond hi of the line is there to read.
                std::vector<uint32_t> line(s0.begin(), s0.begin() + hi + 1);
                std::vector<int32_t> gotWork(work.size());
                // One pair a column (kinds 1 and 2) given as such, as the
                // compose gives an enlargement's.
                k->filterTaps(line.data(), lo, hi, index.data(), pairWeights.data(),
                              kind != 0 ? nullptr : begin.data(), n, gotTaps.planes(), gotWork.data());
                ASSERT_TRUE(gotTaps.sameTo(wantTaps, n)) << "filterTaps, n " << n;
                ASSERT_TRUE(gotTaps.untouchedFrom(n + cgfx::kPlanePad)) << "filterTaps, n " << n;

                std::vector<uint32_t> gotD = d0;
                k->blendLines(gotD.data(), n, linePlanes.data(), weights.data(), count, o);
                ASSERT_EQ(gotD, wantD) << "blendLines, n " << n << ", " << count << " lines";

                // Whole groups of 16 may be written, with zeros beyond n,
                // nothing beyond the group.
                PixelSet gotPre;
                k->premultiplyLine(s0.data(), n, gotPre.planes());
                for (int32_t p = 0; p < 4; ++p)
                    for (int32_t j = 0; j < kPixelRoom; ++j) {
                        const int16_t g = gotPre.words[static_cast<size_t>(p * kPixelRoom + j)];
                        const int16_t w = wantPre.words[static_cast<size_t>(p * kPixelRoom + j)];
                        if (j < n) {
                            ASSERT_EQ(g, w) << "premultiplyLine, n " << n;
                        }
                        if (j >= n && j < (n + 15) / 16 * 16) {
                            ASSERT_TRUE(g == 0 || g == 0x5a5a) << "premultiplyLine, n " << n << ": " << g;
                        }
                        if (j >= (n + 15) / 16 * 16) {
                            ASSERT_EQ(g, 0x5a5a) << "premultiplyLine, n " << n;
                        }
                    }
                std::vector<uint32_t> gotPairD = d0;
                k->blendPixelPairs(gotPairD.data(), n, pixelPlanes.data(), pairW.data(), count, o);
                ASSERT_EQ(gotPairD, wantPairD) << "blendPixelPairs, n " << n << ", " << count << " lines";

                if (k->coverageLine != nullptr) {
                    PixelSet gotScanned;
                    const cgfx::LineCoverage got = k->coverageLine(oneColour.data(), n, gotScanned.planes().a);
                    ASSERT_EQ(got.first, wantScan.first) << "coverageLine, n " << n;
                    ASSERT_EQ(got.oneColour, wantScan.oneColour) << "coverageLine, n " << n;
                    if (got.first < n) {
                        ASSERT_EQ(got.last, wantScan.last) << "coverageLine, n " << n;
                        ASSERT_EQ(got.colour, wantScan.colour) << "coverageLine, n " << n;
                    }
                    for (int32_t j = 0; j < kPixelRoom; ++j) {
                        const int16_t g = gotScanned.words[static_cast<size_t>(j)];
                        if (j < n) {
                            ASSERT_EQ(g, wantScanned.words[static_cast<size_t>(j)]) << "coverageLine, n " << n;
                        } else if (j < (n + 15) / 16 * 16) {
                            ASSERT_TRUE(g == 0 || g == 0x5a5a) << "coverageLine, n " << n << ": " << g;
                        } else {
                            ASSERT_EQ(g, 0x5a5a) << "coverageLine, n " << n;
                        }
                    }
                }
                if (k->blendColourPairs != nullptr) {
                    std::vector<uint32_t> gotColourD = d0;
                    k->blendColourPairs(gotColourD.data(), n, colourCoverage.data(), pairW.data(), count, lineColour, o);
                    ASSERT_EQ(gotColourD, wantColourD) << "blendColourPairs, n " << n << ", " << count << " lines";
                }

                if (k->blendColourLines != nullptr) {
                    std::vector<uint32_t> gotColourLinesD = d0;
                    k->blendColourLines(gotColourLinesD.data(), n, colourFilteredCoverage.data(), weights.data(),
                                        count, lineColour, o);
                    ASSERT_EQ(gotColourLinesD, wantColourLinesD) << "blendColourLines, n " << n << ", " << count
                                                                 << " lines";
                }
                if (kind != 0 && k->filterCoverageTaps != nullptr) {
                    // The coverage filtered alone, from the line's coverage
                    // plane, times a line weight.
                    // (Room for the whole loads of blendColourTaps beyond the pixels.)
                    std::vector<int16_t> x(static_cast<size_t>(hi - lo + 1 + 32), 0x5a5a);
                    x[static_cast<size_t>(hi - lo + 1)] = 0;
                    for (int32_t j = lo; j <= hi; ++j)
                        x[static_cast<size_t>(j - lo)] = static_cast<int16_t>(s0[static_cast<size_t>(j)] & 0xffu);
                    PlaneSet gotCoverage;
                    k->filterCoverageTaps(x.data(), lo, hi - lo + 1, index.data(), pairWeights.data(), n, lineWeight,
                                          gotCoverage.planes().a);
                    std::vector<int32_t> refCoverage(static_cast<size_t>(n) + 1);
                    ref.filterCoverageTaps(x.data(), lo, hi - lo + 1, index.data(), pairWeights.data(), n, lineWeight,
                                           refCoverage.data());
                    for (int32_t i = 0; i < n; ++i) {
                        ASSERT_EQ(gotCoverage.planes().a[i], lineWeight * wantTaps.planes().a[i])
                            << "filterCoverageTaps, n " << n;
                        ASSERT_EQ(refCoverage[static_cast<size_t>(i)], lineWeight * wantTaps.planes().a[i])
                            << "reference filterCoverageTaps, n " << n;
                    }
                    ASSERT_TRUE(gotCoverage.untouchedFrom(n + cgfx::kPlanePad)) << "filterCoverageTaps, n " << n;

                    // Filtered and blended in one step over a run of the
                    // columns, with the path's form of the columns: as the
                    // sums blended whole.
                    if (k->blendColourTaps != nullptr && tapTo > tapFrom) {
                        std::vector<int32_t> sums(static_cast<size_t>(n));
                        for (int32_t i = 0; i < n; ++i) sums[static_cast<size_t>(i)] = lineWeight * wantTaps.planes().a[i];
                        const int32_t* const run = sums.data() + tapFrom;
                        const int32_t one = 1;
                        std::vector<uint32_t> wantColourTapD = d0, refColourTapD = d0, gotColourTapD = d0;
                        ref.blendColourLines(wantColourTapD.data() + tapFrom, tapTo - tapFrom, &run, &one, 1, lineColour, o);
                        ref.blendColourTaps(refColourTapD.data(), tapFrom, tapTo, x.data(), lo, hi - lo + 1, index.data(),
                                            pairWeights.data(), nullptr, lineWeight, lineColour, o);
                        ASSERT_EQ(refColourTapD, wantColourTapD) << "reference blendColourTaps, n " << n;
                        std::vector<int32_t> columns;
                        if (k->coverageTapColumns != nullptr) {
                            columns.assign(static_cast<size_t>(cgfx::tapPairColumnWords(n)), 0);
                            k->coverageTapColumns(index.data(), pairWeights.data(), n, columns.data());
                        }
                        k->blendColourTaps(gotColourTapD.data(), tapFrom, tapTo, x.data(), lo, hi - lo + 1, index.data(),
                                           pairWeights.data(), columns.empty() ? nullptr : columns.data(), lineWeight,
                                           lineColour, o);
                        ASSERT_EQ(gotColourTapD, wantColourTapD) << "blendColourTaps, n " << n << ", columns ["
                                                                 << tapFrom << ", " << tapTo << ")";
                    }
                }
                if (kind != 0 && k->blendTapPairs != nullptr && tapTo > tapFrom) {
                    // The path's form of the columns, in just the room it may take.
                    std::vector<int32_t> columns;
                    if (k->tapPairColumns != nullptr) {
                        columns.assign(static_cast<size_t>(cgfx::tapPairColumnWords(n)), 0);
                        k->tapPairColumns(index.data(), pairWeights.data(), n, columns.data());
                    }
                    std::vector<uint32_t> gotTapD = d0;
                    std::vector<int32_t> tapWork(static_cast<size_t>(4 * (tapHi - tapLo + 2 + cgfx::kPlanePad) +
                                                                     cgfx::kTapPairsRoom));
                    const std::vector<uint32_t> run(s0.begin(), s0.begin() + tapHi + 1);
                    k->blendTapPairs(gotTapD.data(), tapFrom, tapTo, run.data(), tapLo, tapHi, index.data(),
                                     pairWeights.data(), columns.empty() ? nullptr : columns.data(), lineWeight,
                                     tapWork.data(), o);
                    ASSERT_EQ(gotTapD, wantTapD) << "blendTapPairs, n " << n << ", columns [" << tapFrom << ", "
                                                 << tapTo << "), line weight " << lineWeight;
                }

                if (k->firstCovered != nullptr) {
                    ASSERT_EQ(k->firstCovered(covered.data(), n), wantFirst) << "firstCovered, n " << n;
                    ASSERT_EQ(k->firstCovered(late.data(), n), wantLate) << "firstCovered, n " << n << " from " << clearTo;
                }
            }
        }
    }
}

// The lines-first sums of a scaled narrow area: every source length, column
// count, number of lines and taps a column, with the taps rising (enlarging
// and reducing) or scattered (gathered); the same integers as the reference,
// nothing written beyond the room allowed (sums past the stride plus
// kPlanePad, work past 4 * (m + 16) words). The last rounds take the largest
// sums: every pixel opaque with all channels 0 or all 255, line and tap
// weights adding up to 128.
TEST(FxKernelPaths, LinesFirstSumsMatchTheReference) {
    const cgfx::Kernels& ref = cgfx::scalarKernels();
    std::vector<const cgfx::Kernels*> paths;
    for (const cgfx::Kernels* k : {cgfx::sse2Kernels(), cgfx::avx2Kernels(), cgfx::avx512Kernels()})
        if (k != nullptr && k->sumTapLines != nullptr) paths.push_back(k);
    if (paths.empty()) GTEST_SKIP() << "no vector path with lines-first sums in this build";

    Random r{9090};
    for (int round = 0; round < 3600; ++round) {
        const bool extreme = round >= 3000;
        const uint32_t extremePixel = round % 2 == 0 ? 0x000000ffu : 0xffffffffu;
        const int32_t m = r.range(1, 70), n = r.range(1, 63), count = r.range(1, cgfx::kMaxBlendLines);
        const int32_t taps = r.range(1, 4), stride = (n + 7) / 8 * 8 + 8 * r.range(0, 1);
        const int32_t room = (m + 15) / 16 * 16 + 16;
        // Premultiplied source lines, their room past m holding anything.
        std::vector<std::vector<int16_t>> planes(static_cast<size_t>(count) * 4);
        std::vector<cgfx::PixelPlanes> lines;
        for (int32_t l = 0; l < count; ++l) {
            std::vector<uint32_t> px(static_cast<size_t>(m));
            for (uint32_t& p : px) p = extreme ? extremePixel : pixel(r, 4);
            for (int32_t c = 0; c < 4; ++c) {
                auto& plane = planes[static_cast<size_t>(4 * l + c)];
                plane.resize(static_cast<size_t>(room));
                for (int16_t& v : plane) v = static_cast<int16_t>(r.next());
            }
            lines.push_back(cgfx::PixelPlanes{planes[static_cast<size_t>(4 * l)].data(),
                                              planes[static_cast<size_t>(4 * l + 1)].data(),
                                              planes[static_cast<size_t>(4 * l + 2)].data(),
                                              planes[static_cast<size_t>(4 * l + 3)].data()});
            ref.premultiplyLine(px.data(), m, lines.back());
        }
        std::vector<int32_t> weights;
        int32_t left = 128;
        for (int32_t l = 0; l < count; ++l) {
            const int32_t w =
                extreme && l == count - 1 ? left : std::max(1, r.range(0, left - (count - 1 - l)));
            weights.push_back(w);
            left -= w;
        }
        const bool rising = round % 3 != 0;
        std::vector<int32_t> index(static_cast<size_t>(taps * stride)), tapW(index.size(), 0);
        for (int32_t i = 0; i < stride; ++i) {
            int32_t budget = 128;
            const int32_t base = rising ? std::min(m - 1, i * m / std::max(n, 1)) : r.range(0, m - 1);
            for (int32_t k = 0; k < taps; ++k) {
                const size_t at = static_cast<size_t>(k * stride + i);
                index[at] = rising ? std::min(m - 1, base + k) : r.range(0, m - 1);
                tapW[at] = i >= n ? 0 : extreme && k == taps - 1 ? budget : r.range(0, budget);
                budget -= tapW[at];
            }
        }
        auto run = [&](const cgfx::Kernels& k, std::vector<int32_t>& sums, std::vector<int32_t>& work) {
            const int32_t plane = stride + cgfx::kPlanePad + 4;
            sums.assign(static_cast<size_t>(4 * plane), kCanary);
            work.assign(static_cast<size_t>(4 * (m + 16) + 8), kCanary);
            int32_t* b = sums.data();
            k.sumTapLines(lines.data(), weights.data(), count, m, index.data(), tapW.data(), taps, stride, n,
                          cgfx::Planes{b, b + plane, b + 2 * plane, b + 3 * plane}, work.data());
        };
        std::vector<int32_t> want, wantWork;
        run(ref, want, wantWork);
        const int32_t plane = stride + cgfx::kPlanePad + 4;
        for (const cgfx::Kernels* k : paths) {
            std::vector<int32_t> got, gotWork;
            run(*k, got, gotWork);
            for (int32_t c = 0; c < 4; ++c)
                for (int32_t i = 0; i < plane; ++i) {
                    const size_t at = static_cast<size_t>(c * plane + i);
                    if (i < n) {
                        ASSERT_EQ(got[at], want[at]) << "round " << round << ", column " << i;
                    }
                    if (i >= stride + cgfx::kPlanePad) {
                        ASSERT_EQ(got[at], kCanary) << "round " << round << ": sums written past their room";
                    }
                }
            for (size_t i = static_cast<size_t>(4 * (m + 16)); i < gotWork.size(); ++i)
                ASSERT_EQ(gotWork[i], kCanary) << "round " << round << ": work written past its room";
            // The coverage sums alone, from the coverage planes: the same
            // as the whole sums' coverage, in the same room.
            for (const cgfx::Kernels* c : {&ref, k}) {
                if (c->sumCoverageTapLines == nullptr) continue;
                std::vector<const int16_t*> coverage;
                for (const cgfx::PixelPlanes& line : lines) coverage.push_back(line.a);
                std::vector<int32_t> a(static_cast<size_t>(plane), kCanary), coverageWork(gotWork.size(), kCanary);
                c->sumCoverageTapLines(coverage.data(), weights.data(), count, m, index.data(), tapW.data(), taps,
                                       stride, n, a.data(), coverageWork.data());
                for (int32_t i = 0; i < plane; ++i) {
                    if (i < n) {
                        ASSERT_EQ(a[static_cast<size_t>(i)], want[static_cast<size_t>(i)])
                            << "sumCoverageTapLines, round " << round << ", column " << i;
                    }
                    if (i >= stride + cgfx::kPlanePad) {
                        ASSERT_EQ(a[static_cast<size_t>(i)], kCanary) << "round " << round << ": sums written past their room";
                    }
                }
                for (size_t i = static_cast<size_t>(4 * (m + 16)); i < coverageWork.size(); ++i)
                    ASSERT_EQ(coverageWork[i], kCanary) << "round " << round << ": work written past its room";
            }
        }
    }
}

// The columns of enlargements, every path's against the reference's walk:
// cells all alike and not (an edge list), from before the origin to past
// the end (a target cell with no tap), and far from the origin, where the
// vector paths' arithmetic would not be exact and they walk instead.
TEST(FxKernelPaths, EnlargementColumnsMatchTheReference) {
    const cgfx::Kernels& ref = cgfx::scalarKernels();
    std::vector<const cgfx::Kernels*> paths;
    for (const cgfx::Kernels* k : {cgfx::sse2Kernels(), cgfx::avx2Kernels(), cgfx::avx512Kernels()})
        if (k != nullptr && k->enlargementColumns != nullptr) paths.push_back(k);
    if (paths.empty()) GTEST_SKIP() << "no path with its own enlargement columns";
    Random r{9090};
    for (int round = 0; round < 3000; ++round) {
        const int32_t n = r.range(1, 70);
        const int64_t length = int64_t{n} * cgfx::kSub + (round % 4 == 0 ? 0 : r.range(0, 300 * n));
        const int64_t far = round % 40 == 0 ? (int64_t{1} << 44) * (round % 80 == 0 ? -1 : 1) : 0;
        const int64_t origin = far + r.range(-4000, 4000);
        std::vector<int64_t> edges;
        if (length % n != 0)
            for (int64_t k = 0; k <= n; ++k) edges.push_back(origin + length * k / n);
        const cgfx::EnlargementAxis axis{origin, length, length / n, n, edges.empty() ? nullptr : edges.data()};
        // The target cells the cells touch, now and then one more at either
        // end; from cell 0 where the origin lies before it.
        const int64_t touchFirst = (origin >= 0 ? origin : origin - cgfx::kSub + 1) / cgfx::kSub;
        const int64_t touchEnd = (origin + length + cgfx::kSub - 1) / cgfx::kSub;
        const int64_t first = std::max<int64_t>(touchFirst - (r.range(0, 5) == 0 ? 1 : 0), far > 0 ? far / cgfx::kSub : 0);
        const int64_t end = std::min<int64_t>(touchEnd + (r.range(0, 5) == 0 ? 1 : 0), first + 200);
        if (end <= first || first > INT32_MAX - 300) continue;
        const int32_t count = static_cast<int32_t>(end - first);
        std::vector<int32_t> wantIndex(static_cast<size_t>(count)), wantWeights(wantIndex), wantHighest(wantIndex);
        const int32_t want = ref.enlargementColumns(axis, static_cast<int32_t>(first), count, wantIndex.data(),
                                                    wantWeights.data(), wantHighest.data());
        for (const cgfx::Kernels* k : paths) {
            std::vector<int32_t> index(static_cast<size_t>(count)), weights(index), highest(index);
            const int32_t got = k->enlargementColumns(axis, static_cast<int32_t>(first), count, index.data(),
                                                      weights.data(), highest.data());
            ASSERT_EQ(got, want) << "round " << round << ", " << n << " cells over " << length << " from " << origin;
            if (want < 0) continue;
            ASSERT_EQ(index, wantIndex) << "round " << round;
            ASSERT_EQ(weights, wantWeights) << "round " << round;
            ASSERT_EQ(highest, wantHighest) << "round " << round;
        }
    }
}

}  // namespace
