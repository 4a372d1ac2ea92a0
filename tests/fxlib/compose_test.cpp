// Pixels of fxComposeSP, fxScaleSP and fxSetImage, computed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cg/host.h"
#include "test_image.h"

namespace {

std::string hex(const std::vector<uint32_t>& v) {
    std::string s;
    char buf[12];
    for (uint32_t p : v) {
        std::snprintf(buf, sizeof buf, "%08x ", static_cast<unsigned>(p));
        s += buf;
    }
    return s;
}

constexpr uint32_t Z = 0;                          // transparent
constexpr uint32_t T = px(16, 128, 128, 255);      // opaque dark field
constexpr uint32_t S = px(200, 100, 150, 255);     // opaque colour
constexpr uint32_t Sh = px(200, 100, 150, 128);    // the same, half covered
constexpr uint32_t P0 = px(100, 128, 128, 255);
constexpr uint32_t P1 = px(200, 128, 128, 255);
constexpr uint32_t Q0 = px(40, 128, 128, 255);
constexpr uint32_t Q1 = px(60, 128, 128, 255);
constexpr uint32_t grey(uint32_t y, uint32_t a) { return px(y, 128, 128, a); }

struct PixelCase {
    const char* name;
    int sw, sh;
    std::vector<uint32_t> source;
    int tw, th;
    uint32_t background;
    bool scale;  // fxScaleSP with w, h; otherwise fxComposeSP
    double x, y, w, h, opacity;
    int32_t mode;
    std::vector<uint32_t> expected;
};

const std::vector<PixelCase>& pixelCases() {
    static const std::vector<PixelCase> cases = {
        {"opaque source at an integer position", 1, 1, {S}, 3, 1, T, false, 1, 0, 0, 0, 1.0, 17,
         {T, S, T}},
        // (128 * 200 + 127 * 16) / 255 = 108.4, (128 * 100 + 127 * 128) / 255 = 113.9, ...
        {"half-covered source over an opaque field", 1, 1, {Sh}, 1, 1, T, false, 0, 0, 0, 0, 1.0,
         17, {px(108, 114, 139, 255)}},
        {"half-covered source over nothing keeps colour and coverage", 1, 1, {Sh}, 1, 1, Z, false,
         0, 0, 0, 0, 1.0, 17, {Sh}},
        {"opacity 0.5 on an opaque field", 1, 1, {S}, 1, 1, T, false, 0, 0, 0, 0, 0.5, 17,
         {px(108, 114, 139, 255)}},
        {"opacity above 1 counts as 1", 1, 1, {Sh}, 1, 1, Z, false, 0, 0, 0, 0, 3.0, 17, {Sh}},
        {"half-pixel x offset halves the edge coverage", 2, 1, {P0, P1}, 3, 1, Z, false, 0.5, 0, 0,
         0, 1.0, 17, {grey(100, 128), grey(150, 255), grey(200, 128)}},
        {"half-pixel x offset over an opaque field", 2, 1, {P0, P1}, 3, 1, T, false, 0.5, 0, 0, 0,
         1.0, 17, {grey(58, 255), grey(150, 255), grey(108, 255)}},
        {"half-line y offset in mode 17", 1, 2, {P0, P1}, 1, 3, Z, false, 0, 0.5, 0, 0, 1.0, 17,
         {grey(100, 128), grey(150, 255), grey(200, 128)}},
        {"mode 5 averages two frame lines into one field line", 1, 4, {P0, P1, Q0, Q1}, 1, 3, T,
         false, 0, 0, 0, 0, 1.0, 5, {grey(150, 255), grey(50, 255), T}},
        {"mode 13 picks the second of two frame lines", 1, 4, {P0, P1, Q0, Q1}, 1, 3, T, false, 0,
         0, 0, 0, 1.0, 13, {P1, Q1, T}},
        // Line 0 gets 0.5 of P0 and 0.25 of P1: coverage 191.25, luma 100 / 0.75.
        {"mode 5 at a quarter line", 1, 2, {P0, P1}, 1, 2, Z, false, 0, 0.25, 0, 0, 1.0, 5,
         {grey(133, 191), grey(200, 64)}},
        {"mode 13 at a quarter line", 1, 2, {P0, P1}, 1, 2, Z, false, 0, 0.25, 0, 0, 1.0, 13,
         {grey(100, 191), grey(200, 64)}},
        {"mode 17 keeps the line raster", 1, 2, {P0, P1}, 1, 3, T, false, 0, 0, 0, 0, 1.0, 17,
         {P0, P1, T}},
        {"an unknown mode keeps the line raster", 1, 2, {P0, P1}, 1, 3, T, false, 0, 0, 0, 0, 1.0,
         3, {P0, P1, T}},
        {"scale 2x of a 2x1 image", 2, 1, {P0, P1}, 4, 2, Z, true, 0, 0, 4, 2, 1.0, 17,
         {P0, P0, P1, P1, P0, P0, P1, P1}},
        // Column 0 is 2/3 of luma 30 and 1/3 of luma 60.
        {"downscale 3 to 2 columns averages", 3, 1, {grey(30, 255), grey(60, 255), grey(90, 255)},
         2, 1, Z, true, 0, 0, 2, 1, 1.0, 17, {grey(40, 255), grey(80, 255)}},
        // Premultiplied: (0.5 * 255 * 100 + 0.5 * 51 * 200) / 153 = 116.7, not 150.
        {"averaging weighs colour by coverage", 2, 1, {grey(100, 255), grey(200, 51)}, 1, 1, Z,
         true, 0, 0, 1, 1, 1.0, 17, {grey(117, 153)}},
        {"scale in mode 13 picks lines", 1, 4, {P0, P1, Q0, Q1}, 1, 2, Z, true, 0, 0, 1, 2, 1.0,
         13, {P1, Q1}},
        {"scale in mode 5 averages lines", 1, 4, {P0, P1, Q0, Q1}, 1, 2, Z, true, 0, 0, 1, 2, 1.0,
         5, {grey(150, 255), grey(50, 255)}},
    };
    return cases;
}

TEST(FxCompose, HandComputedPixels) {
    for (const PixelCase& c : pixelCases()) {
        SCOPED_TRACE(c.name);
        TestImage src(c.sw, c.sh);
        src.setArea(c.source);
        TestImage dst(c.tw, c.th);
        dst.fillArea(c.background);
        const int32_t r = c.scale ? fxScaleSP(src.op(), dst.op(), c.x, c.y, c.w, c.h, c.opacity, c.mode)
                                  : fxComposeSP(src.op(), dst.op(), c.x, c.y, c.opacity, c.mode);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(hex(dst.area()), hex(c.expected));
        EXPECT_TRUE(dst.marginIntact());
    }
}

// Opaque sources at whole-pixel positions are copied exactly and clipped at
// every edge of the target area; nothing outside the area is written.
TEST(FxCompose, ClipsAtAllTargetEdges) {
    struct Place {
        int sw, sh, x, y;
    };
    const Place places[] = {
        {3, 3, -1, -1}, {3, 3, 2, -1}, {3, 3, -1, 2}, {3, 3, 2, 2}, {3, 3, -2, 1},
        {6, 6, -1, -1},  // larger than the target on every side
        {3, 3, 4, 0},    {3, 3, 0, -3}, {3, 3, -3, 0}, {3, 3, 0, 4},  // just outside
    };
    for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << p.sw << "x" << p.sh << " at " << p.x << "," << p.y);
        TestImage src(p.sw, p.sh, 2);
        for (int r = 0; r < p.sh; ++r)
            for (int c = 0; c < p.sw; ++c)
                src.at(c, r) = px(10 + 10 * static_cast<uint32_t>(r) + static_cast<uint32_t>(c),
                                  100 + static_cast<uint32_t>(c), 50 + static_cast<uint32_t>(r), 255);
        TestImage dst(4, 4, 2);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) dst.at(i, j) = px(200, static_cast<uint32_t>(i), static_cast<uint32_t>(j), 255);

        std::vector<uint32_t> expected;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const int sx = i - p.x, sy = j - p.y;
                const bool inside = sx >= 0 && sx < p.sw && sy >= 0 && sy < p.sh;
                expected.push_back(inside ? src.at(sx, sy) : dst.at(i, j));
            }
        EXPECT_EQ(fxComposeSP(src.op(), dst.op(), p.x, p.y, 1.0, 17), 0);
        EXPECT_EQ(hex(dst.area()), hex(expected));
        EXPECT_TRUE(dst.marginIntact());
    }
}

