// Roll with flashes: the roll in whole frame lines, the white field as each
// line arrives (even fields only, once per node), what is drawn around a
// flash, lines made on entry and dropped after leaving, long clips, order of
// rendering, and every failure point.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "cg/roll.h"
#include "rig.h"

extern "C" const OperatorTag* GetOperatorInfo(void);

namespace {

using cgtest::Rig;

struct Data {
    LstList lines;
    int32_t clipLength, clipField, rollDistance, frameHeight;
    void* title;
    uint8_t reserved[16];
};

struct Node {
    cg::RollLine line;
    bool flashed;
};

// The example: a box from frame line 752 to 1000 (contentBottom 1000); its
// first line (test font size 40: image 40 frame lines high) has its top at
// roll line 1328.
const std::string kExample = cgtest::titleJson({
    {{50, 752, 200, 248, false, {{"FLASH", 40}, {"NEXT", 40}}}},
    {{0, 0, 100, 20, true, {{"never", 8}}}},
});

std::unique_ptr<Rig> rig(const std::string& title = kExample) {
    return std::make_unique<Rig>(GetOperatorInfo, "creditflare", title);
}

bool flashed(const Rig::Field& f) {
    for (const auto& l : f.lines)
        if (l.value("fn", "") == "fxSetImage") return true;
    return false;
}

// The names of the drawing calls of a render, in order.
std::vector<std::string> drawing(const Rig::Field& f) {
    std::vector<std::string> out;
    for (const auto& l : f.lines) {
        const std::string fn = l.value("fn", "");
        if (fn == "fxComposeSP" || fn == "fxSetImage") out.push_back(fn);
    }
    return out;
}

TEST(CreditFlare, TheExampleFlashOnField250) {
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    EXPECT_EQ(r->data<Data>().frameHeight, 576);
    EXPECT_EQ(r->data<Data>().rollDistance, 1576);
    // Field 250: scroll 788; the line's top stands at field line 270, inside
    // the flash band (248, 288) of a 40-line image: the field turns white.
    Rig::Field f = r->render(250);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(r->data<Data>().clipField, 250);
    auto fills = r->trace().calls("fxSetImage");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0]["pixel"], 0xf08080ffu);
    EXPECT_TRUE(f.draws.empty());  // nothing more is drawn
    EXPECT_EQ(f.lastCalls(2), (std::vector<std::string>{"fxSetImage", "opPutField"}));
    auto* node = cg::firstNode<Node>(&r->data<Data>().lines);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->flashed);
    EXPECT_EQ(node->line.top, 1328 * 64);
    EXPECT_EQ(node->line.x, 49 * 64);  // box x 50, image offset -1
    EXPECT_EQ(node->line.lineId, 0);
    // The same field again: the line has had its flash and is drawn.
    Rig::Field again = r->render(250);
    EXPECT_FALSE(flashed(again));
    ASSERT_EQ(again.draws.size(), 1u);  // "NEXT" (top 1368) is still below the band
    EXPECT_DOUBLE_EQ(again.draws[0].x, 49.0);
    EXPECT_DOUBLE_EQ(again.draws[0].y, 270.0);
    EXPECT_DOUBLE_EQ(again.draws[0].opacity, 1.0);
    EXPECT_EQ(again.draws[0].mode, 5);
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditFlare, EveryLineFlashesOnceOnAnEvenFieldAsItArrives) {
    // Lines 40 frame lines apart; the page moves 1576 / 500 frame lines per
    // field in whole lines.
    auto r = rig(cgtest::titleJson({{{0, 0, 200, 1000, false,
                                      {{"L0", 40}, {"L1", 40}, {"", 40}, {"L3", 40}, {"L4", 40}}}}}));
    ASSERT_EQ(r->setup(500, 2), 0);
    std::map<int32_t, uint32_t> flashOf;  // lineId -> field of its flash
    for (uint32_t f = 0; f < 500; ++f) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.result, 0);
        const int32_t scroll = static_cast<int32_t>(1576LL * f / 500);
        if (flashed(field)) {
            EXPECT_EQ(f % 2, 0u) << f;
            int found = 0;
            for (auto* n : cg::nodes<Node>(&r->data<Data>().lines)) {
                const int yi = static_cast<int>(((n->line.top - scroll * 64) / 64.0) * 0.5);
                if (n->flashed && yi < 288 && yi > 288 - 40 && flashOf.count(n->line.lineId) == 0) {
                    flashOf[n->line.lineId] = f;
                    ++found;
                }
            }
            EXPECT_EQ(found, 1) << f;
        }
        // The roll moves in whole frame lines: every y is a multiple of 0.5.
        for (const cgtest::Draw& d : field.draws) {
            EXPECT_EQ(d.y * 2, static_cast<double>(static_cast<int64_t>(d.y * 2))) << f;
            EXPECT_EQ(d.mode, 13);
        }
        EXPECT_EQ(r->liveImages(), lstCount(&r->data<Data>().lines)) << f;
    }
    // Four lines with characters, four flashes; the empty line (id 2) never.
    ASSERT_EQ(flashOf.size(), 4u);
    EXPECT_EQ(flashOf.count(2), 0u);
    // Each flash falls on the first even field on which the line's top is in
    // the band: its top at roll line 576 + 40 k, field line (top - scroll) / 2.
    for (const auto& [id, field] : flashOf) {
        const int top = 576 + 40 * id;
        uint32_t first = 0;
        for (uint32_t f = 0; f < 500; f += 2) {
            const int yi = (top - static_cast<int>(1576LL * f / 500)) / 2;
            if (yi < 288 && yi > 248) {
                first = f;
                break;
            }
        }
        EXPECT_EQ(field, first) << id;
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditFlare, OddFieldsDoNotFlashAndEarlierLinesAreCovered) {
    // Field 251 is odd: the example line in its band is drawn, not flashed;
    // field 252 flashes it.
    {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        Rig::Field odd = r->render(251);
        EXPECT_FALSE(flashed(odd));
        EXPECT_EQ(odd.draws.size(), 1u);
        EXPECT_TRUE(flashed(r->render(252)));
        EXPECT_TRUE(r->cleansUp());
    }
    // "UP" stands in the picture, "MID" is in its flash band and "LOW" just
    // below it is in the list: the field composes "UP", turns white, and
    // "LOW" is not drawn.
    auto r = rig(cgtest::titleJson({{{0, 0, 200, 400, false,
                                      {{"UP", 40}, {"", 200}, {"MID", 40}, {"LOW", 40}}}}}));
    cghostSetFieldSize(720, 200);  // frameHeight 400
    ASSERT_EQ(r->setup(800), 0);   // rollDistance 800, one frame line per field
    // Field 280: "UP" (roll top 400) at field line 60, "MID" (640) at 180,
    // inside the band (160, 200), "LOW" (680) at 200.
    Rig::Field white = r->render(280);
    EXPECT_EQ(drawing(white), (std::vector<std::string>{"fxComposeSP", "fxSetImage"}));
    EXPECT_DOUBLE_EQ(white.draws.at(0).y, 60.0);
    EXPECT_EQ(lstCount(&r->data<Data>().lines), 3);
    // The same field again: all three drawn.
    EXPECT_EQ(drawing(r->render(280)),
              (std::vector<std::string>{"fxComposeSP", "fxComposeSP", "fxComposeSP"}));
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditFlare, EdgeCasesOfThePage) {
    // Field 0: the page's top stands at the picture's bottom edge; a line
    // whose top is there is added (its top is in the band) but lies below
    // the field and outside its flash band.
    {
        auto r = rig(cgtest::titleJson({{{0, 0, 100, 40, false, {{"A", 40}}}}}));
        ASSERT_EQ(r->setup(100), 0);
        Rig::Field first = r->render(0);
        EXPECT_FALSE(flashed(first));
        ASSERT_EQ(first.draws.size(), 1u);
        EXPECT_DOUBLE_EQ(first.draws[0].y, 288.0);
        EXPECT_TRUE(flashed(r->render(2)));  // scroll 12: field line 282
        EXPECT_TRUE(r->cleansUp());
    }
    // A page without boxes: every field is handed back unchanged.
    {
        auto r = rig(R"({"pages":[{"boxes":[]}]})");
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(r->data<Data>().rollDistance, 576);
        for (uint32_t f = 0; f < 100; ++f) {
            Rig::Field field = r->render(f);
            EXPECT_EQ(field.result, 0);
            EXPECT_EQ(field.lastCalls(2), (std::vector<std::string>{"opGetField", "opPutField"}));
        }
        EXPECT_TRUE(r->cleansUp());
    }
    // The lowest box is not the last: contentBottom 40 from the last box,
    // and the lower box still stands in the picture on the last field.
    {
        auto r = rig(cgtest::titleJson({{{0, 300, 100, 40, false, {{"LOW", 40}}},
                                         {0, 0, 100, 40, false, {{"TOP", 40}}}}}));
        ASSERT_EQ(r->setup(100), 0);
        EXPECT_EQ(r->data<Data>().rollDistance, 616);
        r->render(98);  // both lines far from the bottom edge: no flash
        Rig::Field last = r->render(99);
        EXPECT_FALSE(flashed(last));
        ASSERT_EQ(last.draws.size(), 2u);
        EXPECT_DOUBLE_EQ(last.draws[0].y, (876 - 609) * 0.5);  // scroll 609
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditFlare, AClipOf200000FieldsRollsExactlyToItsEnd) {
    // contentBottom 12000: rollDistance 12576 x field 199999 passes 2^31.
    std::vector<cgtest::LineSpec> lines(99, cgtest::LineSpec{"", 40});
    lines.push_back({"LAST", 40});
    auto r = rig(cgtest::titleJson({{{0, 8000, 100, 4000, false, lines}}}));
    ASSERT_EQ(r->setup(200000), 0);
    ASSERT_EQ(r->data<Data>().rollDistance, 12576);
    // "LAST" (top 12536) arrives at the bottom edge when (12536 - scroll) / 2
    // falls below 288: the first even field from there flashes.
    uint32_t expected = 0;
    for (uint32_t f = 180000; f < 200000; f += 2) {
        const int64_t scroll = 12576LL * f / 200000;
        const int64_t yi = (12536 - scroll) / 2;
        if (yi < 288 && yi > 248) {
            expected = f;
            break;
        }
    }
    ASSERT_GT(expected, 0u);
    std::vector<uint32_t> flashes;
    for (uint32_t f = expected - 40; f < expected + 40; ++f)
        if (flashed(r->render(f))) flashes.push_back(f);
    EXPECT_EQ(flashes, std::vector<uint32_t>{expected});
    // Its last fields: the line leaves through the top edge, in whole lines.
    for (uint32_t f : {199998u, 199999u}) {
        Rig::Field field = r->render(f);
        ASSERT_EQ(field.draws.size(), 1u) << f;
        EXPECT_DOUBLE_EQ(field.draws[0].y, (12536 - 12575) * 0.5);  // scroll 12575
    }
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditFlare, RenderingOrderAndTheFlashOfANewNode) {
    // Away from the flashes a field shows the same whatever came before it;
    // a line that left the list and comes back flashes again.
    std::map<uint32_t, std::vector<std::tuple<double, double>>> inOrder;
    std::map<uint32_t, bool> flashField;
    {
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        for (uint32_t f = 0; f < 500; ++f) {
            Rig::Field field = r->render(f);
            flashField[f] = flashed(field);
            for (const cgtest::Draw& d : field.draws) inOrder[f].emplace_back(d.x, d.y);
        }
        EXPECT_TRUE(r->cleansUp());
    }
    auto r = rig();
    ASSERT_EQ(r->setup(500), 0);
    for (uint32_t f : {499u, 300u, 10u, 280u, 200u, 420u, 350u, 1u}) {
        ASSERT_FALSE(flashField[f]) << f;
        Rig::Field field = r->render(f);
        std::vector<std::tuple<double, double>> got;
        for (const cgtest::Draw& d : field.draws) got.emplace_back(d.x, d.y);
        EXPECT_FALSE(flashed(field)) << f;
        EXPECT_EQ(got, inOrder[f]) << f;
    }
    // Field 250 flashes; after a jump away (the line is dropped) and back,
    // its new node flashes again.
    EXPECT_TRUE(flashed(r->render(250)));
    EXPECT_FALSE(flashed(r->render(250)));
    r->render(10);
    EXPECT_TRUE(lstCount(&r->data<Data>().lines) == 0);
    EXPECT_TRUE(flashed(r->render(250)));
    EXPECT_TRUE(r->cleansUp());
}

TEST(CreditFlare, SetupRefusals) {
    struct Case {
        const char* what;
        std::string title;
        uint32_t length;
        const char* fault;
        int severity;
    };
    const std::vector<Case> cases = {
        {"no title", "", 500, nullptr, 3},
        {"clip of no fields", kExample, 0, nullptr, 4},
        {"clip too long for a signed length", kExample, 0x90000000u, nullptr, 4},
        {"no first page", R"({"pages":[]})", 500, nullptr, 3},
        {"no field-sized image", kExample, 500, "opAllocImage", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig(c.title);
        if (c.fault != nullptr) r->failAt(c.fault, 1);
        EXPECT_EQ(r->setup(c.length), -1);
        auto logs = r->trace().calls("loggerMessage");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(logs[0], c.severity, "creditflare", 0x49b));
        EXPECT_EQ(r->liveImages(), 0);
        Rig::Field f = r->render(10);  // refused too, without a field
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "creditflare", 0x49b));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_TRUE(r->cleansUp());
    }
}

