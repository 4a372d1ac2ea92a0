// Flying letters: on every page the characters fly in one after another in
// reading order, each on a straight line from its own pseudo-random start
// point to its home, fading in over the first half of its flight; the page
// stands; at its end each character flies from home to its own pseudo-random
// end point, fading out over the second half of its flight. Start and end
// points lie inside the picture or on its edges, as the two choices say. The
// generator restarts from the same seed at every render, so a page's paths
// are the same every time it is built. The box backgrounds stand unmoved.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/random.h"
#include "cg/stagger.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\glyphsoar", 0x4a0};
const char kIdent[] = "$Id: glyphsoar.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters. The times (frames) are read at setup, the choices when a page
// is built.
//   slot  name        label  values          default  use
//   1     phaseTime   0x1c3  0..300          25       entry phase of the page (and exit phase)
//   2     letterTime  0x2ef  0..300          25       one character's flight
//   3     flyFrom     0x673  0x674, 0x675    0        1: flights start on an edge, else inside
//   4     flyTo       0x67d  0x67e, 0x67f    0        0: flights end inside, else on an edge
RangeDescriptor phaseTime = cg::durationParam(0x1c3);
RangeDescriptor letterTime = cg::durationParam(0x2ef);
CG_CHOICE_PARAM(flyFrom, 0x673, 0, 2, 0x674, 0x675);
CG_CHOICE_PARAM(flyTo, 0x67d, 0, 2, 0x67e, 0x67f);

struct GlyphSoarData {
    LstList letters;
    LstList boxes;
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t phaseSpan;   // fields within which all entries happen
    int32_t letterSpan;  // one character's flight, fields
    int32_t pageField;
    int16_t areaWidth;   // geometry of a field-sized image, taken at setup
    int16_t areaHeight;
    int16_t width;
    int16_t height;
    int32_t randomSeed;  // state of the generator
    uint8_t reserved[24];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphSoarData) == 88, "private size of the 32-bit host");
#endif

// Letters and boxes share this layout; boxes use only the element part.
struct SoarNode {
    cg::ElementNode element;  // x, y: the character's home
    int32_t startX, startY;   // where the flight in starts, 1/64 units
    int32_t endX, endY;       // where the flight out ends
    int32_t currentX, currentY;
    double opacity;
    cg::StaggerWindow window;
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(GlyphSoarData), cg::Param{1, &phaseTime},
                 cg::Param{2, &letterTime}, cg::Param{3, &flyFrom.descriptor}, cg::Param{4, &flyTo.descriptor});

// A page that does not exist is not logged.
const cg::BuildPlan kBuild = {
    cg::Form::C, sizeof(SoarNode), sizeof(SoarNode), nullptr, nullptr,
    /*backgroundBoxesOnly*/ false, cg::LineImageFailure::Fail, /*logMissingPage*/ false};

cg::Pages pages(GlyphSoarData& d) { return cg::pagesOf(d, &d.letters); }

int32_t setup(const OperatorContext& ctx, GlyphSoarData& d) {
    for (uint8_t& b : d.reserved) b = 0;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    d.phaseSpan = cg::phaseSpan(phaseTime.value, d.pagePeriod);
    d.letterSpan = cg::elementSpan(letterTime.value, d.phaseSpan);
    OpImage* probe = opAllocImage(0, 0, 1, 0);
    if (probe == nullptr) {
        CG_LOG(3);
        return -1;
    }
    d.areaWidth = probe->areaWidth;
    d.areaHeight = probe->areaHeight;
    d.width = probe->width;
    d.height = probe->height;
    opFreeImage(probe);
    return 0;
}