// A source of one colour with antialiased coverage keeps its colour exactly
// wherever it lands (averaging is premultiplied), and the box filter keeps the
// total coverage: the sum over the target equals the source's, scaled by the
// area ratio, up to rounding.
TEST(FxCompose, UniformColourAndCoverageSurviveResampling) {
    struct Placement {
        bool scale;
        double x, y, w, h;
        int32_t mode;
    };
    const Placement placements[] = {
        {false, 2.3, 1.7, 0, 0, 17}, {false, 2.5, 3.25, 0, 0, 5}, {false, 0.9, 0.6, 0, 0, 13},
        {true, 1.2, 0.4, 10.5, 7.25, 17}, {true, 0.4, 2.1, 3.3, 2.2, 5},
        {true, 3.7, 1.1, 7.9, 4.4, 13},
    };
    const uint32_t coverage[] = {0, 40, 255, 128, 255, 7, 200, 255, 90, 0};
    const int sw = 5, sh = 4;
    double sourceCoverage = 0;
    TestImage src(sw, sh);
    for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) {
            const uint32_t a = coverage[(r * sw + c) % 10];
            src.at(c, r) = px(180, 90, 170, a);
            sourceCoverage += a;
        }
    for (const Placement& p : placements) {
        SCOPED_TRACE(testing::Message() << "mode " << p.mode << " at " << p.x << "," << p.y);
        TestImage dst(14, 10);
        dst.fillArea(0);
        const int32_t r = p.scale ? fxScaleSP(src.op(), dst.op(), p.x, p.y, p.w, p.h, 1.0, p.mode)
                                  : fxComposeSP(src.op(), dst.op(), p.x, p.y, 1.0, p.mode);
        ASSERT_EQ(r, 0);
        double total = 0;
        int touched = 0;
        for (uint32_t q : dst.area()) {
            if (q == 0) continue;
            EXPECT_EQ(q & 0xffffff00u, px(180, 90, 170, 0));
            total += q & 0xffu;
            ++touched;
        }
        if (p.mode != 13) {
            const double w = p.scale ? p.w : sw;
            const double h = p.scale ? p.h : (p.mode == 5 ? sh / 2.0 : sh);
            EXPECT_NEAR(total, sourceCoverage * (w / sw) * (h / sh), 0.5 * touched);
        }
        EXPECT_TRUE(dst.marginIntact());
    }
}

