// Box dissolve: on every page the boxes, each with its text, fade in one after
// another in the page's box order, the page stands, and they fade out again in
// the same order so that the last box has gone when the page's share of the
// clip ends. The text is drawn into the box images when the page is built, so
// each field composes one image per box.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\paneldissolve", 0x494};
const char kIdent[] = "$Id: paneldissolve.cpp,v 2.0 2004/03/19 09:27:48 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name       label  range    default  use
//   1     phaseTime  0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     boxTime    0x41b  0..300   25       one box's fade
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor boxTime = cg::durationParam(0x41b);

struct PanelDissolveData {
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;  // fields within which all entries happen
    int32_t boxSpan;    // one box's fade, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(PanelDissolveData) == 36, "private size of the 32-bit host");
#endif

struct PanelNode {
    cg::ElementNode element;  // the box image with the box's text drawn in
    double opacity;           // the opacity of the last compose; 1.0 when built
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(PanelDissolveData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &boxTime});

void initBox(cg::ElementNode* node) { reinterpret_cast<PanelNode*>(node)->opacity = 1.0; }

const cg::BuildPlan kBuild = {
    cg::Form::A, sizeof(PanelNode), sizeof(PanelNode), nullptr, initBox,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(PanelDissolveData& d) { return cg::pagesOf(d, nullptr); }

int32_t setup(const OperatorContext& ctx, PanelDissolveData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.boxSpan = cg::elementSpan(boxTime.value, d.phaseSpan);
    return 0;
}

// Opacity of a box on field f of the page; false when it is not drawn. The
// entry includes the inEnd field, so a box is fully opaque only after it.
bool boxOpacity(const cg::StaggerWindow& w, int32_t f, double& opacity) {
    opacity = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd)
        opacity = static_cast<double>(int64_t{f} - w.inStart) /
                  static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
    else if (f >= w.outStart)
        opacity = static_cast<double>(int64_t{w.outEnd} - f + 1) /
                  static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
    return true;
}

int32_t render(const OperatorContext& ctx, PanelDissolveData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Boxes left over from a build that failed part-way (a box image or box
    // node that could not be made) are still shown on the following fields of
    // the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.boxes, &PanelNode::window, d.pagePeriod, d.phaseSpan, d.boxSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    for (PanelNode* box : cg::nodes<PanelNode>(&d.boxes)) {
        if (!boxOpacity(box->window, d.pageField, box->opacity)) continue;
        if (box->element.image == nullptr) continue;
        cg::draw(&box->element, field, box->opacity, mode);
        // An abort releases the boxes; the partly drawn field still goes back.
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(PanelDissolveData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    // No page counts as built while setup runs, whatever the host's memory held.
    if (context != nullptr && context->privateData != nullptr &&
        context->command == OpCommandSetup)
        static_cast<PanelDissolveData*>(context->privateData)->currentPage = -1;
    return cg::dispatch<PanelDissolveData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
