// Roll with flashes: the title's first page enters at the bottom edge of the
// picture and moves up in steps of whole frame lines until it has left
// through the top edge when the clip ends. Lines are drawn at full size and
// opacity; each time a line comes in across the bottom edge, one field shows
// nothing but white, a flash that marks its arrival. Line images are made
// when a line comes into the picture and freed when it has left.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/roll.h"

namespace {

const cg::Module kModule = {"src\\creditflare", 0x49b};
const char kIdent[] = "$Id: creditflare.cpp,v 2.3 2004/07/21 11:58:02 cgbuild Exp cgbuild $";

// No parameters.

// The flash: opaque video white (luma 0xf0, neutral colour differences).
const uint32_t kFlashPixel = 0xf08080ffu;

struct CreditFlareData {
    LstList lines;         // RollLine nodes in or near the picture
    int32_t clipLength;    // fields; 0 while no setup has succeeded
    int32_t clipField;     // index of the rendered field within the clip
    int32_t rollDistance;  // frame lines the page moves over the clip
    int32_t frameHeight;   // frame lines, twice the field height
    void* title;
    uint8_t reserved[16];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CreditFlareData) == 52, "private size of the 32-bit host");
#endif

struct FlareLine {
    cg::RollLine line;  // x: the left edge of the line image
    bool flashed;       // the line has caused its flash
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 0xac, sizeof(CreditFlareData));

int32_t leftOf(const TlBox* box, const OpImage* image) {
    return cg::wrapAdd(tlBoxX(box), cg::wrapMul(image->offsetX, 64));
}

void initLine(cg::RollLine* node) { reinterpret_cast<FlareLine*>(node)->flashed = false; }

// Lines are kept 15 frame lines above and 30 below the picture.
const cg::RollPlan kRoll = {sizeof(FlareLine), 15, 30, leftOf, initLine};

int32_t setup(const OperatorContext& ctx, CreditFlareData& d) {
    lstInit(&d.lines);
    // The record is host memory: every field gets a defined value, and a
    // refused setup leaves no clip length, so that a render after it is
    // refused instead of dividing by it.
    d.clipLength = 0;
    d.clipField = 0;
    d.rollDistance = 0;
    d.frameHeight = 0;
    d.title = nullptr;
    for (uint8_t& b : d.reserved) b = 0;

    if (!cg::setupRoll(ctx, cg::clipOf(d), &d.rollDistance, &d.frameHeight, CG_SITE)) return -1;
    return 0;
}

// A field line taken as the host's signed 16-bit value, from a double of a
// few million at most (the roll's extent over two).
int16_t asLine(double y) {
    const int64_t whole = static_cast<int64_t>(y);  // truncated toward zero
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xffffu));
}

int32_t render(const OperatorContext& ctx, CreditFlareData& d) {
    int32_t scroll = 0;
    if (!cg::stepRoll(ctx, cg::clipOf(d), &d.lines, d.rollDistance, d.frameHeight, kRoll, &scroll,
                      CG_SITE))
        return -1;

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int64_t s64 = static_cast<int64_t>(scroll) * 64;
    const int32_t fh = field->areaHeight;
    const bool evenField = (d.clipField & 1) == 0;
    const int32_t mode = cg::composeMode(ctx);

    FlareLine* node = cg::firstNode<FlareLine>(&d.lines);
    while (node != nullptr) {
        FlareLine* next = cg::nextNode(node);
        const OpImage* image = node->line.image;
        if (image != nullptr) {
            const double y = (static_cast<double>(node->line.top - s64) / 64.0) * 0.5;
            const int32_t yi = asLine(y);
            // The image height is in frame lines and y in field lines, so the
            // band is about twice the line's height on the field.
            if (yi < fh && yi > fh - image->areaHeight && !node->flashed && evenField) {
                // The line crosses the bottom edge for the first time: the
                // field is handed back white, nothing more is drawn.
                node->flashed = true;
                fxSetImage(field, kFlashPixel);
                break;
            }
            fxComposeSP(image, field, node->line.x / 64.0, y, 1.0, mode);
        }
        if (cg::rollAborted(&d.lines)) break;
        node = next;
    }
    return opPutField(field);
}

void cleanup(CreditFlareData& d) {
    cg::releaseRollLines(&d.lines);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<CreditFlareData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
