// The renderer's fault plans: a single failing call, every call from one on,
// and the operator's element node allocation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cgrender/cgrender.h"

namespace {

using nlohmann::json;

// The results of the render commands, in order, of a sheetunderlay run over
// 8 fields of the sample title (four pages of 2 fields).
std::vector<int> renderResults(const std::string& fail, int& code) {
    std::ostringstream out, err;
    code = cgrender::run({"--operator", CG_SHEETUNDERLAY_DIR "/cg_sheetunderlay.so", "--font",
                          "test", "--length", "8", "--size", "64x32", "--fail", fail, "--trace",
                          "-"},
                         out, err);
    std::vector<int> results;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        json j = json::parse(line);
        if (j["ev"] == "cmd" && j["cmd"] == 3) results.push_back(j["result"]);
    }
    return results;
}

TEST(RenderFaults, SingleOnwardAndNodeFaults) {
#if defined(CG_SHEETUNDERLAY_DIR) && !defined(_WIN32)
    struct Case {
        const char* fail;
        std::vector<int> results;
    } cases[] = {
        // Only the second fetch fails.
        {"opGetField:2", {0, -1, 0, 0, 0, 0, 0, 0}},
        // Every fetch from the second on fails.
        {"opGetField:2+", {0, -1, -1, -1, -1, -1, -1, -1}},
        // The first box node of the clip cannot be allocated: page 1 fails to
        // build and its second field is drawn without elements.
        {"node:1", {-1, 0, 0, 0, 0, 0, 0, 0}},
        // No node can be allocated: every page fails to build once.
        {"node:1+", {-1, 0, -1, 0, -1, 0, -1, 0}},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(renderResults(c.fail, code), c.results) << c.fail;
        EXPECT_EQ(code, cgrender::ExitCommandFailed) << c.fail;
    }
    int code = 0;
    EXPECT_TRUE(renderResults("opGetField:2+x", code).empty());
    EXPECT_EQ(code, cgrender::ExitUsage);
#else
    GTEST_SKIP() << "needs the native sheetunderlay plug-in";
#endif
}

}  // namespace
