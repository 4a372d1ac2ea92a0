// Growing letters: at the start of every page all characters and box
// backgrounds fly together out of one common point to their places, growing
// from half to full size and fading in from a quarter to full opacity; the
// page stands; at its end every element flies on, away from the common point,
// growing to six times its size while it fades out. The exit either keeps the
// speed of the entry or heads for a point beyond the edge of the picture.
// Elements scale about their horizontal centre; characters about the level of
// their line, boxes about their top edge.

#include <cmath>

#include "cg/elements.h"
#include "cg/operator.h"
#include "cg/pagefade.h"
#include "cg/truncate.h"

namespace {

const cg::Module kModule = {"src\\glyphgrow", 0x487};
const char kIdent[] = "$Id: glyphgrow.cpp,v 2.0 2004/03/22 16:05:31 cgbuild Exp cgbuild $";

// Parameters. The times (frames) are read at setup; the point and the choice
// when a page is built.
//   slot  name      label  values       default  use
//   1     inTime    0xb    0..300       25       the entry phase
//   2     outTime   0xc    0..300       25       the exit phase
//   3     origin    0x33   a point      (0, 0)   where the elements fly out of
//   4     exitPath  0x192  0x36, 0x37   0        0: the exit keeps the entry's motion;
//                                                else: it heads for the extended edge
RangeDescriptor inTime = cg::durationParam(0xb);
RangeDescriptor outTime = cg::durationParam(0xc);
PointDescriptor origin = cg::pointParam(0x33);
CG_CHOICE_PARAM(exitPath, 0x192, 0, 2, 0x36, 0x37);

struct GlyphGrowData {
    LstList elements;  // boxes and letters together, in building order
    int32_t currentPage;
    int32_t pagePeriod;
    int32_t inSpan;   // entry phase, fields
    int32_t outSpan;  // exit phase, fields
    int32_t pageField;
    uint8_t reserved[36];  // host-allocated tail, unused
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(GlyphGrowData) == 72, "private size of the 32-bit host");
#endif

// x is the horizontal centre of the element; (x, y) its home.
struct GrowNode {
    cg::ElementNode element;
    int32_t startX, startY;  // 1/64 units
    int32_t endX, endY;
    int32_t currentX, currentY;
    int32_t lineY;  // the level the element scales about, below its y
    double opacity;
    double scale;
    bool isBox;  // its image is a box image (freed as one)
};

int32_t CG_CDECL entry(OperatorContext* context);

const auto kDescription =
    cg::describe(entry, kIdent, 7, sizeof(GlyphGrowData), cg::Param{1, &inTime},
                 cg::Param{2, &outTime}, cg::Param{3, &origin}, cg::Param{4, &exitPath.descriptor});

cg::Pages pages(GlyphGrowData& d) {
    return cg::Pages{nullptr, &d.elements, &d.currentPage, &d.pagePeriod, &d.pageField};
}

// Frees every element and its image, each with the call that matches it.
void releaseAll(GlyphGrowData& d) {
    for (LstNode* n = lstRemHead(&d.elements); n != nullptr; n = lstRemHead(&d.elements)) {
        auto* node = reinterpret_cast<GrowNode*>(n);
        if (node->element.image != nullptr) {
            if (node->isBox)
                tlFreeBoxImage(node->element.image);
            else
                tlFreeLineImage(node->element.image);
            node->element.image = nullptr;
        }
        cg::freeNode(node);
    }
}

int32_t setup(const OperatorContext& ctx, GlyphGrowData& d) {
    for (uint8_t& b : d.reserved) b = 0;
    if (cg::setupPages(ctx, pages(d), CG_SITE) != 0) return -1;
    cg::fadeSpans(inTime.value, outTime.value, d.pagePeriod, d.inSpan, d.outSpan);
    return 0;
}

int32_t atLeastOne(int32_t v) { return v < 1 ? 1 : v; }

// The bounds of the extended picture area, scaled by the context's size
// ratio. A ratio with no denominator is taken as 1 / 1.
struct Bounds {
    int32_t left, right, top, bottom;
};
Bounds exitBounds(const OperatorContext& ctx) {
    int32_t num = ctx.scaleNum, den = ctx.scaleDen;
    if (den == 0) num = den = 1;
    return Bounds{num * -5120 / den, num * 51200 / den, num * -2560 / den, num * 20480 / den};
}

// Steps of 8 from `from` until `to` is reached or passed: how many there are.
int64_t stepsTo(int32_t from, int32_t to) {
    const int64_t gap = int64_t{to} - from;  // > 0
    return (gap + 7) / 8;
}

// Where an element leaving home h along the line from the start s meets the
// extended edge. The walk in steps of 8 is counted out in one go: the last
// computed coordinate belongs to the place one step before the final one.
void edgeEnd(const Bounds& b, GrowNode& n) {
    const int32_t hx = n.element.x, hy = n.element.y, sx = n.startX, sy = n.startY;
    const int64_t dx = int64_t{hx} - sx, dy = int64_t{hy} - sy;
    n.endX = hx;
    n.endY = hy;
    if (dx == 0) {
        if (dy > 0) n.endY = b.bottom;
        if (dy < 0) n.endY = b.top;
        return;
    }
    const double k = static_cast<double>(dy) / static_cast<double>(dx);
    if (k == 0.0) {
        // Level with the start: to the edge along the line through it.
        n.endX = dx > 0 ? b.right : b.left;
        return;
    }
    if (std::fabs(k) <= 0.5) {  // mostly horizontal
        if (dx > 0 ? hx >= b.right : hx <= b.left) return;
        const int64_t steps = dx > 0 ? stepsTo(hx, b.right) : stepsTo(b.left, hx);
        const int64_t step = dx > 0 ? 8 : -8;
        const int64_t lastX = hx + step * (steps - 1);
        n.endX = static_cast<int32_t>(hx + step * steps);
        n.endY = cg::truncToInt32(static_cast<double>(lastX - sx) * k + sy);
    } else {  // mostly vertical
        if (dy > 0 ? hy >= b.bottom : hy <= b.top) return;
        const int64_t steps = dy > 0 ? stepsTo(hy, b.bottom) : stepsTo(b.top, hy);
        const int64_t step = dy > 0 ? 8 : -8;
        const int64_t c = int64_t{cg::truncToInt32(sx * k)} - sy + hy;
        const int64_t lastC = c + step * (steps - 1);
        n.endX = cg::truncToInt32(static_cast<double>(lastC) / k);
        n.endY = static_cast<int32_t>(hy + step * steps);
    }
}

// Start and end of an element's flight, from its home.
void setFlight(const OperatorContext& ctx, GlyphGrowData& d, GrowNode& n) {
    n.startX = cg::wrapMul(origin.x, 64);
    n.startY = cg::wrapMul(origin.y, 64);
    n.opacity = 1.0;
    n.scale = 1.0;
    if (exitPath.descriptor.value == 0) {
        // On at the entry's speed: To steps of (h - s + 64) / Ti.
        const int32_t ti = atLeastOne(d.inSpan), to = atLeastOne(d.outSpan);
        n.endX = cg::wrapAdd(n.element.x,
                             cg::wrapMul(to, cg::wrapAdd(cg::wrapSub(n.element.x, n.startX), 64) / ti));
        n.endY = cg::wrapAdd(n.element.y,
                             cg::wrapMul(to, cg::wrapAdd(cg::wrapSub(n.element.y, n.startY), 64) / ti));
    } else {
        edgeEnd(exitBounds(ctx), n);
    }
}

// Builds the boxes and letters of a page into the one list. A box image or box
// node that cannot be made keeps what was built; a letter node or image that
// cannot be made releases everything. Logged, false.
bool buildPage(const OperatorContext& ctx, GlyphGrowData& d, TlPage* page) {
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        OpImage* boxImage = tlCreateBoxImage(box, 0);
        if (boxImage == nullptr) {
            CG_LOG(3);
            return false;
        }
        auto* boxNode = static_cast<GrowNode*>(cg::allocNode(sizeof(GrowNode)));
        if (boxNode == nullptr) {
            CG_LOG(3);
            tlFreeBoxImage(boxImage);
            return false;
        }
        boxNode->isBox = true;
        boxNode->element.image = boxImage;
        boxNode->element.x = cg::wrapAdd(boxX, cg::wrapMul(boxImage->areaWidth, 32));
        boxNode->element.y = boxY / 2;
        // A box scales about the top of its image, so that at its own size it
        // is drawn exactly at its place.
        boxNode->lineY = cg::wrapMul(boxImage->offsetY, 32);
        setFlight(ctx, d, *boxNode);
        lstAddTail(&d.elements, &boxNode->element.link);

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr; line = tlNextLine(box, line)) {
            for (int32_t j = 0; j < tlLineCharCount(line); ++j) {
                auto* node = static_cast<GrowNode*>(cg::allocNode(sizeof(GrowNode)));
                if (node == nullptr) {
                    releaseAll(d);
                    CG_LOG(3);
                    return false;
                }
                OpImage* image = tlCreateLineImage(line, j, 1, 0);
                if (image == nullptr) {
                    CG_LOG(3);
                    cg::freeNode(node);
                    releaseAll(d);
                    return false;
                }
                const int32_t lineY = tlLineY(line);
                node->element.image = image;
                node->element.x = cg::wrapAdd(cg::wrapAdd(boxX, cg::wrapMul(image->offsetX, 64)),
                                              cg::wrapMul(image->areaWidth, 32));
                node->element.y = cg::wrapAdd(boxY / 2, lineY / 2);
                node->lineY = lineY / 2;
                setFlight(ctx, d, *node);
                lstAddTail(&d.elements, &node->element.link);
            }
        }
    }
    return true;
}

