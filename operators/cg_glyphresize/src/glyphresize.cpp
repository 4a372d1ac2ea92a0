// Resized letters: on every page the characters grow out of nothing about
// their own centres, one after another in reading order, while fading in; with
// a peak size above 100 percent a character overshoots to the peak during the
// first 85 percent of its entry and settles back to its size in the rest. The
// page stands; at its end the characters shrink to nothing and fade out, one
// after another. A choice limits the resizing to the width or the height. Box
// backgrounds stand unchanged.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/stagger.h"

namespace {

const cg::Module kModule = {"src\\glyphresize", 0x49f};
const char kIdent[] = "$Id: glyphresize.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters. The times (frames) are read at setup; the axes and the peak at
// every render, so a change shows on the next field.
//   slot  name        label  values                default  use
//   1     phaseTime   0x1c3  0..300                25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300                25       one character's resize
//   3     resizeAxes  0x641  0x642, 0x643, 0x644   0        0: both; 1: width only; 2: height only
//   4     peakSize    0x645  100..300 (0x516)      100      largest size during the entry, percent
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);
CG_CHOICE_PARAM(resizeAxes, 0x641, 0, 3, 0x642, 0x643, 0x644);
RangeDescriptor peakSize = cg::numberParam(0x645, 0x516, 100, 300, 100);

struct GlyphResizeData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's resize, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphResizeData) == 52, "private size of the 32-bit host");
#endif

// Letters: (x, y) the centre of the character; boxes their top-left corner.
struct ResizeNode {
    cg::ElementNode element;
    double opacity;  // of the last compose
    double scale;
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(GlyphResizeData), cg::Param{1, &phaseTime},
                 cg::Param{2, &letterTime}, cg::Param{3, &resizeAxes.descriptor},
                 cg::Param{4, &peakSize});

// A letter is placed by its centre: half its size right of and below where
// the page layout puts its top-left corner.
void centreLetter(cg::ElementNode* node) {
    node->x = cg::wrapAdd(node->x, cg::wrapMul(node->image->areaWidth, 32));
    node->y = cg::wrapAdd(node->y, cg::wrapMul(node->image->areaHeight, 16));
}

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(ResizeNode), sizeof(ResizeNode), centreLetter, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphResizeData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphResizeData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// Opacity and scale of a letter on field f; false when it is not drawn.
bool resize(ResizeNode& n, int32_t f, double peak) {
    const cg::StaggerWindow& w = n.window;
    n.opacity = 1.0;
    n.scale = 1.0;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        const double T = static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
        const double t = static_cast<double>(int64_t{f} - w.inStart);
        n.opacity = t / T;
        if (peak == 1.0)
            n.scale = t / T;
        else if (T * 0.85 > t)
            n.scale = (peak * t) / (T * 0.85);  // up to the peak
        else
            n.scale = ((T - t) * (peak - 1.0)) / (T * 0.15) + 1.0;  // back to its size
    } else if (f >= w.outStart) {
        n.opacity = n.scale = static_cast<double>(int64_t{w.outEnd} - f + 1) /
                              static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
    }
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphResizeData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way are still shown on
    // the following fields of the page, so they get their windows as well.
    if (cg::pageWasBuilt(state))
        cg::staggerList(&d.letters, &ResizeNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    const double peak = static_cast<double>(peakSize.value) / 100.0;
    const int32_t axes = resizeAxes.descriptor.value;
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (ResizeNode* letter : cg::nodes<ResizeNode>(&d.letters)) {
        if (!resize(*letter, d.pageField, peak)) continue;
        const OpImage* image = letter->element.image;
        if (image == nullptr) continue;
        const double wf = axes == 2 ? 1.0 : letter->scale;
        const double hf = axes == 1 ? 1.0 : letter->scale;
        const double aw = static_cast<double>(image->areaWidth);
        const double ah = static_cast<double>(image->areaHeight);
        fxScaleSP(image, field, letter->element.x / 64.0 - aw * wf * 0.5,
                  letter->element.y / 64.0 - ah * hf * 0.25, aw * wf, ah * hf * 0.5,
                  letter->opacity, mode);
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(GlyphResizeData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphResizeData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
