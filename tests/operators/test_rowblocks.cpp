// Block-wise lines: the block size from level, ratio and flags, the block grid
// of each line, the number of cleared blocks per field, the cleared pixels of
// the copies against hand-computed walks, the edge timings, every failure
// point and rendering out of order.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "cg/elements.h"
#include "cg/stagger.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::json;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

// The operator's private record and line node as the host sees them.
struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, lineSpan, pageField;
    void* title;
    int32_t blockSize, seed;
};
struct Node {
    cg::ElementNode element;
    cg::StaggerWindow window;
    OpImage* workImage;
    uint16_t jobBlockSize;
    int16_t gridColumns, gridRows;
    int32_t blockCount;
    uint16_t* columnShift;
    uint16_t* rowOrder;
};

PageSpec linesPage(int n, int perBox = 12) {
    PageSpec page;
    for (int i = 0; i < n; ++i) {
        if (i % perBox == 0) page.push_back(BoxSpec{20, 110 * (i / perBox), 200, 100, true, {}});
        page.back().lines.push_back(LineSpec{std::string(1, static_cast<char>('A' + i % 26)) + "x"});
    }
    if (page.empty()) page.push_back(BoxSpec{20, 0, 200, 100, true, {}});
    return page;
}

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "rowblocks", title);
}

// Pixel tracing on, with small fields: the copies are what is looked at, and
// the field's own pixels would fill the trace.
void tracePixels() {
    cghostSetTracePixels(1);
    cghostSetFieldSize(16, 8);
}

std::vector<Node*> lineNodes(Rig& r) {
    std::vector<Node*> out;
    for (Node* n : cg::nodes<Node>(&r.data<Data>().lines)) out.push_back(n);
    return out;
}

// The picture area of a traced image, from its base64 words.
std::vector<uint32_t> decodePixels(const std::string& b64) {
    auto value = [](char ch) -> int {
        if (ch >= 'A' && ch <= 'Z') return ch - 'A';
        if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
        if (ch >= '0' && ch <= '9') return ch - '0' + 52;
        return ch == '+' ? 62 : ch == '/' ? 63 : -1;
    };
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : b64) {
        const int v = value(ch);
        if (v < 0) break;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                        static_cast<uint32_t>(bytes[i + 3]) << 24);
    return words;
}

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> px;
};

// The line images made so far, by id, with their pixels.
std::map<int32_t, Picture> lineImages(Rig& r) {
    std::map<int32_t, Picture> out;
    for (const json& l : r.trace().calls("tlCreateLineImage")) {
        if (l["img"].is_null()) continue;
        out[l["img"]] = {l["areaWidth"], l["areaHeight"], decodePixels(l.value("imgPx", ""))};
    }
    return out;
}

// The copies composed onto the field during a render: the line image each was
// made from and the copy's pixels as they were handed to the host.
struct CopyDraw {
    int32_t line;
    double x, y;
    std::vector<uint32_t> px;
};
std::vector<CopyDraw> copiesDrawn(const Rig::Field& field) {
    std::map<int32_t, int32_t> origin;  // copy id -> line image id
    std::vector<CopyDraw> out;
    for (const json& l : field.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "opCloneImage" && !l["img"].is_null()) origin[l["img"]] = l["src"];
        if (fn == "fxComposeSP" && origin.count(l["src"]))
            out.push_back({origin[l["src"]], l["x"], l["y"], decodePixels(l.value("srcPx", ""))});
    }
    return out;
}

// A line picture with the given blocks (column, row) of `bs` pixels cleared.
std::vector<uint32_t> withCleared(const Picture& p, int bs,
                                  const std::vector<std::pair<int, int>>& blocks) {
    std::vector<uint32_t> px = p.px;
    for (const auto& [c, r] : blocks)
        for (int y = r * bs; y < std::min(p.height, (r + 1) * bs); ++y)
            for (int x = c * bs; x < std::min(p.width, (c + 1) * bs); ++x)
                px[static_cast<size_t>(y * p.width + x)] = 0;
    return px;
}

