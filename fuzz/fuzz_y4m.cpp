// Fuzz target: the Y4M reader the renderer takes backgrounds from. The input
// is the whole file; every frame it yields is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cgmedia/media.h"

namespace {
int g_fd = -1;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One in-memory file, rewritten for every input.
    g_fd = memfd_create("fuzz_y4m", 0);
    if (g_fd < 0) std::abort();
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    cgmedia::Y4mReader reader;
    std::string error;
    if (!reader.open(g_path, error)) return 0;
    if (reader.width() < 1 || reader.height() < 1) std::abort();
    cgmedia::Picture frame;
    for (int i = 0; i < 64 && reader.read(frame, error); ++i) {
        if (frame.width != reader.width() || frame.height != reader.height()) std::abort();
    }
    return 0;
}
