// Staggered timing: windows of elements for the phase and element spans.
#include <gtest/gtest.h>

#include "cg/stagger.h"

namespace {

struct Case {
    const char* what;
    int32_t i, n, P, S, D;
    cg::StaggerEntry entry;
    cg::StaggerWindow expected;
};

const Case kCases[] = {
    // Entries fit into S one after another: the positive gap is not used.
    {"fit, first", 0, 3, 100, 40, 10, cg::StaggerEntry::Any, {0, 9, 70, 79}},
    {"fit, last", 2, 3, 100, 40, 10, cg::StaggerEntry::Any, {20, 29, 90, 99}},
    // Entries overlap: gap -5, step 5.
    {"overlap, second", 1, 3, 100, 20, 10, cg::StaggerEntry::Any, {5, 14, 85, 94}},
    {"overlap, last", 2, 3, 100, 20, 10, cg::StaggerEntry::Any, {10, 19, 90, 99}},
    // One element: no gap; entry cut to S, exit from P - min(S, D).
    {"single, D > S", 0, 1, 100, 20, 30, cg::StaggerEntry::Any, {0, 19, 80, 99}},
    {"single, D < S", 0, 1, 100, 40, 10, cg::StaggerEntry::Any, {0, 9, 90, 99}},
    // No phase or no element span: 0-0 and (P-1)-(P-1) for everyone.
    {"S = 0", 2, 3, 100, 0, 10, cg::StaggerEntry::Any, {0, 0, 99, 99}},
    {"D = 0", 1, 3, 100, 40, 0, cg::StaggerEntry::Any, {0, 0, 99, 99}},
    // f = -2.5 rounds away from zero to -3 (step 7).
    {"f -2.5", 2, 3, 100, 25, 10, cg::StaggerEntry::Any, {14, 23, 89, 98}},
    // f = 0.4 rounds to 0 (step 3, exit phase from P - DN = 82).
    {"f 0.4", 5, 6, 100, 20, 3, cg::StaggerEntry::Any, {15, 17, 97, 99}},
    // Gap -2, step 8: the last entry is cut to S - 1, the exit to P - 1.
    {"cut at S and P", 5, 6, 100, 48, 10, cg::StaggerEntry::Any, {40, 47, 92, 99}},
    // The five boxes of the box dissolve example (f = -12.5, step 7).
    {"five, fourth", 3, 5, 250, 50, 20, cg::StaggerEntry::Any, {21, 40, 221, 240}},
    {"five, last", 4, 5, 250, 50, 20, cg::StaggerEntry::Any, {28, 47, 228, 247}},
    {"two", 1, 2, 250, 50, 20, cg::StaggerEntry::Any, {20, 39, 230, 249}},
    // Even entry starts with step 5: 5 -> 4, 10 stays, 15 -> 14; exits unchanged.
    {"even, 1", 1, 4, 100, 25, 10, cg::StaggerEntry::Even, {4, 13, 80, 89}},
    {"even, 2", 2, 4, 100, 25, 10, cg::StaggerEntry::Even, {10, 19, 85, 94}},
    {"even, 3", 3, 4, 100, 25, 10, cg::StaggerEntry::Even, {14, 23, 90, 99}},
};

TEST(Stagger, Windows) {
    for (const Case& c : kCases) {
        cg::StaggerWindow w = cg::staggerWindow(c.i, c.n, c.P, c.S, c.D, c.entry);
        EXPECT_EQ(w.inStart, c.expected.inStart) << c.what;
        EXPECT_EQ(w.inEnd, c.expected.inEnd) << c.what;
        EXPECT_EQ(w.outStart, c.expected.outStart) << c.what;
        EXPECT_EQ(w.outEnd, c.expected.outEnd) << c.what;
    }
}

TEST(Stagger, ExtremeInputsStayDefined) {
    // Products that do not fit 32 bits wrap instead of being undefined.
    cg::StaggerWindow w = cg::staggerWindow(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    EXPECT_LE(w.inEnd, INT32_MAX - 1);
    w = cg::staggerWindow(3, 0, 10, 5, 5);  // an empty list has no gap
    EXPECT_EQ(w.inStart, 15);
}

}  // namespace