// Mode 13 at a fractional y still gives edge lines partial coverage and the
// picked lines in between full coverage.
TEST(FxCompose, PickedLinesHaveFullCoverageInside) {
    TestImage src(1, 8);
    for (int r = 0; r < 8; ++r) src.at(0, r) = grey(10 + 20 * static_cast<uint32_t>(r), 255);
    TestImage dst(1, 6);
    dst.fillArea(0);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 0, 0.5, 1.0, 13), 0);
    // Line 0 covers [0.5, 1): its centre maps to frame position 0.5, line 0.
    // Line j = 1 ... 3 has its centre at frame position 2j. Line 4 covers
    // [4, 4.5): frame position 7.5, line 7.
    EXPECT_EQ(hex(dst.area()), hex({grey(10, 128), grey(50, 255), grey(90, 255), grey(130, 255),
                                    grey(150, 128), Z}));
}

TEST(FxCompose, DrawingOntoItselfReadsTheOriginal) {
    TestImage img(4, 1);
    img.setArea({P0, P1, Q0, Q1});
    ASSERT_EQ(fxComposeSP(img.op(), img.op(), 1, 0, 1.0, 17), 0);
    EXPECT_EQ(hex(img.area()), hex({P0, P0, P1, Q0}));
    EXPECT_TRUE(img.marginIntact());
}

