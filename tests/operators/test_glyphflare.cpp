// Flashing letters: the even entry starts, the white flash on each entry's
// first field, washed-out copies during the entry and the exit, a copy that
// cannot be made, the abort rule, rendering out of order, and every failure.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/elements.h"
#include "cg/stagger.h"
#include "cg/tint.h"
#include "cghost/control.h"
#include "rig.h"

// Drives the glyphflare operator through the Rig test host and compares the host calls and draws
// it traces with values worked out by hand or by a small model here. A test creates a rig for a
// JSON title, sets parameters, calls setup with a length in fields, renders chosen fields, and
// ends by checking cleanup. Page elements are built during a render rather than in setup, so tests
// that inspect letter nodes render a field first. Abort points and pixel tracing are switched on
// through global host calls, and the tests that use them switch them off again before cleanup.
extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

// Overlays the operator's own data when read through Rig::data, so the order and types of the
// members have to match the operator's. Reordering here alone would make the tests read the wrong
// values.
struct Data {
    LstList letters, boxes;
    int32_t currentPage, pagePeriod, phaseSpan, letterSpan, pageField;
};

std::unique_ptr<Rig> rig(const std::string& title) {
    return std::make_unique<Rig>(GetOperatorInfo, "glyphflare", title);
}

// Page 1: five characters over two boxes; page 2: two.
const std::string kExample = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}, {"C"}}}, {100, 40, 100, 20, true, {{"DE"}}}},
    {{20, 100, 100, 20, true, {{"FG"}}}},
});
// Where the five letters of page 1 are drawn, in field coordinates: x is one left of the box, and
// y is the frame line halved. The box at (100, 40) therefore puts D at (99, 20).
const std::vector<std::pair<double, double>> kHomes = {{-1, 0}, {3, 0}, {-1, 4}, {99, 20}, {103, 20}};

// The calls of one host function during a render.
std::vector<cgtest::json> callsOf(const Rig::Field& field, const std::string& fn) {
    std::vector<cgtest::json> out;
    for (const auto& l : field.lines)
        if (l.value("fn", "") == fn) out.push_back(l);
    return out;
}

// The ends are inclusive: an entry of 0 to 19 lasts 20 fields, which is why the model adds 1 when
// it takes a length.
struct Window {
    int32_t inStart, inEnd, outStart, outEnd;
};
// Entries rounded down to even fields (7 -> 6, 21 -> 20); exits as they are.
const std::vector<Window> kWindows = {{0, 19, 200, 219},
                                      {6, 25, 207, 226},
                                      {14, 33, 214, 233},
                                      {20, 39, 221, 240},
                                      {28, 47, 228, 247}};

// The host calls a field makes for its letters, and what it composes.
struct Expected {
    std::vector<std::string> calls;
    std::vector<std::tuple<std::string, double, double, double>> draws;
};

// A second, independent model of one field of page 1. It follows the letters in building order,
// because both the order of host calls and the order of draws are compared. The boxes come first
// and stay at full opacity throughout.
Expected expectedField(int32_t f) {
    Expected e;
    e.draws = {{"box", 0, 0, 1.0}, {"box", 100, 20, 1.0}};
    for (size_t i = 0; i < kWindows.size(); ++i) {
        const Window& w = kWindows[i];
        // Outside its window a letter costs nothing at all, not even an abort poll.
        if (f < w.inStart || f > w.outEnd) continue;
        double m = 1.0;
        // The entry divides by the full length, so m runs from 0 on field 0 through 0.5 on field
        // 10 to 0.95 on field 19. The exit counts down the other way: 20/20 on field 200, 5/20 on
        // field 215, 1/20 on field 219.
        if (f <= w.inEnd)
            m = double(f - w.inStart) / double(w.inEnd - w.inStart + 1);
        else if (f >= w.outStart)
            m = double(w.outEnd - f + 1) / double(w.outEnd - w.outStart + 1);
        // An exact comparison is enough here, since 20/20 gives exactly 1. The first exit field
        // thus still draws the letter's own image, with no copy.
        if (m == 1.0) {
            e.calls.push_back("fxComposeSP");
            e.draws.emplace_back("line", kHomes[i].first, kHomes[i].second, 1.0);
        } else if (f == w.inStart) {
            // With m at 0 the letter is not composed; a fill of the whole field stands in for it,
            // so no draw is added.
            e.calls.push_back("fxSetImage");
        } else {
            // The copy lives only for this one compose. Its opacity stays 1 during the entry,
            // where only the wash changes, and falls with m during the exit.
            e.calls.insert(e.calls.end(), {"opCloneImage", "fxComposeSP", "opFreeImage"});
            e.draws.emplace_back("other", kHomes[i].first, kHomes[i].second,
                                 f >= w.outStart ? m : 1.0);
        }
        e.calls.push_back("opChkAbort");
    }
    return e;
}