// A point on an edge of the picture: the side from one draw (0 and 4 both
// the left edge), the place along it from the next.
void edgePoint(GlyphSoarData& d, int32_t& x, int32_t& y) {
    const int32_t side = cg::portion(cg::randomDraw(d.randomSeed), 4);
    const int32_t r = cg::randomDraw(d.randomSeed);
    switch (side) {
    case 1: x = d.width; y = cg::portion(r, d.areaHeight); break;
    case 2: x = cg::portion(r, d.areaWidth); y = 0; break;
    case 3: x = cg::portion(r, d.areaWidth); y = d.height; break;
    default: x = 0; y = cg::portion(r, d.areaHeight); break;
    }
}

// A point in the middle two thirds of the picture in each direction.
void innerPoint(GlyphSoarData& d, int32_t& x, int32_t& y) {
    x = cg::portion(cg::randomDraw(d.randomSeed), (4 * d.areaWidth) / 6) + d.areaWidth / 6;
    y = cg::portion(cg::randomDraw(d.randomSeed), (4 * d.areaHeight) / 6) + d.areaHeight / 6;
}

void choosePoint(GlyphSoarData& d, bool onEdge, int32_t& x, int32_t& y) {
    if (onEdge)
        edgePoint(d, x, y);
    else
        innerPoint(d, x, y);
    x = cg::wrapMul(x, 64);
    y = cg::wrapMul(y, 64);
}

// trunc(delta * t / T) + from, the integer difference taken as a double.
int32_t along(int32_t from, int32_t to, double t, double T) {
    const double delta = static_cast<double>(int64_t{to} - from);
    return cg::wrapAdd(cg::truncToInt32(delta * t / T), from);
}

// State of a letter on field f; false when it is not drawn.
bool flight(SoarNode& n, int32_t f) {
    const cg::StaggerWindow& w = n.window;
    const int32_t x = n.element.x, y = n.element.y;
    n.opacity = 1.0;
    n.currentX = x;
    n.currentY = y;
    if (f < w.inStart || f > w.outEnd) return false;
    if (f <= w.inEnd) {
        const double T = static_cast<double>(int64_t{w.inEnd} - w.inStart + 1);
        const double t = static_cast<double>(int64_t{f} - w.inStart);
        if (T * 0.5 > t) n.opacity = t / (T * 0.5);
        n.currentX = along(n.startX, x, t, T);
        n.currentY = along(n.startY, y, t, T);
    } else if (f >= w.outStart) {
        const double T = static_cast<double>(int64_t{w.outEnd} - w.outStart + 1);
        const double t = static_cast<double>(int64_t{f} - w.outStart);
        if (t > T * 0.5) n.opacity = (T - t) / (T * 0.5);
        n.currentX = along(x, n.endX, t, T);
        n.currentY = along(y, n.endY, t, T);
    }
    return true;
}

int32_t render(const OperatorContext& ctx, GlyphSoarData& d) {
    d.randomSeed = cg::kRandomSeed;
    const cg::PageState state = cg::enterPage(ctx, pages(d), kBuild, CG_SITE);
    if (cg::pageWasBuilt(state)) {
        // Each letter in reading order takes its start point, then its end
        // point, from the sequence started above: the k-th letter of every
        // build gets the same draws.
        const bool fromEdge = flyFrom.descriptor.value == 1;
        const bool toEdge = flyTo.descriptor.value != 0;
        for (SoarNode* letter : cg::nodes<SoarNode>(&d.letters)) {
            choosePoint(d, fromEdge, letter->startX, letter->startY);
            choosePoint(d, toEdge, letter->endX, letter->endY);
        }
        cg::staggerList(&d.letters, &SoarNode::window, d.pagePeriod, d.phaseSpan, d.letterSpan);
    }
    if (cg::renderFailed(state)) return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    cg::drawAll(&d.boxes, field, 1.0, mode);
    for (SoarNode* letter : cg::nodes<SoarNode>(&d.letters)) {
        if (!flight(*letter, d.pageField) || letter->element.image == nullptr) continue;
        fxComposeSP(letter->element.image, field, letter->currentX / 64.0, letter->currentY / 64.0,
                    letter->opacity, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphSoarData& d) { cg::cleanupPages(pages(d)); }

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphSoarData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