// Position, scale and opacity of an element on field f of the page.
void place(const GlyphGrowData& d, GrowNode& n, int32_t f) {
    const int32_t hx = n.element.x, hy = n.element.y;
    if (f < d.inSpan) {
        const int32_t ti = atLeastOne(d.inSpan);
        const int32_t stepX = cg::wrapAdd(cg::wrapSub(hx, n.startX), 64) / ti;
        const int32_t stepY = cg::wrapAdd(cg::wrapSub(hy, n.startY), 64) / ti;
        n.currentX = cg::wrapSub(hx, cg::wrapMul(stepX, ti - f));
        n.currentY = cg::wrapSub(hy, cg::wrapMul(stepY, ti - f));
        n.scale = f * 0.5 / d.inSpan + 0.5;
        n.opacity = f * 0.75 / d.inSpan + 0.25;
    } else if (f > cg::wrapSub(d.pagePeriod, d.outSpan)) {
        const int32_t to = atLeastOne(d.outSpan);
        const int32_t e = cg::wrapSub(f, cg::wrapSub(d.pagePeriod, d.outSpan));
        const int32_t r = d.pagePeriod - f;
        const int32_t stepX = cg::wrapAdd(cg::wrapSub(n.endX, hx), 64) / to;
        const int32_t stepY = cg::wrapAdd(cg::wrapSub(n.endY, hy), 64) / to;
        n.currentX = cg::wrapAdd(hx, cg::wrapMul(stepX, e));
        n.currentY = cg::wrapAdd(hy, cg::wrapMul(stepY, e));
        n.scale = e * 5.0 / d.outSpan + 1.0;
        n.opacity = static_cast<double>(r) / d.outSpan;
    } else {
        n.currentX = hx;
        n.currentY = hy;
        n.scale = 1.0;
        n.opacity = 1.0;
    }
}

