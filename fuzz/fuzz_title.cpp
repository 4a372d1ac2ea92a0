// Fuzz target: the title loader, and the title calls on whatever it accepts.
// A title that loads must be walkable, and its images made and freed without
// a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cg/host.h"
#include "cghost/control.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char err[256];
    if (cghostSetFont("test", err, sizeof err) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char err[512];
    TlTitle* title = cghostTitleLoadJson(reinterpret_cast<const char*>(data), size, "fuzz", err,
                                         sizeof err);
    if (title == nullptr) return 0;
    // Bounded, so that a large accepted title does not stall the fuzzer.
    int lines = 0;
    for (TlPage* p = tlNextPage(title, nullptr); p != nullptr; p = tlNextPage(title, p)) {
        for (TlBox* b = tlNextBox(p, nullptr); b != nullptr; b = tlNextBox(p, b)) {
            if (OpImage* box = tlCreateBoxImage(b, 0)) tlFreeBoxImage(box);
            for (TlLine* l = tlNextLine(b, nullptr); l != nullptr && lines < 64;
                 l = tlNextLine(b, l), ++lines) {
                const int32_t count = tlLineCharCount(l);
                if (OpImage* img = tlCreateLineImage(l, 0, count, 0)) tlFreeLineImage(img);
                for (int32_t i = 0; i <= count && i < 16; ++i) {
                    if (OpImage* img = tlCreateLineImage(l, i, 1, 0)) tlFreeLineImage(img);
                    int32_t pen = 0, rect[4] = {0, 0, 0, 0};
                    tlPenPosition(l, &pen, i);
                    tlBoundingBox(l, rect, i, 1);
                }
            }
        }
    }
    cghostTitleFree(title);
    if (cghostLiveImageCount() != 0 || cghostMisuseCount() != 0) std::abort();
    return 0;
}
