// The page cycle and the building forms, driven directly on a private record
// of the usual shape with the stand-in host.
#include <gtest/gtest.h>

#include <cstring>

#include "cg/elements.h"
#include "rig.h"

namespace {

using cgtest::json;

// Runs the page cycle on a record filled with junk bytes: setupPages prepares it, enterPage builds
// the lists for the page under a position, and releaseElements or abortRequested empties them. The
// fixture owns the title, context, record and call trace, and the tests compare the lists with the
// traced host calls. Setup has to come before a page is entered and before teardown, which walks
// both lists. Setting currentPage to -1 makes the next entry rebuild a page that would otherwise
// count as unchanged.
const cg::Module kModule = {"src\\frametest", 0x123};

struct Data {
    LstList text;
    LstList boxes;
    int32_t currentPage, pagePeriod, pageField;
};

// The element has to stay the first member, because initText casts an ElementNode pointer straight
// to Node.
struct Node {
    cg::ElementNode element;
    double opacity;
};

// Handed to the build plan as a callback; the 0.5 is looked for later on a finished letter, which
// shows that the callback ran.
void initText(cg::ElementNode* n) { reinterpret_cast<Node*>(n)->opacity = 0.5; }

class Pages : public ::testing::Test {
protected:
    void load(const std::string& title) {
        cghostReset();
        char err[256] = {0};
        ASSERT_EQ(cghostSetFont("test", err, sizeof err), 0) << err;
        title_ = cghostTitleLoadJson(title.data(), title.size(), "t", err, sizeof err);
        ASSERT_NE(title_, nullptr) << err;
        std::memset(&ctx_, 0, sizeof ctx_);
        // A non-zero fill makes the lists and page fields meaningless until setupPages writes
        // them, so a field it forgot would show up.
        std::memset(&d_, 0xA5, sizeof d_);
        ctx_.title = title_;
        trace_ = std::make_unique<cgtest::Trace>();
    }
    // Elements are released first, since the two leak counts must be zero before the title they
    // were built from is freed. A load that failed leaves title_ null, and then there is nothing
    // to release or count.
    void TearDown() override {
        if (title_ != nullptr) {
            cg::releaseElements(pages());
            EXPECT_EQ(cghostLiveImageCount(), 0);
            EXPECT_EQ(cg::liveNodeCount(), 0);
        }
        trace_.reset();
        if (title_ != nullptr) cghostTitleFree(title_);
        cghostReset();
    }
    cg::Pages pages() { return cg::pagesOf(d_, &d_.text); }
    cg::BuildPlan plan(cg::Form form) {
        return cg::BuildPlan{form, sizeof(Node), sizeof(Node), initText, nullptr, false,
                             cg::LineImageFailure::Fail, true};
    }
    // Goes through the same steps as a render: the position alone decides the page, and the
    // returned state tells whether the lists were rebuilt.
    cg::PageState enter(uint32_t position, cg::Form form = cg::Form::C) {
        ctx_.position = position;
        return cg::enterPage(ctx_, pages(), plan(form), CG_SITE);
    }
    // The pointers are borrowed from the list and dangle after the next rebuild or release, so
    // fetch them again after each enter.
    std::vector<Node*> list(LstList* l) {
        std::vector<Node*> out;
        for (Node* n : cg::nodes<Node>(l)) out.push_back(n);
        return out;
    }
    // Pages count from 1 but boxes from 0, so box(1, 0) is the first box of the first page.
    TlBox* box(int page, int index) {
        TlPage* p = cg::walkToPage(title_, static_cast<uint32_t>(page));
        TlBox* b = tlNextBox(p, nullptr);
        while (index-- > 0) b = tlNextBox(p, b);
        return b;
    }

    TlTitle* title_ = nullptr;
    OperatorContext ctx_;
    Data d_;
    std::unique_ptr<cgtest::Trace> trace_;
};

const std::string kThreePages = cgtest::titleJson({{{0, 0, 50, 20, true, {{"AB"}}}},
                                                   {{0, 0, 50, 20, true, {{"C"}}}},
                                                   {{0, 0, 50, 20, true, {{"DE"}, {""}, {"F"}}}}});

TEST_F(Pages, HundredFieldsOverThreePages) {
    load(kThreePages);
    ctx_.length = 100;
    ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);
    // 100 / 3 rounds down to 33, so the pages cover fields 0 to 98 and field 99 falls on a fourth
    // page that does not exist.
    EXPECT_EQ(d_.pagePeriod, 33);
    EXPECT_EQ(d_.currentPage, -1);

