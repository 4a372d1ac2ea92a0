// Flashing lines: the white announcement fields, the wash-in of each line and
// the common wash-out on copies (their pixels against hand-computed tints),
// the slot length, the edge timings, every failure point and rendering out of
// order.
#include <gtest/gtest.h>

#include <tuple>

#include "cg/elements.h"
#include "cghost/control.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::BoxSpec;
using cgtest::json;
using cgtest::LineSpec;
using cgtest::PageSpec;
using cgtest::Rig;

struct Data {
    LstList lines, boxes;
    int32_t currentPage, pagePeriod, exitSpan, lineStep, pageField;
};
struct Node {
    cg::ElementNode element;
    double progress;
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
    return std::make_unique<Rig>(GetOperatorInfo, "rowflare", title);
}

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

// What a field showed: white (fxSetImage with the flash pixel, nothing
// drawn), or its draws: line images drawn as they are (progress 1.0) and
// copies of line images, by the index of the line each copies.
struct Shown {
    bool white = false;
    std::vector<int> boxes;     // box draws (count only matters)
    std::vector<int> plain;     // lines drawn from their own image
    std::vector<int> washed;    // lines drawn from a copy
    std::vector<std::vector<uint32_t>> copyPixels;
};
Shown shown(Rig& r, const Rig::Field& field) {
    std::map<int32_t, int> lineIndex;
    int k = 0;
    for (const json& l : r.trace().calls("tlCreateLineImage"))
        if (!l["img"].is_null()) lineIndex[l["img"]] = k++;
    Shown out;
    std::map<int32_t, int> copyOf;
    for (const json& l : field.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "fxSetImage") {
            EXPECT_EQ(l["pixel"].get<int64_t>(), 0xf08080ff);
            out.white = true;
        }
        if (fn == "opCloneImage" && !l["img"].is_null()) copyOf[l["img"]] = lineIndex[l["src"]];
        if (fn == "fxComposeSP") {
            const int32_t src = l["src"];
            if (copyOf.count(src)) {
                out.washed.push_back(copyOf[src]);
                out.copyPixels.push_back(decodePixels(l.value("srcPx", "")));
            }
        }
    }
    for (const auto& d : field.draws) {
        if (d.kind == "box") out.boxes.push_back(0);
        if (d.kind == "line") out.plain.push_back(lineIndex[d.src]);
    }
    return out;
}

