// What a video file holds, as libavformat and libavcodec read it back: for
// the tests of the video outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cgtest {

struct ProbedVideo {
    std::string codec;        // "ffv1", "prores", "h264"
    std::string profile;      // e.g. "HQ", "4444" (empty when the codec has none)
    std::string pixelFormat;  // e.g. "yuv444p", "yuva444p10le"
    std::string fieldOrder;   // "tt", "bb", "tb", "bt", "progressive", "unknown"
    int width = 0, height = 0;
    int rateNum = 0, rateDen = 0;  // the stream's frame rate, reduced
    int frames = 0;                // frames decoded
    int interlacedTopFirst = 0;    // decoded frames flagged interlaced, top field first
    int interlacedBottomFirst = 0; // decoded frames flagged interlaced, bottom field first
    // Every decoded frame, its planes packed without padding, in plane order.
    std::vector<std::vector<uint8_t>> planes;
};

// Opens, probes and decodes every frame of `path`; false with a message on
// any failure.
bool probeVideo(const std::string& path, ProbedVideo& out, std::string& error);

}  // namespace cgtest
