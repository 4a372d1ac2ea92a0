// The fade of a staggered element: not drawn outside its window, rising
// through its entry (inEnd included), opaque, then falling through its exit.
#include <gtest/gtest.h>

#include "cg/fade.h"

namespace {

TEST(Fade, OpacityOverTheWindow) {
    const cg::StaggerWindow w = {7, 26, 207, 226};
    struct Case {
        int32_t f;
        bool drawn;
        double opacity;
    };
    for (const Case& c : {Case{6, false, 1.0}, Case{7, true, 0.0}, Case{8, true, 0.05},
                          Case{26, true, 0.95}, Case{27, true, 1.0}, Case{207, true, 1.0},
                          Case{208, true, 0.95}, Case{226, true, 0.05}, Case{227, false, 1.0}}) {
        double opacity = -1.0;
        EXPECT_EQ(cg::fadeOpacity(w, c.f, opacity), c.drawn) << c.f;
        EXPECT_DOUBLE_EQ(opacity, c.opacity) << c.f;
    }
}

TEST(Fade, WindowsWithoutSpan) {
    // No element span: 0-0 and (P-1)-(P-1); invisible on field 0 only.
    const cg::StaggerWindow w = {0, 0, 249, 249};
    for (int32_t f : {0, 1, 248, 249}) {
        double opacity = -1.0;
        EXPECT_TRUE(cg::fadeOpacity(w, f, opacity)) << f;
        EXPECT_DOUBLE_EQ(opacity, f == 0 ? 0.0 : 1.0) << f;
    }
}

}  // namespace
