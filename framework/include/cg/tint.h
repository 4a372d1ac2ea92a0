// Flash tint: pulls every covered pixel of an image's area toward a white of
// a given luma (colour-difference bytes neutral), by an amount that the flash
// effects change from field to field. Effects tint a copy of an element's
// image, draw the copy and free it.
#ifndef CG_TINT_H
#define CG_TINT_H

#include <stdint.h>

#include "cg/host.h"

namespace cg {

// Target lumas of the flash colours used with fxSetImage.
constexpr uint8_t kPageFlashLuma = 235;  // 0xeb8080ff
constexpr uint8_t kFlashLuma = 240;      // 0xf08080ff
constexpr uint32_t kPageFlashPixel = 0xeb8080ffu;
constexpr uint32_t kFlashPixel = 0xf08080ffu;

// Tints the picture area of `image` in place. amount 1.0 leaves it unchanged,
// 0.0 gives nearly the full target colour; pixels with coverage 0 and the
// margins outside the area are never touched.
void flashTint(OpImage* image, double amount, uint8_t targetLuma);

// One byte moved toward its target by k/256 of the distance, the fraction
// floored toward minus infinity.
inline uint8_t tintByte(uint8_t value, uint8_t target, int32_t k) {
    const int32_t diff = (static_cast<int32_t>(target) - static_cast<int32_t>(value)) * k;
    // Arithmetic shift floors toward minus infinity; written as a division of
    // a non-negative number to stay clear of implementation-defined shifts.
    const int32_t step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
    return static_cast<uint8_t>(static_cast<int32_t>(value) + step);
}

}  // namespace cg

#endif  // CG_TINT_H
