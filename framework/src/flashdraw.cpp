/*
 * Draws an image at a place, scaled or not, tinting a temporary copy so that the element's own
 * image keeps its colours for later fields.
 */
#include "cg/flashdraw.h"

#include "cg/tint.h"

namespace cg {

namespace {
void compose(const OpImage* image, OpImage* target, const DrawPlace& place, double opacity,
             int32_t mode) {
    if (place.scaled)
        fxScaleSP(image, target, place.x, place.y, place.w, place.h, opacity, mode);
    else
        fxComposeSP(image, target, place.x, place.y, opacity, mode);
}
}  // namespace

bool drawFlashed(const OpImage* image, OpImage* target, double amount, uint8_t luma,
                 const DrawPlace& place, double opacity, int32_t mode, const Site& site) {
    // An amount of exactly 1.0 would leave the pixels unchanged, so the copy is skipped.
    if (amount == 1.0) {
        compose(image, target, place, opacity, mode);
        return true;
    }
    // Without a copy nothing is drawn for this call.
    OpImage* copy = opCloneImage(image, 0);
    if (copy == nullptr) {
        log(site, 4);
        return false;
    }
    flashTint(copy, amount, luma);
    compose(copy, target, place, opacity, mode);
    opFreeImage(copy);
    return true;
}

}  // namespace cg