TEST(RowFlare, ExampleOfAThreeLinePage) {
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().exitSpan, 50);
    using V = std::vector<int>;
    for (int f = 0; f < 250; ++f) {
        SCOPED_TRACE(f);
        Rig::Field field = r->render(static_cast<uint32_t>(f));
        ASSERT_EQ(field.result, 0);
        if (f == 0) {
            EXPECT_EQ(r->data<Data>().lineStep, 50);
        }
        Shown s = shown(*r, field);
        const bool white = f % 50 <= 1 && f < 150 ? true : f >= 248;
        EXPECT_EQ(s.white, white);
        if (white) {
            EXPECT_TRUE(field.draws.empty());
            EXPECT_EQ(field.lastCalls(2), (std::vector<std::string>{"fxSetImage", "opPutField"}));
            continue;
        }
        EXPECT_EQ(s.boxes.size(), 1u);
        V plain, washed;
        for (int i = 0; i < 3; ++i) {
            if (f < i * 50) continue;
            const bool inSlot = f < (i + 1) * 50;
            // progress 1.0 on field 200 draws the image itself.
            if (inSlot || f > 200)
                washed.push_back(i);
            else
                plain.push_back(i);
        }
        EXPECT_EQ(s.plain, plain);
        EXPECT_EQ(s.washed, washed);
    }
    // The progress kept in the nodes: 2/50 on field 2, 49/50 on field 149,
    // (250 - f) / 50 in the wash-out.
    auto progress = [&](size_t i) {
        size_t k = 0;
        for (auto* n = lstFirst(&r->data<Data>().lines); n != nullptr; n = lstNext(n), ++k)
            if (k == i) return reinterpret_cast<const Node*>(n)->progress;
        return -1.0;
    };
    r->render(2);
    EXPECT_DOUBLE_EQ(progress(0), 2 / 50.0);
    r->render(149);
    EXPECT_DOUBLE_EQ(progress(2), 49 / 50.0);
    EXPECT_DOUBLE_EQ(progress(0), 1.0);
    r->render(201);
    EXPECT_DOUBLE_EQ(progress(1), 49 / 50.0);
    r->render(247);
    EXPECT_DOUBLE_EQ(progress(2), 3 / 50.0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowFlare, CopiesAreTintedTowardWhite) {
    // A red line (0x515af0ff where covered, transparent 0x10808000 elsewhere).
    const std::string title =
        R"({"pages":[{"boxes":[{"x":16,"y":8,"width":100,"height":40,"lines":[)"
        R"({"text":"ab","size":8,"color":"#FF0000FF"}]}]},{"boxes":[]}]})";
    auto r = rig(title);
    cghostSetTracePixels(1);
    cghostSetFieldSize(16, 8);
    ASSERT_EQ(r->setup(500), 0);
    Rig::Field f2 = r->render(2);
    auto made = r->trace().calls("tlCreateLineImage");
    ASSERT_EQ(made.size(), 1u);
    const std::vector<uint32_t> original = decodePixels(made[0]["imgPx"]);
    size_t covered = 0;
    for (uint32_t p : original) {
        ASSERT_TRUE(p == 0x515af0ffu || p == 0x10808000u) << std::hex << p;
        covered += p == 0x515af0ffu;
    }
    ASSERT_GT(covered, 0u);
    ASSERT_LT(covered, original.size());
    // Hand-computed tints of 0x515af0ff toward luma 240:
    //   progress 2/50: k = 244: luma 81 + 151, Cb 90 + 36, Cr 240 - 107;
    //   progress 1/2:  k = 127: luma 81 + 78,  Cb 90 + 18, Cr 240 - 56;
    //   progress 3/50: k = 239: luma 81 + 148, Cb 90 + 35, Cr 240 - 105.
    struct Case {
        uint32_t f;
        uint32_t tinted;
    };
    for (const Case& c : {Case{2, 0xe87e85ffu}, Case{25, 0x9f6cb8ffu}, Case{247, 0xe57d87ffu}}) {
        SCOPED_TRACE(c.f);
        Shown s = shown(*r, c.f == 2 ? f2 : r->render(c.f));
        ASSERT_EQ(s.copyPixels.size(), 1u);
        std::vector<uint32_t> want = original;
        for (uint32_t& p : want)
            if (p == 0x515af0ffu) p = c.tinted;
        EXPECT_EQ(s.copyPixels[0], want);
    }
    // The line image itself is never changed: standing, it is drawn as made.
    Rig::Field standing = r->render(100);
    auto composed = standing.lines;
    bool seen = false;
    for (const json& l : composed)
        if (l.value("fn", "") == "fxComposeSP" && l["src"] == made[0]["img"]) {
            EXPECT_EQ(decodePixels(l["srcPx"]), original);
            seen = true;
        }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(r->cleansUp());
}

