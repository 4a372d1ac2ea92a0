// Sliding boxes: on every page the boxes, each with its text, slide into
// their places one after another in the page's box order, all in one of
// eight directions; the page stands, and the boxes slide away in the same
// order and direction so that the last one has left when the page's share of
// the clip ends. The text is drawn into the box images when the page is
// built, so each field composes one image per box.

#include "cg/elements.h"
#include "cg/glide.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\panelglide", 0x495};
const char kIdent[] = "$Id: panelglide.cpp,v 2.0 2004/03/24 09:52:36 cgbuild Exp cgbuild $";

// Parameters.
//   slot  name       label  range     default  use                           read
//   1     phaseTime  0x1c3  0..300    25       entry (and exit) phase, frames at setup
//   2     boxTime    0x41b  0..300    25       one box's slide, frames       at setup
//   3     direction  0x98   codes 1-8 index 0  direction of motion           at every offset
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor boxTime = cg::durationParam(0x41b);
CG_CHOICE_PARAM(direction, 0x98, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8);

struct PanelGlideData {
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t pageField;
    int32_t phaseSpan;  // fields within which all entries happen
    int32_t boxSpan;    // one box's slide, fields
    void* title;        // the title of the last setup; nothing reads it
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(PanelGlideData) == 40, "private size of the 32-bit host");
#endif

struct GlideNode {
    cg::ElementNode element;  // the box image with the box's text drawn in
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(PanelGlideData), cg::Param{1, &phaseTime},
                 cg::Param{2, &boxTime}, cg::Param{3, &direction.descriptor});

const cg::BuildPlan kBuild = {
    cg::Form::A, sizeof(GlideNode), sizeof(GlideNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(PanelGlideData& d) { return cg::pagesOf(d, nullptr); }

int32_t setup(const OperatorContext& ctx, PanelGlideData& d) {
    d.title = ctx.title;
    if (cg::setupPages(ctx, pages(d), CG_SITE, /*shortSeverity*/ 4) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.boxSpan = cg::elementSpan(boxTime.value, d.phaseSpan);
    return 0;
}

// The whole displacement of a box at the start of its entry (Vin) and at the
// end of its exit (Vout), for the direction chosen now. W and H are the
// field's picture size; X and Y the box image's offset, w and h its picture
// size. Every direction uses the same four distances: W toward the left,
// W + w - X toward the right, Y + h toward the top, H toward the bottom.
void directionVectors(int32_t choice, int32_t W, int32_t H, const OpImage& image,
                      cg::GlideVector& in, cg::GlideVector& out) {
    const int32_t left = cg::wrapSub(0, W);
    const int32_t right = cg::wrapSub(cg::wrapAdd(W, image.areaWidth), image.offsetX);
    const int32_t top = cg::wrapSub(0, cg::wrapAdd(image.offsetY, image.areaHeight));
    const int32_t bottom = H;
    switch (choice) {
    case 0: in = {0, bottom}; out = {0, top}; break;         // up
    case 1: in = {left, bottom}; out = {right, top}; break;  // up and right
    case 2: in = {left, 0}; out = {right, 0}; break;         // right
    case 3: in = {left, top}; out = {right, bottom}; break;  // down and right
    case 4: in = {0, top}; out = {0, bottom}; break;         // down
    case 5: in = {right, top}; out = {left, bottom}; break;  // down and left
    case 6: in = {right, 0}; out = {left, 0}; break;         // left
    case 7: in = {right, bottom}; out = {left, top}; break;  // up and left
    default: in = {0, 0}; out = {0, 0}; break;               // no motion
    }
}

int32_t render(const OperatorContext& ctx, PanelGlideData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Boxes left over from a build that failed part-way (a box image or box
    // node that could not be made) are still shown on the following fields of
    // the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.boxes, &GlideNode::window, d.pagePeriod, d.phaseSpan, d.boxSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    // No abort poll while the boxes are composed.
    cg::drawGliding(&d.boxes, &GlideNode::window, field, d.pageField, mode,
                    [](const OpImage& image, const OpImage& target, cg::GlideVector& in,
                       cg::GlideVector& out) {
                        directionVectors(direction.descriptor.value, target.areaWidth,
                                         target.areaHeight, image, in, out);
                    });
    return opPutField(field);
}

void cleanup(PanelGlideData& d) {
    cg::cleanupPages(pages(d));
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<PanelGlideData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
