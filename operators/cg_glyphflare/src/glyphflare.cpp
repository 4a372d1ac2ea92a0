// Flashing letters: on every page the characters appear one after another in
// reading order, each with a flash. On the first field of a character's entry
// the whole picture turns white; over the rest of its entry the character is
// drawn opaque but washed out toward white, its colours coming back as the
// entry goes on. At the end of the page the characters wash out again while
// they fade out, one after another. Box backgrounds stand unchanged. Entries
// start on even fields of the page, so the flashes do too.

#include "cg/elements.h"
#include "cg/fade.h"
#include "cg/flashdraw.h"
#include "cg/operator.h"
#include "cg/stagger.h"
#include "cg/tint.h"

namespace {

const cg::Module kModule = {"src\\glyphflare", 0x492};
const char kIdent[] = "$Id: glyphflare.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's flash
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphFlareData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's flash, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphFlareData) == 52, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part.
struct FlareNode {
    cg::ElementNode element;
    double opacity;  // progress: the opacity and the tint amount of the last compose
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphFlareData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(FlareNode), sizeof(FlareNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphFlareData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphFlareData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

int32_t render(const OperatorContext& ctx, GlyphFlareData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way are still shown on
    // the following fields of the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &FlareNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan,
                        cg::StaggerEntry::Even);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    const int32_t f = d.pageField;
    for (FlareNode* letter : cg::nodes<FlareNode>(&d.letters)) {
        if (!cg::fadeOpacity(letter->window, f, letter->opacity)) continue;
        const OpImage* image = letter->element.image;
        if (image == nullptr) continue;
        const double m = letter->opacity;
        const cg::DrawPlace place = cg::placeAt(letter->element.x / 64.0, letter->element.y / 64.0);
        if (m == 1.0) {
            fxComposeSP(image, field, place.x, place.y, 1.0, mode);
        } else if (f == letter->window.inStart) {
            // The flash: the whole field white, this character not drawn.
            fxSetImage(field, cg::kFlashPixel);
        } else {
            // Washed out by m; faded as well only in the exit. A copy that
            // cannot be made is logged (4) and the character skipped.
            const bool exiting = letter->window.outStart <= f && f <= letter->window.outEnd;
            cg::drawFlashed(image, field, m, cg::kFlashLuma, place, exiting ? m : 1.0, mode,
                            CG_SITE);
        }
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(GlyphFlareData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphFlareData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
