// Sliding lines: on every page the text lines slide into their places one
// after another in reading order, all in one of eight directions; the page
// stands, and the lines slide away in the same order and direction so that
// the last one has left when the page's share of the clip ends. The box
// backgrounds stand still at full opacity.

#include "cg/elements.h"
#include "cg/glide.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\rowglide", 0x48a};
const char kIdent[] = "$Id: rowglide.cpp,v 2.0 2004/03/23 10:41:07 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name       label  range     default  use                           read
//   1     phaseTime  0x1c3  0..300    25       entry (and exit) phase, frames at setup
//   2     lineTime   0x1c4  0..300    25       one line's slide, frames      at setup
//   3     direction  0x98   codes 1-8 index 0  direction of motion           at every offset
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);
CG_CHOICE_PARAM(direction, 0x98, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8);

struct RowGlideData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t pageField;
    int32_t phaseSpan;  // fields within which all entries happen
    int32_t lineSpan;   // one line's slide, fields
    void* title;        // the title of the last setup; nothing reads it
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowGlideData) == 56, "private size of the 32-bit host");
#endif

struct LineNode {
    cg::ElementNode element;
    cg::StaggerWindow window;  // lines only
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(RowGlideData), cg::Param{1, &phaseTime},
                 cg::Param{2, &lineTime}, cg::Param{3, &direction.descriptor});

const cg::BuildPlan kBuild = {
    cg::Form::B, sizeof(LineNode), sizeof(LineNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(RowGlideData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, RowGlideData& d) {
    d.title = ctx.title;
    if (cg::setupPages(ctx, pages(d), CG_SITE, /*shortSeverity*/ 4) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.lineSpan = cg::elementSpan(lineTime.value, d.phaseSpan);
    return 0;
}

// The whole displacement of a line at the start of its entry (Vin) and at the
// end of its exit (Vout), for the direction chosen now. W and H are the
// field's picture size; X, Y and h the line image's offset in its box and its
// height. The directions are deliberately not mirror images of each other.
void directionVectors(int32_t choice, int32_t W, int32_t H, const OpImage& image,
                      cg::GlideVector& in, cg::GlideVector& out) {
    const int32_t X = image.offsetX;
    const int32_t Y = image.offsetY;
    const int32_t below = cg::wrapAdd(Y, image.areaHeight);  // Y + h
    const int32_t above = cg::wrapSub(0, below);             // -(Y + h)
    const int32_t fromRight = cg::wrapSub(W, X);             // W - X
    const int32_t left = cg::wrapSub(0, W);
    switch (choice) {
    case 0: in = {0, below}; out = {0, above}; break;              // up
    case 1: in = {left, below}; out = {W, above}; break;           // up and right
    case 2: in = {left, 0}; out = {W, 0}; break;                   // right
    case 3: in = {left, above}; out = {W, below}; break;           // down and right
    case 4: in = {0, above}; out = {0, H}; break;                  // down
    case 5: in = {fromRight, cg::wrapSub(0, Y)}; out = {left, H}; break;  // down and left
    case 6: in = {fromRight, 0}; out = {left, 0}; break;           // left
    case 7: in = {fromRight, below}; out = {left, above}; break;   // up and left
    default: in = {0, 0}; out = {0, 0}; break;                     // no motion
    }
}

int32_t render(const OperatorContext& ctx, RowGlideData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Lines left over from a build that failed part-way (a box image or box
    // node that could not be made) are still shown on the following fields of
    // the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.lines, &LineNode::window, d.pagePeriod, d.phaseSpan, d.lineSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);

    // No abort poll while the lines are composed.
    cg::drawGliding(&d.lines, &LineNode::window, field, d.pageField, mode,
                    [](const OpImage& image, const OpImage& target, cg::GlideVector& in,
                       cg::GlideVector& out) {
                        directionVectors(direction.descriptor.value, target.areaWidth,
                                         target.areaHeight, image, in, out);
                    });
    return opPutField(field);
}

void cleanup(RowGlideData& d) {
    cg::cleanupPages(pages(d));
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowGlideData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