TEST(RowBlocks, BlockSizeFromLevelRatioAndFlags) {
    struct Case {
        const char* level;
        int16_t num, den;
        uint32_t flags;
        int32_t size;
    };
    const std::vector<Case> cases = {
        {"1", 1, 1, 0, 4},   {"2", 1, 1, 0, 6},  {"3", 1, 1, 0, 8},    {"4", 1, 1, 0, 10},
        {"1", 1, 1, 1, 4},   {"4", 2, 3, 0, 6},  {"4", 2, 3, 1, 6},    {"2", 1, 2, 1, 4},  // 3 -> 4
        {"1", 1, 4, 1, 2},   {"1", 1, 8, 1, 2},  {"1", 1, 2, 0, 4},    {"3", 3, 4, 1, 6},
        {"4", -1, 1, 0, 4},  {"4", 1, 0, 0, 10},  // no ratio at all: the level's own size
        {"4", 1, 0, 1, 10},  {"3", 8192, 1, 0, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << " " << c.num << "/" << c.den << " flags "
                                          << c.flags);
        auto r = rig(cgtest::titleJson({linesPage(1)}));
        r->set("blockLevel", c.level);
        r->context().scaleNum = c.num;
        r->context().scaleDen = c.den;
        ASSERT_EQ(r->setup(100, c.flags), 0);
        EXPECT_EQ(r->data<Data>().blockSize, c.size);
        EXPECT_EQ(r->data<Data>().seed, 1);
        // Blocks larger than 16 bits are held at the largest 16-bit size: one
        // block covers the line.
        EXPECT_EQ(r->render(10).result, 0);
        const Node* n = lineNodes(*r).at(0);
        EXPECT_EQ(n->jobBlockSize, c.size > 0xffff ? 0xffff : c.size);
        EXPECT_TRUE(r->cleansUp());
    }
}

// A careless host may write any level and ratio: the block size is still a
// defined 32-bit quotient (here -32768 * 65536 / -1, which wraps), never a
// trap.
TEST(RowBlocks, BlockSizeOfAnyLevelAndRatioIsDefined) {
    auto r = rig(cgtest::titleJson({linesPage(1)}));
    for (const OperatorTag* t = GetOperatorInfo(); t->tag != 0; ++t)
        if (t->tag == CG_TAG(0x06)) reinterpret_cast<RangeDescriptor*>(t->value)->value = 32767;
    r->context().scaleNum = -32768;
    r->context().scaleDen = -1;
    ASSERT_EQ(r->setup(100), 0);
    EXPECT_EQ(r->data<Data>().blockSize, 4);  // INT32_MIN: below the least size
    EXPECT_EQ(r->render(10).result, 0);
    EXPECT_TRUE(r->cleansUp());
    r->set("blockLevel", "2");
}

// The example: a line image 92 by 20 pixels (nine letters of size 20) with
// 10-pixel blocks has 10 columns and 2 rows, T = 20.
const std::string kExampleTitle = cgtest::titleJson(
    {{{40, 80, 300, 60, true, {{"abcdefghi", 20}}}}, linesPage(1)});

