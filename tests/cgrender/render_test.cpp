// The renderer end to end, in-process: traces, exit statuses, outputs and
// backgrounds, with the sheetunderlay plug-in of the build tree and a faulty
// test operator that keeps an image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cgmedia/media.h"
#include "cgrender/cgrender.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test feeds an argument list to cgrender::run and judges the exit status, the two captured
// streams and the files written. With "--trace -" standard output carries one JSON object per
// line; Result::lines parses them and commands picks out the operator commands, where the renders
// stand between one command at the start and one at the end. keepsImage and underlay put the
// operator's options before the test's own. Tests that use underlay must begin with
// NEEDS_UNDERLAY, which skips them when the plug-in is not built.
struct Result {
    int code;
    std::string out, err;
    // Each line has to be complete JSON, as json::parse throws on anything else. This suits runs
    // with "--trace -", not those that print the help text.
    std::vector<json> lines() const {  // the trace on stdout
        std::vector<json> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) v.push_back(json::parse(line));
        return v;
    }
};

Result render(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = cgrender::run(args, out, err);
    return {code, out.str(), err.str()};
}

// The order of the trace is kept, so in a full run index 0 is the command before the renders and
// the first render is at index 1.
std::vector<json> commands(const std::vector<json>& lines) {
    std::vector<json> v;
    for (const json& j : lines)
        if (j["ev"] == "cmd") v.push_back(j);
    return v;
}

