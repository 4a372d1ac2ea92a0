/*
 * Builds the box and text elements of a title page and places them so that text scales about an
 * anchor, not about a corner. enterAnchoredPage rebuilds the lists when the rendered field falls
 * on another page. setAnchoredLook gives the nodes in both lists one opacity and scale, and
 * anchoredPlace turns a node into a drawing rectangle. Text coordinates are stored as anchor
 * points, so anchoredPlace works back from them with the node's current scale.
 */
#include "cg/anchored.h"

#include <initializer_list>

#include "cg/append.h"

namespace cg {

namespace {

void initAnchored(AnchoredNode* node) {
    node->opacity = 1.0;
    node->scale = 1.0;
}

// One text element of characters first ... first + count - 1: node first,
// then the image. On failure everything is released (logged).
bool addAnchored(TlLine* line, int32_t first, int32_t count, int32_t boxX, int32_t boxY,
                 const Pages& pages, size_t nodeSize, const Site& site) {
    auto* node = static_cast<AnchoredNode*>(allocNode(nodeSize));
    if (node == nullptr) {
        releaseElements(pages);
        log(site, 3);
        return false;
    }
    OpImage* image = tlCreateLineImage(line, first, count, 0);
    if (image == nullptr) {
        log(site, 3);
        // The node is not linked yet, so releaseElements cannot reach it and it must be freed
        // here.
        freeNode(node);
        releaseElements(pages);
        return false;
    }
    const int32_t lineY = tlLineY(line);
    node->element.image = image;
    // x is the middle of the image in 1/64 pixel, half the width being areaWidth * 32. With boxX
    // 640, offsetX 10 and areaWidth 100 it is 640 + 640 + 3200 = 4480, or pixel 70.
    node->element.x =
        wrapAdd(wrapAdd(boxX, wrapMul(image->offsetX, 64)), wrapMul(image->areaWidth, 32));
    node->element.y = wrapAdd(boxY / 2, lineY / 2);
    node->lineY = lineY / 2;
    initAnchored(node);
    lstAddTail(pages.text, &node->element.link);
    return true;
}

}  // namespace

bool buildAnchoredPage(TlPage* page, const Pages& pages, Form form, size_t nodeSize,
                       const Site& site) {
    for (TlBox* box = tlNextBox(page, nullptr); box != nullptr; box = tlNextBox(page, box)) {
        const int32_t boxX = tlBoxX(box);
        const int32_t boxY = tlBoxY(box);
        auto* boxNode =
            reinterpret_cast<AnchoredNode*>(appendBoxElement(pages.boxes, box, nodeSize, site));
        if (boxNode == nullptr) return false;  // what was built so far stays in the lists
        initAnchored(boxNode);

        for (TlLine* line = tlNextLine(box, nullptr); line != nullptr;
             line = tlNextLine(box, line)) {
            if (form == Form::B) {
                const int32_t count = tlLineCharCount(line);
                if (count <= 0) continue;
                if (!addAnchored(line, 0, count, boxX, boxY, pages, nodeSize, site)) return false;
            } else {
                // The count is read again before every letter.
                for (int32_t i = 0; i < tlLineCharCount(line); ++i)
                    if (!addAnchored(line, i, 1, boxX, boxY, pages, nodeSize, site)) return false;
            }
        }
    }
    return true;
}

PageState enterAnchoredPage(const OperatorContext& ctx, const Pages& pages, Form form,
                            size_t nodeSize, bool logMissingPage, const Site& site) {
    const int32_t period = *pages.pagePeriod;
    if (period < 1) {  // no successful setup
        log(site, 3);
        return PageState::Refused;
    }
    *pages.pageField = fieldInPage(ctx.position, period);
    const int32_t page = static_cast<int32_t>(pageOfField(ctx.position, period));
    // The new number is stored before the build, so a missing or failed page gives Same on its
    // next field and is not tried again until currentPage changes.
    if (page == *pages.currentPage) return PageState::Same;

    *pages.currentPage = page;
    releaseElements(pages);
    TlPage* p = walkToPage(ctx.title, static_cast<uint32_t>(page));
    if (p == nullptr) {
        if (logMissingPage) log(site, 3);
        return PageState::Missing;
    }
    return buildAnchoredPage(p, pages, form, nodeSize, site) ? PageState::Built
                                                             : PageState::Failed;
}

DrawPlace anchoredPlace(const AnchoredNode* node) {
    const OpImage* image = node->element.image;
    const double s = node->scale;
    const double w = static_cast<double>(image->areaWidth) * s;
    const double h = static_cast<double>(image->areaHeight) * s * 0.5;
    const double x = node->element.x / 64.0 - w * 0.5;
    // lineY holds half the line's y, so the factor 1/32 gives whole frame lines; d is the distance
    // from the image's top down to the line's y.
    const double d = static_cast<double>(node->lineY) * 0.03125 - static_cast<double>(image->offsetY);
    double y = node->element.y / 64.0 - s * d * 0.5;
    // Above scale 1, half of the extra upward shift is taken back: with s = 2 and d = 20, y goes
    // up 20, then down 5.
    if (s > 1.0) y = y + (s - 1) * d * 0.25;
    return placeScaled(x, y, w, h);
}

void setAnchoredLook(const Pages& pages, double opacity, double scale) {
    for (const LstList* list : {pages.text, pages.boxes}) {
        for (AnchoredNode* n : nodes<AnchoredNode>(list)) {
            n->opacity = opacity;
            n->scale = scale;
        }
    }
}

}  // namespace cg
