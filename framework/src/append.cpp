/*
 * Makes one element from a box or a run of characters and appends it only once it has both node
 * and image, so a list never receives a half-made element. Positions are in 1/64 units, with y
 * halved from frame lines to field lines.
 */
#include "cg/append.h"

namespace cg {

ElementNode* appendBoxElement(LstList* list, TlBox* box, size_t nodeSize, const Site& site) {
    const int32_t boxX = tlBoxX(box);
    const int32_t boxY = tlBoxY(box);
    OpImage* image = tlCreateBoxImage(box, 0);
    if (image == nullptr) {
        log(site, 3);
        return nullptr;
    }
    auto* node = static_cast<ElementNode*>(allocNode(nodeSize));
    if (node == nullptr) {
        log(site, 3);
        tlFreeBoxImage(image);
        return nullptr;
    }
    node->image = image;
    node->x = boxX;
    node->y = boxY / 2;
    lstAddTail(list, &node->link);
    return node;
}

// On either failure release(context) runs, letting the caller drop what it built earlier; the box
// version leaves that to its caller.
ElementNode* appendLineElement(LstList* list, TlLine* line, int32_t first, int32_t count,
                               int32_t boxX, int32_t boxY, size_t nodeSize, const Site& site,
                               void (*release)(const void* context), const void* context) {
    auto* node = static_cast<ElementNode*>(allocNode(nodeSize));
    if (node == nullptr) {
        release(context);
        log(site, 3);
        return nullptr;
    }
    OpImage* image = tlCreateLineImage(line, first, count, 0);
    if (image == nullptr) {
        log(site, 3);
        freeNode(node);
        release(context);
        return nullptr;
    }
    node->image = image;
    node->x = wrapAdd(boxX, wrapMul(image->offsetX, 64));
    node->y = wrapAdd(boxY / 2, wrapMul(image->offsetY, 32));
    lstAddTail(list, &node->link);
    return node;
}

}  // namespace cg
