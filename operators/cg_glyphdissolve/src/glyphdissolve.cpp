// Letter dissolve: on every page the characters fade in one after another in
// reading order (box by box, line by line, letter by letter), the page stands,
// and they fade out again in the same order so that the last one has gone when
// the page's share of the clip ends. The box backgrounds stand at full opacity
// for the whole page.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\glyphdissolve", 0x490};
const char kIdent[] = "$Id: glyphdissolve.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's fade
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphDissolveData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's fade, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphDissolveData) == 52, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part.
struct DissolveNode {
    cg::ElementNode element;
    double opacity;  // the opacity of the last compose
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphDissolveData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(DissolveNode), sizeof(DissolveNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphDissolveData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphDissolveData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// Opacity of a letter on field f of the page; false when it is not drawn.
// On its inEnd field a letter is already fully opaque.
bool letterOpacity(const cg::StaggerWindow& w, int32_t f, double& opacity) {
    if (f < w.inStart || f > w.outEnd) return false;
    if (f < w.inEnd)
        opacity = static_cast<double>(int64_t{f} - w.inStart) /
                  static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
    else if (f >= w.outStart)
        opacity = static_cast<double>(int64_t{w.outEnd} - f + 1) /
                  static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
    else
        opacity = 1.0;
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphDissolveData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way (a box image or box
    // node that could not be made) are still shown on the following fields of
    // the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &DissolveNode::window, d.pagePeriod, d.phaseSpan,
                        d.letterSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (DissolveNode* letter : cg::nodes<DissolveNode>(&d.letters)) {
        if (!letterOpacity(letter->window, d.pageField, letter->opacity)) continue;
        cg::draw(&letter->element, field, letter->opacity, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphDissolveData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphDissolveData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
