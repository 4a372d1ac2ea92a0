// Elements that glide in and out along a direction: the offset of an element
// at a field of its staggered window, from its whole entry and exit
// displacements.
#ifndef CG_GLIDE_H
#define CG_GLIDE_H

#include <stdint.h>

#include "cg/stagger.h"

namespace cg {

// A whole displacement in pixels: where an element starts its entry from
// (relative to its place) or where its exit takes it to.
struct GlideVector {
    int32_t dx, dy;
};

struct GlideOffset {
    double dx, dy;
};

// Whether field f lies within the window (inStart .. outEnd): the element is
// shown on it.
inline bool inWindow(const StaggerWindow& w, int32_t f) {
    return f >= w.inStart && f <= w.outEnd;
}

// Whether field f lies in the entry (.. inEnd) or the exit (outStart ..) of
// the window, where the element is displaced.
inline bool inTransition(const StaggerWindow& w, int32_t f) {
    return f <= w.inEnd || f >= w.outStart;
}

// The displacement at field f of a window: during the entry, with e fields of
// the entry's span gone, in × (span - e) / span; during the exit
// out × e / span; none between. Each component is (component × factor) / d
// in double precision.
GlideOffset glideOffset(const StaggerWindow& w, int32_t f, GlideVector in, GlideVector out);

// Composes every node of a list that is shown on field f at opacity 1.0: in
// its place, moved by its glide offset during its entry and exit. Node has an
// ElementNode `element`; `vectors(image, field, in, out)` gives the whole
// displacements for the direction chosen now, and is asked only for an
// element in a transition, so the direction is read at every offset
// computation. Nodes without an image are skipped; no abort poll.
template <class Node, class Vectors>
void drawGliding(const LstList* list, StaggerWindow Node::*window, OpImage* field, int32_t f,
                 int32_t mode, Vectors vectors) {
    for (Node* node : nodes<Node>(list)) {
        const StaggerWindow& w = node->*window;
        if (!inWindow(w, f)) continue;
        const OpImage* image = node->element.image;
        if (image == nullptr) continue;
        GlideOffset offset{0.0, 0.0};
        if (inTransition(w, f)) {
            GlideVector in, out;
            vectors(*image, *field, in, out);
            offset = glideOffset(w, f, in, out);
        }
        fxComposeSP(image, field, node->element.x / 64.0 + offset.dx,
                    node->element.y / 64.0 + offset.dy, 1.0, mode);
    }
}

}  // namespace cg

#endif  // CG_GLIDE_H
