#include "cg/tint.h"

namespace cg {

void flashTint(OpImage* image, double amount, uint8_t targetLuma) {
    const int32_t k = static_cast<int32_t>((1.0 - amount) * 255.0);
    const int16_t rows = image->areaHeight;
    const int16_t columns = image->areaWidth;
    if (rows <= 0 || columns <= 0) return;
    // Title images carry a margin of areaX pixels at both ends of each row,
    // so the next row's area starts 2 * areaX pixels after this row's end.
    uint32_t* p = image->pixels + static_cast<int32_t>(image->areaY) * image->width + image->areaX;
    const int32_t skip = 2 * static_cast<int32_t>(image->areaX);
    for (int16_t row = 0; row < rows; ++row) {
        for (int16_t column = 0; column < columns; ++column, ++p) {
            const uint32_t v = *p;
            if ((v & 0xffu) == 0) continue;
            const uint8_t l = tintByte(static_cast<uint8_t>(v >> 24), targetLuma, k);
            const uint8_t c1 = tintByte(static_cast<uint8_t>(v >> 16), 128, k);
            const uint8_t c2 = tintByte(static_cast<uint8_t>(v >> 8), 128, k);
            *p = (static_cast<uint32_t>(l) << 24) | (static_cast<uint32_t>(c1) << 16) |
                 (static_cast<uint32_t>(c2) << 8) | (v & 0xffu);
        }
        p += skip;
    }
}

}  // namespace cg
