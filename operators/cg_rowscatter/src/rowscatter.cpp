// Diffused lines: on every page the text lines come in one after another in
// reading order, each growing out of nothing to its full size about its
// horizontal centre while it fades in; the page stands, and the lines leave in
// the same order, each swelling to up to six times its size while it fades
// out, so that the last one has vanished when the page's share of the clip
// ends. The box backgrounds are drawn unchanged for the whole page.

#include "cg/anchored.h"
#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\rowscatter", 0x48b};
const char kIdent[] = "$Id: rowscatter.cpp,v 2.0 2004/03/25 13:37:29 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name       label  range    default  use
//   1     phaseTime  0x1c3  0..300   25       entry (and exit) phase of the page
//   2     lineTime   0x1c4  0..300   25       one line's own transition
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor lineTime = cg::durationParam(0x1c4);

struct RowScatterData {
    LstList lines;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;  // fields within which all entries happen
    int32_t lineSpan;   // one line's transition, fields
    int32_t pageField;
    void* title;        // the title of the last setup; nothing reads it
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RowScatterData) == 56, "private size of the 32-bit host");
#endif

// Lines are placed by the horizontal centre of their image and their line's
// origin, and scale about that point; boxes keep the usual corner position.
struct LineNode {
    cg::AnchoredNode anchored;
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(RowScatterData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &lineTime});

cg::Pages pages(RowScatterData& d) { return cg::pagesOf(d, &d.lines); }

int32_t setup(const OperatorContext& ctx, RowScatterData& d) {
    d.title = ctx.title;
    if (cg::setupPages(ctx, pages(d), CG_SITE, /*shortSeverity*/ 4) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.lineSpan = cg::elementSpan(lineTime.value, d.phaseSpan);
    return 0;
}

// Opacity and scale of a line on field f of the page; false when it is not
// drawn. Entering, both rise from 0 to (d - 1) / d; leaving, the opacity
// falls from 1 to 1 / d while the size swells from 1 to 1 + 5 (d - 1) / d.
bool lineLook(const cg::StaggerWindow& w, int32_t f, double& opacity, double& scale) {
    opacity = 1.0;
    scale = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        const double d = static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
        opacity = scale = static_cast<double>(int64_t{f} - w.inStart) / d;
    } else if (f >= w.outStart) {
        const double d = static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
        const double e = static_cast<double>(int64_t{f} - w.outStart);
        opacity = (d - e) / d;
        scale = e * 5.0 / d + 1.0;
    }
    return true;
}

int32_t render(const OperatorContext& ctx, RowScatterData& d) {
    const cg::PageState state =
        cg::enterAnchoredPage(ctx, pages(d), cg::Form::B, sizeof(LineNode), true, CG_SITE);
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

    for (LineNode* line : cg::nodes<LineNode>(&d.lines)) {
        cg::AnchoredNode& a = line->anchored;
        if (!lineLook(line->window, d.pageField, a.opacity, a.scale)) continue;
        const OpImage* image = a.element.image;
        if (image == nullptr) continue;
        const cg::DrawPlace place = cg::anchoredPlace(&a);
        fxScaleSP(image, field, place.x, place.y, place.w, place.h, a.opacity, mode);
        // An abort releases the page; the partly drawn field still goes back.
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(RowScatterData& d) {
    cg::cleanupPages(pages(d));
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<RowScatterData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
