// Typed-out text: the typing rate and the characters shown on every field of
// a page, the typing span and its cap, backgrounds only for boxes that have
// one, order independence, and every failure point.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "cg/elements.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// The operator's private record as the tests read it.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, inSpan, pageField;
    double shownCount, letterRate;
    bool rateKnown;
    uint8_t reserved[8];
};

// Page 1: ten characters in three boxes; the middle box has no background.
// Page 2: three characters.
const std::string kTwoPages = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"ABCD"}, {"EF"}}},
     {0, 60, 200, 20, false, {{"GH"}}},
     {0, 100, 200, 20, true, {{"IJ"}}}},
    {{10, 10, 100, 20, true, {{"XYZ"}}}},
});

// One page of three characters.
const std::string kThree = cgtest::titleJson({{{0, 0, 100, 20, true, {{"XYZ"}}}}});

std::unique_ptr<Rig> rig(const std::string& title = kTwoPages) {
    return std::make_unique<Rig>(GetOperatorInfo, "typeout", title);
}

// What a field shows, independent of image ids (which change on a rebuild).
using Shown = std::vector<std::tuple<std::string, double, double, double, int32_t>>;
Shown shown(const Rig::Field& f) {
    Shown out;
    for (const cgtest::Draw& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    return out;
}

TEST(TypeOut, TypesTenCharactersAtElevenFiftiethsPerField) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);  // 250 fields per page, default inTime 25: span 50
    EXPECT_EQ(r->data<Data>().pagePeriod, 250);
    EXPECT_EQ(r->data<Data>().inSpan, 50);

    const Shown all = shown(r->render(249));
    ASSERT_EQ(all.size(), 12u);  // two backgrounds, ten letters
    for (uint32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        EXPECT_TRUE(field.logs.empty()) << f;
        EXPECT_FALSE(field.built()) << f;
        const size_t expected = f < 5 ? 0 : f < 46 ? f * 11 / 50 : 10;
        ASSERT_EQ(field.of("line").size(), expected) << f;
        ASSERT_EQ(field.of("box").size(), 2u) << f;
        // The backgrounds, then the first characters in reading order, all at
        // full opacity.
        const Shown s = shown(field);
        EXPECT_EQ(s, Shown(all.begin(), all.begin() + 2 + static_cast<long>(expected))) << f;
        for (const auto& d : field.draws) {
            EXPECT_DOUBLE_EQ(d.opacity, 1.0);
            EXPECT_EQ(d.mode, 5);
        }
        if (f < 50) {
            EXPECT_TRUE(r->data<Data>().rateKnown) << f;
            EXPECT_DOUBLE_EQ(r->data<Data>().letterRate, 11.0 / 50.0);
            EXPECT_DOUBLE_EQ(r->data<Data>().shownCount, std::min(10.0, f * (11.0 / 50.0))) << f;
        } else {
            EXPECT_FALSE(r->data<Data>().rateKnown) << f;
            EXPECT_DOUBLE_EQ(r->data<Data>().shownCount, 10.0) << f;
        }
    }
    EXPECT_EQ(r->render(5).of("line").size(), 1u);   // 1.1
    EXPECT_EQ(r->render(45).of("line").size(), 9u);  // 9.9
    EXPECT_EQ(r->render(46).of("line").size(), 10u); // 10.12, capped

    // The first field of the next page rebuilds, and typing starts again.
    Rig::Field next = r->render(250);
    EXPECT_TRUE(next.built());
    EXPECT_EQ(next.of("box").size(), 1u);
    EXPECT_TRUE(next.of("line").empty());
    EXPECT_EQ(r->render(263).of("line").size(), 1u);  // 13 x 4/50 = 1.04
    EXPECT_DOUBLE_EQ(r->data<Data>().letterRate, 4.0 / 50.0);

    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
}

TEST(TypeOut, ElementsSitAtTheirBoxesAndOnlyBackgroundBoxesAreMade) {
    auto r = rig();
    ASSERT_EQ(r->setup(500, 2), 0);  // flags bit 1: compose mode 13
    Rig::Field field = r->render(100);
    // Box images only for the first and the third box.
    auto made = r->trace().calls("tlCreateBoxImage");
    ASSERT_EQ(made.size(), 2u);
    auto boxes = field.of("box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_DOUBLE_EQ(boxes[0].y, 0.0);
    EXPECT_DOUBLE_EQ(boxes[1].y, 50.0);  // frame line 100 is field line 50
    auto letters = field.of("line");
    ASSERT_EQ(letters.size(), 10u);
    // A B C D on one line, evenly spaced by the advance of the size-8 font.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(letters[i].x - letters[i - 1].x, 4.0) << i;
        EXPECT_DOUBLE_EQ(letters[i].y, letters[0].y);
    }
    EXPECT_GT(letters[4].y, letters[0].y);  // E F on the next line
    // G H belong to the box at frame line 60 (field line 30), I J to the one
    // at field line 50.
    for (size_t i = 6; i < 8; ++i) {
        EXPECT_GE(letters[i].y, 30.0);
        EXPECT_LT(letters[i].y, 50.0);
    }
    for (size_t i = 8; i < 10; ++i) EXPECT_GE(letters[i].y, 50.0);
    for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
}