    struct Step {
        uint32_t position;
        cg::PageState state;
        int32_t page, pageField;
        size_t letters;
    };
    // Page is position / 33 + 1 and pageField the remainder: 40 gives page 2, field 7. Position 5
    // goes back to page 1, which must be built again because its elements were dropped for page 2.
    const Step steps[] = {
        {0, cg::PageState::Built, 1, 0, 2},    {1, cg::PageState::Same, 1, 1, 2},
        {40, cg::PageState::Built, 2, 7, 1},   {5, cg::PageState::Built, 1, 5, 2},
        {98, cg::PageState::Built, 3, 32, 3},  {99, cg::PageState::Missing, 4, 0, 0},
        {99, cg::PageState::Same, 4, 0, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(enter(s.position), s.state) << s.position;
        EXPECT_EQ(d_.currentPage, s.page) << s.position;
        EXPECT_EQ(d_.pageField, s.pageField) << s.position;
        EXPECT_EQ(list(&d_.text).size(), s.letters) << s.position;
    }
    // The missing page was logged once, with severity 3.
    auto logs = trace_->calls("loggerMessage");
    // Two visits to field 99 give one message: the missing page is remembered as current, so the
    // second visit returns Same.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["severity"], 3);
    EXPECT_EQ(logs[0]["code"], 0x1230000);
}

TEST_F(Pages, SetupRefusesWhatCannotBeCycled) {
    load(kThreePages);
    ctx_.length = 2;  // fewer fields than pages
    // 2 / 3 would give a page period of 0. The last argument is the severity to log for this
    // refusal.
    EXPECT_EQ(cg::setupPages(ctx_, pages(), CG_SITE, 4), -1);
    ctx_.title = nullptr;
    EXPECT_EQ(cg::setupPages(ctx_, pages(), CG_SITE, 4), -1);
    auto logs = trace_->calls("loggerMessage");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0]["severity"], 4);
    // A missing title is logged with 3 even though the call passed 4.
    EXPECT_EQ(logs[1]["severity"], 3);
    // A render after a failed setup is refused rather than dividing by zero.
    EXPECT_EQ(enter(0), cg::PageState::Refused);
    EXPECT_EQ(d_.currentPage, -1);
}

TEST_F(Pages, PositionsOfBoxesAndLetters) {
    // Second line of size 7 starts 7 frame lines down: offsetY 7.
    load(cgtest::titleJson({{{10, 0, 100, 40, true, {{"A", 7}, {"B", 7}}}}}));
    ctx_.length = 10;
    ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);
    struct Case {
        int32_t boxY;  // 1/64 frame line
        int32_t halved;
    };
    // Halving drops the fraction toward zero: -3 becomes -1 and -449 becomes -224, where rounding
    // down would give -2 and -225.
    for (const Case& c : {Case{-3, -1}, Case{449, 224}, Case{-449, -224}, Case{0, 0}}) {
        TlBox* b = box(1, 0);
        std::memcpy(reinterpret_cast<unsigned char*>(b) + TlBoxYAt, &c.boxY, 4);
        // Position 0 stays on page 1, so without this reset the later cases would return Same and
        // keep the old coordinates.
        d_.currentPage = -1;
        ASSERT_EQ(enter(0), cg::PageState::Built);
        auto boxes = list(&d_.boxes);
        auto letters = list(&d_.text);
        ASSERT_EQ(boxes.size(), 1u);
        ASSERT_EQ(letters.size(), 2u);
        // x is in 1/64 pixel, 10 * 64 = 640, and is not halved; y is.
        EXPECT_EQ(boxes[0]->element.x, 640);
        EXPECT_EQ(boxes[0]->element.y, c.halved) << c.boxY;
        EXPECT_EQ(letters[0]->element.image->offsetY, 0);
        EXPECT_EQ(letters[1]->element.image->offsetY, 7);
        // Seven frame lines are 448 units, halved to 224. Box and line are halved separately and
        // then added: for -3 that is -1 + 224 = 223.
        EXPECT_EQ(letters[1]->element.y, c.halved + 224) << c.boxY;
        EXPECT_EQ(letters[1]->element.x, 640 + letters[1]->element.image->offsetX * 64);
        EXPECT_DOUBLE_EQ(letters[0]->opacity, 0.5);
    }
}

