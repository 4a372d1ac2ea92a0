// Shared pieces of the page effects: the page phases, elements anchored at
// their line's origin, and drawing an element pulled toward white.
#include <gtest/gtest.h>

#include <cstring>

#include "cg/anchored.h"
#include "cg/flashdraw.h"
#include "cg/pagefade.h"
#include "cg/tint.h"
#include "rig.h"

namespace {

// Checks the page effects from timing to pixels: fadeSpans turns entry and exit times into field
// counts, pagePhase turns a field into opacity and scale, enterAnchoredPage builds nodes holding a
// centre and a line origin, anchoredPlace turns a node into a rectangle, and drawFlashed draws an
// image, tinted or not. The first two are plain calculations tested without a host. The rest use a
// fixture whose load also runs setupPages, so its lists can be released at teardown.
const cg::Module kModule = {"src\\looktest", 0x124};

TEST(PageFade, SpansAreCutToThePageAndHalvedWhenTheyOverlap) {
    struct Case {
        int32_t inTime, outTime, period, inSpan, outSpan;
    };
    // Times count double in fields, 25 giving 50. Each span is first cut to the period, then both
    // become half of it if their sum exceeds it: 100 and 10 over 150 give 200 cut to 150, plus 20,
    // which is 170, so 75 each. 200 and 0 fill the page exactly and are not halved.
    for (const Case& c : {Case{25, 25, 250, 50, 50}, Case{300, 300, 250, 125, 125},
                          Case{0, 25, 250, 0, 50}, Case{100, 10, 150, 75, 75},
                          Case{200, 0, 150, 150, 0}, Case{1, 1, 3, 1, 1}}) {
        // The starting -7 shows that both outputs are written, even where the result is 0.
        int32_t in = -7, out = -7;
        cg::fadeSpans(c.inTime, c.outTime, c.period, in, out);
        EXPECT_EQ(in, c.inSpan) << c.inTime << "/" << c.outTime << "/" << c.period;
        EXPECT_EQ(out, c.outSpan) << c.inTime << "/" << c.outTime << "/" << c.period;
    }
}

TEST(PageFade, PhasesOverAPage) {
    struct Case {
        int32_t f, inSpan, outSpan;
        bool growIn;
        double growth, opacity, scale;
    };
    // Entry progress is f / inSpan: field 10 of 50 gives 0.2, which is also the scale if growIn is
    // set. The exit starts at 250 - 50 = 200, so field 225 is halfway: opacity 0.5, scale 1 + 0.5
    // * growth, which is 3.5 for growth 5 and 0.5 for -1. Spans of 0 leave both at 1 and divide by
    // nothing.
    const Case cases[] = {
        {10, 50, 50, false, 10.0, 0.2, 1.0},   {10, 50, 50, true, 5.0, 0.2, 0.2},
        {0, 50, 50, true, 5.0, 0.0, 0.0},      {50, 50, 50, true, 5.0, 1.0, 1.0},
        {200, 50, 50, true, 5.0, 1.0, 1.0},    {225, 50, 50, false, 10.0, 0.5, 6.0},
        {225, 50, 50, true, 5.0, 0.5, 3.5},    {249, 50, 50, true, 5.0, 0.02, 5.9},
        {225, 50, 50, true, -1.0, 0.5, 0.5},   {225, 50, 50, true, 0.0, 0.5, 1.0},
        {0, 0, 0, true, 5.0, 1.0, 1.0},        {249, 0, 0, true, 5.0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const cg::PhaseLook look = cg::pagePhase(c.f, 250, c.inSpan, c.outSpan, c.growIn, c.growth);
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity) << c.f << " growth " << c.growth;
        EXPECT_DOUBLE_EQ(look.scale, c.scale) << c.f << " growth " << c.growth;
    }
}

class Look : public ::testing::Test {
protected:
    void load(const std::string& title) {
        cghostReset();
        char err[256] = {0};
        ASSERT_EQ(cghostSetFont("test", err, sizeof err), 0) << err;
        title_ = cghostTitleLoadJson(title.data(), title.size(), "t", err, sizeof err);
        ASSERT_NE(title_, nullptr) << err;
        std::memset(&ctx_, 0, sizeof ctx_);
        std::memset(&d_, 0xA5, sizeof d_);
        ctx_.title = title_;
        ctx_.length = 10;
        trace_ = std::make_unique<cgtest::Trace>();
        // Setup runs here because TearDown walks the lists, which hold junk bytes until then.
        ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);
    }
    // Needs a fresh load before each run: title_ is not cleared after it is freed, so two runs in
    // a row would free the same title twice.
    void TearDown() override {
        cg::releaseElements(pages());
        EXPECT_EQ(cghostLiveImageCount(), 0);
        EXPECT_EQ(cg::liveNodeCount(), 0);
        trace_.reset();
        if (title_ != nullptr) cghostTitleFree(title_);
        cghostReset();
    }
    cg::Pages pages() { return cg::pagesOf(d_, &d_.text); }
    std::vector<cg::AnchoredNode*> list(LstList* l) {
        std::vector<cg::AnchoredNode*> out;
        for (auto* n : cg::nodes<cg::AnchoredNode>(l)) out.push_back(n);
        return out;
    }

