// Drawing an element pulled toward white: the flash effects tint a copy of the
// element's image, compose the copy and free it at once, so the element's own
// image stays as the title library rendered it.
#ifndef CG_FLASHDRAW_H
#define CG_FLASHDRAW_H

#include <stdint.h>

#include "cg/host.h"
#include "cg/operator.h"

namespace cg {

// Where an image goes on the target: at (x, y), either at its own size
// (fxComposeSP) or stretched to w x h (fxScaleSP). Doubles in pixels and
// lines of the target.
struct DrawPlace {
    double x, y;
    bool scaled;
    double w, h;
};
inline DrawPlace placeAt(double x, double y) { return DrawPlace{x, y, false, 0.0, 0.0}; }
inline DrawPlace placeScaled(double x, double y, double w, double h) {
    return DrawPlace{x, y, true, w, h};
}

// Composes `image` onto `target` pulled toward white by `amount` (the flash
// tint: 1.0 leaves the colours, 0.0 gives nearly the white of `luma`).
// An amount of exactly 1.0 leaves nothing to whiten, so the image itself is
// drawn. Otherwise a copy is made (opCloneImage), tinted, composed with
// `opacity` and freed (opFreeImage). A copy that cannot be made is logged
// with severity 4 at `site` and nothing is drawn; the result is then false.
bool drawFlashed(const OpImage* image, OpImage* target, double amount, uint8_t luma,
                 const DrawPlace& place, double opacity, int32_t mode, const Site& site);

}  // namespace cg

#endif  // CG_FLASHDRAW_H
