// Compose and scale of a title line image onto a PAL field, the work done for
// every element of every field.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cg/host.h"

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

void composeMode(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    Image& line = lineImage();
    Image& f = field();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fxComposeSP(&line.img, &f.img, 160.375, 100.625, 1.0, mode));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(composeMode)->Arg(FxModeField)->Arg(FxModeFieldSharp)->Arg(FxModeSameLines);

void composeHalfOpacity(benchmark::State& state) {
    Image& line = lineImage();
    Image& f = field();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fxComposeSP(&line.img, &f.img, 160.375, 100.625, 0.5, FxModeField));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(composeHalfOpacity);

void scaleTwice(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    Image& line = lineImage();
    Image& f = field();
    for (auto _ : state) {
        // Twice the size: 800 x 60 field lines, clipped at the right edge.
        benchmark::DoNotOptimize(
            fxScaleSP(&line.img, &f.img, -20.25, 80.5, 800.0, 60.0, 1.0, mode));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(scaleTwice)->Arg(FxModeField)->Arg(FxModeFieldSharp);

void setField(benchmark::State& state) {
    Image& f = field();
    for (auto _ : state) {
        fxSetImage(&f.img, 0xeb8080ffu);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(setField);

}  // namespace

BENCHMARK_MAIN();