// Reduces a traced field to the form of the model. Composes whose source is one of the first two
// draws are the boxes and are left out of the calls, so the field must have at least two draws;
// at() throws otherwise.
Expected actualField(const Rig::Field& field) {
    Expected a;
    for (const auto& l : field.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "fxSetImage" || fn == "opCloneImage" || fn == "opFreeImage" || fn == "opChkAbort" ||
            (fn == "fxComposeSP" && l["src"] != field.draws.at(0).src &&
             l["src"] != field.draws.at(1).src))
            a.calls.push_back(fn);
    }
    for (const auto& d : field.draws) a.draws.emplace_back(d.kind, d.x, d.y, d.opacity);
    return a;
}

TEST(GlyphFlare, ExampleFlashesWashesAndFades) {
    auto r = rig(kExample);
    // 500 fields over two pages give 250 each. The times become spans of 50 and 20 fields, so the
    // five letters start (50 - 20) / 4 = 7 fields apart and the exits begin at 250 - 50 = 200.
    r->set("phaseTime", "25");
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    for (int32_t f = 0; f < 250; ++f) {
        Rig::Field field = r->render(uint32_t(f));
        ASSERT_EQ(field.result, 0) << f;
        Expected want = expectedField(f), got = actualField(field);
        EXPECT_EQ(got.calls, want.calls) << f;
        EXPECT_EQ(got.draws, want.draws) << f;
        for (const auto& l : callsOf(field, "fxSetImage"))
            EXPECT_EQ(l["pixel"].get<uint32_t>(), 0xf08080ffu) << f;
        // The five letter images and two box images of the page stay alive between fields, so a
        // count above 7 would mean a leaked copy.
        EXPECT_EQ(r->liveImages() - 5 - 2, 0) << f;  // every copy freed
    }
    // A white fill covers what came before it: on field 6 the boxes and the
    // first letter's copy lie under it.
    auto calls = r->render(6).lastCalls(7);
    EXPECT_EQ(calls, (std::vector<std::string>{"opCloneImage", "fxComposeSP", "opFreeImage",
                                               "opChkAbort", "fxSetImage", "opChkAbort",
                                               "opPutField"}));
    // The letter's own image is never tinted.
    auto* first = reinterpret_cast<cg::ElementNode*>(lstFirst(&r->data<Data>().letters));
    // A snapshot of the whole pixel buffer, not just the picture area. Fields 10 and 210 then wash
    // the first letter in its entry and its exit; both lie on page 1, so the node stays valid.
    std::vector<uint32_t> before(first->image->pixels,
                                 first->image->pixels + first->image->width * first->image->height);
    r->render(10);
    r->render(210);
    EXPECT_EQ(std::vector<uint32_t>(first->image->pixels, first->image->pixels + before.size()), before);
    EXPECT_TRUE(r->cleansUp());
}

// The picture area of an image as the trace writes it: base64 of the words,
// row by row, each little-endian.
std::string areaBase64(const std::vector<uint32_t>& words) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
    std::string out;
    // Three bytes become four characters. Words have four bytes, so the last group is often short:
    // a single word ends in a group of one byte and gets two '=' signs.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0u);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

