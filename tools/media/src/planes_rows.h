// The rows of fieldPlanes with AVX2, 32 pixels at a time (planes_avx2.cpp).
// Each function does the leading whole groups of a row and returns how many
// pixels (for chroma, chroma samples) it did; the caller finishes the row with
// its own code, which gives the same bytes.
#ifndef CGMEDIA_PLANES_ROWS_H
#define CGMEDIA_PLANES_ROWS_H

#include <cstddef>
#include <cstdint>

namespace cgmedia {

struct PlanesRows {
    // The luma bytes (the top byte of each word) of n pixels.
    size_t (*luma)(const uint32_t* px, size_t n, uint8_t* y);
    // The coverage bytes (the low byte of each word) of n pixels.
    size_t (*coverage)(const uint32_t* px, size_t n, uint8_t* a);
    // The four bytes of n pixels, each to its plane (a may be null).
    size_t (*split)(const uint32_t* px, size_t n, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t* a);
    // 4:2:0 chroma samples of a line pair: the rounded mean of two
    // neighbouring columns of both lines.
    int (*chroma)(const uint32_t* row0, const uint32_t* row1, int width, uint8_t* cb, uint8_t* cr);
};

// Null when the build has no AVX2 code or the processor lacks AVX2.
const PlanesRows* avx2PlanesRows();

}  // namespace cgmedia

#endif  // CGMEDIA_PLANES_ROWS_H