TEST_F(Pages, FormsBuildTheirElements) {
    load(kThreePages);
    ctx_.length = 99;
    // 99 fields over three pages give a period of 33, so position 66 is the first field of page 3.
    ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);

    // Page 3: one box with lines "DE", "" and "F".
    ASSERT_EQ(enter(66, cg::Form::C), cg::PageState::Built);
    EXPECT_EQ(list(&d_.text).size(), 3u);  // the empty line adds nothing

    d_.currentPage = -1;
    size_t from = trace_->size();
    ASSERT_EQ(enter(66, cg::Form::B), cg::PageState::Built);
    EXPECT_EQ(list(&d_.text).size(), 2u);
    auto made = trace_->calls("tlCreateLineImage", from);
    // One image per non-empty line: two letters for "DE", one for "F".
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]["count"], 2);
    EXPECT_EQ(made[1]["count"], 1);

    // Form A: the lines are drawn into the box image, one poll per line.
    d_.currentPage = -1;
    // The trace starts before the rebuild, so it also shows that the old elements are freed before
    // the new page is looked up. The empty line appears as a lone tlNextLine, with no image,
    // compose or abort poll.
    from = trace_->size();
    ASSERT_EQ(enter(66, cg::Form::A), cg::PageState::Built);
    EXPECT_EQ(list(&d_.text).size(), 0u);
    ASSERT_EQ(list(&d_.boxes).size(), 1u);
    std::vector<std::string> fns;
    for (const json& l : trace_->since(from)) fns.push_back(l.value("fn", ""));
    const std::vector<std::string> expected = {
        "tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage",  // the form B elements
        "tlNextPage", "tlNextPage", "tlNextPage", "tlNextBox", "tlCreateBoxImage", "tlNextLine",
        "tlCreateLineImage", "fxComposeSP", "tlFreeLineImage", "opChkAbort", "tlNextLine",
        "tlNextLine", "tlCreateLineImage", "fxComposeSP", "tlFreeLineImage", "opChkAbort",
        "tlNextLine", "tlNextBox"};
    EXPECT_EQ(fns, expected);
    auto composes = trace_->calls("fxComposeSP", from);
    ASSERT_EQ(composes.size(), 2u);
    EXPECT_EQ(composes[0]["mode"], 17);
    // The compose target is the very image that the box element keeps, so the lines need no
    // elements of their own.
    EXPECT_EQ(composes[0]["dst"], cghostImageId(list(&d_.boxes)[0]->element.image));
    EXPECT_EQ(composes[1]["y"], 16.0);  // third line slot, size 8
}

TEST_F(Pages, ReleaseFreesTextBeforeBoxesWithTheMatchingCalls) {
    load(kThreePages);
    ctx_.length = 99;
    ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);
    ASSERT_EQ(enter(0), cg::PageState::Built);
    size_t from = trace_->size();
    cg::releaseElements(pages());
    std::vector<std::string> fns;
    for (const json& l : trace_->since(from)) fns.push_back(l.value("fn", ""));
    // Page 1 holds "AB" in one box: two letter images, then the box image.
    EXPECT_EQ(fns, (std::vector<std::string>{"tlFreeLineImage", "tlFreeLineImage", "tlFreeBoxImage"}));
    EXPECT_EQ(cghostLiveImageCount(), 0);
    EXPECT_EQ(cghostMisuseCount(), 0);
    EXPECT_EQ(lstCount(&d_.text), 0);
}

TEST_F(Pages, AbortReleasesAndTheNextFieldRebuilds) {
    load(kThreePages);
    ctx_.length = 99;
    ASSERT_EQ(cg::setupPages(ctx_, pages(), CG_SITE), 0);
    ASSERT_EQ(enter(3), cg::PageState::Built);
    cghostAbortAt(3, 1);
    cghostBeginCommand(3, 3);
    // An abort both reports true and empties the lists, so the caller has nothing left to release.
    EXPECT_TRUE(cg::abortRequested(pages()));
    EXPECT_EQ(d_.currentPage, -1);
    EXPECT_EQ(cghostLiveImageCount(), 0);
    // Field 4 would be Same after field 3; it is Built because the abort set currentPage to -1.
    EXPECT_EQ(enter(4), cg::PageState::Built);  // same page number, rebuilt
    cghostBeginCommand(3, 4);
    EXPECT_FALSE(cg::abortRequested(pages()));
}

}  // namespace
