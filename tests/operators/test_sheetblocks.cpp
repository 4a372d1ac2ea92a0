// Block-wise page reveal: block counts over a page, the pattern of put-back
// blocks and their softened edges checked pixel for pixel, the block size
// rules, the generator continued from box to box, and every failure point.
#include <gtest/gtest.h>

#include <map>

#include "cg/elements.h"
#include "cg/random.h"
#include "cg/tint.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList boxes;
    int32_t currentPage, pagePeriod, inSpan, outSpan, pageField, blockSize;
    uint16_t gridColumns, gridRows;
    uint16_t* columnShift;
    uint16_t* rowOrder;
    uint8_t* restored;
    int32_t seed;
};
struct Node {
    cg::ElementNode element;
    OpImage* source;
    OpImage* target;
    uint16_t jobBlockSize;
    int32_t blockCount;
};

// One box covering most of a 60 x 24 field (two pages), its background
// opaque, with text.
const std::string kTwoPages = cgtest::titleJson({
    {{2, 4, 54, 40, true, {{"ABCDE"}, {"FG"}}}},
    {{0, 0, 30, 20, true, {{"H"}}}},
});

// The field before the operator draws: every pixel different.
uint32_t videoPixel(int x, int y) {
    return (static_cast<uint32_t>(16 + 3 * x) << 24) | (static_cast<uint32_t>(40 + 5 * y) << 16) |
           (static_cast<uint32_t>(200 - x - y) << 8) | 0xffu;
}

using Picture = std::vector<uint32_t>;

// Plays the host with a small patterned field and keeps every finished field.
struct Blocks {
    std::unique_ptr<Rig> rig;
    std::map<uint32_t, Picture> fields;
    int width, height;

