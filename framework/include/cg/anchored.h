// Elements that scale about their line's origin: letters (or whole lines)
// placed by the horizontal centre of their image and by the origin of their
// line, so that they can grow out of the line's level and burst above it.
// Boxes keep the usual placement and are drawn at their own size.
#ifndef CG_ANCHORED_H
#define CG_ANCHORED_H

#include <stddef.h>
#include <stdint.h>

#include "cg/elements.h"
#include "cg/flashdraw.h"

namespace cg {

// x: text elements, the horizontal centre of the image, box x + offsetX * 64
// + areaWidth * 32; boxes, box x. y: text elements, the line's origin,
// box y / 2 + line y / 2 (each halved on its own); boxes, box y / 2.
// Effects that need more put this first in their own node.
struct AnchoredNode {
    ElementNode element;
    int32_t lineY;   // text elements: line y / 2, the line's origin in its box
    double opacity;  // 1.0 when built
    double scale;    // 1.0 when built
};

// Builds a page's boxes and, in form B or C, its text with anchored
// positions; nodes of `nodeSize` bytes (at least sizeof(AnchoredNode)).
// Failures as in the other forms: a box image or box node that cannot be
// made keeps what was built; a text node or image that cannot be made
// releases everything. Logged at `site`, severity 3; returns false.
bool buildAnchoredPage(TlPage* page, const Pages& pages, Form form, size_t nodeSize,
                       const Site& site);

// The page cycle's render steps 1 and 2 with the anchored build: pageField
// and page number; on a new page release, walk (a missing page logged with
// severity 3 when `logMissingPage`) and build.
PageState enterAnchoredPage(const OperatorContext& ctx, const Pages& pages, Form form,
                            size_t nodeSize, bool logMissingPage, const Site& site);

// Where a text element goes at its `scale`: w = areaWidth * scale,
// h = areaHeight * scale * 0.5 field lines, left x / 64 - w / 2; with
// d = lineY / 32 - offsetY (frame lines from the image's top down to the
// origin), top y / 64 - scale * d / 2, raised by a further (scale - 1) * d / 4
// when scale > 1, so that a growing element rises half as much as keeping the
// origin fixed would take.
DrawPlace anchoredPlace(const AnchoredNode* node);

// Every text element and box of the page's lists takes the same opacity and
// scale (a page's phase as a whole), in list order, text first.
void setAnchoredLook(const Pages& pages, double opacity, double scale);

}  // namespace cg

#endif  // CG_ANCHORED_H