TEST(TypeOut, TypingSpanAndFirstFieldOfEachCharacter) {
    // One page of three characters; the field on which each one first shows.
    struct Case {
        uint32_t length;
        const char* inTime;
        int32_t inSpan;
        double rate;  // 0: never computed
        std::vector<uint32_t> first;
    };
    const std::vector<Case> cases = {
        {100, "300", 100, 0.04, {25, 50, 75}},  // capped: typing takes the whole page
        {100, "10", 20, 0.2, {5, 10, 15}},
        {100, "1", 2, 2.0, {1, 1, 2}},  // the last one only once the span is over
        {100, "0", 0, 0.0, {0, 0, 0}},  // no typing: everything from the first field
        {1, "25", 1, 4.0, {}},          // one-field page: its only field is the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inTime);
        auto r = rig(kThree);
        r->set("inTime", c.inTime);
        ASSERT_EQ(r->setup(c.length), 0);
        EXPECT_EQ(r->data<Data>().inSpan, c.inSpan);
        std::vector<uint32_t> first;
        size_t before = 0;
        for (uint32_t f = 0; f < c.length; ++f) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.of("box").size(), 1u);
            const size_t now = field.of("line").size();
            ASSERT_GE(now, before) << f;  // nothing is taken away
            for (size_t k = before; k < now; ++k) first.push_back(f);
            before = now;
            if (f == 0 && c.rate > 0.0) {
                EXPECT_DOUBLE_EQ(r->data<Data>().letterRate, c.rate);
            }
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(r->cleanup(), 0);
    }
}

TEST(TypeOut, PagesWithoutCharactersShowOnlyBackgrounds) {
    const std::string empty = cgtest::titleJson({
        {{0, 0, 100, 20, true, {{""}}}, {0, 40, 100, 20, false, {{""}}}, {0, 80, 100, 20, true, {}}},
    });
    auto r = rig(empty);
    ASSERT_EQ(r->setup(100), 0);
    for (uint32_t f : {0u, 10u, 99u}) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(field.of("box").size(), 2u) << f;
        EXPECT_TRUE(field.of("line").empty()) << f;
        EXPECT_TRUE(field.logs.empty());
    }
    EXPECT_TRUE(r->trace().calls("tlCreateLineImage").empty());
    EXPECT_EQ(r->trace().calls("tlCreateBoxImage").size(), 2u);
    EXPECT_FALSE(r->data<Data>().rateKnown);
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

TEST(TypeOut, OutOfOrderFieldsShowWhatInOrderFieldsShow) {
    // Page 1 and page 2 type at different rates; jumping between them in the
    // middle of the typing span must not carry one page's rate to the other.
    std::map<uint32_t, Shown> inOrder;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f = 0; f < 500; ++f) inOrder[f] = shown(r->render(f));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    const std::vector<uint32_t> order = {30, 30, 280, 20, 275, 275, 100, 260, 45, 5, 299, 0, 49};
    for (uint32_t f : order) {
        Rig::Field field = r->render(f);
        EXPECT_EQ(field.result, 0);
        EXPECT_EQ(shown(field), inOrder[f]) << f;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(TypeOut, FieldsBeyondTheLastPageAreLoggedAndComeBackEmpty) {
    const std::string three = cgtest::titleJson({{{0, 0, 50, 20, true, {{"A"}}}},
                                                 {{0, 0, 50, 20, true, {{"B"}}}},
                                                 {{0, 0, 50, 20, true, {{"C"}}}}});
    auto r = rig(three);
    ASSERT_EQ(r->setup(100), 0);  // 33 fields per page; field 99 is "page 4"
    Rig::Field last = r->render(99);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.draws.empty());
    ASSERT_EQ(last.logs.size(), 1u);
    EXPECT_EQ(last.logs[0]["severity"], 3);
    EXPECT_EQ(r->trace().calls("opGetField").size(), 1u);
    EXPECT_EQ(r->trace().calls("opPutField").size(), 1u);
    Rig::Field back = r->render(98);  // page 3 again: rebuilt, not logged
    EXPECT_TRUE(back.built());
    EXPECT_TRUE(back.logs.empty());
    EXPECT_EQ(back.of("box").size(), 1u);
    EXPECT_EQ(back.of("line").size(), 1u);
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

TEST(TypeOut, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
    };
    for (const Case& c : {Case{"no title", "", 500}, Case{"no pages", R"({"pages":[]})", 500},
                          Case{"fewer fields than pages", kTwoPages, 1}}) {
        auto r = rig(c.title);
        EXPECT_EQ(r->setup(c.length), -1) << c.what;
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "typeout", 0x48d));
        EXPECT_EQ(r->data<Data>().currentPage, -1);
        EXPECT_EQ(r->cleanup(), 0);
    }
}