    explicit Blocks(const std::string& title = kTwoPages, int w = 60, int h = 24)
        : rig(std::make_unique<Rig>(GetOperatorInfo, "sheetblocks", title)), width(w), height(h) {
        cghostSetFieldSize(w, h);
        cghostSetFieldSource(
            [](uint32_t, OpImage* f, void*) {
                for (int y = 0; y < f->areaHeight; ++y)
                    for (int x = 0; x < f->areaWidth; ++x)
                        f->pixels[y * f->width + x] = videoPixel(x, y);
            },
            nullptr);
        cghostSetFieldSink(
            [](uint32_t position, const OpImage* f, void* user) {
                static_cast<Blocks*>(user)->fields[position] =
                    Picture(f->pixels, f->pixels + f->width * f->height);
            },
            this);
    }
    Data& data() { return rig->data<Data>(); }
    Node* firstBox() { return cg::firstNode<Node>(&data().boxes); }
    int restoredCount() {
        int n = 0;
        for (int i = 0; i < data().gridRows * data().gridColumns; ++i) n += data().restored[i];
        return n;
    }
    Picture video() const {
        Picture p(static_cast<size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p[y * width + x] = videoPixel(x, y);
        return p;
    }
};

// What a field must look like: the page drawn whole, then the blocks marked in
// `restored` put back, then (softened) the page's side of each edge blended;
// of a grid set up for a larger field, only what lies inside this one.
Picture expected(const Data& d, const Picture& page, const Picture& video, int width, bool soften) {
    Picture out = page;
    const int height = static_cast<int>(page.size()) / width;
    const int bs = d.blockSize, rows = d.gridRows, cols = d.gridColumns;
    auto put = [&](int x, int y) {
        if (x < width && y < height) out[y * width + x] = video[y * width + x];
    };
    auto blend = [&](int x, int y) {
        if (x >= width || y >= height) return;
        const uint32_t s = video[y * width + x], t = out[y * width + x];
        uint32_t v = s & 0xffu;
        for (int shift = 8; shift <= 24; shift += 8) {
            const int sb = (s >> shift) & 0xff, tb = (t >> shift) & 0xff;
            const int diff = (tb - sb) * 127;
            const int step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
            v |= static_cast<uint32_t>(sb + step) << shift;
        }
        out[y * width + x] = v;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (d.restored[r * cols + c])
                for (int y = (r * bs) / 2; y < (r * bs) / 2 + bs / 2; ++y)
                    for (int x = c * bs; x < c * bs + bs; ++x) put(x, y);
    if (!soften) return out;
    const int lines = bs / 2;
    for (int i = 0; i + 1 < rows; ++i)
        for (int c = 0; c + 1 < cols; ++c) {
            const bool here = d.restored[i * cols + c], right = d.restored[i * cols + c + 1],
                       below = d.restored[(i + 1) * cols + c];
            const int top = (i * bs) / 2;
            if (here) {
                if (!right)
                    for (int y = top; y < top + lines; ++y) blend((c + 1) * bs, y);
                if (!below)
                    for (int x = c * bs; x < c * bs + bs; ++x) blend(x, ((i + 1) * bs) / 2);
            } else {
                if (right)
                    for (int y = top; y < top + lines; ++y) blend(c * bs + bs - 1, y);
                if (below)
                    for (int x = c * bs; x < c * bs + bs; ++x) blend(x, top + lines - 1);
            }
        }
    return out;
}

TEST(SheetBlocks, BlockCountsOverAPageOfTwoHundredFiftyFields) {
    Blocks b;  // block size 6: 10 columns, 8 rows, 80 blocks
    ASSERT_EQ(b.rig->setup(500), 0);
    EXPECT_EQ(b.data().inSpan, 50);
    EXPECT_EQ(b.data().outSpan, 50);
    EXPECT_EQ(b.data().blockSize, 6);
    EXPECT_EQ(b.data().gridColumns, 10);
    EXPECT_EQ(b.data().gridRows, 8);

    struct Step {
        uint32_t field;
        int32_t blockCount;  // -1: no pass
        int restored;
    };
    for (const Step& s : {Step{0, 80, 80}, Step{1, 78, 79}, Step{49, 1, 2}, Step{50, -1, 0},
                          Step{200, -1, 0}, Step{201, 1, 2}, Step{225, 40, 41}, Step{249, 78, 79}}) {
        if (Node* box = b.firstBox()) box->blockCount = -1;  // to see whether it is computed
        ASSERT_EQ(b.rig->render(s.field).result, 0) << s.field;
        EXPECT_EQ(b.firstBox()->blockCount, s.blockCount) << s.field;
        if (s.blockCount >= 0) {
            EXPECT_EQ(b.restoredCount(), s.restored) << s.field;
        }
        EXPECT_EQ(b.firstBox()->jobBlockSize, 6);
    }
    // Field 0 puts every block back: the page is hidden.
    EXPECT_EQ(b.fields[0], b.video());
    // The page stands whole from field 50 to 200.
    EXPECT_EQ(b.fields[50], b.fields[200]);
    EXPECT_NE(b.fields[50], b.video());
    EXPECT_TRUE(b.rig->cleansUp());
}

TEST(SheetBlocks, PutBackBlocksAndSoftenedEdgesPixelForPixel) {
    // A page covering the whole of a wide field.
    const std::string wide = cgtest::titleJson({
        {{0, 0, 400, 60, true, {{"ABCDEFGHIJKLMNOP"}}}},
        {{0, 0, 30, 20, true, {{"H"}}}},
    });
    // A small page in the middle of a larger field: blocks and edges cut by
    // what the page covers, the rest of the field left as the video.
    const std::string small = cgtest::titleJson({
        {{71, 31, 50, 25, true, {{"AB"}}}},
        {{0, 0, 30, 20, true, {{"H"}}}},
    });
    struct Case {
        const std::string& title;
        int width, height;  // of the field at setup
        int16_t num, den;   // size ratio
        int renderWidth, renderHeight;  // of the fields rendered
    };
    const Case cases[] = {
        {kTwoPages, 60, 24, 1, 1, 60, 24},  // block size 6: 10 columns, 8 rows
        {wide, 400, 30, 5, 6, 400, 30},     // block size 5 (4 when plain): rows of 80 blocks and more
        {wide, 400, 30, 5, 6, 237, 25},     // fields smaller than the grid: blocks cut at both edges
        {small, 200, 60, 1, 1, 200, 60},    // block size 6: 33 columns, 20 rows around the page
    };
    for (const Case& c : cases) {
        for (uint32_t flags : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.num << "/"
                                            << c.den << " as " << c.renderWidth << "x"
                                            << c.renderHeight << " flags " << flags);
            Blocks b(c.title, c.width, c.height);
            b.rig->context().scaleNum = c.num;
            b.rig->context().scaleDen = c.den;
            ASSERT_EQ(b.rig->setup(500, flags), 0);
            cghostSetFieldSize(c.renderWidth, c.renderHeight);
            b.width = c.renderWidth;
            b.height = c.renderHeight;
            ASSERT_EQ(b.rig->render(100).result, 0);
            const Picture page = b.fields[100];
            for (uint32_t f : {3u, 30u, 49u, 230u}) {
                ASSERT_EQ(b.rig->render(f).result, 0);
                EXPECT_EQ(b.fields[f],
                          expected(b.data(), page, b.video(), b.width, (flags & 1) == 0))
                    << f;
            }
        }
    }
}

TEST(SheetBlocks, BlockSizeFromLevelRatioAndFlags) {
    struct Case {
        uint32_t flags;
        int16_t num, den;
        const char* level;
        int32_t blockSize;
    };
    const Case cases[] = {
        {1, 3, 2, "2", 10},  // 9 rounded up to even
        {0, 1, 2, "1", 4},   // 2 raised to 4
        {0, 1, 1, "1", 4},  {0, 1, 1, "2", 6},  {0, 1, 1, "3", 8}, {0, 1, 1, "4", 10},
        {1, 1, 4, "1", 2},   // 1 rounded up to 2
        {1, 1, 8, "1", 2},   // 0, at least 2
        {0, 3, 4, "3", 6},   {1, 5, 3, "2", 10},
        {0, 1, 0, "2", 6},   // no ratio: a zero denominator is taken as 1/1
        {1, 3, 0, "4", 10},
        {0, -3, 1, "2", 4},  {1, -3, 1, "2", 2},
    };
    for (const Case& c : cases) {
        Blocks b(kTwoPages, 720, 288);
        b.rig->set("blockLevel", c.level);
        b.rig->context().scaleNum = c.num;
        b.rig->context().scaleDen = c.den;
        ASSERT_EQ(b.rig->setup(500, c.flags), 0);
        EXPECT_EQ(b.data().blockSize, c.blockSize) << c.num << "/" << c.den << " level " << c.level;
        EXPECT_EQ(b.data().gridColumns, 720 / c.blockSize);
        EXPECT_EQ(b.data().gridRows, (288 / c.blockSize) * 2);
        EXPECT_EQ(b.rig->render(10).result, 0);
        EXPECT_TRUE(b.rig->cleansUp());
    }
}

TEST(SheetBlocks, SpansAndEdgeCasesOfTheCount) {
    {
        Blocks b;  // 80 fields a page: 4 x 25 > 80, both spans 40
        ASSERT_EQ(b.rig->setup(160), 0);
        EXPECT_EQ(b.data().inSpan, 40);
        EXPECT_EQ(b.data().outSpan, 40);
    }
    {
        Blocks b;  // phaseTime 0: no pass, the page whole on every field
        b.rig->set("phaseTime", "0");
        ASSERT_EQ(b.rig->setup(500), 0);
        for (uint32_t f : {0u, 1u, 249u}) ASSERT_EQ(b.rig->render(f).result, 0);
        EXPECT_EQ(b.fields[0], b.fields[1]);
        EXPECT_EQ(b.fields[0], b.fields[249]);
        EXPECT_EQ(b.firstBox()->blockCount, 0);  // never computed
    }
    {
        Blocks b;  // span 100 over 80 blocks: a count of 0 still puts one back
        b.rig->set("phaseTime", "50");
        ASSERT_EQ(b.rig->setup(500), 0);
        ASSERT_EQ(b.rig->render(99).result, 0);
        EXPECT_EQ(b.firstBox()->blockCount, 0);
        EXPECT_EQ(b.restoredCount(), 1);
    }
    {
        Blocks b(kTwoPages, 8, 2);  // a grid without blocks: nothing to put back
        ASSERT_EQ(b.rig->setup(500), 0);
        EXPECT_EQ(b.data().gridColumns, 1);
        EXPECT_EQ(b.data().gridRows, 0);
        ASSERT_EQ(b.rig->render(0).result, 0);
        EXPECT_EQ(b.firstBox()->blockCount, 0);
        EXPECT_TRUE(b.rig->cleansUp());
    }
}

TEST(SheetBlocks, EveryBoxContinuesTheFieldsGeneratorAndAFieldAlwaysLooksTheSame) {
    const std::string twoBoxes = cgtest::titleJson({
        {{2, 4, 24, 20, true, {{"AB"}}}, {30, 20, 26, 24, true, {{"CD"}}}},
        {{0, 0, 30, 20, true, {{"H"}}}},
    });
    Blocks b(twoBoxes);
    ASSERT_EQ(b.rig->setup(500), 0);
    ASSERT_EQ(b.rig->render(20).result, 0);
    // Two passes, each one draw per column and one per row.
    int32_t state = cg::kRandomSeed;
    for (int i = 0; i < 2 * (10 + 8); ++i) cg::randomDraw(state);
    EXPECT_EQ(b.data().seed, state);
    const Picture first = b.fields[20];
    // The marks are those of the second pass, over the whole grid.
    int32_t second = 0;
    for (Node* n : cg::nodes<Node>(&b.data().boxes)) second = n->blockCount;
    EXPECT_EQ(b.restoredCount(), second + 1);
    // Every block the second pass marks shows the video, over the first box
    // as well as the second.
    const Picture video = b.video();
    const Data& d = b.data();
    for (int r = 0; r < d.gridRows; ++r)
        for (int c = 0; c < d.gridColumns; ++c) {
            if (!d.restored[r * d.gridColumns + c]) continue;
            for (int y = (r * d.blockSize) / 2; y < (r * d.blockSize) / 2 + d.blockSize / 2; ++y)
                for (int x = c * d.blockSize; x < (c + 1) * d.blockSize; ++x)
                    ASSERT_EQ(first[y * b.width + x], video[y * b.width + x]) << x << "," << y;
        }

    // Out of order, after other pages and fields, the field is the same.
    for (uint32_t f : {300u, 21u, 0u, 499u, 20u}) ASSERT_EQ(b.rig->render(f).result, 0);
    EXPECT_EQ(b.fields[20], first);
    EXPECT_TRUE(b.rig->cleansUp());
}

TEST(SheetBlocks, OutOfOrderRenderingEqualsInOrder) {
    Blocks inOrder;
    ASSERT_EQ(inOrder.rig->setup(120), 0);
    for (uint32_t f = 0; f < 120; ++f) ASSERT_EQ(inOrder.rig->render(f).result, 0);
    auto fields = inOrder.fields;
    Blocks shuffled;
    ASSERT_EQ(shuffled.rig->setup(120), 0);
    for (uint32_t i = 0; i < 120; ++i) {
        const uint32_t f = (i * 47) % 120;
        ASSERT_EQ(shuffled.rig->render(f).result, 0);
        EXPECT_EQ(shuffled.fields[f], fields[f]) << f;
    }
    EXPECT_TRUE(shuffled.rig->cleansUp());
}

TEST(SheetBlocks, SetupFailures) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        const char* fault;  // host function, or null for the nth heap block
        int32_t nth;
    };
    const Case cases[] = {
        {"no title", "", 500, nullptr, 0},
        {"no pages", R"({"pages":[]})", 500, nullptr, 0},
        {"fewer fields than pages", kTwoPages, 1, nullptr, 0},
        {"no field-sized image", kTwoPages, 500, "opAllocImage", 1},
        {"no column shifts", kTwoPages, 500, nullptr, 1},
        {"no row order", kTwoPages, 500, nullptr, 2},
        {"no block marks", kTwoPages, 500, nullptr, 3},
    };
    std::vector<int32_t> lines;
    for (const Case& c : cases) {
        Blocks b(c.title);
        if (c.nth > 0) b.rig->failAt(c.fault, c.nth);
        EXPECT_EQ(b.rig->setup(c.length), -1) << c.what;
        cg::failNodeAllocation(0);
        auto logs = b.rig->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "sheetblocks", 0x480)) << c.what;
        lines.push_back(logs[0]["line"].get<int32_t>());
        // A render after the failed setup is refused, never run on a missing grid.
        Rig::Field refused = b.rig->render(0);
        EXPECT_EQ(refused.result, -1) << c.what;
        EXPECT_TRUE(b.rig->trace().calls("opGetField").empty()) << c.what;
        EXPECT_TRUE(b.rig->cleansUp()) << c.what;
    }
    // Each array has its own call site.
    EXPECT_NE(lines[4], lines[5]);
    EXPECT_NE(lines[5], lines[6]);
}

