// fxlib: drawing one image onto another (fxComposeSP, fxScaleSP) and filling
// an image (fxSetImage).
//
// Geometry
//   x, y are in pixels and lines of the target's picture area, with the origin
//   at the area's top-left corner; fractions are allowed. The source picture
//   area (sw x sh) covers the destination rectangle [x, x + w) x [y, y + h).
//   fxScaleSP takes w and h (target pixels and lines) from its arguments.
//   fxComposeSP uses w = sw and
//     h = sh / 2 in modes 5 and 13: title images are in frame lines and the
//                target is a field with half the lines;
//     h = sh     in mode 17 (an image onto an image of the same line raster,
//                such as a line image onto its box image) and any other mode.
//   x, y, w and h are rounded to the nearest 1/128 pixel (line), halves up;
//   source cell k of an axis spans [x + floor(w * k / sw), x + floor(w * (k +
//   1) / sw)) on that grid. A rectangle narrower or lower than half a grid
//   step, or more than 2^36 pixels away, draws nothing.
//   Only pixels of the target's area are written; the source has nothing
//   outside its own area (transparent), margins of either image are ignored.
//
// Resampling
//   Horizontally a box filter (area averaging): target column i covers
//   [i, i + 1), and each source column contributes with the length of its
//   overlap with that span (an integer weight, 128 for a whole pixel).
//   Vertically mode 13 picks lines: target line j takes the single source line
//   whose span holds the centre of the part of [j, j + 1) inside the
//   rectangle, without averaging. At an integer y with h = sh / 2 that centre
//   falls on a boundary between two frame lines and the lower one is taken:
//   field line j shows frame line 2j + 1. Every other mode averages lines with
//   the same box filter as columns (mode 5: each field line is the mean of two
//   frame lines).
//   Because weights are overlap lengths, a target pixel only partly inside the
//   rectangle gets that fraction of the coverage: half a pixel offset halves
//   the coverage at the edges.
//
// Blending
//   Averaging is done on coverage-premultiplied colour: for a target pixel,
//   A = sum of weight * coverage and P = sum of weight * coverage * colour over
//   its source pixels, exact integers. The source sample (premultiplied colour
//   c_s_pm, coverage a_s = A / (128 * 128 * 255)) goes "over" the target pixel
//   (colour c_d, coverage a_d) with opacity o:
//     alpha = a_s * o
//     a_out = alpha + a_d * (1 - alpha)
//     c_out = (c_s_pm * o + c_d * a_d * (1 - alpha)) / a_out
//   for luma and both colour differences, in fixed point (the exact integer
//   rules are in kernels.h): onto an opaque target pixel c_out = c_d + o * (sum
//   of weight * coverage * (c_s - c_d)) / (128 * 128 * 255) with the opacity
//   in steps of 255 / 2^22; onto any other target pixel "over" in 64-bit
//   integers with the opacity in steps of 2^-16, colour and coverage rounded
//   to nearest. Each channel is clamped to 0 ... 255. Where A is 0 the target
//   pixel stays as it was.
//   A fully opaque source drawn with o = 1 at whole-pixel positions and scale 1
//   reproduces the source pixels exactly, over any target pixel.
//
// Arguments and results
//   opacity is clamped to at most 1; NaN, 0 or less draws nothing.
//   w or h of 0 or less draws nothing.
//   Results: 0 when something was drawn or nothing needed drawing (opacity,
//   size, empty areas, null pixel buffers, a rectangle outside the target);
//   -1 for invalid arguments: a null image, x, y, w or h not finite, or a
//   picture area that does not lie inside its image's buffer. Nothing is
//   written in either case.
//   Source and target may share pixel memory (an image drawn onto itself); the
//   source area is then copied before drawing.
//   fxSetImage(image, pixel) writes pixel into the whole buffer, width x height
//   words, margins included; null images, null buffers or empty buffers are
//   left alone.
//
// Exactness
//   All pixel arithmetic is on integers; the only doubles are the rounding of
//   x, y, w, h and the opacity to their fixed-point forms (one multiply and a
//   floor each). The row kernels have a plain C++ reference and SSE2 and AVX2
//   versions that compute the same integers, so every build and every
//   processor gives the same bits.
//
// Trace
//   Each call writes one line when tracing is on: fxComposeSP with src, dst,
//   x, y, opacity, mode; fxScaleSP with src, dst, x, y, w, h, opacity, mode;
//   fxSetImage with img, pixel. With pixel tracing, srcPx and dstPx show the
//   areas as they were when the call was made and dstPxAfter the target's area
//   afterwards (fxSetImage: imgPx and imgPxAfter).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "cg/host.h"
#include "cghost/control.h"
#include "compose.h"
#include "fill_words.h"
#include "trace_line.h"