    struct Data {
        LstList text;
        LstList boxes;
        int32_t currentPage, pagePeriod, pageField;
    };
    TlTitle* title_ = nullptr;
    OperatorContext ctx_;
    Data d_;
    std::unique_ptr<cgtest::Trace> trace_;
};

// Test font, size 8: advance 4, ascent 6. A letter at pen p has an image from
// pixel p - 1, 6 pixels wide; the line's origin lies 6 frame lines below its top.
TEST_F(Look, LettersAreAnchoredAtTheirCentreAndTheirLinesOrigin) {
    load(cgtest::titleJson({{{10, 0, 100, 40, true, {{"AB"}, {""}, {"C"}}}}}));
    for (int32_t boxY : {-3, 449}) {
        // The page is emptied and forgotten by hand, so the changed box y is picked up although
        // the position is the same.
        cg::releaseElements(pages());
        d_.currentPage = -1;
        // Box y in 1/64 frame line, set straight into the record.
        TlBox* box = tlNextBox(cg::walkToPage(title_, 1), nullptr);
        std::memcpy(reinterpret_cast<unsigned char*>(box) + TlBoxYAt, &boxY, sizeof boxY);
        ASSERT_EQ(cg::enterAnchoredPage(ctx_, pages(), cg::Form::C, sizeof(cg::AnchoredNode),
                                        true, CG_SITE),
                  cg::PageState::Built);
        auto letters = list(&d_.text);
        ASSERT_EQ(letters.size(), 3u);
        // Integer division drops the fraction toward zero: -3 gives -1 and 449 gives 224.
        const int32_t halfBox = boxY / 2;
        // A: image -1 .. 5, centre pixel 2; B: 3 .. 9; C on the third line.
        EXPECT_EQ(letters[0]->element.x, 640 + 128);
        EXPECT_EQ(letters[1]->element.x, 640 + 384);
        // The origin 6 frame lines down is 6 * 64 = 384 units, halved to 192.
        EXPECT_EQ(letters[0]->element.y, halfBox + 192);
        EXPECT_EQ(letters[2]->element.y, halfBox + (16 * 64 + 384) / 2);
        // lineY is 704 and leaves out the box's own y, whereas element.y includes it.
        EXPECT_EQ(letters[2]->lineY, (16 * 64 + 384) / 2);
        for (auto* n : letters) {
            EXPECT_EQ(n->opacity, 1.0);
            EXPECT_EQ(n->scale, 1.0);
        }
        auto boxes = list(&d_.boxes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->element.x, 640);
        EXPECT_EQ(boxes[0]->element.y, halfBox);

        // At scale 1 a letter lies where its image belongs; growing, its top
        // rises by (s - 1) * d / 4 beyond the centred growth.
        cg::AnchoredNode* a = letters[0];
        // The centre is at 10 + 2 = 12 pixels, and half of the 6 pixel width to its left gives 9.
        // The height is halved like y: 8 frame lines become 4.
        const cg::DrawPlace at1 = cg::anchoredPlace(a);
        EXPECT_DOUBLE_EQ(at1.x, 10.0 - 1.0);
        EXPECT_DOUBLE_EQ(at1.y, halfBox / 64.0 + 3.0 - 3.0);
        EXPECT_DOUBLE_EQ(at1.w, 6.0);
        EXPECT_DOUBLE_EQ(at1.h, 4.0);
        // Shrinking is purely about the anchor: 3 - 3 * 0.5. The extra term, which would be -0.75
        // here, is not applied below scale 1.
        a->scale = 0.5;  // d = 6 frame lines
        const cg::DrawPlace half = cg::anchoredPlace(a);
        EXPECT_DOUBLE_EQ(half.x, 12.0 - 1.5);
        EXPECT_DOUBLE_EQ(half.y, halfBox / 64.0 + 3.0 - 1.5);
        a->scale = 3.0;
        const cg::DrawPlace big = cg::anchoredPlace(a);
        EXPECT_DOUBLE_EQ(big.w, 18.0);
        EXPECT_DOUBLE_EQ(big.h, 12.0);
        // Centred growth puts the top at 3 - 3 * 3 = -6, then (3 - 1) * 6 / 4 = 3 is added, giving
        // -3 plus the box's y.
        EXPECT_DOUBLE_EQ(big.y, halfBox / 64.0 + 3.0 - 9.0 + 3.0);
    }
}

TEST_F(Look, AnchoredLinesInFormB) {
    load(cgtest::titleJson({{{0, 0, 100, 40, true, {{"AB"}, {""}, {"C"}}}}}));
    ASSERT_EQ(cg::enterAnchoredPage(ctx_, pages(), cg::Form::B, sizeof(cg::AnchoredNode), true,
                                    CG_SITE),
              cg::PageState::Built);
    auto lines = list(&d_.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->element.x, (-1 + 5) * 64);  // image -1 .. 9, centre 4
    // "C" is the second node but still sits in the third line slot, so the skipped empty line
    // keeps its height.
    EXPECT_EQ(lines[1]->lineY, (16 * 64 + 384) / 2);
}