// Calls that draw nothing leave every word of the target as it was.
TEST(FxCompose, CallsThatDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    enum Tweak { None, SourceNull, TargetNull, SourcePixelsNull, TargetPixelsNull, SourceEmpty,
                 TargetEmpty, SourceAreaOutsideBuffer };
    struct NoDraw {
        const char* name;
        Tweak tweak;
        bool scale;
        double x, y, w, h, opacity;
        int32_t expected;
    };
    const NoDraw cases[] = {
        {"opacity 0", None, false, 0, 0, 0, 0, 0.0, 0},
        {"opacity NaN", None, false, 0, 0, 0, 0, nan, 0},
        {"negative opacity", None, false, 0, 0, 0, 0, -0.5, 0},
        {"scale opacity 0", None, true, 0, 0, 2, 2, 0.0, 0},
        {"zero width", None, true, 0, 0, 0, 2, 1.0, 0},
        {"negative height", None, true, 0, 0, 2, -1, 1.0, 0},
        {"NaN width", None, true, 0, 0, nan, 2, 1.0, -1},
        {"infinite x", None, false, inf, 0, 0, 0, 1.0, -1},
        {"NaN y", None, false, 0, nan, 0, 0, 1.0, -1},
        {"right of the target", None, false, 3, 0, 0, 0, 1.0, 0},
        {"above the target", None, false, 0, -2, 0, 0, 1.0, 0},
        {"far away", None, true, -1e300, 1e300, 1e10, 1e10, 1.0, 0},
        {"null source", SourceNull, false, 0, 0, 0, 0, 1.0, -1},
        {"null target", TargetNull, false, 0, 0, 0, 0, 1.0, -1},
        {"null source pixels", SourcePixelsNull, false, 0, 0, 0, 0, 1.0, 0},
        {"null target pixels", TargetPixelsNull, true, 0, 0, 2, 2, 1.0, 0},
        {"empty source area", SourceEmpty, false, 0, 0, 0, 0, 1.0, 0},
        {"empty target area", TargetEmpty, true, 0, 0, 2, 2, 1.0, 0},
        {"source area outside its buffer", SourceAreaOutsideBuffer, false, 0, 0, 0, 0, 1.0, -1},
    };
    for (const NoDraw& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage src(2, 2);
        src.fillArea(S);
        TestImage dst(3, 2);
        dst.fillArea(T);
        const std::vector<uint32_t> before = dst.buffer();
        OpImage* s = src.op();
        OpImage* d = dst.op();
        OpImage sCopy = *s, dCopy = *d;
        switch (c.tweak) {
            case None: break;
            case SourceNull: s = nullptr; break;
            case TargetNull: d = nullptr; break;
            case SourcePixelsNull: sCopy.pixels = nullptr; s = &sCopy; break;
            case TargetPixelsNull: dCopy.pixels = nullptr; d = &dCopy; break;
            case SourceEmpty: sCopy.areaWidth = 0; s = &sCopy; break;
            case TargetEmpty: dCopy.areaHeight = 0; d = &dCopy; break;
            case SourceAreaOutsideBuffer: sCopy.areaX = 3; s = &sCopy; break;
        }
        const int32_t r = c.scale ? fxScaleSP(s, d, c.x, c.y, c.w, c.h, c.opacity, 17)
                                  : fxComposeSP(s, d, c.x, c.y, c.opacity, 17);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(dst.buffer(), before);
    }
}

// The exact bits of fractional composes in every mode. Any build (64-bit or
// 32-bit with SSE2) must produce these same pixels.
TEST(FxCompose, ResultsArePinnedToTheBit) {
    TestImage src(37, 23, 3);
    uint32_t seed = 12345;
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 37; ++c) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t a = (c + r) % 5 == 0 ? 0 : (seed >> 8) & 0xffu;
            src.at(c, r) = px((seed >> 16) & 0xffu, (seed >> 12) & 0xffu, (seed >> 20) & 0xffu, a);
        }
    TestImage dst(50, 30, 2);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 50; ++i)
            dst.at(i, j) = px(16 + static_cast<uint32_t>(i), 128, 128 + static_cast<uint32_t>(j),
                              static_cast<uint32_t>((i * 37 + j * 11) % 256));
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 3.37, 2.61, 0.83, 5), 0);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 9.71, 7.13, 0.91, 13), 0);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), -4.45, 5.55, 1.0, 17), 0);
    ASSERT_EQ(fxScaleSP(src.op(), dst.op(), 1.9, -3.3, 74.4, 23.1, 0.7, 5), 0);
    ASSERT_EQ(fxScaleSP(src.op(), dst.op(), 20.2, 11.4, 13.3, 9.7, 1.0, 13), 0);
    ASSERT_EQ(fxScaleSP(src.op(), dst.op(), 5.5, 3.3, 6.1, 2.2, 0.95, 5), 0);  // 23 lines into 2.2
    uint64_t h = 14695981039346656037ull;
    for (uint32_t p : dst.area()) {
        for (int b = 0; b < 4; ++b) {
            h ^= (p >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    EXPECT_EQ(h, 4911627928019868042ull);
    EXPECT_TRUE(dst.marginIntact());
}

// An opaque source at a whole-pixel position with opacity 1 reproduces every
// source pixel over every target pixel: all 256 x 256 pairs of luma values
// (the colour differences run along too), over an opaque field and over an
// image of any coverage.
TEST(FxCompose, OpaqueCopiesAreExactForEveryValuePair) {
    TestImage src(256, 2);
    TestImage dst(256, 256);
    for (uint32_t s = 0; s < 256; ++s) {
        src.at(static_cast<int>(s), 0) = px(s, 255 - s, (s * 7) & 0xffu, 255);
        src.at(static_cast<int>(s), 1) = src.at(static_cast<int>(s), 0);
    }
    for (uint32_t cover : {255u, 0u, 1u, 128u}) {
        SCOPED_TRACE(testing::Message() << "target coverage " << cover);
        for (uint32_t d = 0; d < 256; ++d)
            for (uint32_t s = 0; s < 256; ++s)
                dst.at(static_cast<int>(s), static_cast<int>(d)) = px(d, (d * 3) & 0xffu, 255 - d, cover);
        // One field line per target line: mode 5 averages two equal lines.
        for (int line = 0; line < 256; ++line)
            ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 0, line, 1.0, 5), 0);
        for (int d = 0; d < 256; ++d)
            for (int s = 0; s < 256; ++s)
                ASSERT_EQ(dst.at(s, d), src.at(s, 0)) << "source " << s << " over " << d;
    }
}