TEST(RowFlare, LineStepAndWhiteFields) {
    struct Case {
        uint32_t length;  // two pages
        const char* phaseTime;
        const char* lineTime;
        int lines;
        int32_t exitSpan, lineStep;
        std::vector<int> white;  // white fields of page 1 (all of them)
    };
    const std::vector<Case> cases = {
        // lineStep 1 or 2: every field of the entry is white.
        {40, "2", "0", 3, 4, 1, {0, 1, 2, 18, 19}},
        {40, "2", "1", 3, 4, 2, {0, 1, 2, 3, 4, 5, 18, 19}},
        // Two fields per page: all white; one field: white as well.
        {4, "0", "25", 1, 0, 1, {0, 1}},
        {2, "0", "25", 1, 0, 1, {0}},
        // No wash-out: only the slots' first fields and the page's last two.
        {40, "0", "2", 2, 0, 4, {0, 1, 4, 5, 18, 19}},
        // No lines: only the last two fields.
        {40, "2", "2", 0, 4, 4, {18, 19}},
        // Crowded: (20 - 4) / 4 = 4 after shortening.
        {40, "2", "25", 3, 4, 4, {0, 1, 4, 5, 8, 9, 18, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << c.phaseTime << " " << c.lineTime
                                          << " " << c.lines);
        auto r = rig(cgtest::titleJson({linesPage(c.lines), linesPage(1)}));
        r->set("phaseTime", c.phaseTime);
        r->set("lineTime", c.lineTime);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().exitSpan, c.exitSpan);
        std::vector<int> white;
        const int period = static_cast<int>(c.length / 2);
        for (int f = 0; f < period; ++f)
            if (shown(*r, r->render(static_cast<uint32_t>(f))).white) white.push_back(f);
        EXPECT_EQ(r->data<Data>().lineStep, c.lineStep);
        EXPECT_EQ(white, c.white);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowFlare, WashOutAndEmptyPages) {
    {
        // No wash-out: lines unchanged to field 247.
        auto r = rig(cgtest::titleJson({linesPage(2), linesPage(1)}));
        r->set("phaseTime", "0");
        ASSERT_EQ(r->setup(500), 0);
        Shown s = shown(*r, r->render(247));
        EXPECT_EQ(s.plain, (std::vector<int>{0, 1}));
        EXPECT_TRUE(s.washed.empty());
        EXPECT_TRUE(shown(*r, r->render(248)).white);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        // A page without characters: boxes unchanged, never a slot white.
        const std::string empty = cgtest::titleJson(
            {{{0, 0, 100, 40, true, {{""}}}, {0, 50, 100, 40, true, {}}}, linesPage(1)});
        auto r = rig(empty);
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f : {0u, 1u, 50u, 247u}) {
            Rig::Field field = r->render(f);
            EXPECT_FALSE(shown(*r, field).white) << f;
            EXPECT_EQ(field.of("box").size(), 2u) << f;
        }
        EXPECT_TRUE(shown(*r, r->render(249)).white);
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowFlare, MissingPageSetupRefusalsAndTheFirstLineStep) {
    auto r = rig(cgtest::titleJson({linesPage(3), linesPage(4)}));
    ASSERT_EQ(r->setup(503), 0);  // 251 fields per page; field 502 on a third page
    EXPECT_EQ(r->data<Data>().lineStep, 1);
    Rig::Field missing = r->render(502);
    EXPECT_EQ(missing.result, 0);
    ASSERT_EQ(missing.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(missing.logs[0], 3, "rowflare", 0x489));
    EXPECT_FALSE(shown(*r, missing).white);
    EXPECT_TRUE(missing.draws.empty());
    EXPECT_EQ(r->data<Data>().lineStep, 1);
    // Page 2 sets the slots; on the missing page again its last two fields
    // are still white, and the slots are kept.
    r->render(251 + 100);
    EXPECT_EQ(r->data<Data>().lineStep, 40);
    Rig::Field again = r->render(502 + 249);
    EXPECT_EQ(again.logs.size(), 1u);
    EXPECT_TRUE(shown(*r, again).white);
    EXPECT_EQ(r->data<Data>().lineStep, 40);  // kept from the last page built
    EXPECT_TRUE(r->cleansUp());

    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    const std::string two = cgtest::titleJson({linesPage(1), linesPage(1)});
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", two, 1}}) {
        auto s = rig(c.title);
        EXPECT_EQ(s->setup(c.length), -1) << c.what;
        auto logs = s->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "rowflare", 0x489)) << c.what;
        EXPECT_EQ(s->cleanup(), 0);
    }
}

const std::string kFailTitle = cgtest::titleJson(
    {{{0, 0, 200, 40, true, {{"AB"}, {"CD"}}}, {0, 60, 200, 40, true, {{"EF"}}}}, linesPage(1)});

TEST(RowFlare, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxesAfter;
        size_t linesAfter;
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"first line node", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"last line node", nullptr, 5, 0, 0,
         {"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage", "tlFreeBoxImage",
          "loggerMessage"}},
        {"second line image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(kFailTitle);
        r->set("lineTime", "40");  // 80 fields, shortened to share 200 among n + 1
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(180);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "rowflare", 0x489));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail);
        // The slots follow what was built: two lines 200 / 3, none 80.
        EXPECT_EQ(r->data<Data>().lineStep, c.linesAfter == 2 ? 66 : 80);

        Rig::Field next = r->render(181);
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

