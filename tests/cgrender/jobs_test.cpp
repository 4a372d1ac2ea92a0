// Rendering with worker processes (--jobs): the outputs, messages and exit
// status are those of one process, and the options that follow the host
// calls of one process are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cgrender/cgrender.h"

namespace {

namespace fs = std::filesystem;

struct Rendered {
    int code;
    std::string err;
};

Rendered render(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cgrender::run(args, out, err);
    return {code, err.str()};
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under `dir`, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> files(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) v.emplace_back(fs::relative(e.path(), dir).string(), readFile(e.path()));
    std::sort(v.begin(), v.end());
    return v;
}

#if !defined(_WIN32)
#ifdef CG_SHEETUNDERLAY_DIR
// One operator whose pages accumulate (every page shown so far stays) when it
// is built, one whose text builds up field by field; in order, out of order,
// over a part of the clip and with a page or more per worker batch.
TEST(Jobs, FourWorkersGiveTheOutputsOfOne) {
    struct Case {
        const char* op;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"sheetstack", {"--length", "120"}},
        {"sheetstack", {"--length", "120", "--order", "119,0,5,5,60,61,2,90,30,31,32,33,34,35,36,37,38,1"}},
        {"typeout", {"--length", "90", "--fields", "7:80"}},
        {"typeout", {"--length", "61", "--chroma", "420"}},
    };
    const fs::path lib = CG_SHEETUNDERLAY_DIR;
    int compared = 0;
    for (const Case& c : cases) {
        if (!fs::exists(lib / (std::string("cg_") + c.op + ".so"))) continue;
        SCOPED_TRACE(testing::Message() << c.op << " " << testing::PrintToString(c.args));
        std::vector<std::vector<std::pair<std::string, std::string>>> outputs;
        std::vector<Rendered> runs;
        for (const char* jobs : {"1", "4"}) {
            const fs::path dir = fs::path(CG_TEST_TMP) / (std::string("jobs-") + jobs);
            fs::remove_all(dir);
            fs::create_directories(dir / "fields");
            std::vector<std::string> args = {"--lib-dir", lib.string(), "--operator", c.op,
                                             "--font", "test", "--size", "160x96", "--jobs", jobs,
                                             "--out", (dir / "clip.y4m").string(),
                                             "--out", (dir / "sheet.png").string(),
                                             "--out", (dir / "fields").string() + "/"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            runs.push_back(render(args));
            outputs.push_back(files(dir));
        }
        EXPECT_EQ(runs[0].code, 0) << runs[0].err;
        EXPECT_EQ(runs[1].code, runs[0].code);
        EXPECT_EQ(runs[1].err, runs[0].err);
        ASSERT_EQ(outputs[1].size(), outputs[0].size());
        EXPECT_GT(outputs[0].size(), 3u);
        for (size_t i = 0; i < outputs[0].size(); ++i) {
            EXPECT_EQ(outputs[1][i].first, outputs[0][i].first);
            EXPECT_TRUE(outputs[1][i].second == outputs[0][i].second) << outputs[0][i].first << " differs";
        }
        ++compared;
    }
    EXPECT_GE(compared, 2);
}
#endif

// The leftover image of every worker is reported and wins over the failed
// renders, as with one process.
TEST(Jobs, ImagesAliveInWorkersAreReported) {
    const std::vector<std::string> base = {"--operator", CG_KEEPSIMAGE_PATH, "--font", "test",
                                           "--size", "32x16", "--length", "40", "--set", "p1=4"};
    std::vector<std::string> one = base, three = base;
    three.insert(three.end(), {"--jobs", "3"});
    const Rendered a = render(one), b = render(three);
    EXPECT_EQ(a.code, cgrender::ExitImagesAlive) << a.err;
    EXPECT_EQ(b.code, cgrender::ExitImagesAlive) << b.err;
    EXPECT_NE(b.err.find("render of field 2 returned -1"), std::string::npos) << b.err;
    EXPECT_NE(b.err.find("worker 3: image 1 (alloc) still alive after cleanup"), std::string::npos)
        << b.err;
}
#endif

TEST(Jobs, OptionsOfOneProcessAreRefused) {
    const std::vector<std::vector<std::string>> refused = {
        {"--jobs", "2", "--trace", "-"},      {"--jobs", "2", "--trace-pixels"},
        {"--jobs", "2", "--fail", "opGetField:1"}, {"--jobs", "2", "--abort", "3:1"},
        {"--jobs", "0"},                      {"--jobs", "65"},
        {"--jobs", "two"},
    };
    for (const auto& more : refused) {
        std::vector<std::string> args = {"--operator", CG_KEEPSIMAGE_PATH, "--font", "test",
                                         "--size", "32x16", "--length", "4"};
        args.insert(args.end(), more.begin(), more.end());
        const Rendered r = render(args);
        EXPECT_EQ(r.code, cgrender::ExitUsage) << testing::PrintToString(more) << r.err;
        EXPECT_NE(r.err.find("--jobs"), std::string::npos) << r.err;
    }
}

}  // namespace
