// The video files of the media library read back through libavformat and
// libavcodec: codec, profile, size, rate and field order as the file states
// them, and for FFV1 the exact planes of every frame.
#include "cgmedia/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "av_probe.h"

using namespace cgmedia;

namespace {

std::string tempPath(const std::string& name) { return testing::TempDir() + "cgvideo_" + name; }

// Frame k: moving stripes and a gradient, different in its two fields, with
// varying coverage.
Picture movingFrame(int w, int h, int k) {
    Picture pic(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t r = static_cast<uint8_t>(((x + 3 * k) / 4 % 2) * 200 + (y & 1) * 40);
            const uint8_t g = static_cast<uint8_t>(x * 255 / w);
            const uint8_t b = static_cast<uint8_t>((y * 7 + k * 11) & 0xff);
            const uint8_t a = static_cast<uint8_t>((x * 5 + y * 3 + k) & 0xff);
            pic.at(x, y) = pixelFromRgb(r, g, b, a);
        }
    return pic;
}

bool writeClip(const std::string& path, const VideoFormat& f, int frames, std::string& error) {
    VideoWriter writer;
    if (!writer.open(path, f, error)) return false;
    for (int k = 0; k < frames; ++k)
        if (!writer.write(movingFrame(f.width, f.height, k), error)) return false;
    return writer.close(error);
}

}  // namespace

TEST(MediaVideo, EachFormatIsProbedWithCodecSizeRateAndFieldOrder) {
    struct Case {
        VideoCodec codec;
        const char* ext;
        bool alpha;
        const char* codecName;
        const char* profile;  // "" when not checked
        const char* pixelFormat;
    } cases[] = {
        {VideoCodec::Ffv1, "mkv", false, "ffv1", "", "yuv444p"},
        {VideoCodec::Ffv1, "mkv", true, "ffv1", "", "yuva444p"},
        {VideoCodec::ProRes, "mov", false, "prores", "HQ", "yuv422p10le"},
        {VideoCodec::ProRes, "mov", true, "prores", "4444", "yuva444p"},  // decoded at 10 or 12 bits
        {VideoCodec::H264, "mp4", false, "h264", "", "yuv420p"},
    };
    struct Rate {
        int num, den;
    } rates[] = {{25, 1}, {30000, 1001}, {50, 1}};
    for (const Case& c : cases) {
        for (const Rate& rate : rates) {
            for (bool top : {true, false}) {
                if (!top && rate.num != 25) continue;  // bottom first once per format
                SCOPED_TRACE(std::string(c.codecName) + (c.alpha ? " alpha " : " ") +
                             std::to_string(rate.num) + "/" + std::to_string(rate.den) +
                             (top ? " tt" : " bb"));
                VideoFormat f;
                f.codec = c.codec;
                f.width = 96;
                f.height = 64;
                f.fpsNum = rate.num;
                f.fpsDen = rate.den;
                f.alpha = c.alpha;
                f.topFieldFirst = top;
                const std::string path = tempPath(std::string("probe.") + c.ext);
                std::string error;
                ASSERT_TRUE(writeClip(path, f, 4, error)) << error;
                cgtest::ProbedVideo v;
                ASSERT_TRUE(cgtest::probeVideo(path, v, error)) << error;
                EXPECT_EQ(v.codec, c.codecName);
                if (*c.profile) {
                    EXPECT_EQ(v.profile, c.profile);
                }
                EXPECT_EQ(v.pixelFormat.compare(0, std::strlen(c.pixelFormat), c.pixelFormat), 0)
                    << v.pixelFormat;
                EXPECT_EQ(v.width, 96);
                EXPECT_EQ(v.height, 64);
                EXPECT_EQ(v.rateNum, rate.num);
                EXPECT_EQ(v.rateDen, rate.den);
                // The H.264 stream says bottom first in its picture timing and
                // field order counts; the stream-level field order that
                // libavformat's H.264 parser derives reads "tt" for both.
                if (top || c.codec != VideoCodec::H264) {
                    EXPECT_EQ(v.fieldOrder, top ? "tt" : "bb");
                }
                EXPECT_EQ(v.frames, 4);
                if (c.codec != VideoCodec::Ffv1) {  // FFV1 frames carry no field flags
                    EXPECT_EQ(top ? v.interlacedTopFirst : v.interlacedBottomFirst, 4);
                }
            }
        }
    }
}

