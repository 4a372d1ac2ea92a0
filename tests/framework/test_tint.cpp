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

// Whole images of every width from 1 to 13 (runs of four pixels and the
// pixels left over), random words, a quarter of them uncovered, against
// tintByte byte by byte; amounts that give k inside 0..255 and outside it.
TEST(FlashTint, EveryAreaPixelAsTintByteSays) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (double amount : {0.0, 0.25, 0.5, 0.999, -0.5, 1.75, -127.0}) {
        for (uint8_t target : {cg::kPageFlashLuma, cg::kFlashLuma, uint8_t(0), uint8_t(255)}) {
            for (int16_t w = 1; w <= 13; ++w) {
                const int16_t margin = w % 3, rows = 3;
                const int16_t width = static_cast<int16_t>(w + 2 * margin);
                std::vector<uint32_t> px(static_cast<size_t>(width) * (rows + 1));
                for (uint32_t& v : px) v = (next() & 3u) == 0 ? next() & 0xffffff00u : next();
                const std::vector<uint32_t> before = px;
                OpImage image{};
                image.pixels = px.data();
                image.width = width;
                image.height = rows + 1;
                image.areaX = margin;
                image.areaY = 1;
                image.areaWidth = w;
                image.areaHeight = rows;
                cg::flashTint(&image, amount, target);
                const int32_t k = static_cast<int32_t>((1.0 - amount) * 255.0);
                for (size_t i = 0; i < px.size(); ++i) {
                    const int32_t x = static_cast<int32_t>(i % width), y = static_cast<int32_t>(i / width);
                    uint32_t want = before[i];
                    if (y >= 1 && x >= margin && x < margin + w && (want & 0xffu) != 0)
                        want = uint32_t(cg::tintByte(uint8_t(want >> 24), target, k)) << 24 |
                               uint32_t(cg::tintByte(uint8_t(want >> 16), 128, k)) << 16 |
                               uint32_t(cg::tintByte(uint8_t(want >> 8), 128, k)) << 8 |
                               (want & 0xffu);
                    ASSERT_EQ(px[i], want) << "amount " << amount << " target " << int(target)
                                           << " width " << w << " pixel " << i;
                }
            }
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