TEST(CreditFlare, RenderFailures) {
    // Field 253 (odd, no flash): both lines come into the list, in their
    // flash bands.
    {
        SCOPED_TRACE("second node");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt(nullptr, 2);
        Rig::Field f = r->render(253);
        EXPECT_EQ(f.result, -1);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 3, "creditflare", 0x49b));
        EXPECT_TRUE(r->trace().calls("opGetField").empty());
        EXPECT_EQ(lstCount(&r->data<Data>().lines), 1);
        EXPECT_EQ(r->liveImages(), 1);
        EXPECT_EQ(r->render(253).draws.size(), 2u);
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("line image");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("tlCreateLineImage", 1);
        Rig::Field f = r->render(253);
        EXPECT_EQ(f.result, 0);
        ASSERT_EQ(f.logs.size(), 1u);
        EXPECT_TRUE(cgtest::isFailureLog(f.logs[0], 4, "creditflare", 0x49b));
        EXPECT_EQ(f.draws.size(), 1u);
        EXPECT_EQ(cg::liveNodeCount(), 1);
        // Tried again on the next field; it flashes then, being new.
        EXPECT_TRUE(flashed(r->render(254)));
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("field fetch");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        r->failAt("opGetField", 1);
        Rig::Field f = r->render(250);
        EXPECT_EQ(f.result, -1);
        EXPECT_TRUE(f.logs.empty());
        EXPECT_TRUE(r->trace().calls("opPutField").empty());
        EXPECT_TRUE(r->trace().calls("fxSetImage").empty());
        EXPECT_TRUE(r->cleansUp());
    }
    {
        SCOPED_TRACE("abort");
        auto r = rig();
        ASSERT_EQ(r->setup(500), 0);
        cghostAbortAt(253, 1);
        Rig::Field f = r->render(253);
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.draws.size(), 1u);
        EXPECT_EQ(f.lastCalls(1), std::vector<std::string>{"opPutField"});
        EXPECT_EQ(r->liveImages(), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        // The next render adds its lines again, with fresh flash flags.
        EXPECT_TRUE(flashed(r->render(254)));
        EXPECT_TRUE(r->cleansUp());
    }
}

}  // namespace
