// Compose and scale of a title line image onto a PAL field, the work done for
// every element of every field, on every kernel path, next to a memcpy of the
// bytes each call must read and write (the source area and the target
// rectangle it covers), measured in the same run. At the end the costs are
// printed as ratios to those copies.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cg/host.h"
#include "compose.h"

namespace {

constexpr uint32_t pixel(uint32_t y, uint32_t u, uint32_t v, uint32_t a) {
    return (y << 24) | (u << 16) | (v << 8) | a;
}

struct Image {
    Image(int areaWidth, int areaHeight, int margin) {
        buffer.assign(static_cast<size_t>((areaWidth + 2 * margin) * areaHeight), 0u);
        img.pixels = buffer.data();
        img.width = static_cast<int16_t>(areaWidth + 2 * margin);
        img.height = static_cast<int16_t>(areaHeight);
        img.areaX = static_cast<int16_t>(margin);
        img.areaY = 0;
        img.areaWidth = static_cast<int16_t>(areaWidth);
        img.areaHeight = static_cast<int16_t>(areaHeight);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    uint32_t& at(int x, int y) { return buffer[static_cast<size_t>(y * img.width + img.areaX + x)]; }
    std::vector<uint32_t> buffer;
    OpImage img{};
};

// A 400 x 60 line of "glyphs": opaque strokes with soft edges, transparent gaps
// between letters and above and below the text.
Image& lineImage() {
    static Image* line = [] {
        auto* l = new Image(400, 60, 2);
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 400; ++x) {
                const int glyph = x / 25, gx = x % 25;
                const int top = 10 + (glyph % 3) * 2, bottom = 50 - (glyph % 2) * 4;
                int cov = 0;
                if (gx >= 3 && gx < 21 && y >= top && y < bottom) {
                    // Vertical strokes at both sides and a bar in the middle.
                    const int dl = gx - 3, dr = 20 - gx, dm = y - (top + bottom) / 2;
                    const int d = dl < dr ? dl : dr;
                    if (d < 4 || (dm >= -2 && dm <= 2)) cov = 255;
                    else if (d == 4 || dm == -3 || dm == 3) cov = 96;
                }
                if (cov > 0 && (y == top || y == bottom - 1)) cov = cov / 2;
                l->at(x, y) = pixel(235, 128, 128, static_cast<uint32_t>(cov));
            }
        }
        return l;
    }();
    return *line;
}

// A letter as the glyph operators draw it: a 36 x 66 image (frame lines) with a
// ring-shaped stroke with soft edges, transparent around it.
Image& letterImage() {
    static Image* letter = [] {
        auto* l = new Image(36, 66, 2);
        for (int y = 0; y < 66; ++y) {
            for (int x = 0; x < 36; ++x) {
                const int dx = 2 * x - 35, dy = y - 33;
                const int r2 = dx * dx + dy * dy;
                int cov = 0;
                if (r2 >= 20 * 20 && r2 < 30 * 30) cov = 255;
                else if (r2 >= 18 * 18 && r2 < 32 * 32) cov = 100;
                l->at(x, y) = pixel(235, 128, 128, static_cast<uint32_t>(cov));
            }
        }
        return l;
    }();
    return *letter;
}

Image& field() {
    static Image* f = [] {
        auto* img = new Image(720, 288, 0);
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 720; ++x)
                img->at(x, y) = pixel(16 + static_cast<uint32_t>((x + y) % 200), 110, 140, 255);
        return img;
    }();
    return *f;
}

// One measured call: where the line goes and how large.
struct Case {
    const char* name;
    double x, y, w, h;  // w, h <= 0: fxComposeSP's own size for the mode
    int32_t mode;
    double opacity;
    bool letter;  // the small letter image in place of the line
};

const Case kCases[] = {
    {"compose5", 160.375, 100.625, 0, 0, FxModeField, 1.0, false},
    {"compose13", 160.375, 100.625, 0, 0, FxModeFieldSharp, 1.0, false},
    {"compose17", 160.375, 100.625, 0, 0, FxModeSameLines, 1.0, false},
    {"compose5half", 160.375, 100.625, 0, 0, FxModeField, 0.5, false},
    // Twice the size: 800 x 60 field lines, clipped at both side edges.
    {"scale5", -20.25, 80.5, 800.0, 60.0, FxModeField, 1.0, false},
    {"scale13", -20.25, 80.5, 800.0, 60.0, FxModeFieldSharp, 1.0, false},
    // One letter at a sub-pixel position, as is and reduced the way the
    // glyph operators draw a shrinking letter: the fixed cost of a call.
    {"letter5", 300.625, 120.375, 0, 0, FxModeField, 1.0, true},
    {"letterscale5", 300.625, 120.375, 28.0, 24.0, FxModeField, 0.75, true},
};

Image& sourceOf(const Case& c) { return c.letter ? letterImage() : lineImage(); }

double caseWidth(const Case& c) { return c.w > 0 ? c.w : sourceOf(c).img.areaWidth; }
double caseHeight(const Case& c) {
    if (c.h > 0) return c.h;
    const double lines = sourceOf(c).img.areaHeight;
    return c.mode == FxModeSameLines ? lines : lines / 2.0;
}