// Page 1 of kTwoPages builds, in order: box image 1 and node 1 (first box),
// letter nodes 2-7 (A-F), 8-9 (G H, no box element), box image 2 and node 10
// (third box), letter nodes 11-12 (I J).
TEST(TypeOut, BuildFailures) {
    struct Case {
        const char* what;
        const char* fault;  // host function to fail, or null
        int32_t nth;        // its nth call, or the nth node allocation
        size_t boxesAfter;  // drawn on a later field of the same page
        size_t lettersAfter;
        std::vector<std::string> tail;  // last host calls of the failed render
    };
    const std::vector<Case> cases = {
        {"first box image", "tlCreateBoxImage", 1, 0, 0, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box image", "tlCreateBoxImage", 2, 1, 8, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 10, 1, 8, {"loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 2, 0, 0, {"tlFreeBoxImage", "loggerMessage"}},
        {"letter node after a box without background", nullptr, 9, 0, 0,
         {"tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0, 0,
         {"loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(20);
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1);
        ASSERT_EQ(failed.logs.size(), 1u);
        EXPECT_EQ(failed.logs[0]["severity"], 3);
        EXPECT_EQ(failed.logs[0]["path"], "src\\typeout");
        EXPECT_EQ(failed.logs[0]["code"], 0x48d0000);
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        std::vector<std::string> calls;  // host calls only, not the command lines
        for (const auto& l : failed.lines)
            if (l.contains("fn")) calls.push_back(l["fn"].get<std::string>());
        ASSERT_GE(calls.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.tail.size()), calls.end()),
                  c.tail);
        EXPECT_EQ(r->liveImages(), static_cast<int32_t>(c.boxesAfter + c.lettersAfter));
        EXPECT_EQ(cg::liveNodeCount(), static_cast<int32_t>(c.boxesAfter + c.lettersAfter));

        // Later fields of the page compose what was built, without a retry.
        Rig::Field next = r->render(200);
        EXPECT_EQ(next.result, 0);
        EXPECT_FALSE(next.built());
        EXPECT_TRUE(next.logs.empty());
        EXPECT_EQ(next.of("box").size(), c.boxesAfter);
        EXPECT_EQ(next.of("line").size(), c.lettersAfter);
        // The typing rate follows the characters that were built: field 25
        // of n characters shows 25 (n + 1) / 50 of them.
        EXPECT_EQ(r->render(25).of("line").size(), 25 * (c.lettersAfter + 1) / 50);

        // Another page and back: the page is whole again.
        EXPECT_TRUE(r->render(250).built());
        Rig::Field again = r->render(249);
        EXPECT_EQ(again.of("box").size(), 2u);
        EXPECT_EQ(again.of("line").size(), 10u);

        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(TypeOut, FieldFetchFailureIsNotLogged) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    cghostFaultAdd("opGetField", 1);
    Rig::Field failed = r->render(0);
    EXPECT_EQ(failed.result, -1);
    EXPECT_TRUE(failed.logs.empty());
    EXPECT_TRUE(failed.built());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    Rig::Field next = r->render(100);  // the page stays built
    EXPECT_EQ(next.result, 0);
    EXPECT_FALSE(next.built());
    EXPECT_EQ(next.of("line").size(), 10u);
    EXPECT_TRUE(r->cleansUp());
}

TEST(TypeOut, AbortIsNotPolled) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    cghostAbortAt(100, 1);
    Rig::Field field = r->render(100);
    EXPECT_EQ(field.result, 0);
    EXPECT_EQ(field.of("line").size(), 10u);
    EXPECT_TRUE(r->trace().calls("opChkAbort").empty());
    EXPECT_FALSE(r->render(101).built());
    EXPECT_EQ(r->cleanup(), 0);
    EXPECT_EQ(r->liveImages(), 0);
}

}  // namespace
