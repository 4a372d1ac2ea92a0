// Letter burst: on every page the characters come in one after another in
// reading order, each growing out of its line's origin to full size while it
// fades in; the page stands; at its end they go one after another, each
// growing to six times its size while it fades out, so that the text bursts
// and dissolves letter by letter. Box images stand at full opacity.

#include "cg/anchored.h"
#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\glyphscatter", 0x491};
const char kIdent[] = "$Id: glyphscatter.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's growth or burst
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphScatterData {
    LstList letters;  // reading order
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's transition, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphScatterData) == 52, "private size of the 32-bit host");
#endif

// Letters: x the horizontal centre of the image, y its line's origin; boxes
// at their usual place and size.
struct ScatterNode {
    cg::AnchoredNode anchored;
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphScatterData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

cg::Pages pages(GlyphScatterData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphScatterData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// Opacity and scale of a letter on field f; false when it is not drawn.
// Growing in, both rise together from 0; bursting out, the opacity falls to
// 1 / E while the scale grows toward 6.
bool burst(cg::AnchoredNode& n, const cg::StaggerWindow& w, int32_t f) {
    n.opacity = 1.0;
    n.scale = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        n.opacity = n.scale = static_cast<double>(int64_t{f} - w.inStart) /
                              static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
    } else if (f >= w.outStart) {
        const double e = static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
        n.opacity = static_cast<double>(int64_t{w.outEnd} - f + 1) / e;
        n.scale = static_cast<double>(int64_t{f} - w.outStart) * 5.0 / e + 1.0;
    }
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphScatterData& d) {
    const cg::PageState state = cg::enterAnchoredPage(ctx, pages(d), cg::Form::C, sizeof(ScatterNode),
                                                      /*logMissingPage*/ true, CG_SITE);
    // Letters left over from a build that failed part-way are still shown on
    // the following fields of the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &ScatterNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (ScatterNode* letter : cg::nodes<ScatterNode>(&d.letters)) {
        if (!burst(letter->anchored, letter->window, d.pageField)) continue;
        if (letter->anchored.element.image == nullptr) continue;
        const cg::DrawPlace at = cg::anchoredPlace(&letter->anchored);
        fxScaleSP(letter->anchored.element.image, field, at.x, at.y, at.w, at.h,
                  letter->anchored.opacity, mode);
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(GlyphScatterData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphScatterData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
