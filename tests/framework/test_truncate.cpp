// Truncation of doubles to 32-bit integers, inside and outside the range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cg/truncate.h"

namespace {

// Checks that conversion drops the fraction and that unrepresentable inputs give INT32_MIN. The
// limits apply after truncation: -2147483648.9 is still in range.
TEST(Truncate, TowardZeroInsideTheRange) {
    struct Case {
        double v;
        int32_t expected;
    };
    for (const Case& c : {Case{0.0, 0}, Case{-0.0, 0}, Case{0.999, 0}, Case{-0.999, 0},
                          Case{273.6, 273}, Case{-273.6, -273}, Case{2147483647.9, INT32_MAX},
                          Case{-2147483648.9, INT32_MIN}})
        EXPECT_EQ(cg::truncToInt32(c.v), c.expected) << c.v;
}

// INT32_MIN is also a valid result, so a caller cannot tell from it alone that the input was out
// of range.
TEST(Truncate, OutOfRangeAndNaNGiveTheMostNegativeValue) {
    for (double v : {2147483648.0, -2147483649.0, 1e300, -1e300,
                     std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(cg::truncToInt32(v), INT32_MIN) << v;
}

}  // namespace