// A source pixel of any coverage over a transparent target keeps its colour
// and its coverage exactly; a transparent one leaves the target alone.
TEST(FxCompose, PartlyCoveredPixelsOverNothingKeepColourAndCoverage) {
    TestImage src(256, 1);
    for (uint32_t a = 0; a < 256; ++a)
        src.at(static_cast<int>(a), 0) = px((a * 13) & 0xffu, 255 - a, a, a);
    TestImage dst(256, 1);
    dst.fillArea(Z);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 0, 0, 1.0, 17), 0);
    std::vector<uint32_t> expected = src.area();
    expected[0] = Z;
    EXPECT_EQ(hex(dst.area()), hex(expected));
}

// Fixed-point rounding, computed by hand from the rule of the opaque blend:
// luma 235 at opacity 1/3 over luma 16: D = 128 * 128 * 255 * 219 = 914964480,
// d = (D + 2^14) >> 15 = 27923, k = round(2^22 / 255 / 3) = 5483,
// (27923 * 5483 + 2^20) >> 21 = 73, so 16 + 73 = 89 (exactly 89.0).
// Half a pixel to the right at opacity 1: each target pixel has weight 64 of
// the source column: D = 128 * 64 * 255 * 219 = 457482240, d = 13961
// (13961.25 rounded), (13961 * 16448 + 2^20) >> 21 = 109 (109.998): luma 125,
// where the exact value is 125.5 (k = 16448 is just below 2^22 / 255).
TEST(FxCompose, FixedPointRoundingByHand) {
    TestImage src(1, 1);
    src.setArea({px(235, 128, 128, 255)});
    TestImage dst(2, 1);
    dst.fillArea(T);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 0, 0, 1.0 / 3.0, 17), 0);
    EXPECT_EQ(hex(dst.area()), hex({px(89, 128, 128, 255), T}));
    dst.fillArea(T);
    ASSERT_EQ(fxComposeSP(src.op(), dst.op(), 0.5, 0, 1.0, 17), 0);
    EXPECT_EQ(hex(dst.area()), hex({px(125, 128, 128, 255), px(125, 128, 128, 255)}));
}

TEST(FxSetImage, FillsTheWholeBufferMarginsIncluded) {
    TestImage img(3, 2, 2);
    fxSetImage(img.op(), 0xeb8080ffu);
    for (uint32_t p : img.buffer()) EXPECT_EQ(p, 0xeb8080ffu);

    fxSetImage(nullptr, 1);  // no crash
    OpImage noPixels = *img.op();
    noPixels.pixels = nullptr;
    fxSetImage(&noPixels, 1);
    OpImage empty = *img.op();
    empty.height = 0;
    fxSetImage(&empty, 1);
    for (uint32_t p : img.buffer()) EXPECT_EQ(p, 0xeb8080ffu);
}

}  // namespace
