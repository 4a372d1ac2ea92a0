// The built-in sample title for any frame size.
//
// The sample is composed for a 720 x 576 frame. For another frame every box
// and text size is scaled by s = min(width / 720, height / 576), so the
// composition keeps its proportions and fits the frame, and each box's
// centre moves to the same relative place in the new frame (x by
// width / 720, y by height / 576). Results are rounded to whole pixels and
// frame lines (halves up), text sizes to whole pixels within 4 ... 400.
// The 720 x 576 sample is the compiled-in text itself.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cghost/control.h"
#include "sample_title.h"

namespace {

using ordered = nlohmann::ordered_json;

constexpr int64_t kBaseWidth = 720;
constexpr int64_t kBaseHeight = 576;

// Nearest integer of num / den (den > 0), halves up.
int64_t nearest(int64_t num, int64_t den) {
    const int64_t twice = 2 * num + den;
    const int64_t d = 2 * den;
    return twice >= 0 ? twice / d : -((-twice + d - 1) / d);
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::string scaledSample(int64_t width, int64_t height) {
    // s = sNum / sDen, the smaller of the two frame ratios.
    const bool byWidth = width * kBaseHeight <= height * kBaseWidth;
    const int64_t sNum = byWidth ? width : height;
    const int64_t sDen = byWidth ? kBaseWidth : kBaseHeight;
    ordered title = ordered::parse(kSampleTitleJson);
    for (auto& page : title["pages"]) {
        for (auto& box : page["boxes"]) {
            const int64_t x = box["x"].get<int64_t>(), y = box["y"].get<int64_t>();
            const int64_t w = box["width"].get<int64_t>(), h = box["height"].get<int64_t>();
            const int64_t w2 = clampTo(nearest(w * sNum, sDen), 1, 4096);
            const int64_t h2 = clampTo(nearest(h * sNum, sDen), 1, 4096);
            // Twice the centre, moved to the new frame, less the new size.
            box["x"] = nearest((2 * x + w) * width - w2 * kBaseWidth, 2 * kBaseWidth);
            box["y"] = nearest((2 * y + h) * height - h2 * kBaseHeight, 2 * kBaseHeight);
            box["width"] = w2;
            box["height"] = h2;
            if (!box.contains("lines")) continue;
            for (auto& line : box["lines"]) {
                if (!line.contains("size")) line["size"] = 40;
                line["size"] = clampTo(nearest(line["size"].get<int64_t>() * sNum, sDen), 4, 400);
            }
        }
    }
    return title.dump();
}

}  // namespace

const char* cghostSampleTitleJsonFor(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
    if (width == kBaseWidth && height == kBaseHeight) return cghostSampleTitleJson();
    // One text per frame size, kept for the process (the pointer stays valid).
    static std::mutex mutex;
    static std::map<std::pair<int32_t, int32_t>, std::string> made;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = made.find({width, height});
        if (it == made.end()) it = made.emplace(std::make_pair(width, height), scaledSample(width, height)).first;
        return it->second.c_str();
    } catch (...) {
        return nullptr;
    }
}
