// Roll with edge scaling: the title's first page enters at the bottom edge
// of the picture and moves up at constant speed until it has left through
// the top edge when the clip ends. Lines inside an edge zone (a percentage
// of the picture height at the top and at the bottom) fade and shrink toward
// the edge: transparent and at a set percentage of their size at the very
// edge, at full size and opacity in the middle. Each line is one image,
// scaled about its horizontal centre and hanging from its top; it is made
// when the line comes into the picture and freed when it has left.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/roll.h"

namespace {

const cg::Module kModule = {"src\\creditbulge", 0x499};
const char kIdent[] = "$Id: creditbulge.cpp,v 2.3 2004/07/19 15:27:50 cgbuild Exp cgbuild $";

// Parameters (percentages; copied at setup).
//   slot  name       label  unit   range   default  use
//   1     edgeScale  0x515  0x516  0..100  50       size of a line at the edge
//   2     zoneSize   0x517  0x516  0..50   25       height of each edge zone
RangeDescriptor edgeScale = cg::numberParam(0x515, 0x516, 0, 100, 50);
RangeDescriptor zoneSize = cg::numberParam(0x517, 0x516, 0, 50, 25);

struct CreditBulgeData {
    LstList lines;         // RollLine nodes in or near the picture
    int32_t clipLength;    // fields; 0 while no setup has succeeded
    int32_t edgeScale;     // percent
    int32_t zoneSize;      // percent
    int32_t clipField;     // index of the rendered field within the clip
    int32_t rollDistance;  // frame lines the page moves over the clip
    int32_t frameHeight;   // frame lines, twice the field height
    void* title;
    uint8_t reserved[4];   // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CreditBulgeData) == 48, "private size of the 32-bit host");
#endif

struct BulgeLine {
    cg::RollLine line;  // x: the horizontal centre of the line image
    double opacity;     // used at the last compose
    double scale;       // used at the last compose
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 0x2c, sizeof(CreditBulgeData),
                                       cg::Param{1, &edgeScale}, cg::Param{2, &zoneSize});

// Centre of the line image: box left + its offset + half its width.
int32_t centreOf(const TlBox* box, const OpImage* image) {
    return cg::wrapAdd(cg::wrapAdd(tlBoxX(box), cg::wrapMul(image->offsetX, 64)),
                       cg::wrapMul(image->areaWidth, 32));
}

void initLine(cg::RollLine* node) {
    auto* line = reinterpret_cast<BulgeLine*>(node);
    line->opacity = 1.0;
    line->scale = 1.0;
}

// Lines are kept 5 frame lines above and 10 below the picture.
const cg::RollPlan kRoll = {sizeof(BulgeLine), 5, 10, centreOf, initLine};

int32_t setup(const OperatorContext& ctx, CreditBulgeData& d) {
    lstInit(&d.lines);
    // The record is host memory: every field gets a defined value, and a
    // refused setup leaves no clip length, so that a render after it is
    // refused instead of dividing by it.
    d.clipLength = 0;
    d.edgeScale = 0;
    d.zoneSize = 0;
    d.clipField = 0;
    d.rollDistance = 0;
    d.frameHeight = 0;
    d.title = nullptr;
    for (uint8_t& b : d.reserved) b = 0;

    if (!cg::setupRoll(ctx, cg::clipOf(d), &d.rollDistance, &d.frameHeight, CG_SITE)) return -1;
    d.edgeScale = edgeScale.value;
    d.zoneSize = zoneSize.value;
    return 0;
}

int32_t render(const OperatorContext& ctx, CreditBulgeData& d) {
    int32_t scroll = 0;
    if (!cg::stepRoll(ctx, cg::clipOf(d), &d.lines, d.rollDistance, d.frameHeight, kRoll, &scroll,
                      CG_SITE))
        return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    // 1/64 frame line, roll coordinates: the picture's top, the zone height,
    // where the bottom zone starts, and the size at the edge.
    const double g = d.rollDistance * 64.0 * d.clipField / d.clipLength;
    const double h = d.zoneSize * static_cast<double>(d.frameHeight) * 64.0 / 100.0;
    const double l = d.frameHeight * 64.0 + g - h;
    const double m = d.edgeScale / 100.0;
    const int32_t mode = cg::composeMode(ctx);

    BulgeLine* node = cg::firstNode<BulgeLine>(&d.lines);
    while (node != nullptr) {
        BulgeLine* next = cg::nextNode(node);
        const OpImage* image = node->line.image;
        node->opacity = 1.0;
        node->scale = 1.0;
        const int32_t top = node->line.top;
        const int32_t bottom = cg::wrapAdd(top, cg::wrapMul(image->areaHeight, 64));
        // Without zones (zoneSize 0) every line keeps its full size and
        // opacity; the zone formulas would divide by a zero height.
        if (h > 0.0) {
            bool inZone = false;
            double f = 1.0;
            if (top >= l) {  // the top is in the bottom zone or below it
                f = 1.0 - (top - l) / h;
                inZone = true;
            } else if (g + h > bottom) {  // the bottom is in the top zone or above it
                f = 1.0 - ((g + h) - bottom) / h;
                inZone = true;
            }
            if (inZone) {
                node->opacity = f;
                node->scale = (1.0 - m) * f + m;
            }
        }
        const double w = image->areaWidth * node->scale;
        const double height = image->areaHeight * node->scale * 0.5;
        // The centre in whole pixels (truncated toward zero), then half the
        // scaled width to its left.
        const double x = static_cast<double>(node->line.x / 64) - w / 2.0;
        const double y = ((top - g) / 64.0) * 0.5;
        fxScaleSP(image, field, x, y, w, height, node->opacity, mode);
        if (cg::rollAborted(&d.lines)) break;
        node = next;
    }
    return opPutField(field);
}

void cleanup(CreditBulgeData& d) {
    cg::releaseRollLines(&d.lines);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<CreditBulgeData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
