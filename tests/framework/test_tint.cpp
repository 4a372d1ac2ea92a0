// Flash tint and the pseudo-random generator.
#include <gtest/gtest.h>

#include <vector>

#include "cg/random.h"
#include "cg/tint.h"

namespace {

uint32_t pixel(uint32_t l, uint32_t c1, uint32_t c2, uint32_t a) {
    return (l << 24) | (c1 << 16) | (c2 << 8) | a;
}

// A 4x3 image whose picture area is the middle 2x1 (margins of one pixel at
// both ends of each row and one row above), every pixel set to `value`.
struct Framed {
    std::vector<uint32_t> px;
    OpImage image{};
    explicit Framed(uint32_t value) : px(12, value) {
        image.pixels = px.data();
        image.width = 4;
        image.height = 3;
        image.areaX = 1;
        image.areaY = 1;
        image.areaWidth = 2;
        image.areaHeight = 1;
    }
};

TEST(FlashTint, AreaPixelsMoveTowardTheTargetByTheFlooredStep) {
    struct Case {
        double amount;
        uint8_t target;
        uint32_t in, out;
    } cases[] = {
        {1.0, cg::kPageFlashLuma, pixel(16, 128, 128, 255), pixel(16, 128, 128, 255)},
        {0.0, cg::kPageFlashLuma, pixel(16, 128, 128, 255), pixel(234, 128, 128, 255)},
        {0.0, cg::kFlashLuma, pixel(16, 128, 128, 255), pixel(239, 128, 128, 255)},
        // k = 127: 16 + floor(224 * 127 / 256) = 16 + 111
        {0.5, cg::kFlashLuma, pixel(16, 128, 128, 200), pixel(127, 128, 128, 200)},
        // bytes above their target move down by the rounded-up step
        {0.0, cg::kFlashLuma, pixel(250, 200, 20, 1), pixel(240, 128, 127, 1)},
        {0.5, cg::kPageFlashLuma, pixel(250, 200, 20, 9), pixel(242, 164, 73, 9)},
        // coverage 0 keeps its colour
        {0.0, cg::kFlashLuma, pixel(16, 200, 20, 0), pixel(16, 200, 20, 0)},
    };
    for (const Case& c : cases) {
        Framed f(c.in);
        cg::flashTint(&f.image, c.amount, c.target);
        for (int i = 0; i < 12; ++i) {
            const bool inArea = i == 5 || i == 6;
            EXPECT_EQ(f.px[i], inArea ? c.out : c.in)
                << "amount " << c.amount << " target " << int(c.target) << " pixel " << i;
        }
    }
}

TEST(FlashTint, EmptyOrNegativeAreaIsLeftAlone) {
    for (int16_t w : {0, -3}) {
        Framed f(pixel(16, 128, 128, 255));
        f.image.areaWidth = w;
        cg::flashTint(&f.image, 0.0, cg::kFlashLuma);
        for (uint32_t v : f.px) EXPECT_EQ(v, pixel(16, 128, 128, 255));
    }
}

TEST(Random, FirstDrawsFromTheFamilySeed) {
    int32_t state = cg::kRandomSeed;
    // state * 214013 + 2531011 mod 2^32, draw = bits 16..30
    uint32_t s = 0x3af954cau;
    for (int i = 0; i < 5; ++i) {
        s = s * 214013u + 2531011u;
        EXPECT_EQ(cg::randomDraw(state), static_cast<int32_t>((s >> 16) & 0x7fff));
        EXPECT_EQ(static_cast<uint32_t>(state), s);
    }
    state = 0;
    EXPECT_EQ(cg::randomDraw(state), 38);  // 2531011 >> 16
    EXPECT_EQ(state, 2531011);
}

TEST(Random, ScaledDrawsAtTheEnds) {
    struct Case {
        int32_t r, count, below, portionOf720;
    } cases[] = {
        {0, 10, 0, 0},
        {32766, 10, 8, 719},
        {32767, 10, 9, 720},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cg::scaleDrawBelow(c.count - 1, c.r), c.below) << c.r;
        EXPECT_EQ(cg::portion(c.r, 720), c.portionOf720) << c.r;
    }
    // The count less one is taken as an unsigned 16-bit number: 65537 - 1
    // scales like 1, and a count of 0 (last = -1) like 65535.
    EXPECT_EQ(cg::scaleDrawBelow(65536, 32767), 0);
    EXPECT_EQ(cg::scaleDrawBelow(-1, 32767), 65535);
    EXPECT_EQ(cg::portion(16384, -480), -240);
}

}  // namespace