TEST(MediaVideo, Ffv1FramesAreTheExactPlanes) {
    for (bool chroma420 : {false, true}) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(chroma420 ? "4:2:0" : "4:4:4") + (alpha ? " alpha" : ""));
            VideoFormat f;
            f.width = 64;
            f.height = 48;
            f.chroma420 = chroma420;
            f.alpha = alpha;
            const std::string path = tempPath("exact.mkv");
            std::string error;
            ASSERT_TRUE(writeClip(path, f, 5, error)) << error;
            cgtest::ProbedVideo v;
            ASSERT_TRUE(cgtest::probeVideo(path, v, error)) << error;
            ASSERT_EQ(v.frames, 5);
            for (int k = 0; k < 5; ++k) {
                std::vector<uint8_t> want;
                framePlanes(movingFrame(64, 48, k), chroma420, alpha, want);
                EXPECT_TRUE(v.planes[static_cast<size_t>(k)] == want) << "frame " << k;
            }
        }
    }
}

// Frames the encoder cannot cut into four slices: large ones with alpha (the
// limit on a slice's samples) and 4:2:0 ones two lines high (one chroma row).
// Each still makes a file that decodes to the exact planes.
TEST(MediaVideo, Ffv1TakesEverySizeAtItsEdges) {
    struct Case {
        int width, height;
        bool chroma420, alpha;
    } cases[] = {
        {4096, 4096, false, true}, {8, 2, true, false}, {4096, 2, true, true}, {360, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.chroma420 ? " 4:2:0" : " 4:4:4") + (c.alpha ? " alpha" : ""));
        VideoFormat f;
        f.width = c.width;
        f.height = c.height;
        f.chroma420 = c.chroma420;
        f.alpha = c.alpha;
        const int frames = c.width * c.height > 1 << 20 ? 1 : 3;
        const std::string path = tempPath("edge.mkv");
        std::string error;
        ASSERT_TRUE(writeClip(path, f, frames, error)) << error;
        cgtest::ProbedVideo v;
        ASSERT_TRUE(cgtest::probeVideo(path, v, error)) << error;
        ASSERT_EQ(v.frames, frames);
        for (int k = 0; k < frames; ++k) {
            std::vector<uint8_t> want;
            framePlanes(movingFrame(c.width, c.height, k), c.chroma420, c.alpha, want);
            EXPECT_TRUE(v.planes[static_cast<size_t>(k)] == want) << "frame " << k;
        }
    }
}

TEST(MediaVideo, RefusesWhatAFormatCannotHold) {
    VideoFormat f;
    f.codec = VideoCodec::H264;
    f.width = 64;
    f.height = 48;
    f.alpha = true;
    VideoWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open(tempPath("alpha.mp4"), f, error));
    EXPECT_NE(error.find("no alpha"), std::string::npos) << error;
    f.alpha = false;
    f.width = 63;
    error.clear();
    EXPECT_FALSE(writer.open(tempPath("odd.mp4"), f, error));
    EXPECT_NE(error.find("even frame size"), std::string::npos) << error;
    f.width = 64;
    f.height = 486;
    error.clear();
    EXPECT_FALSE(writer.open(tempPath("ntsc.mp4"), f, error));
    EXPECT_NE(error.find("multiple of 4"), std::string::npos) << error;
    EXPECT_NE(error.find("484 or 488"), std::string::npos) << error;
    f.height = 48;
    error.clear();
    EXPECT_FALSE(writer.open("/nonexistent/dir/clip.mp4", f, error));
    EXPECT_FALSE(error.empty());
    // A frame of the wrong size is refused, and the writer still closes.
    ASSERT_TRUE(writer.open(tempPath("size.mp4"), f, error)) << error;
    EXPECT_FALSE(writer.write(Picture(32, 32), error));
    EXPECT_TRUE(writer.close(error)) << error;
}

// 720x486, the NTSC frame, refused by .mp4: .mov and .mkv keep it, interlaced.
TEST(MediaVideo, NtscFrameInMovAndMkv) {
    for (VideoCodec codec : {VideoCodec::ProRes, VideoCodec::Ffv1}) {
        const bool prores = codec == VideoCodec::ProRes;
        SCOPED_TRACE(prores ? "mov" : "mkv");
        VideoFormat f;
        f.codec = codec;
        f.width = 720;
        f.height = 486;
        f.fpsNum = 30000;
        f.fpsDen = 1001;
        const std::string path = tempPath(prores ? "ntsc.mov" : "ntsc.mkv");
        std::string error;
        ASSERT_TRUE(writeClip(path, f, 2, error)) << error;
        cgtest::ProbedVideo v;
        ASSERT_TRUE(cgtest::probeVideo(path, v, error)) << error;
        EXPECT_EQ(v.width, 720);
        EXPECT_EQ(v.height, 486);
        EXPECT_EQ(v.fieldOrder, "tt");
        ASSERT_EQ(v.frames, 2);
        if (!prores) {
            std::vector<uint8_t> want;
            framePlanes(movingFrame(720, 486, 1), false, false, want);
            EXPECT_TRUE(v.planes[1] == want);
        }
    }
}
