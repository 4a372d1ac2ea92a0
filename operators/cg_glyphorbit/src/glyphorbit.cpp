// Orbiting letters: on every page the characters spiral into place one after
// another in reading order while fading in. Each starts beside its home at
// twice its own height, circles home on a shrinking radius and settles there
// opaque; at the end of the page they spiral out again along the same path.
// The farther right a character sits in its box, the more turns it makes. The
// box backgrounds stand unmoved at full opacity for the whole page.

#include "cg/elements.h"
#include "cg/fade.h"
#include "cg/operator.h"
#include "cg/stagger.h"
#include "cg/trig.h"

namespace {

const cg::Module kModule = {"src\\glyphorbit", 0x493};
const char kIdent[] = "$Id: glyphorbit.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters (frames; read at setup only).
//   slot  name        label  range    default  use
//   1     phaseTime   0x1c3  0..300   25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300   25       one character's spiral
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);

struct GlyphOrbitData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's spiral, fields
    int32_t pageField;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphOrbitData) == 52, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part.
struct OrbitNode {
    cg::ElementNode element;  // x, y: the character's home
    double opacity;           // progress and opacity of the last compose, 0 .. 1
    cg::StaggerWindow window;
    double spinAngle;         // radians turned over the whole spiral
    double orbitRadius;       // starting distance from home, pixels
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 7, sizeof(GlyphOrbitData),
                                       cg::Param{1, &phaseTime}, cg::Param{2, &letterTime});

const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(OrbitNode), sizeof(OrbitNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ true};

cg::Pages pages(GlyphOrbitData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphOrbitData& d) {
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    return 0;
}

// The spiral of a character, from its image: a full turn for every width of
// the character between it and its box's left edge, starting at twice its
// height from home. A character of no width would divide by zero; it turns
// through no angle, like one at the left edge.
void shapeSpiral(OrbitNode& letter) {
    const OpImage* image = letter.element.image;
    letter.spinAngle = 0.0;
    letter.orbitRadius = 0.0;
    if (image == nullptr) return;
    if (image->areaWidth != 0)
        letter.spinAngle =
            (static_cast<double>(image->offsetX) * 6.283185307) / static_cast<double>(image->areaWidth);
    letter.orbitRadius = static_cast<double>(int32_t{image->areaHeight} * 2);
}

int32_t render(const OperatorContext& ctx, GlyphOrbitData& d) {
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    // Letters left over from a build that failed part-way are still shown on
    // the following fields of the page, so they get their windows as well.
    if (cg::pageWasBuilt(state)) {
        cg::staggerList(&d.letters, &OrbitNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
        for (OrbitNode* letter : cg::nodes<OrbitNode>(&d.letters)) shapeSpiral(*letter);
    }
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (OrbitNode* letter : cg::nodes<OrbitNode>(&d.letters)) {
        if (!cg::fadeOpacity(letter->window, d.pageField, letter->opacity)) continue;
        if (letter->element.image == nullptr) continue;
        const double p = letter->opacity;
        double px = letter->element.x / 64.0;
        double py = letter->element.y / 64.0;
        if (p != 1.0) {
            const double r = (1.0 - p) * letter->orbitRadius;
            const double a = letter->spinAngle * p;
            double s = 0.0, c = 0.0;
            cg::sineCosine(a, s, c);
            px = px + c * r;
            py = py + s * r;
        }
        fxComposeSP(letter->element.image, field, px, py, p, mode);
        if (cg::abortRequested(pages(d))) break;
    }
    return opPutField(field);
}

void cleanup(GlyphOrbitData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphOrbitData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
