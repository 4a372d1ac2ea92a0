// Image calls of the plug-in interface: a new field-sized image, a copy of an
// image, and freeing either (or a fetched field the operator drops).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "cg/host.h"
#include "field_size.h"
#include "trace_line.h"

using cghost::TraceLine;

namespace {
const unsigned kFreeableKinds = (1u << CgImageAlloc) | (1u << CgImageClone) | (1u << CgImageField);
}

extern "C" {

OpImage* CG_CDECL opAllocImage(int32_t a, int32_t b, int32_t c, int32_t d) {
    OpImage* img = nullptr;
    if (!cghostFaultHit("opAllocImage")) {
        // The field size is the size of a fetched field.
        int width = 0, height = 0;
        cghostFieldSize(&width, &height);
        img = cghostImageCreate(CgImageAlloc, width, height, 0, 0, width, height);
    }
    if (cghostTracing()) {
        std::string args = "[" + std::to_string(a) + "," + std::to_string(b) + "," +
                           std::to_string(c) + "," + std::to_string(d) + "]";
        TraceLine("opAllocImage")
            .raw("args", args)
            .image("img", img)
            .geometry(img)
            .pixels("imgPx", img)
            .emit();
    }
    return img;
}

OpImage* CG_CDECL opCloneImage(const OpImage* image, int32_t zero) {
    (void)zero;
    OpImage* img = nullptr;
    const bool live = cghostImageLive(image) != 0;
    if (!cghostFaultHit("opCloneImage")) {
        if (!live) {
            cghostCountMisuse("copy of an unknown image");
        } else {
            // Every word of the copy is written: from the image, or zero when
            // the image has no pixels.
            img = cghostImageCreateUnfilled(CgImageClone, image->width, image->height,
                                            image->areaX, image->areaY, image->areaWidth,
                                            image->areaHeight);
            if (img != nullptr) {
                img->offsetX = image->offsetX;
                img->offsetY = image->offsetY;
                if (img->pixels != nullptr) {
                    const size_t words = static_cast<size_t>(img->width) *
                                         static_cast<size_t>(img->height);
                    if (image->pixels != nullptr)
                        std::memcpy(img->pixels, image->pixels, words * sizeof(uint32_t));
                    else
                        std::memset(img->pixels, 0, words * sizeof(uint32_t));
                }
            }
        }
    }
    if (cghostTracing()) {
        TraceLine t("opCloneImage");
        t.image("src", image);
        if (live) t.pixels("srcPx", image);
        t.image("img", img).geometry(img).pixels("imgPx", img).emit();
    }
    return img;
}

void CG_CDECL opFreeImage(OpImage* image) {
    const bool tracing = cghostTracing() != 0;
    TraceLine t("opFreeImage");
    if (tracing) {
        t.image("img", image);
        if (cghostImageLive(image)) t.pixels("imgPx", image);
    }
    if (image != nullptr) cghostImageRelease(image, kFreeableKinds);
    if (tracing) t.emit();
}

}  // extern "C"