// Bytes a call must read and write: the source area and the target
// rectangle it covers (clipped to the field).
size_t caseBytes(const Case& c) {
    const double x0 = std::max(0.0, std::floor(c.x));
    const double x1 = std::min(720.0, std::ceil(c.x + caseWidth(c)));
    const double y0 = std::max(0.0, std::floor(c.y));
    const double y1 = std::min(288.0, std::ceil(c.y + caseHeight(c)));
    const OpImage& src = sourceOf(c).img;
    return (static_cast<size_t>(src.areaWidth * src.areaHeight) +
            static_cast<size_t>((x1 - x0) * (y1 - y0))) *
           sizeof(uint32_t);
}

void copyBytes(benchmark::State& state, const Case* c) {
    const size_t bytes = caseBytes(*c);
    static std::vector<uint8_t> from(1 << 20, 7), to(1 << 20, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Through the library entry points, the fastest path the processor has.
void viaLibrary(benchmark::State& state, const Case* c) {
    Image& line = sourceOf(*c);
    Image& f = field();
    for (auto _ : state) {
        if (c->w > 0)
            benchmark::DoNotOptimize(
                fxScaleSP(&line.img, &f.img, c->x, c->y, c->w, c->h, c->opacity, c->mode));
        else
            benchmark::DoNotOptimize(fxComposeSP(&line.img, &f.img, c->x, c->y, c->opacity, c->mode));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * caseBytes(*c)));
}

// One kernel path on its own.
void viaPath(benchmark::State& state, const Case* c, cgfx::KernelPath path) {
    if (!cgfx::kernelPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    Image& line = sourceOf(*c);
    Image& f = field();
    const cgfx::AreaView src{line.img.pixels + line.img.areaX, line.img.width, line.img.areaWidth,
                             line.img.areaHeight};
    const cgfx::MutableAreaView dst{f.img.pixels, f.img.width, 720, 288};
    const cgfx::Vertical v =
        c->mode == FxModeFieldSharp ? cgfx::Vertical::Pick : cgfx::Vertical::Average;
    for (auto _ : state) {
        cgfx::composeArea(src, dst, c->x, c->y, caseWidth(*c), caseHeight(*c), c->opacity, v, path);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * caseBytes(*c)));
}

void setField(benchmark::State& state) {
    Image& f = field();
    for (auto _ : state) {
        fxSetImage(&f.img, 0xeb8080ffu);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 720 * 288 * 4));
}

// The console output, then the cost of each case as a multiple of the copy
// of its bytes, and of scaling against composing. Processor times: other load
// on the machine counts little.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                ns_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCost as a multiple of a memcpy of the bytes read and written (processor time, same run):\n");
        std::printf("%-14s %10s %10s %10s %10s %10s %10s\n", "case", "memcpy ns", "library", "scalar",
                    "sse2", "avx2", "avx512");
        std::map<std::string, double> libRatio;
        for (const Case& c : kCases) {
            const double copy = find(std::string("memcpy/") + c.name);
            if (copy <= 0) continue;
            std::printf("%-14s %10.0f", c.name, copy);
            for (const char* path : {"library", "scalar", "sse2", "avx2", "avx512"}) {
                const double t = find(std::string(path) + "/" + c.name);
                if (t > 0)
                    std::printf(" %9.2fx", t / copy);
                else
                    std::printf(" %10s", "-");
                if (std::string(path) == "library" && t > 0) libRatio[c.name] = t / copy;
            }
            std::printf("\n");
        }
        if (libRatio.count("scale5") && libRatio.count("compose5"))
            std::printf("scale / compose per byte, mode 5: %.2fx; mode 13: %.2fx\n",
                        libRatio["scale5"] / libRatio["compose5"],
                        libRatio.count("scale13") && libRatio.count("compose13")
                            ? libRatio["scale13"] / libRatio["compose13"]
                            : 0.0);
        if (libRatio.count("letterscale5") && libRatio.count("letter5"))
            std::printf("scale / compose per byte, one letter, mode 5: %.2fx\n",
                        libRatio["letterscale5"] / libRatio["letter5"]);
    }

private:
    double find(const std::string& name) const {
        auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : kCases) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), copyBytes, &c);
        benchmark::RegisterBenchmark(("library/" + n).c_str(), viaLibrary, &c);
        benchmark::RegisterBenchmark(("scalar/" + n).c_str(), viaPath, &c, cgfx::KernelPath::Scalar);
        benchmark::RegisterBenchmark(("sse2/" + n).c_str(), viaPath, &c, cgfx::KernelPath::Sse2);
        benchmark::RegisterBenchmark(("avx2/" + n).c_str(), viaPath, &c, cgfx::KernelPath::Avx2);
        benchmark::RegisterBenchmark(("avx512/" + n).c_str(), viaPath, &c, cgfx::KernelPath::Avx512);
    }
    benchmark::RegisterBenchmark("setField", setField);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