TEST(RowBlocks, ExampleCountsAndClearedPixels) {
    auto r = rig(kExampleTitle);
    tracePixels();
    r->set("blockLevel", "4");
    r->set("lineTime", "10");  // windows of 20 fields: in 0-19, out 230-249
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().blockSize, 10);
    Rig::Field first = r->render(0);
    auto images = lineImages(*r);
    ASSERT_EQ(images.size(), 1u);
    const int32_t lineId = images.begin()->first;
    const Picture& pic = images.begin()->second;
    ASSERT_EQ(pic.width, 92);
    ASSERT_EQ(pic.height, 20);
    const Node* n = lineNodes(*r).at(0);
    EXPECT_EQ(n->gridColumns, 10);
    EXPECT_EQ(n->gridRows, 2);
    EXPECT_EQ(n->jobBlockSize, 10);
    const auto w = n->window;
    EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd),
              std::make_tuple(0, 19, 230, 249));

    // The walk for this grid (seed 0x3af954ca, hand-computed): with two rows
    // every column shift is 0 and the row order is {1, 0}, so the lower row
    // goes first, left to right, then the upper row.
    std::vector<std::pair<int, int>> walk;
    for (int row : {1, 0})
        for (int c = 0; c < 10; ++c) walk.emplace_back(c, row);

    ASSERT_NE(withCleared(pic, 10, {{0, 1}}), pic.px);  // clearing shows in the pixels

    // Entry: N = 20, 19, 18, ... clears 20, 20, 19, 18, ... blocks; exit: 1, 2, 3.
    struct Spot {
        uint32_t f;
        int32_t N;
        size_t cleared;
    };
    for (const Spot& s : {Spot{0, 20, 20}, Spot{1, 19, 20}, Spot{2, 18, 19}, Spot{3, 17, 18},
                          Spot{10, 10, 11}, Spot{19, 1, 2}, Spot{230, 0, 1}, Spot{231, 1, 2},
                          Spot{232, 2, 3}, Spot{249, 19, 20}}) {
        SCOPED_TRACE(s.f);
        Rig::Field field = s.f == 0 ? first : r->render(s.f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(lineNodes(*r).at(0)->blockCount, s.N);
        EXPECT_EQ(lineNodes(*r).at(0)->workImage, nullptr);
        auto copies = copiesDrawn(field);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].line, lineId);
        EXPECT_DOUBLE_EQ(copies[0].x, 40 + (r->trace().calls("tlCreateLineImage")[0]["offsetX"].get<int>()));
        std::vector<std::pair<int, int>> gone(walk.begin(), walk.begin() + static_cast<long>(s.cleared));
        EXPECT_EQ(copies[0].px, withCleared(pic, 10, gone));
        // The copy lives for this field only.
        EXPECT_EQ(field.lastCalls(4), (std::vector<std::string>{"fxComposeSP", "opFreeImage",
                                                                 "opChkAbort", "opPutField"}));
    }
    // Standing: the line image itself, no copy.
    for (uint32_t f : {20u, 120u, 229u}) {
        Rig::Field field = r->render(f);
        EXPECT_TRUE(copiesDrawn(field).empty()) << f;
        ASSERT_EQ(field.of("line").size(), 1u) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowBlocks, ScatteredWalkOfAThreeRowGrid) {
    // Letters of size 30: "abc" is 47 by 30 pixels, 5 columns and 3 rows of
    // 10 pixels, the last column 7 pixels wide. Hand-computed walk: column
    // shifts {0, 1, 0, 1, 1}, row order {0, 2, 1}.
    const std::vector<std::pair<int, int>> walk = {
        {0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 1}, {0, 2}, {1, 0}, {2, 2},
        {3, 0}, {4, 0}, {0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}};
    auto r = rig(cgtest::titleJson({{{0, 0, 300, 60, false, {{"abc", 30}}}}, linesPage(1)}));
    tracePixels();
    r->set("blockLevel", "4");
    r->set("lineTime", "10");  // 20-field windows; T = 15
    ASSERT_EQ(r->setup(500), 0);
    r->render(1);
    const Picture pic = lineImages(*r).begin()->second;
    ASSERT_EQ(pic.width, 47);
    ASSERT_EQ(pic.height, 30);
    const Node* n = lineNodes(*r).at(0);
    EXPECT_EQ(std::vector<uint16_t>(n->columnShift, n->columnShift + 5),
              (std::vector<uint16_t>{0, 1, 0, 1, 1}));
    EXPECT_EQ(std::vector<uint16_t>(n->rowOrder, n->rowOrder + 3), (std::vector<uint16_t>{0, 2, 1}));
    // Entry field e: N = 15 - (15 e) / 20; exit field e: N = (15 e) / 20.
    for (int e = 0; e < 20; ++e) {
        SCOPED_TRACE(e);
        const size_t in = std::min<size_t>(15, static_cast<size_t>(15 - (15 * e) / 20 + 1));
        auto copies = copiesDrawn(r->render(static_cast<uint32_t>(e)));
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].px, withCleared(pic, 10, {walk.begin(), walk.begin() + static_cast<long>(in)}));
        const size_t out = static_cast<size_t>((15 * e) / 20 + 1);
        copies = copiesDrawn(r->render(static_cast<uint32_t>(230 + e)));
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].px, withCleared(pic, 10, {walk.begin(), walk.begin() + static_cast<long>(out)}));
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowBlocks, NarrowLinesAndOneRowGrids) {
    // "a" of size 8 is 6 by 8 pixels, inside one 10-pixel block: one column,
    // one row, cleared whole. "abcdefgh" of size 8 is 34 by 8: one row of four
    // blocks, cleared from left to right.
    auto r = rig(cgtest::titleJson({{{0, 0, 300, 60, false, {{"a"}, {"abcdefgh"}}}}, linesPage(1)}));
    tracePixels();
    r->set("blockLevel", "4");
    r->set("lineTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field f0 = r->render(0);
    auto images = lineImages(*r);
    ASSERT_EQ(images.size(), 2u);
    const Picture narrow = images.begin()->second;
    const Picture row = std::next(images.begin())->second;
    ASSERT_EQ(narrow.width, 6);
    ASSERT_EQ(row.width, 34);
    auto nodes = lineNodes(*r);
    EXPECT_EQ(nodes[0]->gridColumns, 1);
    EXPECT_EQ(nodes[0]->gridRows, 1);
    EXPECT_EQ(nodes[1]->gridColumns, 4);
    EXPECT_EQ(nodes[1]->gridRows, 1);
    auto copies = copiesDrawn(f0);
    ASSERT_EQ(copies.size(), 1u);  // the second line's entry starts later
    EXPECT_EQ(copies[0].px, std::vector<uint32_t>(narrow.px.size(), 0u));
    const int32_t rowStart = nodes[1]->window.inStart;
    for (int e = 0; e < 20; ++e) {
        auto c = copiesDrawn(r->render(static_cast<uint32_t>(rowStart + e)));
        ASSERT_FALSE(c.empty());
        const int cleared = std::min(4, 4 - (4 * e) / 20 + 1);
        std::vector<std::pair<int, int>> gone;
        for (int k = 0; k < cleared; ++k) gone.emplace_back(k, 0);
        EXPECT_EQ(c.back().px, withCleared(row, 10, gone)) << e;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowBlocks, LineSpanZeroAndOtherEdgeTimings) {
    {
        // lineTime 0: windows 0-0 and 249-249; cleared whole on field 0, one
        // block cleared on the last field (N = 0), whole in between.
        auto r = rig(kExampleTitle);
        tracePixels();
        r->set("blockLevel", "4");
        r->set("lineTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field f0 = r->render(0);
        const Picture pic = lineImages(*r).begin()->second;
        auto w = lineNodes(*r)[0]->window;
        EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd),
                  std::make_tuple(0, 0, 249, 249));
        EXPECT_EQ(copiesDrawn(f0).at(0).px, std::vector<uint32_t>(pic.px.size(), 0u));
        Rig::Field mid = r->render(100);
        EXPECT_TRUE(copiesDrawn(mid).empty());
        EXPECT_EQ(mid.of("line").size(), 1u);
        EXPECT_EQ(copiesDrawn(r->render(249)).at(0).px, withCleared(pic, 10, {{0, 1}}));
        EXPECT_EQ(lineNodes(*r)[0]->blockCount, 0);
        EXPECT_EQ(r->render(248).of("line").size(), 1u);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // A page whose boxes hold no characters: the backgrounds only, whole.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, true, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f : {0u, 249u}) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.of("box").size(), 2u);
            EXPECT_EQ(field.draws.size(), 2u);
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowBlocks, StaggeredWindowsOfTheLines) {
    // Five lines, phase 50 fields, lines 20: the staggered windows.
    auto r = rig(cgtest::titleJson({linesPage(5), linesPage(1)}));
    r->set("lineTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    const std::vector<std::tuple<int, int, int, int>> want = {
        {0, 19, 200, 219}, {7, 26, 207, 226}, {14, 33, 214, 233}, {21, 40, 221, 240},
        {28, 47, 228, 247}};
    auto nodes = lineNodes(*r);
    ASSERT_EQ(nodes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& w = nodes[i]->window;
        EXPECT_EQ(std::make_tuple(w.inStart, w.inEnd, w.outStart, w.outEnd), want[i]) << i;
    }
    // Field 30: lines 0 and 1 stand, lines 2 to 4 build up from copies, which
    // are freed within the render.
    Rig::Field f30 = r->render(30);
    EXPECT_EQ(f30.of("line").size(), 2u);
    EXPECT_EQ(copiesDrawn(f30).size(), 3u);
    EXPECT_EQ(r->liveImages(), 6);  // one box, five lines
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowBlocks, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        int severity;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    for (const Case& c : {Case{"no title", "", 500, 3}, Case{"no pages", R"({"pages":[]})", 500, 4},
                          Case{"fewer fields than pages", two, 1, 4}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "rowblocks", 0x48c)) << c.what;
        EXPECT_EQ(r->data<Data>().seed, 1);
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(two);
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().title, static_cast<void*>(r->title()));
    Rig::Field missing = r->render(500);  // a third page that does not exist
    EXPECT_EQ(missing.result, 0);
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(missing.logs[0], 3, "rowblocks", 0x48c));
    EXPECT_EQ(missing.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
    EXPECT_TRUE(r->cleansUp());
    EXPECT_EQ(r->data<Data>().title, nullptr);
}

// Page 1: box 0 with lines AB and CD, box 1 with line EF. Allocations in
// order: box 0; AB node, its two arrays; CD node and arrays; box 1; EF node
// and arrays. Box images 1 and 2; line images 1 to 3.
const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowBlocks, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null: the nth allocation
        int32_t nth;
        size_t boxesAfter;  // drawn on the next field of the page
        size_t linesAfter;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 8, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first line node", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"last line node", nullptr, 9, 0, 0,
         {"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage", "tlFreeBoxImage",
          "loggerMessage"}},
        {"second line image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
        // The node is in the list already: it goes with the lists.
        {"first column shifts", nullptr, 3, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
        {"last row order", nullptr, 11, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeLineImage",
          "tlFreeLineImage", "tlFreeBoxImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(150);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "rowblocks", 0x48c));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);
        EXPECT_EQ(cg::liveNodeCount(), static_cast<int32_t>(c.boxesAfter + 3 * c.linesAfter));

        // Same page: not retried; what was built is timed and drawn.
        Rig::Field next = r->render(151);
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.logs.empty());
        EXPECT_EQ(next.of("box").size(), c.boxesAfter);
        EXPECT_EQ(next.of("line").size(), c.linesAfter);

        EXPECT_TRUE(r->render(250).built());
        EXPECT_TRUE(r->cleansUp());
        EXPECT_EQ(cghostMisuseCount(), 0);
    }
}

