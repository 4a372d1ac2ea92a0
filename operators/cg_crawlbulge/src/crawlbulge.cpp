// Crawl with edge scaling: the title's first page keeps its layout and moves
// from right to left at constant speed, entering at the picture's right edge
// on the clip's first field and having left through its left edge when the
// clip ends. Characters inside an edge zone (a percentage of the picture
// width at the left and at the right) fade and shrink toward the edge:
// transparent and at a set percentage of their size at the very edge, at
// full size and opacity in the middle. Only characters are drawn; a
// character's image exists only while it is on the picture.

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/roll.h"

namespace {

const cg::Module kModule = {"src\\crawlbulge", 0x49d};
const char kIdent[] = "$Id: crawlbulge.cpp,v 2.0 2004/07/27 14:05:38 cgbuild Exp cgbuild $";

// Parameters (percentages; read at every field).
//   slot  name       label  unit   range   default  use
//   1     edgeScale  0x515  0x516  0..100  50       size of a character at the edge
//   2     zoneSize   0x517  0x516  0..50   25       width of each edge zone
RangeDescriptor edgeScale = cg::numberParam(0x515, 0x516, 0, 100, 50);
RangeDescriptor zoneSize = cg::numberParam(0x517, 0x516, 0, 50, 25);

struct CrawlBulgeData {
    LstList letters;      // BulgeLetter nodes, reading order of the first page
    int32_t clipLength;   // fields; 0 while no setup has succeeded
    int32_t clipField;    // index of the rendered field within the clip
    int32_t fieldWidth;   // pixels
    void* title;
    uint8_t reserved[8];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CrawlBulgeData) == 40, "private size of the 32-bit host");
#endif

struct BulgeLetter {
    cg::CrawlLetter letter;  // right: left + twice the line's mean width
    double opacity;          // used at the last compose
    double scale;            // used at the last compose
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription = cg::describe(entry, kIdent, 0xd2, sizeof(CrawlBulgeData),
                                       cg::Param{1, &edgeScale}, cg::Param{2, &zoneSize});

void initLetter(cg::CrawlLetter* node) {
    auto* letter = reinterpret_cast<BulgeLetter*>(node);
    letter->opacity = 1.0;
    letter->scale = 1.0;
}

int32_t setup(const OperatorContext& ctx, CrawlBulgeData& d) {
    lstInit(&d.letters);
    // The record is host memory: every field gets a defined value, and a
    // refused setup leaves no clip length, so that a render after it is
    // refused instead of dividing by it.
    d.clipLength = 0;
    d.clipField = 0;
    d.fieldWidth = 0;
    d.title = nullptr;
    for (uint8_t& b : d.reserved) b = 0;

    // The page moves as a whole, from the field's right edge until its
    // rightmost box has left; visibility uses twice the mean width. The
    // field width is the one setup finds.
    const cg::CrawlPlan plan = {sizeof(BulgeLetter), 0, cg::CrawlTravel::WholePage,
                                /*fromBoxX*/ true, /*widthFactor*/ 2, initLetter};
    if (!cg::setupCrawl(ctx, cg::clipOf(d), &d.fieldWidth, &d.letters, plan, CG_SITE)) return -1;
    return 0;
}

int32_t render(const OperatorContext& ctx, CrawlBulgeData& d) {
    if (!cg::enterClip(ctx, cg::clipOf(d), CG_SITE)) return -1;
    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    // Zone width in 1/64 pixel and the size at the edge, from the
    // descriptors as they are now.
    const double m = edgeScale.value / 100.0;
    const int64_t field64 = static_cast<int64_t>(d.fieldWidth) * 64;
    const int64_t h = field64 * zoneSize.value / 100;
    const int32_t mode = cg::composeMode(ctx);

    BulgeLetter* node = cg::firstNode<BulgeLetter>(&d.letters);
    while (node != nullptr) {
        BulgeLetter* next = cg::nextNode(node);
        cg::CrawlLetter& letter = node->letter;
        const int64_t shift = cg::clipProgress(letter.travel, d.clipField, d.clipLength);
        const int64_t right = shift + field64;  // the picture's right edge, unshifted
        const OpImage* image = cg::crawlImage(&letter, shift, d.fieldWidth, CG_SITE);
        if (image != nullptr) {
            node->opacity = 1.0;
            node->scale = 1.0;
            const int64_t left = letter.left;
            const int64_t e = left + static_cast<int64_t>(image->areaWidth) * 64;
            // Without zones (zoneSize 0) every character keeps its full size
            // and opacity; the zone formulas would divide by a zero width.
            if (h > 0) {
                bool inZone = false;
                double f = 1.0;
                if (left >= right - h) {  // right zone
                    f = 1.0 - static_cast<double>(left - (right - h)) / static_cast<double>(h);
                    inZone = true;
                } else if (e < shift + h) {  // left zone
                    f = 1.0 - static_cast<double>((shift + h) - e) / static_cast<double>(h);
                    inZone = true;
                }
                if (inZone) {
                    node->opacity = f;
                    node->scale = (1.0 - m) * f + m;
                }
            }
            // Shrunk about the character's horizontal centre and about the
            // point halfway between its top and its line's origin.
            const double scale = node->scale;
            const double w = scale * image->areaWidth;
            const double height = image->areaHeight * scale * 0.5;
            const double x = (image->areaWidth - w) * 0.5 + static_cast<double>(left - shift) / 64.0;
            const double ly = tlLineY(letter.line) / 64.0;
            const double oy = image->offsetY;
            const double y = (letter.boxTop / 64.0 + oy + (ly - oy) * (1.0 - scale) * 0.5) * 0.5;
            fxScaleSP(image, field, x, y, w, height, node->opacity, mode);
        }
        if (cg::crawlAborted(&d.letters)) break;
        node = next;
    }
    return opPutField(field);
}

void cleanup(CrawlBulgeData& d) {
    cg::releaseCrawl(&d.letters);
    d.title = nullptr;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<CrawlBulgeData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
