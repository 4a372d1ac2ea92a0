// The family's cosine and sine: fixed bits for a table of arguments (the same
// on every target, which the 32-bit Windows run of this test checks), and the
// symmetries and special values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cg/trig.h"

namespace {

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// The results are stored as bit patterns rather than decimal values, so no rounding of a literal
// can hide a difference in the last place.
struct Row {
    double x;
    uint64_t sine, cosine;
};

// Zeros, tiny angles, both sides of pi/4, multiples of pi/2 as doubles, the
// spiral angles of characters (offsetX * 6.283185307 / areaWidth * progress),
// large angles up to 1.6e6, and two beyond the accurate range.
const Row kTable[] = {
        {0x0p+0, 0x0000000000000000u, 0x3ff0000000000000u},
        {-0x0p+0, 0x8000000000000000u, 0x3ff0000000000000u},
        {0x1p-30, 0x3e10000000000000u, 0x3ff0000000000000u},
        {0x1.5798ee2308c3ap-27, 0x3e45798ee2308c3au, 0x3ff0000000000000u},
        {0x1.999999999999ap-4, 0x3fb98eaecb8bcb2cu, 0x3fefd712f9a817c1u},
        {0x1p-1, 0x3fdeaee8744b05f0u, 0x3fec1528065b7d50u},
        {0x1.921fb54442d18p-1, 0x3fe6a09e667f3bccu, 0x3fe6a09e667f3bcdu},
        {0x1.921fb54442d19p-1, 0x3fe6a09e667f3bcdu, 0x3fe6a09e667f3bccu},
        {0x1p+0, 0x3feaed548f090ceeu, 0x3fe14a280fb5068cu},
        {0x1.921fb54442d18p+0, 0x3ff0000000000000u, 0x3c91a62633145c07u},
        {0x1p+1, 0x3fed18f6ead1b446u, 0xbfdaa22657537205u},
        {0x1.921fb54442d18p+1, 0x3ca1a62633145c07u, 0xbff0000000000000u},
        {-0x1.921fb54442d18p+1, 0xbca1a62633145c07u, 0xbff0000000000000u},
        {0x1.2d97c7f3321d2p+2, 0xbff0000000000000u, 0xbcaa79394c9e8a0au},
        {0x1.921fb54411744p+2, 0xbde8aea234c4c663u, 0x3ff0000000000000u},
        {0x1.5fdbbe9b8f45cp+2, 0xbfe6a09e668e813eu, 0x3fe6a09e666ff65bu},
        {0x1.0282191978ef5p+3, 0x3fef329c055ff929u, 0xbfcc7b90e2868474u},
        {0x1.921fb54442d18p+3, 0xbcc1a62633145c07u, 0x3ff0000000000000u},
        {0x1.9p+6, 0xbfe03425b78c4db8u, 0x3feb981dbf665fdfu},
        {-0x1.9p+6, 0x3fe03425b78c4db8u, 0x3feb981dbf665fdfu},
        {0x1.f44p+9, 0x3fefd948c50a7a0du, 0x3fb8dbff75eb664fu},
        {0x1.81cd6c8b43958p+13, 0xbfe687d5890974a5u, 0x3fe6b94c3bbe24b8u},
        {-0x1.81cd6e9e1b08ap+16, 0xbfa5a0fd0d209b99u, 0x3feff8afef125a18u},
        {0x1.921fb54442d18p+17, 0xbda1a62633145c07u, 0x3ff0000000000000u},
        {0x1.86ap+20, 0xbfe153286220550fu, 0x3feae78ad815d7c4u},
        {0x1.106fbfe65c55dp+18, 0x3ff0000000000000u, 0x3dd2d9a13ab129f7u},
        {0x1.312dp+23, 0x3fdae49239a47443u, 0xbfed09acf84e6fa6u},
        {-0x1.c6bf52634p+49, 0x3fefa2801854110fu, 0xbfc348a5d82f586eu},
};

TEST(Trig, FixedBitsOnEveryTarget) {
    for (const Row& r : kTable) {
        double s = 0.0, c = 0.0;
        // The combined call and the two single calls below are held to the same bits, so callers
        // may switch between them without changing a pixel.
        cg::sineCosine(r.x, s, c);
        EXPECT_EQ(bits(s), r.sine) << std::hexfloat << r.x;
        EXPECT_EQ(bits(c), r.cosine) << std::hexfloat << r.x;
        EXPECT_EQ(bits(cg::sine(r.x)), r.sine) << std::hexfloat << r.x;
        EXPECT_EQ(bits(cg::cosine(r.x)), r.cosine) << std::hexfloat << r.x;
    }
}

TEST(Trig, OddSineEvenCosine) {
    for (const Row& r : kTable) {
        // Negating a double flips only its sign bit, so this also holds for the zero rows:
        // sine(-0.0) must be -0.0.
        EXPECT_EQ(bits(cg::sine(-r.x)), bits(-cg::sine(r.x))) << std::hexfloat << r.x;
        EXPECT_EQ(bits(cg::cosine(-r.x)), bits(cg::cosine(r.x))) << std::hexfloat << r.x;
    }
}

TEST(Trig, NonFiniteArgumentsGiveNaN) {
    for (double x : {std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        // isnan is used because a NaN compares unequal even to itself, and its sign and payload
        // are not fixed here.
        EXPECT_TRUE(std::isnan(cg::sine(x)));
        EXPECT_TRUE(std::isnan(cg::cosine(x)));
    }
}

TEST(Trig, HugeArgumentsStayBetweenMinusOneAndOne) {
    for (double x : {1e7, -3.5e9, 1e15, 0x1p60, -1.7976931348623157e308}) {
        double s = 0.0, c = 0.0;
        cg::sineCosine(x, s, c);
        // Both comparisons are false for a NaN, so this also rejects NaN for finite arguments,
        // however large.
        EXPECT_TRUE(s >= -1.0 && s <= 1.0) << x;
        EXPECT_TRUE(c >= -1.0 && c <= 1.0) << x;
    }
}

}  // namespace
