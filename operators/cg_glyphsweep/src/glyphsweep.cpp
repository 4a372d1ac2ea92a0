// Sweeping letters: on every page the characters slide in from the right edge
// of the field one after another in reading order, each at constant speed,
// and stop at their own positions; the page stands; at its end they slide on
// to the left, again one after another, toward the point where they leave the
// picture at its left edge. The box backgrounds stand unmoved for the whole
// page.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\glyphsweep", 0x48e};
const char kIdent[] = "$Id: glyphsweep.cpp,v 2.0 2004/03/23 14:08:52 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's slide
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphSweepData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's slide, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphSweepData) == 52, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part. x and
// y are a letter's home position.
struct SweepNode {
    cg::ElementNode element;
    int32_t currentX;  // 1/64 pixel, the position of the last compose
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphSweepData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(SweepNode), sizeof(SweepNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphSweepData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphSweepData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    // The entry phase never takes more than half a page.
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// The part `fields` of T of a way, moving at constant speed:
// trunc(way × fields / T), the product first, both in double.
int32_t covered(int32_t way, int32_t fields, int32_t T) {
    return cg::truncToInt32(static_cast<double>(way) * static_cast<double>(fields) /
                            static_cast<double>(T));
}

// Horizontal position of a letter on field f of the page; false when it is
// not drawn. `charWidth` is the letter image's area width.
bool letterX(const SweepNode& letter, int32_t f, const OpImage& field, int32_t charWidth,
             int32_t& x) {
    const cg::StaggerWindow& w = letter.window;
    const int32_t home = letter.element.x;
    x = home;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        // In from the field's right edge, home on inEnd.
        const int32_t T = cg::wrapAdd(cg::wrapSub(w.inEnd, w.inStart), 1);
        const int32_t way = cg::wrapSub(cg::wrapMul(field.width, 64), home);
        x = cg::wrapAdd(home, covered(way, cg::wrapSub(w.inEnd, f), T));
    } else if (f >= w.outStart) {
        // On to the left, toward the letter's right edge touching x = 0.
        const int32_t T = cg::wrapAdd(cg::wrapSub(w.outEnd, w.outStart), 1);
        const int32_t way = cg::wrapAdd(cg::wrapMul(charWidth, 64), home);
        x = cg::wrapSub(home, covered(way, cg::wrapSub(f, w.outStart), T));
    }
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphSweepData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way (a box image or box
    // node that could not be made) still sweep on the following fields of the
    // page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &SweepNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (SweepNode* letter : cg::nodes<SweepNode>(&d.letters)) {
        OpImage* image = letter->element.image;
        const int32_t charWidth = image != nullptr ? image->areaWidth : 0;
        if (!letterX(*letter, d.pageField, *field, charWidth, letter->currentX)) continue;
        if (image == nullptr) continue;
        fxComposeSP(image, field, letter->currentX / 64.0, letter->element.y / 64.0, 1.0, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphSweepData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphSweepData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