TEST(GlyphFlare, CopiesAreWashedTowardTheFlashWhite) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    // Taken after the first render, because that is what builds the list. The positions below stay
    // on page 1, so the pointer remains good.
    const OpImage* image =
        reinterpret_cast<cg::ElementNode*>(lstFirst(&r->data<Data>().letters))->image;
    // Makes the trace carry the source pixels of a compose, which the srcPx check below reads.
    cghostSetTracePixels(1);
    struct Case {
        uint32_t pos;
        double m;
    };
    for (const Case& c : {Case{10, 0.5}, Case{1, 0.05}, Case{215, 0.25}}) {
        // Each covered pixel of the letter pulled toward luma 240 by
        // k = trunc((1 - m) * 255) / 256 of the way.
        const int32_t k = static_cast<int32_t>((1.0 - c.m) * 255.0);
        std::vector<uint32_t> want;
        for (int y = 0; y < image->areaHeight; ++y)
            for (int x = 0; x < image->areaWidth; ++x) {
                uint32_t p = image->pixels[(image->areaY + y) * image->width + image->areaX + x];
                // Fully transparent pixels stay as they are. For the others the top byte moves
                // toward 240 and the next two toward 128, while the low byte, the coverage, is
                // kept.
                if ((p & 0xffu) != 0)
                    p = uint32_t(cg::tintByte(uint8_t(p >> 24), 240, k)) << 24 |
                        uint32_t(cg::tintByte(uint8_t(p >> 16), 128, k)) << 16 |
                        uint32_t(cg::tintByte(uint8_t(p >> 8), 128, k)) << 8 | (p & 0xffu);
                want.push_back(p);
            }
        Rig::Field field = r->render(c.pos);
        auto clones = callsOf(field, "opCloneImage");
        ASSERT_FALSE(clones.empty()) << c.pos;
        // Letters are handled in order, so the first clone belongs to the first letter even on
        // field 10, where the second letter is washed out too.
        const auto copyId = clones[0]["img"];
        bool found = false;
        for (const auto& l : callsOf(field, "fxComposeSP"))
            if (l["src"] == copyId) {
                found = true;
                EXPECT_EQ(l["srcPx"].get<std::string>(), areaBase64(want)) << c.pos;
                EXPECT_EQ(l["opacity"].get<double>(), c.pos >= 200 ? c.m : 1.0) << c.pos;
            }
        EXPECT_TRUE(found) << c.pos;
    }
    cghostSetTracePixels(0);
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphFlare, EntriesStartOnEvenFields) {
    // 51 fields, spans 25 and 10, four letters: step 5, raw starts 0, 5, 10,
    // 15 become 0, 4, 10, 14.
    auto r = rig(cgtest::titleJson({{{0, 0, 200, 40, true, {{"ABCD"}}}}}));
    r->set("letterTime", "5");
    ASSERT_EQ(r->setup(51), 0);
    // The span is held to half of the 51 fields, rounded down. The starts then lie (25 - 10) / 3 =
    // 5 apart.
    EXPECT_EQ(r->data<Data>().phaseSpan, 25);
    std::vector<uint32_t> flashes;
    for (uint32_t f = 0; f < 51; ++f) {
        Rig::Field field = r->render(f);
        for (const auto& l : field.lines)
            if (l.value("fn", "") == "fxSetImage") flashes.push_back(f);
    }
    EXPECT_EQ(flashes, (std::vector<uint32_t>{0, 4, 10, 14}));
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphFlare, NoFlashLengthWhitensOnlyTheFirstField) {
    // Either time at zero has the same effect: the letters all start on field 0 and neither the
    // entry nor the exit has washed-out fields. Field 249, the last of the page, still shows them
    // at full opacity.
    for (const char* which : {"phaseTime", "letterTime"}) {
        auto r = rig(kExample);
        r->set(which, "0");
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field first = r->render(0);
        EXPECT_EQ(callsOf(first, "fxSetImage").size(), 5u);  // each letter fills the field
        EXPECT_TRUE(first.of("line").empty());
        EXPECT_TRUE(callsOf(first, "opCloneImage").empty());
        for (uint32_t pos : {1u, 249u}) {
            Rig::Field later = r->render(pos);
            EXPECT_TRUE(callsOf(later, "fxSetImage").empty());
            auto letters = later.of("line");
            ASSERT_EQ(letters.size(), 5u);
            for (const auto& l : letters) EXPECT_EQ(l.opacity, 1.0);
        }
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(GlyphFlare, ACopyThatCannotBeMadeSkipsTheLetter) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    r->render(0);
    // The windows begin at 0, 6, 14 and 20, so field 15 asks for three copies and the first of
    // them fails. The field still succeeds and is handed back, and the log carries 4 where setup
    // and build failures carry 3.
    r->failAt("opCloneImage", 1);  // field 15: letters 0, 1 and 2 are washed out
    Rig::Field field = r->render(15);
    EXPECT_EQ(field.result, 0);
    ASSERT_EQ(field.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(field.logs[0], 4, "glyphflare", 0x492));
    auto copies = field.of("other");
    ASSERT_EQ(copies.size(), 2u);  // the first letter is skipped
    EXPECT_EQ(copies[0].x, 3.0);
    EXPECT_EQ(copies[1].y, 4.0);
    EXPECT_EQ(callsOf(field, "opChkAbort").size(), 3u);  // the skipped letter polls too
    EXPECT_EQ(field.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_TRUE(r->cleansUp());
}

TEST(GlyphFlare, AbortAfterAnyLetterWithAnImage) {
    auto r = rig(kExample);
    r->set("letterTime", "10");
    ASSERT_EQ(r->setup(500), 0);
    // Field 6: letter 0 washed out (poll 1), letter 1 flashes (poll 2).
    cghostAbortAt(6, 2);
    // The fill comes before the second poll, so it is still in the trace. An abort is no error:
    // the result is 0, nothing is logged and the field is put back, but the page is dropped with
    // its images and nodes, and the next render has to build it again.
    Rig::Field aborted = r->render(6);
    EXPECT_EQ(aborted.result, 0);
    EXPECT_TRUE(aborted.logs.empty());
    EXPECT_EQ(callsOf(aborted, "fxSetImage").size(), 1u);
    EXPECT_EQ(aborted.lastCalls(1), std::vector<std::string>{"opPutField"});
    EXPECT_EQ(r->data<Data>().currentPage, -1);
    EXPECT_EQ(r->liveImages(), 0);
    EXPECT_EQ(cg::liveNodeCount(), 0);
    cghostAbortClear();
    EXPECT_TRUE(r->render(7).built());
    EXPECT_TRUE(r->cleansUp());
}

// Fills are appended after the draws, so this compares the order of the draws and the number of
// fills, but not how the two interleave.
std::vector<std::tuple<std::string, double, double, double, int32_t>> shown(const Rig::Field& f) {
    std::vector<std::tuple<std::string, double, double, double, int32_t>> out;
    for (const auto& d : f.draws) out.emplace_back(d.kind, d.x, d.y, d.opacity, d.mode);
    for (const auto& l : f.lines)
        if (l.value("fn", "") == "fxSetImage") out.emplace_back("white", 0, 0, 0, 0);
    return out;
}

TEST(GlyphFlare, OutOfOrderRenderingShowsTheSame) {
    // Chosen to hit flashes (0, 6), the last entry field of the first letter (19), a steady field
    // (120), exits (205, 230), a field after the last exit (249), and the first and last fields of
    // page 2 (250, 499).
    const std::vector<uint32_t> positions = {0, 6, 7, 19, 30, 120, 205, 230, 249, 250, 262, 499};
    auto inOrder = rig(kExample);
    inOrder->set("letterTime", "10");
    ASSERT_EQ(inOrder->setup(500, 2), 0);
    std::map<uint32_t, Rig::Field> reference;
    for (uint32_t p : positions) reference.emplace(p, inOrder->render(p));
    EXPECT_TRUE(inOrder->cleansUp());

    auto shuffled = rig(kExample);
    shuffled->set("letterTime", "10");
    ASSERT_EQ(shuffled->setup(500, 2), 0);
    // Going backward crosses from page 2 to page 1, and rendering each position twice shows that a
    // field does not depend on the one rendered before it.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        for (int twice = 0; twice < 2; ++twice) {
            Rig::Field field = shuffled->render(*it);
            EXPECT_EQ(shown(field), shown(reference.at(*it))) << *it;
            for (const auto& d : field.draws) EXPECT_EQ(d.mode, 13);
        }
    EXPECT_TRUE(shuffled->cleansUp());
}

TEST(GlyphFlare, SetupRefusalsAndMissingPages) {
    // A length of 1 cannot give two pages a field each. Each refusal logs exactly once, and
    // cleanup must still succeed after it.
    for (const auto& [title, length] : {std::pair<std::string, uint32_t>{"", 500},
                                        {R"({"pages":[]})", 500}, {kExample, 1}}) {
        auto r = rig(title);
        EXPECT_EQ(r->setup(length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], 3, "glyphflare", 0x492));
        EXPECT_EQ(r->cleanup(), 0);
    }
    auto r = rig(kExample);
    // 501 fields leave 250 to a page, so field 500 belongs to neither. It is reported but is not a
    // render failure.
    ASSERT_EQ(r->setup(501), 0);
    Rig::Field beyond = r->render(500);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.draws.empty());
    ASSERT_EQ(beyond.logs.size(), 1u);
    EXPECT_TRUE(cgtest::isFailureLog(beyond.logs[0], 3, "glyphflare", 0x492));
    EXPECT_TRUE(r->cleansUp());
}