TEST(RowFlare, CopyFailureFieldFetchFailureAndNoAbortPolls) {
    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    // Field 60: line 0 unchanged, line 1 washing in (copy 1); field 210: all
    // three washed out (copies 2 to 4); the third copy fails.
    cghostFaultAdd("opCloneImage", 3);
    cghostAbortAt(60, 1);
    Rig::Field f60 = r->render(60);
    EXPECT_EQ(shown(*r, f60).washed, (std::vector<int>{1}));
    Rig::Field f210 = r->render(210);
    EXPECT_EQ(f210.result, 0);
    ASSERT_EQ(f210.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(f210.logs[0], 4, "rowflare", 0x489));
    EXPECT_EQ(shown(*r, f210).washed, (std::vector<int>{0, 2}));
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    EXPECT_EQ(r->liveImages(), 5);  // copies freed at once

    cghostFaultAdd("opGetField", 3);
    Rig::Field failed = r->render(211);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_EQ(failed.lastCalls(1), (std::vector<std::string>{"opGetField"}));
    EXPECT_TRUE(r->cleansUp());
}

// Boxes, lines drawn as they are and washed-out copies all go onto the field
// in the compose mode of flags bit 1.
TEST(RowFlare, ComposeModeFollowsFlagsBit1) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        auto r = rig(cgtest::titleJson({linesPage(3), linesPage(1)}));
        ASSERT_EQ(r->setup(500, flags), 0);
        // Field 60: line 0 unchanged, line 1 washing in; field 210: all three
        // washed out.
        for (uint32_t f : {60u, 210u}) {
            Rig::Field field = r->render(f);
            Shown s = shown(*r, field);
            EXPECT_EQ(s.washed.size(), f == 60u ? 1u : 3u) << f;
            ASSERT_EQ(field.draws.size(), f == 60u ? 3u : 4u) << f;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, (flags & 2u) ? 13 : 5) << flags << " " << f;
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(RowFlare, OutOfOrderRenderingDrawsTheSame) {
    using Seen = std::vector<std::tuple<std::string, double, double, int64_t>>;
    auto seen = [](const Rig::Field& field) {
        Seen out;
        for (const json& l : field.lines) {
            const std::string fn = l.value("fn", "");
            if (fn == "fxComposeSP") out.emplace_back(fn, l["x"], l["y"], 0);
            if (fn == "fxSetImage") out.emplace_back(fn, 0, 0, l["pixel"].get<int64_t>());
        }
        return out;
    };
    const std::string title = cgtest::titleJson({linesPage(3), linesPage(5, 2)});
    const std::vector<uint32_t> order = {260, 30, 30, 499, 0, 120, 250, 249, 300, 1, 210, 488};
    auto inOrder = rig(title);
    cghostSetTracePixels(1);
    cghostSetFieldSize(16, 8);
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::vector<Seen> expected(500);
    std::vector<std::vector<std::string>> pixels(500);
    for (uint32_t f = 0; f < 500; ++f) {
        Rig::Field field = inOrder->render(f);
        expected[f] = seen(field);
        for (const json& l : field.lines)
            if (l.value("fn", "") == "fxComposeSP") pixels[f].push_back(l.value("srcPx", ""));
    }
    auto jumping = rig(title);
    cghostSetTracePixels(1);
    cghostSetFieldSize(16, 8);
    ASSERT_EQ(jumping->setup(500, 2), 0);
    for (uint32_t f : order) {
        Rig::Field field = jumping->render(f);
        EXPECT_EQ(field.result, 0) << f;
        EXPECT_EQ(seen(field), expected[f]) << f;
        std::vector<std::string> px;
        for (const json& l : field.lines)
            if (l.value("fn", "") == "fxComposeSP") px.push_back(l.value("srcPx", ""));
        EXPECT_EQ(px, pixels[f]) << f;
    }
    EXPECT_TRUE(jumping->cleansUp());
}

}  // namespace
