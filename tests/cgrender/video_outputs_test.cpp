// The renderer's video and alpha outputs, read back through the FFmpeg
// libraries: FFV1 frames equal the Y4M frames, each format is probed with its
// codec, size, rate and field order, a transparent render keeps its alpha,
// and a transparent render laid over a colour by ffmpeg's overlay filter
// equals the same title rendered onto that colour. Native build only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "av_probe.h"
#include "cgmedia/media.h"
#include "cgrender/cgrender.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int code;
    std::string out, err;
};

Result render(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = cgrender::run(args, out, err);
    return {code, out.str(), err.str()};
}

std::string scratch(const std::string& name) {
    fs::path dir = fs::path(CG_TEST_TMP) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames of a Y4M file as raw plane bytes, and its header line.
std::vector<std::vector<uint8_t>> y4mFrames(const std::string& path, std::string& header) {
    const std::string bytes = readFile(path);
    std::vector<std::vector<uint8_t>> frames;
    size_t at = bytes.find('\n');
    header = bytes.substr(0, at);
    size_t next;
    while (at != std::string::npos && (next = bytes.find("FRAME\n", at + 1)) != std::string::npos) {
        const size_t start = next + 6;
        const size_t end = bytes.find("FRAME\n", start);
        const size_t stop = end == std::string::npos ? bytes.size() : end;
        frames.emplace_back(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(stop));
        at = stop - 1;
    }
    return frames;
}

std::vector<std::string> underlay(std::vector<std::string> more) {
    std::vector<std::string> args = {"--operator", "sheetunderlay", "--lib-dir",
                                     CG_SHEETUNDERLAY_DIR};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(RenderOutputs, Ffv1DecodesToExactlyTheY4mFrames) {
    const std::string dir = scratch("ffv1");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"4:4:4 bars", {}},
        {"4:2:0", {"--chroma", "420"}},
        {"alpha", {"--background", "transparent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--length", "21", "--size", "160x96", "--out",
                                         dir + "/a.y4m", "--out", dir + "/a.mkv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = render(underlay(args));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        std::string header, error;
        const auto frames = y4mFrames(dir + "/a.y4m", header);
        ASSERT_EQ(frames.size(), 11u);  // 21 fields: the last frame completed by the background
        cgtest::ProbedVideo v;
        ASSERT_TRUE(cgtest::probeVideo(dir + "/a.mkv", v, error)) << error;
        EXPECT_EQ(v.codec, "ffv1");
        ASSERT_EQ(v.frames, 11);
        for (size_t k = 0; k < frames.size(); ++k) EXPECT_TRUE(v.planes[k] == frames[k]) << "frame " << k;
    }
}

TEST(RenderOutputs, EachVideoFormatIsMarkedAsTheClipIs) {
    const std::string dir = scratch("formats");
    struct Case {
        const char* file;
        const char* fps;
        int rateNum, rateDen;
        bool transparent;
        const char* codec;
        const char* profile;
        const char* pixelFormat;
    } cases[] = {
        {"a.mkv", "25", 25, 1, false, "ffv1", "", "yuv444p"},
        {"a.mov", "25", 25, 1, false, "prores", "HQ", "yuv422p10"},
        {"a.mp4", "25", 25, 1, false, "h264", "", "yuv420p"},
        {"b.mkv", "29.97", 30000, 1001, false, "ffv1", "", "yuv444p"},
        {"b.mov", "29.97", 30000, 1001, false, "prores", "HQ", "yuv422p10"},
        {"b.mp4", "29.97", 30000, 1001, false, "h264", "", "yuv420p"},
        {"c.mp4", "50", 50, 1, false, "h264", "", "yuv420p"},
        {"t.mkv", "25", 25, 1, true, "ffv1", "", "yuva444p"},
        {"t.mov", "25", 25, 1, true, "prores", "4444", "yuva444p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"--length", "12", "--size", "192x128", "--fps", c.fps,
                                         "--out", dir + "/" + c.file};
        if (c.transparent) {
            args.push_back("--background");
            args.push_back("transparent");
        }
        Result r = render(underlay(args));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        cgtest::ProbedVideo v;
        std::string error;
        ASSERT_TRUE(cgtest::probeVideo(dir + "/" + c.file, v, error)) << error;
        EXPECT_EQ(v.codec, c.codec);
        if (*c.profile) {
            EXPECT_EQ(v.profile, c.profile);
        }
        EXPECT_EQ(v.pixelFormat.compare(0, std::string(c.pixelFormat).size(), c.pixelFormat), 0)
            << v.pixelFormat;
        EXPECT_EQ(v.width, 192);
        EXPECT_EQ(v.height, 128);
        EXPECT_EQ(v.rateNum, c.rateNum);
        EXPECT_EQ(v.rateDen, c.rateDen);
        EXPECT_EQ(v.fieldOrder, "tt");
        EXPECT_EQ(v.frames, 6);
    }
    // The Y4M header follows --fps too.
    Result r = render(underlay({"--length", "4", "--size", "64x32", "--fps", "30000/1001",
                                "--out", dir + "/d.y4m"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    std::string header;
    y4mFrames(dir + "/d.y4m", header);
    EXPECT_NE(header.find(" F30000:1001 It "), std::string::npos) << header;

    // H.264 has no alpha: refused before anything renders, and no file is left.
    r = render(underlay({"--length", "4", "--size", "64x32", "--background", "transparent",
                         "--out", dir + "/alpha.mp4"}));
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("H.264 carries no alpha"), std::string::npos) << r.err;
    // The message names the file the user asked for, not its temporary name.
    EXPECT_NE(r.err.find("alpha.mp4: H.264"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part-"), std::string::npos) << r.err;
}

TEST(RenderOutputs, UsageErrorsOfTheOutputs) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--out", "clip.avi"}, "known: FILE.y4m, - (Y4M on standard output), FILE.mkv, FILE.mov, FILE.mp4, FILE.webp, FILE.png, DIR/"},
        {{"--out", "clip"}, "is not a known output"},
        {{"--fps", "0"}, "--fps: '0' is not a frame rate"},
        {{"--fps", "29.9"}, "--fps: '29.9'"},
        {{"--fps", "25/0"}, "--fps"},
        {{"--fps", "100000"}, "--fps"},
        {{"--out", "-", "--out", "-"}, "standard output can take only one stream"},
        {{"--out", "-", "--trace", "-"}, "standard output can take only one stream"},
        {{"--background", "transparent", "--chroma", "420", "--out", "x.y4m"}, "4:2:0 streams carry no alpha"},
    };
    const std::string dir = scratch("usage");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--length", "4", "--size", "64x32"};
        for (const std::string& a : c.args)
            args.push_back(a == "x.y4m" ? dir + "/x.y4m" : a);
        Result r = render(underlay(args));
        EXPECT_EQ(r.code, cgrender::ExitUsage) << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err.find(".part-"), std::string::npos) << c.args[1] << ": " << r.err;
    }
}

// The program itself, with the Y4M stream on its standard output.
TEST(RenderOutputs, DashWritesTheY4mStreamToStandardOutput) {
    const std::string dir = scratch("stdout");
    const std::string common = std::string(CG_CGRENDER_PATH) + " --operator sheetunderlay --lib-dir " +
                               CG_SHEETUNDERLAY_DIR + " --length 10 --size 96x64";
    ASSERT_EQ(std::system((common + " --out " + dir + "/file.y4m").c_str()), 0);
    ASSERT_EQ(std::system((common + " --out - > " + dir + "/piped.y4m").c_str()), 0);
    const std::string file = readFile(dir + "/file.y4m");
    EXPECT_GT(file.size(), 5u * 96 * 64 * 3);
    EXPECT_TRUE(file == readFile(dir + "/piped.y4m"));
}

// The contact sheet of a transparent render is RGBA: the background is fully
// transparent, the title opaque, its soft edges in between; the sheet's gaps
// and labels stay opaque. Over an opaque colour the sheet is RGB.
TEST(RenderOutputs, TransparentBackgroundKeepsAlphaInPng) {
    const std::string dir = scratch("alpha-png");
    Result r = render(underlay({"--length", "60", "--size", "480x288", "--background",
                                "transparent", "--out", dir + "/t.png", "--out", dir + "/f/"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    for (const std::string& file : {dir + "/t.png", dir + "/f/field_000040.png"}) {
        SCOPED_TRACE(file);
        const std::string bytes = readFile(file);
        cgmedia::PngPixels png;
        std::string error;
        ASSERT_TRUE(cgmedia::decodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), png, error))
            << error;
        ASSERT_EQ(png.channels, 4);
        int clear = 0, opaque = 0, partial = 0;
        for (size_t i = 3; i < png.data.size(); i += 4) {
            const uint8_t a = png.data[i];
            (a == 0 ? clear : a == 255 ? opaque : partial)++;
        }
        EXPECT_GT(clear, 0);
        EXPECT_GT(opaque, 0);
        EXPECT_GT(partial, 0);
    }
    // A C444alpha stream as the background keeps the alpha too; an opaque
    // colour gives RGB.
    r = render(underlay({"--length", "8", "--size", "64x32", "--background", "transparent",
                         "--out", dir + "/t.y4m"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    for (const auto& c : {std::pair<std::string, int>{dir + "/t.y4m", 4}, {"#204060", 3}}) {
        r = render(underlay({"--length", "8", "--size", "64x32", "--background", c.first,
                             "--out", dir + "/o.png"}));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        const std::string bytes = readFile(dir + "/o.png");
        cgmedia::PngPixels png;
        std::string error;
        ASSERT_TRUE(cgmedia::decodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), png, error));
        EXPECT_EQ(png.channels, c.second) << c.first;
    }
}

// Alpha is straight (colour not multiplied by coverage), as ffmpeg's overlay
// filter takes it: the transparent render (FFV1 with alpha) laid over a
// plain colour equals the title rendered onto that colour, within one step
// per channel, over black, white and a mid colour. The half-transparent
// boxes and the soft letter edges of the sample title are where it matters.
TEST(RenderOutputs, TransparentRenderOverAColourEqualsRenderingOntoIt) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it); the "
                        "compositing check needs its overlay filter";
    const std::string dir = scratch("composite");
    const std::vector<std::string> clip = {"--length", "30", "--size", "320x192"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = clip;
        a.insert(a.end(), more.begin(), more.end());
        return underlay(a);
    };
    Result r = render(args({"--background", "transparent", "--out", dir + "/title.mkv"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    for (const char* colour : {"black", "white", "#3060A0"}) {
        SCOPED_TRACE(colour);
        r = render(args({"--background", colour, "--out", dir + "/onto.y4m"}));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        // The plain colour as a clip of its own: one frame of the background
        // pixel word, repeated.
        uint32_t pixel = 0;
        std::string error;
        ASSERT_TRUE(cgmedia::parseColour(colour, pixel, error)) << error;
        {
            cgmedia::Y4mWriter plain;
            ASSERT_TRUE(plain.open(dir + "/plain.y4m", 320, 192, 25, 1, error)) << error;
            for (int k = 0; k < 15; ++k) ASSERT_TRUE(plain.write(cgmedia::Picture(320, 192, pixel), error));
            ASSERT_TRUE(plain.close(error)) << error;
        }
        const std::string command = "ffmpeg -v error -y -i " + dir + "/plain.y4m -i " + dir +
                                    "/title.mkv -filter_complex "
                                    "\"[0:v][1:v]overlay=format=yuv444:eof_action=pass\" "
                                    "-pix_fmt yuv444p -f yuv4mpegpipe " + dir + "/over.y4m";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string h1, h2;
        const auto over = y4mFrames(dir + "/over.y4m", h1), onto = y4mFrames(dir + "/onto.y4m", h2);
        ASSERT_EQ(over.size(), 15u);
        ASSERT_EQ(onto.size(), 15u);
        int worst = 0;
        size_t differing = 0;
        for (size_t k = 0; k < over.size(); ++k) {
            ASSERT_EQ(over[k].size(), onto[k].size());
            for (size_t i = 0; i < over[k].size(); ++i) {
                const int d = std::abs(int(over[k][i]) - int(onto[k][i]));
                worst = std::max(worst, d);
                differing += d != 0;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_LT(differing, over.size() * over[0].size() / 20);
        // The title is really there: the rendering differs from the plain colour.
        std::string h3;
        const auto plain = y4mFrames(dir + "/plain.y4m", h3);
        size_t titled = 0;
        for (size_t k = 0; k < onto.size(); ++k) titled += !(plain[k] == onto[k]);
        EXPECT_GE(titled, 5u);
    }
}

// The animated preview: a looping WebP of one picture per four fields, at
// most 320 pixels wide, with alpha when the background is transparent.
TEST(RenderOutputs, PreviewIsAnAnimatedWebP) {
    const std::string dir = scratch("preview");
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "bars");
        std::vector<std::string> args = {"--length", "40", "--size", "720x576", "--out",
                                         dir + "/p.webp"};
        if (transparent) {
            args.push_back("--background");
            args.push_back("transparent");
        }
        Result r = render(underlay(args));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        const std::string webp = readFile(dir + "/p.webp");
        ASSERT_GT(webp.size(), 30u);
        EXPECT_EQ(webp.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(webp.compare(8, 4, "WEBP"), 0);
        ASSERT_EQ(webp.compare(12, 4, "VP8X"), 0);
        const uint8_t flags = static_cast<uint8_t>(webp[20]);
        EXPECT_TRUE(flags & 0x02) << "animation flag";
        if (transparent) {
            EXPECT_TRUE(flags & 0x10) << "alpha flag";  // also set for the encoder's sub-frames
        }
        auto le24 = [&](size_t at) {
            return 1u + (static_cast<uint8_t>(webp[at]) | static_cast<uint8_t>(webp[at + 1]) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(webp[at + 2])) << 16);
        };
        EXPECT_EQ(le24(24), 320u);  // canvas width
        EXPECT_EQ(le24(27), 256u);  // 576 * 320 / 720
        int frames = 0;
        for (size_t at = 12; at + 8 <= webp.size();) {
            const uint32_t size = static_cast<uint8_t>(webp[at + 4]) |
                                  static_cast<uint8_t>(webp[at + 5]) << 8 |
                                  static_cast<uint8_t>(webp[at + 6]) << 16 |
                                  static_cast<uint32_t>(static_cast<uint8_t>(webp[at + 7])) << 24;
            frames += webp.compare(at, 4, "ANMF") == 0;
            at += 8 + size + (size & 1);
        }
        // Ten pictures; the encoder joins a picture equal to the one before
        // into a longer frame.
        EXPECT_GE(frames, 3);
        EXPECT_LE(frames, 10);
    }
}

// Bottom field first: field 2k goes to the odd lines of frame k. Over a plain
// colour the fields are the same either way, so each bb frame is the tt frame
// with every pair of lines swapped. The files say so (Y4M "Ib", field order
// bb), and a background marked Ib makes the clip bottom first by itself.
TEST(RenderOutputs, BottomFieldFirstClips) {
    const std::string dir = scratch("bottom-first");
    const std::vector<std::string> clip = {"--length", "12", "--size", "96x64", "--background",
                                           "#204060"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = clip;
        a.insert(a.end(), more.begin(), more.end());
        return underlay(a);
    };
    Result r = render(args({"--out", dir + "/tt.y4m"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    r = render(args({"--field-order", "bb", "--out", dir + "/bb.y4m", "--out", dir + "/bb.mkv",
                     "--out", dir + "/bb.mov"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    std::string tth, bbh;
    const auto tt = y4mFrames(dir + "/tt.y4m", tth), bb = y4mFrames(dir + "/bb.y4m", bbh);
    EXPECT_NE(tth.find(" It "), std::string::npos) << tth;
    EXPECT_NE(bbh.find(" Ib "), std::string::npos) << bbh;
    ASSERT_EQ(tt.size(), 6u);
    ASSERT_EQ(bb.size(), 6u);
    size_t differing = 0;
    for (size_t k = 0; k < tt.size(); ++k) {
        ASSERT_EQ(tt[k].size(), static_cast<size_t>(96 * 64 * 3));
        std::vector<uint8_t> swapped(tt[k].size());
        for (size_t row = 0; row < 64 * 3; ++row)  // rows of the three planes
            std::copy_n(&tt[k][(row ^ 1u) * 96], 96, &swapped[row * 96]);
        EXPECT_TRUE(swapped == bb[k]) << "frame " << k;
        differing += !(tt[k] == bb[k]);
    }
    EXPECT_GT(differing, 0u);  // the title is there and moves between fields
    for (const char* file : {"bb.mkv", "bb.mov"}) {
        cgtest::ProbedVideo v;
        std::string error;
        ASSERT_TRUE(cgtest::probeVideo(dir + "/" + file, v, error)) << error;
        EXPECT_EQ(v.fieldOrder, "bb") << file;
    }
    for (const auto& c : {std::pair<std::vector<std::string>, const char*>{{}, " Ib "},
                          {{"--field-order", "tt"}, " It "}}) {
        std::vector<std::string> more = {"--length", "4", "--background", dir + "/bb.y4m",
                                         "--out", dir + "/again.y4m"};
        more.insert(more.end(), c.first.begin(), c.first.end());
        r = render(underlay(more));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        std::string h;
        y4mFrames(dir + "/again.y4m", h);
        EXPECT_NE(h.find(c.second), std::string::npos) << h;
    }
    r = render(args({"--field-order", "top"}));
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("neither tt nor bb"), std::string::npos) << r.err;
}
