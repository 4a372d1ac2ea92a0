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

}  // namespace cg

#endif  // CG_GLIDE_H