const std::string kFailTitle = cgtest::titleJson({
    {{0, 0, 200, 40, true, {{"AB"}}}, {0, 60, 200, 40, true, {{"C"}}}},
    {{10, 10, 100, 20, true, {{"D"}}}},
});

TEST(GlyphFlare, BuildFailures) {
    // A null fault stands for a failed node allocation, counted by nth. Nodes are allocated in the
    // order box 0, A, B, box 1, C, so 4 hits the second box and 3 hits B. The tail is the exact
    // end of the call trace, which fixes the order of logging and freeing.
    struct Case {
        const char* what;
        const char* fault;
        int32_t nth;
        size_t boxesAfter, lettersAfter;  // copies drawn on field 1
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"second box image", "tlCreateBoxImage", 2, 1, 2, {"tlCreateBoxImage", "loggerMessage"}},
        {"second box node", nullptr, 4, 1, 2, {"loggerMessage", "tlFreeBoxImage"}},
        {"letter node", nullptr, 3, 0, 0, {"tlFreeLineImage", "tlFreeBoxImage", "loggerMessage"}},
        {"letter image", "tlCreateLineImage", 2, 0, 0,
         {"tlCreateLineImage", "loggerMessage", "tlFreeLineImage", "tlFreeBoxImage"}},
    };
    for (const Case& c : cases) {
        auto r = rig(kFailTitle);
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(c.fault, c.nth);
        Rig::Field failed = r->render(0);
        // Turns the node fault off, so that the renders below can allocate.
        cg::failNodeAllocation(0);
        EXPECT_EQ(failed.result, -1) << c.what;
        ASSERT_EQ(failed.logs.size(), 1u) << c.what;
        EXPECT_TRUE(cgtest::isFailureLog(failed.logs[0], 3, "glyphflare", 0x492)) << c.what;
        // The page is built before the field is fetched, so a failed build has no field to give
        // back.
        EXPECT_TRUE(r->trace().calls("opGetField").empty()) << c.what;
        EXPECT_EQ(failed.lastCalls(c.tail.size()), c.tail) << c.what;

        Rig::Field next = r->render(1);
        EXPECT_EQ(next.result, 0) << c.what;
        // A failed page is not tried again on its next field. After a box failure what was built
        // so far is still shown, here one box and two letters; after a letter failure both lists
        // are empty. Page 2 then builds normally.
        EXPECT_FALSE(next.built()) << c.what;
        EXPECT_EQ(next.of("box").size(), c.boxesAfter) << c.what;
        EXPECT_EQ(next.of("other").size(), c.lettersAfter) << c.what;
        EXPECT_TRUE(r->render(250).built()) << c.what;
        EXPECT_TRUE(r->cleansUp()) << c.what;
    }

    auto r = rig(kFailTitle);
    ASSERT_EQ(r->setup(500), 0);
    // Here the field itself is missing: the render fails without a log, and there is nothing to
    // put back. The next field shows all three letters.
    cghostFaultAdd("opGetField", 1);
    Rig::Field noField = r->render(100);
    EXPECT_EQ(noField.result, -1);
    EXPECT_TRUE(noField.logs.empty());
    EXPECT_TRUE(r->trace().calls("opPutField").empty());
    EXPECT_EQ(r->render(101).of("line").size(), 3u);
    EXPECT_TRUE(r->cleansUp());
}

}  // namespace