// The directory is emptied first, so an output of an earlier run cannot pass for a new one.
std::string scratch(const std::string& name) {
    fs::path dir = fs::path(CG_TEST_TMP) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// A file that cannot be opened gives an empty string and no error; the check on the content has to
// catch it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Besides reading the frames, this checks that the clip runs at 25 frames per second, so it does
// not suit clips of another rate.
std::vector<cgmedia::Picture> readY4m(const std::string& path, int& width, int& height) {
    cgmedia::Y4mReader reader;
    std::string error;
    std::vector<cgmedia::Picture> frames;
    EXPECT_TRUE(reader.open(path, error)) << error;
    width = reader.width();
    height = reader.height();
    EXPECT_EQ(reader.fpsNum(), 25);
    EXPECT_EQ(reader.fpsDen(), 1);
    cgmedia::Picture frame;
    while (reader.read(frame, error)) frames.push_back(frame);
    // The loop above ends when read returns false, at the end of the clip as well as on a fault.
    // An empty error text tells the two apart.
    EXPECT_EQ(error, "");
    return frames;
}

// ---- The faulty operator (always built) -------------------------------------------

std::vector<std::string> keepsImage(std::vector<std::string> more) {
    // The operator is given by its path, so no --lib-dir is needed.
    std::vector<std::string> args = {"--operator", CG_KEEPSIMAGE_PATH, "--font", "test",
                                     "--size", "32x16"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Render, ImagesAliveAfterCleanupWinOverFailedCommands) {
    // p1 reaches the operator's range parameter, which takes 0 to 10. Five fields include position
    // 2, the one whose render fails, so a failed command and a kept image meet in one run.
    Result r = render(keepsImage({"--length", "5", "--set", "p1=4", "--trace", "-"}));
    EXPECT_EQ(r.code, cgrender::ExitImagesAlive) << r.err;
    EXPECT_NE(r.err.find("render of field 2 returned -1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("image 1 (alloc) still alive after cleanup"), std::string::npos) << r.err;
    std::vector<json> lines = r.lines();
    ASSERT_FALSE(lines.empty());
    // The trace is closed properly even so, and its count is the one image that setup allocated.
    EXPECT_EQ(lines.back(), json::parse(R"({"ev":"end","liveImages":1})"));
}

TEST(Render, OrderListDrivesPositionsWithRepeats) {
    Result r = render(keepsImage({"--length", "9", "--order", "8,0,0,3", "--trace", "-"}));
    std::vector<json> cmds = commands(r.lines());
    // Four renders, with one command before and one after them, make six.
    ASSERT_EQ(cmds.size(), 6u) << r.out;
    std::vector<int> positions;
    // The bounds leave out the first and the last command, so indexes 1 to 4 are the renders.
    for (size_t i = 1; i + 1 < cmds.size(); ++i) {
        EXPECT_EQ(cmds[i]["cmd"], 3);
        // The length stays that of the clip, although just four renders are asked for.
        EXPECT_EQ(cmds[i]["length"], 9);
        positions.push_back(cmds[i]["position"]);
    }
    EXPECT_EQ(positions, (std::vector<int>{8, 0, 0, 3}));
}

TEST(Render, UsageErrors) {
    // message is a part of the expected error text. Where it is merely the option's name, the rest
    // of the wording is left open.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--length"}, "--length needs a value"},
        {{"--length", "x"}, "--length"},
        {{"--fields", "5:3"}, "--fields"},
        {{"--fields", "0:9"}, "outside the clip"},
        {{"--order", "1,x"}, "--order"},
        {{"--fields", "0:1", "--order", "1"}, "exclude each other"},
        {{"--scale", "1/0"}, "--scale"},
        {{"--size", "64x33"}, "--size"},
        {{"--out", "frames.avi"}, "--out"},
        {{"--fail", "opGetField"}, "--fail"},
        {{"--fail", "opNothing:1"}, "unknown host function 'opNothing'"},
        {{"--abort", "3"}, "--abort"},
        {{"--abort", "9:1"}, "--abort: field 9 is outside the clip (0..8)"},
        {{"--set", "amount"}, "NAME=VALUE"},
        {{"--set", "p1=11"}, "from 0 to 10"},
        {{"--background", "nosuchcolour"}, "--background"},
        {{"--background", "/nonexistent/clip.y4m"}, "cannot read /nonexistent/clip.y4m: cannot open"},
        {{"--title", "/nonexistent/title.json"}, "--title"},
    };
    for (const Case& c : cases) {
        // Length 9 makes 0 to 8 the valid positions, so "0:9" and "9:1" miss by one. The bare
        // "--length" case becomes the last argument and therefore has no value.
        std::vector<std::string> more = {"--length", "9"};
        more.insert(more.end(), c.args.begin(), c.args.end());
        Result r = render(keepsImage(more));
        EXPECT_EQ(r.code, cgrender::ExitUsage) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    }
    Result r = render({"--operator", "nosuchoperator", "--lib-dir", "/nonexistent"});
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("unknown operator 'nosuchoperator'"), std::string::npos) << r.err;
    // The name stops at the dot, because the file extension differs between platforms.
    const std::string plugin = "cg_nosuchoperator.";
    const size_t at = r.err.find(plugin);
    EXPECT_NE(at, std::string::npos) << r.err;
    // The second search starts one character after the first hit, so it finds a further mention
    // only.
    EXPECT_EQ(r.err.find(plugin, at + 1), std::string::npos) << r.err;  // named once
    EXPECT_EQ(render({}).code, cgrender::ExitUsage);  // no operator
    r = render({"--help"});
    EXPECT_EQ(r.code, cgrender::ExitOk);
    EXPECT_NE(r.out.find("usage: cgrender"), std::string::npos);
}

TEST(Render, BadTitleFileIsRefused) {
    std::string dir = scratch("badtitle");
    std::string path = dir + "/title.json";
    // This is valid JSON, but the box has no y, width, height or lines, so the refusal comes from
    // the rules for titles and not from the JSON syntax. The temporary stream is closed at the end
    // of the statement, before render reads the file.
    std::ofstream(path) << R"({"pages": [{"boxes": [{"x": 0}]}]})";
    Result r = render(keepsImage({"--title", path}));
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("title.json"), std::string::npos) << r.err;
}

// ---- With the sheetunderlay plug-in --------------------------------------------------

#ifdef CG_SHEETUNDERLAY_DIR
std::vector<std::string> underlay(std::vector<std::string> more) {
    // Here the operator is given by name with a directory to search, so these tests also go
    // through the lookup by name.
    std::vector<std::string> args = {"--operator", "sheetunderlay", "--lib-dir",
                                     CG_SHEETUNDERLAY_DIR, "--font", "test"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
// With the plug-in built this expands to nothing. The other form returns from the test that uses
// it, so it has to stand in the test body itself and not in a helper.
#define NEEDS_UNDERLAY()
#else
// An empty list is enough for the tests to compile, as NEEDS_UNDERLAY leaves each of them before
// the list is used.
std::vector<std::string> underlay(std::vector<std::string>) { return {}; }
#define NEEDS_UNDERLAY() GTEST_SKIP() << "cg_sheetunderlay is not built"
#endif

TEST(Render, TraceOfAPlainRun) {
    NEEDS_UNDERLAY();
    Result r = render(underlay({"--length", "20", "--size", "96x64", "--trace", "-"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    std::vector<json> lines = r.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["ev"], "title");
    EXPECT_FALSE(lines.front()["pages"].empty());
    EXPECT_EQ(lines.back(), json::parse(R"({"ev":"end","liveImages":0})"));

    std::vector<json> cmds = commands(lines);
    // The 20 renders have one command before and one after them.
    ASSERT_EQ(cmds.size(), 22u);
    EXPECT_EQ(cmds.front()["cmd"], 1);
    EXPECT_EQ(cmds.back()["cmd"], 2);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cmds[1 + i]["cmd"], 3);
        EXPECT_EQ(cmds[1 + i]["position"], i);
    }
    // The first and last commands are included: they carry the clip's length and have to succeed
    // like the renders.
    for (const json& c : cmds) {
        EXPECT_EQ(c["length"], 20);
        EXPECT_EQ(c["result"], 0);
    }
    int putFields = 0;
    for (const json& j : lines)
        if (j["ev"] == "call" && j["fn"] == "opPutField") ++putFields;
    // The total matches one opPutField for each of the 20 renders.
    EXPECT_EQ(putFields, 20);
}

TEST(Render, FailedRenderIsReportedAndRenderingGoesOn) {
    NEEDS_UNDERLAY();
    // Each render up to the fault fetches one field, so the second fetch belongs to field 1, the
    // second in order.
    Result r = render(underlay({"--length", "6", "--size", "32x16", "--fail", "opGetField:2",
                                "--trace", "-"}));
    EXPECT_EQ(r.code, cgrender::ExitCommandFailed) << r.err;
    EXPECT_NE(r.err.find("render of field 1 returned -1"), std::string::npos) << r.err;
    std::vector<json> cmds = commands(r.lines());
    ASSERT_EQ(cmds.size(), 8u);
    // Index 0 is the command before the renders, so position p is at index 1 + p. The results of 0
    // after position 1 show that the run went on.
    for (uint32_t p = 0; p < 6; ++p) EXPECT_EQ(cmds[1 + p]["result"], p == 1 ? -1 : 0) << p;
    EXPECT_EQ(r.lines().back()["liveImages"], 0);

    // A clip too short for the title's pages: setup fails, and the message
    // points to the operator's log.
    r = render(underlay({"--length", "2", "--size", "32x16"}));
    EXPECT_EQ(r.code, cgrender::ExitCommandFailed) << r.err;
    EXPECT_NE(r.err.find("setup returned -1; no field is rendered (--verbose shows the "
                         "operator's log)"),
              std::string::npos)
        << r.err;
}

TEST(Render, RunsAreByteIdentical) {
    NEEDS_UNDERLAY();
    std::string dir = scratch("identical");
    std::string traces[2], videos[2];
    for (int i = 0; i < 2; ++i) {
        std::string t = dir + "/trace" + std::to_string(i) + ".jsonl";
        std::string v = dir + "/video" + std::to_string(i) + ".y4m";
        // The pixel data in the trace lets the comparison cover what the images hold as well as
        // which calls were made.
        Result r = render(underlay({"--length", "24", "--size", "64x32", "--trace-pixels",
                                    "--trace", t, "--out", v}));
        ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
        traces[i] = readFile(t);
        videos[i] = readFile(v);
    }
    // Two missing files would both read as empty and compare equal, so a minimum size is asked for
    // first.
    EXPECT_GT(traces[0].size(), 1000u);
    EXPECT_NE(traces[0].find("imgPx"), std::string::npos);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both files in full, as
    // EXPECT_EQ would.
    EXPECT_TRUE(traces[0] == traces[1]);
    EXPECT_TRUE(videos[0] == videos[1]);
}

TEST(Render, OutputsVideoSheetAndFieldPictures) {
    NEEDS_UNDERLAY();
    std::string dir = scratch("outputs");
    Result r = render(underlay({"--length", "20", "--size", "96x64", "--out", dir + "/a.y4m",
                                "--out", dir + "/sheet.png", "--out", dir + "/fields/"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    int w = 0, h = 0;
    // Two fields make one frame, so 20 fields give 10.
    EXPECT_EQ(readY4m(dir + "/a.y4m", w, h).size(), 10u);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);

    std::string error;
    cgmedia::PngPixels pixels;
    std::string png = readFile(dir + "/sheet.png");
    ASSERT_TRUE(cgmedia::decodePng(std::vector<uint8_t>(png.begin(), png.end()), pixels, error))
        << error;
    // The four tiles alone are 384 wide and the three rows 192 high. The strict comparisons leave
    // the size of the gaps open.
    EXPECT_GT(pixels.width, 4 * 96);  // four tiles per row with gaps
    EXPECT_GT(pixels.height, 3 * 64);  // three rows

    for (int p = 0; p < 20; ++p) {
        char name[32];
        // The position is padded with zeros to six digits, so the last name is field_000019.png.
        std::snprintf(name, sizeof name, "/fields/field_%06d.png", p);
        png = readFile(dir + name);
        ASSERT_TRUE(cgmedia::decodePng(std::vector<uint8_t>(png.begin(), png.end()), pixels,
                                       error))
            << name << ": " << error;
        EXPECT_EQ(pixels.width, 96);
        // A field has half of the 64 lines; its 32 lines, each shown twice, restore the full
        // height.
        EXPECT_EQ(pixels.height, 64);  // line-doubled field
    }

    // An odd number of fields: the last one is completed by its background.
    r = render(underlay({"--length", "20", "--size", "96x64", "--fields", "3:7", "--out",
                         dir + "/b.y4m"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    // Positions 3 to 7 are five fields: two full frames and a half one, which makes 3.
    EXPECT_EQ(readY4m(dir + "/b.y4m", w, h).size(), 3u);
}

TEST(Render, FileBackgroundIsSplitIntoFieldsAndLoops) {
    NEEDS_UNDERLAY();
    std::string dir = scratch("background");
    std::string clip = dir + "/clip.y4m";
    {
        // Two frames whose lines all differ, so that field order and looping show.
        cgmedia::Y4mWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(clip, 32, 8, 25, 1, error)) << error;
        // Red goes from 0 to 70 down the lines of the first frame and from 120 to 190 in the
        // second, so no two of the 16 lines share a value.
        for (int f = 0; f < 2; ++f) {
            cgmedia::Picture frame(32, 8);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 32; ++x)
                    frame.at(x, y) = cgmedia::pixelFromRgb(static_cast<uint8_t>(f * 120 + y * 10),
                                                           static_cast<uint8_t>(x * 4), 60);
            ASSERT_TRUE(writer.write(frame, error)) << error;
        }
        ASSERT_TRUE(writer.close(error)) << error;
    }
    int w = 0, h = 0;
    // The clip is read back through the reader that also reads the output, so both sides of the
    // comparison have passed the same way.
    std::vector<cgmedia::Picture> input = readY4m(clip, w, h);
    ASSERT_EQ(input.size(), 2u);

    // Every field fetch fails, so each output field is its background alone.
    Result r = render(underlay({"--length", "6", "--background", clip, "--fail",
                                "opGetField:1,opGetField:2,opGetField:3,opGetField:4,"
                                "opGetField:5,opGetField:6",
                                "--out", dir + "/out.y4m"}));
    EXPECT_EQ(r.code, cgrender::ExitCommandFailed) << r.err;
    std::vector<cgmedia::Picture> output = readY4m(dir + "/out.y4m", w, h);
    // No --size is given in this run; the 32 by 8 matches the background clip.
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 8);
    ASSERT_EQ(output.size(), 3u);
    // With the two fields exchanged, odd and even lines would change places and the pictures would
    // differ.
    EXPECT_TRUE(output[0].px == input[0].px);
    EXPECT_TRUE(output[1].px == input[1].px);
    // Six fields make three frames and the clip has two, so the third one starts the clip again.
    EXPECT_TRUE(output[2].px == input[0].px);
}

// A stream that takes `room` bytes, then fails, as a full disk or a closed
// pipe does.
class FullBuf : public std::streambuf {
public:
    explicit FullBuf(size_t room) : room_(room) {}

protected:
    // The class sets up no buffer, so each character written arrives here on its own and room_
    // counts single bytes.
    int_type overflow(int_type c) override {
        // An eof argument carries no character to store, so it is answered with success and uses
        // up no room.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        // Returning eof tells the stream that the byte was not taken, which puts the stream into
        // its error state.
        if (room_ == 0) return traits_type::eof();
        --room_;
        return c;
    }

private:
    // The bytes still to be accepted. overflow tests for 0 before it counts down, so the value
    // cannot wrap.
    size_t room_;
};

// What goes to standard output (--help, --describe, --trace -) and is lost
// there is reported as a failed output.
TEST(Render, LostStandardOutputIsAFailedOutput) {
    NEEDS_UNDERLAY();
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, underlay({"--describe"}), underlay({"--length", "40", "--trace", "-"})};
    for (const auto& args : cases) {
        // With 0 the very first byte is lost; with 100 the loss comes after some writes have
        // succeeded. The second round needs outputs longer than 100 bytes.
        for (size_t room : {size_t{0}, size_t{100}}) {
            FullBuf buf(room);
            std::ostream out(&buf);
            std::ostringstream err;
            const int code = cgrender::run(args, out, err);
            EXPECT_EQ(code, cgrender::ExitOutputFailed) << args.back() << " " << room;
            EXPECT_NE(err.str().find(": write failed"), std::string::npos) << err.str();
        }
    }
}

TEST(Render, DescribePrintsTheDescription) {
    NEEDS_UNDERLAY();
    Result r = render(underlay({"--describe"}));
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    // json::parse takes the whole of standard output and throws on extra text, so the description
    // has to be all that is printed.
    json d = json::parse(r.out);
    EXPECT_EQ(d["module"], "sheetunderlay");
    EXPECT_EQ(d["privateSize"].get<int>() > 0, true);
    ASSERT_EQ(d["params"].size(), 2u);
    EXPECT_EQ(d["params"][0]["name"], "underlayTime");
    EXPECT_EQ(d["params"][1]["name"], "textDelay");
    EXPECT_EQ(d["params"][1]["default"], 25);
}

TEST(Render, ParameterRefusalsListTheValidOnes) {
    NEEDS_UNDERLAY();
    // These are an unknown name, a value one above the upper end of 300, and a negative value.
    // Each refusal has to name both parameters, not just the one at fault.
    for (const char* set : {"nosuch=1", "underlayTime=301", "textDelay=-1"}) {
        Result r = render(underlay({"--length", "4", "--set", set}));
        EXPECT_EQ(r.code, cgrender::ExitUsage) << set;
        EXPECT_NE(r.err.find("underlayTime (integer 0..300 frames, default 25)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("textDelay"), std::string::npos) << r.err;
    }
}

}  // namespace
