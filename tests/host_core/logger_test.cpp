// Log messages: the stored records, truncation, the trace line and clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cg/host.h"
#include "cghost/control.h"
#include "host_fixture.h"

namespace {

class HostCoreLogger : public HostCore {
protected:
    void SetUp() override {
        HostCore::SetUp();
        // The clears run after the base SetUp and before the base TearDown, so records left by
        // another test cannot shift the counts and indices checked here.
        cghostLogClear();
    }
    void TearDown() override {
        cghostLogClear();
        HostCore::TearDown();
    }
};

TEST_F(HostCoreLogger, StoresTracesAndClears) {
    std::vector<std::string> lines;
    // The lambda captures nothing, so that it converts to a plain function pointer; it finds the
    // vector through the user argument and copies the line by its length.
    cghostSetTraceSink(
        [](const char* line, size_t length, void* user) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(line, length);
        },
        &lines);
    const std::string longPath(100, 'p');
    EXPECT_EQ(loggerMessage(3, 123, "src\\sheetunderlay", 0x47f << 16, " "), 0);
    // The null text becomes an empty string in the stored record but stays a JSON null in the
    // trace line; both are checked below.
    EXPECT_EQ(loggerMessage(4, -1, longPath.c_str(), -1, nullptr), 0);
    ASSERT_EQ(cghostLogCount(), 2);

    CgLogRecord r;
    ASSERT_EQ(cghostLogGet(0, &r), 0);
    EXPECT_EQ(r.severity, 3);
    EXPECT_EQ(r.line, 123);
    EXPECT_EQ(r.code, 0x47f0000);
    EXPECT_STREQ(r.path, "src\\sheetunderlay");
    EXPECT_STREQ(r.text, " ");
    ASSERT_EQ(cghostLogGet(1, &r), 0);
    // One byte of path is kept for the terminator.
    EXPECT_EQ(std::string(r.path), longPath.substr(0, sizeof r.path - 1));
    EXPECT_STREQ(r.text, "");
    EXPECT_EQ(cghostLogGet(2, &r), -1);
    EXPECT_EQ(cghostLogGet(-1, &r), -1);

    ASSERT_EQ(lines.size(), 2u);
    // Objects of ordered_json compare key by key in order, so swapped keys fail too. The code is
    // 0x47f << 16 = 75431936.
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[0]),
              nlohmann::ordered_json::parse(R"({"ev":"call","fn":"loggerMessage","severity":3,)"
                                            R"("line":123,"path":"src\\sheetunderlay",)"
                                            R"("code":75431936,"text":" "})"));
    EXPECT_TRUE(nlohmann::json::parse(lines[1])["text"].is_null());

    cghostLogClear();
    EXPECT_EQ(cghostLogCount(), 0);
}

}  // namespace