TEST_F(Look, BuildFailuresKeepOrReleaseAsTheOtherForms) {
    const std::string title =
        cgtest::titleJson({{{0, 0, 100, 40, true, {{"AB"}}}, {0, 50, 100, 40, true, {{"C"}}}}});
    struct Case {
        const char* fn;  // or the nth node allocation
        int32_t nth;
        size_t boxes, letters;
    };
    // Nodes are made in the order box, A, B, box, C. When the second box fails, by its image or as
    // the fourth node, the finished first box stays with its two letters. When a letter fails, as
    // the second node or the third line image, the whole page is released, including boxes already
    // finished.
    for (const Case& c : {Case{"tlCreateBoxImage", 2, 1, 2}, Case{nullptr, 4, 1, 2},
                          Case{nullptr, 2, 0, 0}, Case{"tlCreateLineImage", 3, 0, 0}}) {
        load(title);
        if (c.fn != nullptr)
            cghostFaultAdd(c.fn, c.nth);
        else
            cg::failNodeAllocation(c.nth);
        EXPECT_EQ(cg::enterAnchoredPage(ctx_, pages(), cg::Form::C, sizeof(cg::AnchoredNode),
                                        true, CG_SITE),
                  cg::PageState::Failed);
        cg::failNodeAllocation(0);
        EXPECT_EQ(list(&d_.boxes).size(), c.boxes);
        EXPECT_EQ(list(&d_.text).size(), c.letters);
        auto logs = trace_->calls("loggerMessage");
        // Each failure is reported exactly once, whichever step it came from.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]["severity"], 3);
        // Run by hand so that each case also passes the leak counts and the next load starts from
        // nothing.
        TearDown();
    }
    // The fixture's own TearDown still follows, and it needs a live title and initialised lists.
    load(title);
}

TEST_F(Look, FlashedDrawTintsACopyAndFreesIt) {
    load(cgtest::titleJson({{{0, 0, 20, 10, true, {{"A"}}}}}));
    // This image belongs to no list, so the test has to free it itself.
    OpImage* image = tlCreateBoxImage(tlNextBox(cg::walkToPage(title_, 1), nullptr), 0);
    OpImage* target = cghostImageCreate(CgImageAlloc, 30, 20, 0, 0, 30, 20);
    const uint32_t before = image->pixels[image->areaX];
    const size_t from = trace_->size();

    // Amount 1.0: the image itself, no copy.
    EXPECT_TRUE(cg::drawFlashed(image, target, 1.0, cg::kPageFlashLuma, cg::placeAt(1.5, 2.0),
                                1.0, 5, CG_SITE));
    auto calls = trace_->since(from);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["fn"], "fxComposeSP");
    EXPECT_EQ(calls[0]["src"], cghostImageId(image));

    // Below 1.0: copy, tint, scaled compose of the copy, free.
    const size_t mid = trace_->size();
    // Amount 0.0 is the strongest tint. The tint leaves no entry in the trace, so three calls are
    // expected, and the opacity and mode must arrive at the scaled draw unchanged.
    EXPECT_TRUE(cg::drawFlashed(image, target, 0.0, cg::kPageFlashLuma,
                                cg::placeScaled(1.0, 2.0, 10.0, 5.0), 0.25, 13, CG_SITE));
    calls = trace_->since(mid);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["fn"], "opCloneImage");
    EXPECT_EQ(calls[1]["fn"], "fxScaleSP");
    EXPECT_EQ(calls[1]["src"], calls[0]["img"]);
    EXPECT_EQ(calls[1]["opacity"], 0.25);
    EXPECT_EQ(calls[1]["mode"], 13);
    EXPECT_EQ(calls[2]["fn"], "opFreeImage");
    EXPECT_EQ(image->pixels[image->areaX], before);  // the element's image is untouched

    // A copy that cannot be made: severity 4, nothing drawn.
    cghostFaultAdd("opCloneImage", 2);  // counted from the host reset
    const size_t last = trace_->size();
    // The draw at amount 1.0 made no copy and the one at 0.0 made the first, so this is the second
    // clone and the one that fails.
    EXPECT_FALSE(cg::drawFlashed(image, target, 0.5, cg::kFlashLuma, cg::placeAt(0, 0), 0.5, 5,
                                 CG_SITE));
    calls = trace_->since(last);
    // The failed clone is traced too, followed by the message; no draw and no free come after it.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["fn"], "loggerMessage");
    EXPECT_TRUE(cgtest::isFailureLog(calls[1], 4, "looktest", 0x124));
    tlFreeBoxImage(image);
    // The release mask is built from the same allocation kind that created the target. Both images
    // have to go before TearDown, which expects no live image.
    cghostImageRelease(target, 1u << CgImageAlloc);
}

}  // namespace