TEST(RowBlocks, CopyFailureLeavesOneLineOutAndFieldFetchFailure) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    // Field 0: all three lines enter (windows 0-49), three copies.
    cghostFaultAdd("opCloneImage", 2);
    Rig::Field f0 = r->render(0);
    EXPECT_EQ(f0.result, 0);
    EXPECT_TRUE(f0.logs.empty());
    auto copies = copiesDrawn(f0);
    ASSERT_EQ(copies.size(), 2u);
    auto made = r->trace().calls("tlCreateLineImage");
    EXPECT_EQ(copies[0].line, made[0]["img"].get<int32_t>());
    EXPECT_EQ(copies[1].line, made[2]["img"].get<int32_t>());
    EXPECT_EQ(r->trace().calls("opChkAbort").size(), 3u);  // polled after every line
    EXPECT_EQ(r->liveImages(), 5);

    cghostFaultAdd("opGetField", 2);  // the second fetch since the host started
    Rig::Field failed = r->render(1);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_EQ(failed.lastCalls(1), (std::vector<std::string>{"opGetField"}));
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowBlocks, AbortAfterALineReleasesThePage) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    cghostAbortAt(100, 2);  // standing lines; the second poll reports the abort
    Rig::Field aborted = r->render(100);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_EQ(aborted.of("line").size(), 2u);
    EXPECT_EQ(aborted.lastCalls(1), (std::vector<std::string>{"opPutField"}));
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    EXPECT_EQ(r->liveImages(), 0);
    Rig::Field next = r->render(101);  // the same page is built again
    EXPECT_TRUE(next.built());
    EXPECT_EQ(next.of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

// Boxes, standing lines and the cleared copies all go onto the field in the
// compose mode of flags bit 1 (bit 0 only changes the block size).
TEST(RowBlocks, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(cgtest::titleJson({linesPage(5), linesPage(1)}));
        r->set("lineTime", "10");
        ASSERT_EQ(r->setup(500, flags), 0);
        // Field 30: lines 0 and 1 stand, 2 to 4 build up from copies; field
        // 210: lines 0 and 1 crumble, 2 to 4 stand.
        for (uint32_t f : {30u, 210u}) {
            Rig::Field field = r->render(f);
            ASSERT_EQ(field.draws.size(), 6u) << f;
            EXPECT_EQ(copiesDrawn(field).size(), f == 30u ? 3u : 2u) << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowBlocks, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<std::string, double, double, std::string>>;
    auto seen = [](const Rig::Field& field) {
        Seen out;
        for (const json& l : field.lines)
            if (l.value("fn", "") == "fxComposeSP")
                out.emplace_back(l.value("fn", ""), l["x"], l["y"], l.value("srcPx", ""));
        return out;
    };
    const std::string title = cgtest::titleJson({linesPage(3), linesPage(5, 2)});
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 5, 210, 488};

    auto inOrder = rig(title);
    tracePixels();
    ASSERT_EQ(inOrder->setup(500, 1), 0);
    std::vector<Seen> expected(500);
    for (uint32_t f = 0; f < 500; ++f) expected[f] = seen(inOrder->render(f));

    auto jumping = rig(title);
    tracePixels();
    ASSERT_EQ(jumping->setup(500, 1), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
