// A planted fault for the sweep's own test: linked into a throwaway build of
// a real operator (with --wrap), it makes the operator leak one box image on
// one failure path: the first box image released after a line image could
// not be made is never freed. The sweep must report it.
#include "cg/host.h"

extern "C" {

OpImage* __real_tlCreateLineImage(TlLine* line, int32_t first, int32_t count, int32_t options);
void __real_tlFreeBoxImage(OpImage* image);

namespace {
bool g_lineImageFailed = false;
}

OpImage* __wrap_tlCreateLineImage(TlLine* line, int32_t first, int32_t count, int32_t options) {
    OpImage* image = __real_tlCreateLineImage(line, first, count, options);
    if (image == nullptr) g_lineImageFailed = true;
    return image;
}

void __wrap_tlFreeBoxImage(OpImage* image) {
    if (g_lineImageFailed) {
        g_lineImageFailed = false;
        return;  // the planted leak
    }
    __real_tlFreeBoxImage(image);
}

}  // extern "C"