TEST(SheetBlocks, RenderFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        int32_t result;
        int32_t severity;  // 0: no log
        std::vector<std::string> tail;
    };
    // Heap blocks during setup: 3 arrays; the box node is the 4th.
    const std::vector<Case> cases = {
        {"box image", "tlCreateBoxImage", 1, -1, 3, {"tlCreateBoxImage", "loggerMessage"}},
        {"box node", nullptr, 1, -1, 3, {"loggerMessage", "tlFreeBoxImage"}},
        {"field", "opGetField", 1, -1, 0, {"opGetField"}},
        {"clean copy", "opCloneImage", 1, -1, 3,
         {"opCloneImage", "opFreeImage", "loggerMessage"}},
    };
    for (const Case& c : cases) {
        Blocks b;
        ASSERT_EQ(b.rig->setup(500), 0);
        b.rig->failAt(c.fault, c.nth);
        Rig::Field failed = b.rig->render(10);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, c.result) << c.what;
        if (c.severity == 0) {
            EXPECT_TRUE(failed.logs.empty()) << c.what;
        } else {
            ASSERT_EQ(failed.logs.size(), 1u) << c.what;
            EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], c.severity, "sheetblocks", 0x480))
                << c.what;
        }
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;
        EXPECT_TRUE(b.rig->trace().calls("opPutField").empty()) << c.what;
        EXPECT_EQ(b.rig->render(11).result, 0) << c.what;
        EXPECT_TRUE(b.rig->cleansUp()) << c.what;
    }
}

TEST(SheetBlocks, MissingPageIsLoggedAndLineImagesAreSkippedQuietly) {
    {
        Blocks b;  // 501 fields: field 500 is page 3
        ASSERT_EQ(b.rig->setup(501), 0);
        Rig::Field beyond = b.rig->render(500);
        EXPECT_EQ(beyond.result, 0);
        ASSERT_EQ(beyond.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "sheetblocks", 0x480));
        EXPECT_TRUE(beyond.draws.empty());
        EXPECT_EQ(b.fields[500], b.video());
        EXPECT_TRUE(b.rig->cleansUp());
    }
    {
        Blocks b;
        ASSERT_EQ(b.rig->setup(500), 0);
        b.rig->failAt("tlCreateLineImage", 1);
        Rig::Field field = b.rig->render(100);
        EXPECT_EQ(field.result, 0);
        EXPECT_TRUE(field.logs.empty());
        EXPECT_EQ(b.rig->trace().calls("tlCreateLineImage").size(), 2u);
        EXPECT_EQ(field.of("box").size(), 1u);
        EXPECT_TRUE(b.rig->cleansUp());
    }
}

}  // namespace