int32_t render(const OperatorContext& ctx, GlyphGrowData& d) {
    if (d.pagePeriod < 1) {  // no successful setup
        CG_LOG(3);
        return -1;
    }
    d.pageField = cg::fieldInPage(ctx.position, d.pagePeriod);
    const int32_t page = static_cast<int32_t>(cg::pageOfField(ctx.position, d.pagePeriod));
    if (page != d.currentPage) {
        d.currentPage = page;
        releaseAll(d);
        TlPage* p = cg::walkToPage(ctx.title, static_cast<uint32_t>(page));
        if (p == nullptr)
            CG_LOG(3);
        else if (!buildPage(ctx, d, p))
            return -1;
    }

    OpImage* field = opGetField(0, ctx.position);
    if (field == nullptr) return -1;

    const int32_t mode = cg::composeMode(ctx);
    for (GrowNode* n : cg::nodes<GrowNode>(&d.elements)) {
        place(d, *n, d.pageField);
        const OpImage* image = n->element.image;
        if (image == nullptr) continue;
        const double aw = static_cast<double>(image->areaWidth);
        const double ah = static_cast<double>(image->areaHeight);
        const double s = n->scale;
        const double left = n->currentX / 64.0 - aw * s * 0.5;
        const double top =
            n->currentY / 64.0 - (n->lineY * 0.03125 - static_cast<double>(image->offsetY)) * s * 0.5;
        fxScaleSP(image, field, left, top, aw * s, ah * s * 0.5, n->opacity, mode);
    }
    return opPutField(field);
}

void cleanup(GlyphGrowData& d) {
    releaseAll(d);
    d.currentPage = -1;
}

int32_t CG_CDECL entry(OperatorContext* context) {
    return cg::dispatch<GlyphGrowData>(context, setup, render, cleanup);
}

}  // namespace

CG_EXPORT_OPERATOR_INFO(kDescription)