namespace {

bool isFiniteNumber(double v) { return v == v && v - v == 0.0; }

// The picture area lies inside the buffer (an empty area always does).
bool areaInsideBuffer(const OpImage* img) {
    if (img->areaWidth <= 0 || img->areaHeight <= 0) return true;
    return img->areaX >= 0 && img->areaY >= 0 &&
           static_cast<int32_t>(img->areaX) + img->areaWidth <= img->width &&
           static_cast<int32_t>(img->areaY) + img->areaHeight <= img->height;
}

bool hasPicture(const OpImage* img) {
    return img->pixels != nullptr && img->areaWidth > 0 && img->areaHeight > 0;
}

// Images whose pixels may be traced: buffer present and area inside it.
bool traceable(const OpImage* img) {
    return img != nullptr && img->pixels != nullptr && areaInsideBuffer(img);
}

const uint32_t* areaOrigin(const OpImage* img) {
    return img->pixels + static_cast<ptrdiff_t>(img->areaY) * img->width + img->areaX;
}

// Whether the source's area and the target's area can share memory.
bool overlaps(const OpImage* source, const OpImage* target) {
    const uint32_t* s0 = areaOrigin(source);
    const uint32_t* s1 = s0 + static_cast<ptrdiff_t>(source->areaHeight - 1) * source->width +
                         source->areaWidth;
    const uint32_t* t0 = areaOrigin(target);
    const uint32_t* t1 = t0 + static_cast<ptrdiff_t>(target->areaHeight - 1) * target->width +
                         target->areaWidth;
    std::less<const uint32_t*> before;
    return before(s0, t1) && before(t0, s1);
}

// Checks the arguments and draws. Returns the call's result.
int32_t draw(const OpImage* source, OpImage* target, double x, double y, double w, double h,
             double opacity, int32_t mode) {
    if (source == nullptr || target == nullptr) return -1;
    if (!isFiniteNumber(x) || !isFiniteNumber(y) || !isFiniteNumber(w) || !isFiniteNumber(h)) return -1;
    if (!areaInsideBuffer(source) || !areaInsideBuffer(target)) return -1;
    if (!(opacity > 0.0) || !(w > 0.0) || !(h > 0.0)) return 0;
    if (!hasPicture(source) || !hasPicture(target)) return 0;
    if (opacity > 1.0) opacity = 1.0;

    cgfx::AreaView src{areaOrigin(source), source->width, source->areaWidth, source->areaHeight};
    std::vector<uint32_t> copy;
    if (overlaps(source, target)) {
        copy.resize(static_cast<size_t>(src.width) * static_cast<size_t>(src.height));
        for (int32_t r = 0; r < src.height; ++r)
            std::memcpy(copy.data() + static_cast<size_t>(r) * static_cast<size_t>(src.width),
                        src.at + static_cast<ptrdiff_t>(r) * src.pitch,
                        static_cast<size_t>(src.width) * sizeof(uint32_t));
        src = cgfx::AreaView{copy.data(), src.width, src.width, src.height};
    }
    cgfx::MutableAreaView dst{
        target->pixels + static_cast<ptrdiff_t>(target->areaY) * target->width + target->areaX,
        target->width, target->areaWidth, target->areaHeight};
    cgfx::composeArea(src, dst, x, y, w, h, opacity,
                      mode == FxModeFieldSharp ? cgfx::Vertical::Pick : cgfx::Vertical::Average);
    return 0;
}

// Line raster of compose: title images onto fields have twice the lines.
double composeHeight(const OpImage* source, int32_t mode) {
    const double sh = source != nullptr ? static_cast<double>(source->areaHeight) : 0.0;
    return (mode == FxModeField || mode == FxModeFieldSharp) ? sh / 2.0 : sh;
}

}  // namespace

extern "C" {

int32_t CG_CDECL fxComposeSP(const OpImage* source, OpImage* target, double x, double y,
                             double opacity, int32_t mode) {
    const double w = source != nullptr ? static_cast<double>(source->areaWidth) : 0.0;
    const double h = composeHeight(source, mode);
    if (!cghostTracing()) return draw(source, target, x, y, w, h, opacity, mode);

    cghost::TraceLine line("fxComposeSP");
    line.image("src", source).image("dst", target).dbl("x", x).dbl("y", y);
    line.dbl("opacity", opacity).num("mode", mode);
    if (traceable(source)) line.pixels("srcPx", source);
    if (traceable(target)) line.pixels("dstPx", target);
    const int32_t result = draw(source, target, x, y, w, h, opacity, mode);
    if (traceable(target)) line.pixels("dstPxAfter", target);
    line.emit();
    return result;
}

int32_t CG_CDECL fxScaleSP(const OpImage* source, OpImage* target, double x, double y, double w,
                           double h, double opacity, int32_t mode) {
    if (!cghostTracing()) return draw(source, target, x, y, w, h, opacity, mode);

    cghost::TraceLine line("fxScaleSP");
    line.image("src", source).image("dst", target).dbl("x", x).dbl("y", y);
    line.dbl("w", w).dbl("h", h).dbl("opacity", opacity).num("mode", mode);
    if (traceable(source)) line.pixels("srcPx", source);
    if (traceable(target)) line.pixels("dstPx", target);
    const int32_t result = draw(source, target, x, y, w, h, opacity, mode);
    if (traceable(target)) line.pixels("dstPxAfter", target);
    line.emit();
    return result;
}

void CG_CDECL fxSetImage(OpImage* image, uint32_t pixel) {
    const bool tracing = cghostTracing() != 0;
    cghost::TraceLine line("fxSetImage");
    if (tracing) {
        line.image("img", image).num("pixel", static_cast<int64_t>(pixel));
        if (traceable(image)) line.pixels("imgPx", image);
    }
    if (image != nullptr && image->pixels != nullptr && image->width > 0 && image->height > 0) {
        const size_t n = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
        cghost::fillWords(image->pixels, n, pixel);
    }
    if (tracing) {
        if (traceable(image)) line.pixels("imgPxAfter", image);
        line.emit();
    }
}

}  // extern "C"
