// Box and line elements of a page build, appended one at a time by builds
// that do more than the common forms: the image and node of each, with the
// failures every build handles alike. The operator sets its own fields of
// the node after the append.
#ifndef CG_APPEND_H
#define CG_APPEND_H

#include <stddef.h>
#include <stdint.h>

#include "cg/elements.h"
#include "cg/operator.h"

namespace cg {

// A box element appended to `list`: the box image first, then a zero-filled
// node of nodeSize bytes, at the box's place (x in 1/64 pixel, y in 1/64
// field line: tlBoxY / 2). Null after a failure, logged with severity 3: a
// missing image, or a missing node (the image freed). What was appended
// before stays in the lists.
ElementNode* appendBoxElement(LstList* list, TlBox* box, size_t nodeSize, const Site& site);

// A line element of characters first .. first + count - 1 of a line of the
// box at (boxX, boxY), appended to `list`: a zero-filled node of nodeSize
// bytes first, then its image, placed at the box's place plus the image's
// offset. Null after a failure, logged with severity 3, with everything
// released by release(context): a missing node is released, then logged; a
// missing image is logged, its node freed, then everything released.
ElementNode* appendLineElement(LstList* list, TlLine* line, int32_t first, int32_t count,
                               int32_t boxX, int32_t boxY, size_t nodeSize, const Site& site,
                               void (*release)(const void* context), const void* context);

// The same for an effect's node type, whose first member is its ElementNode.
template <class Node>
Node* appendBox(LstList* list, TlBox* box, const Site& site) {
    return reinterpret_cast<Node*>(appendBoxElement(list, box, sizeof(Node), site));
}

// `release` is any callable that releases every element of the effect.
template <class Node, class Release>
Node* appendLine(LstList* list, TlLine* line, int32_t first, int32_t count, int32_t boxX,
                 int32_t boxY, const Site& site, Release release) {
    return reinterpret_cast<Node*>(appendLineElement(
        list, line, first, count, boxX, boxY, sizeof(Node), site,
        [](const void* context) { (*static_cast<const Release*>(context))(); }, &release));
}

}  // namespace cg

#endif  // CG_APPEND_H
