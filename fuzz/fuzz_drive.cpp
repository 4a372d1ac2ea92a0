// Fuzz target: one operator driven the way a careless host could drive it.
// The input chooses the operator (among the plug-ins of the build), a title,
// the frame size, the clip length, the fields rendered and their order, the
// context's flags and size ratio, the value written into each parameter
// descriptor (outside its range too) and a fault or abort plan. The run is
// checked as the failure sweep checks it (tests/sweep): a problem that is not
// a known one aborts.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cghost/control.h"
#include "cghost/driver.h"
#include "sweep.h"

namespace {

namespace fs = std::filesystem;

// Loaded once and never unloaded: the driver's own static state may be gone
// by the time static objects are destroyed at exit.
std::vector<std::unique_ptr<cghost::Plugin>>& g_plugins =
    *new std::vector<std::unique_ptr<cghost::Plugin>>;

// Bytes of the input taken in turn; zeros once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t byte() { return at_ < size_ ? data_[at_++] : 0u; }
    uint32_t u16() { return byte() | (byte() << 8); }
    uint32_t u32() { return u16() | (u16() << 16); }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

std::string text(Bytes& in) {
    static const char* const kPieces[] = {"a", "B", " ", "g", "W", "\xc3\xa9", ".", "\\t", "0"};
    std::string s;
    const uint32_t n = in.byte() % 8;
    for (uint32_t i = 0; i < n; ++i) s += kPieces[in.byte() % (sizeof kPieces / sizeof *kPieces)];
    return s;
}

std::string titleJson(Bytes& in) {
    static const char* const kAlign[] = {"left", "center", "right"};
    std::string j = "{\"pages\":[";
    const uint32_t pages = in.byte() % 4;
    for (uint32_t p = 0; p < pages; ++p) {
        j += p ? ",{\"boxes\":[" : "{\"boxes\":[";
        const uint32_t boxes = in.byte() % 4;
        for (uint32_t b = 0; b < boxes; ++b) {
            const int x = static_cast<int>(in.u16() % 700) - 300;
            const int y = static_cast<int>(in.u16() % 500) - 200;
            j += (b ? ",{" : "{") + std::string("\"x\":") + std::to_string(x) +
                 ",\"y\":" + std::to_string(y) +
                 ",\"width\":" + std::to_string(1 + in.byte() % 200) +
                 ",\"height\":" + std::to_string(1 + in.byte() % 120);
            if (in.byte() & 1) j += ",\"background\":\"#10204080\"";
            j += ",\"lines\":[";
            const uint32_t lines = in.byte() % 4;
            for (uint32_t l = 0; l < lines; ++l) {
                j += (l ? ",{" : "{") + std::string("\"text\":\"") + text(in) +
                     "\",\"size\":" + std::to_string(4 + in.byte() % 40) + ",\"align\":\"" +
                     kAlign[in.byte() % 3] + "\"}";
            }
            j += "]}";
        }
        j += "]}";
    }
    return j + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char err[256];
    if (cghostSetFont("test", err, sizeof err) != 0) std::abort();
    const char* env = std::getenv("CG_FUZZ_LIB_DIR");
    std::error_code ec;
    fs::path dir = env != nullptr ? fs::path(env)
                                  : fs::read_symlink("/proc/self/exe", ec).parent_path() / ".." / "lib";
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, 3, "cg_") == 0 && n.size() > 6 && n.compare(n.size() - 3, 3, ".so") == 0)
            paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
        std::string error;
        if (auto plugin = cghost::Plugin::open(p, "", error)) g_plugins.push_back(std::move(plugin));
    }
    if (g_plugins.empty()) {
        std::fprintf(stderr, "fuzz_drive: no operator plug-in in %s\n", dir.string().c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const cghost::Plugin& plugin = *g_plugins[in.byte() % g_plugins.size()];

    const std::string json = titleJson(in);
    char err[512];
    cgsweep::Title title{"fuzz", nullptr, 8 + static_cast<int>(in.byte()), 0};
    title.frameHeight = 2 + 2 * static_cast<int>(in.byte() % 64);
    title.title = cghostTitleLoadJson(json.data(), json.size(), "fuzz", err, sizeof err);
    if (title.title == nullptr) {
        std::fprintf(stderr, "fuzz_drive: the generated title was refused: %s\n", err);
        std::abort();
    }

    cgsweep::Clip clip;
    switch (in.byte() % 4) {
    case 0: clip.length = in.byte() % 64; break;
    case 1: clip.length = in.u16(); break;
    case 2: clip.length = in.u32(); break;
    default: clip.length = tlTitlePageCount(title.title) * (1 + in.byte() % 16) + in.byte() % 3;
    }
    const uint32_t renders = in.byte() % 16;
    for (uint32_t i = 0; i < renders; ++i) {
        const uint32_t p = in.u32();
        clip.order.push_back(clip.length > 0 ? p % clip.length : p);
    }
    clip.flags = in.u32();
    clip.scaleNum = static_cast<int16_t>(in.u16());
    clip.scaleDen = static_cast<int16_t>(in.u16());
    if (clip.scaleDen == 0) clip.scaleDen = 1;  // a host always gives a ratio
    // Parameter values: small ones (a choice index just past its list, -1),
    // and values outside every descriptor's range: within -1000 .. 10000, or
    // anywhere in the 32-bit range with CG_FUZZ_WIDE_VALUES set (a longer
    // hunt: values near the ends of the range have overflowed the arithmetic
    // of several operators).
    static const bool wide = std::getenv("CG_FUZZ_WIDE_VALUES") != nullptr;
    for (int i = 0; i < 6; ++i) {
        const uint32_t how = in.byte();
        int32_t v = static_cast<int32_t>(in.byte() % 8) - 1;
        if ((how & 3) == 0)
            v = wide ? static_cast<int32_t>(in.u32()) : static_cast<int32_t>(in.u16() % 11001) - 1000;
        clip.values.push_back(v);
    }

    cgsweep::Plan plan;
    const uint32_t column = in.byte() % (cgsweep::kColumns + 1);
    if (column < static_cast<uint32_t>(cgsweep::kColumns)) {
        plan.column = static_cast<int>(column);
        plan.nth = 1 + static_cast<int32_t>(in.byte() % 48);
        plan.onward = (in.byte() & 1) != 0;
        if (plan.column == cgsweep::kAbortColumn)
            plan.abortPosition = clip.order.empty() ? 0 : clip.order[in.byte() % clip.order.size()];
    }

    cgsweep::Case c{plugin.info(), plugin.module(), &title, &clip};
    const cgsweep::Run run = cgsweep::drive(c, plan);
    int32_t code = 0;
    int64_t compared = 0;
    bool bad = false;
    for (const std::string& p :
         cgsweep::check(c, run, nullptr, cgsweep::allowancesOf(c.module), code, compared)) {
        if (cgsweep::expected(c.module, plan.column, p)) continue;
        std::fprintf(stderr, "fuzz_drive: %s, %s: %s\n", c.module.c_str(), plan.text().c_str(),
                     p.c_str());
        bad = true;
    }
    cghostTitleFree(title.title);
    if (bad) {
        std::fprintf(stderr, "fuzz_drive: title %s\n", json.c_str());
        std::abort();
    }
    return 0;
}
