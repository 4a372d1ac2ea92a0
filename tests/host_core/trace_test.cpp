// Trace lines of the field and image calls: keys in order, values, and the
// base64 pixel dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cg/host.h"
#include "cghost/control.h"
#include "host_fixture.h"

namespace {

using json = nlohmann::ordered_json;

// Parses each trace line as it arrives and keeps it in lines, so a test reads the calls back in
// the order they were made. The fixture itself is the sink's user pointer, which lets a lambda
// without captures reach lines. A line that is not valid JSON throws from the parse.
class HostCoreTrace : public HostCore {
protected:
    void SetUp() override {
        HostCore::SetUp();
        cghostSetTraceSink(
            [](const char* line, size_t length, void* user) {
                static_cast<HostCoreTrace*>(user)->lines.push_back(json::parse(std::string(line, length)));
            },
            this);
    }
    // The keys come out in the order they were written, because json is the ordered variant; the
    // default one would sort them.
    static std::vector<std::string> keys(const json& j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
        return k;
    }
    std::vector<json> lines;
};

// Turns a base64 dump into 32-bit words, low byte first. For "AQAAAA==" the letters give 0, 16, 0,
// 0, 0, 0, the bytes are 1, 0, 0, 0 and the word is 1.
std::vector<uint32_t> decodeWords(const std::string& b64) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
        if (c == '=') break;
        int v = val(c);
        EXPECT_GE(v, 0) << "bad base64 character " << c;
        // Six bits enter at the bottom and a byte leaves once eight are waiting. Old bits stay
        // above and are masked off, so acc needs no clearing: after "AQ" it holds 16 with 12 bits,
        // which yields the byte 16 >> 4 = 1 and leaves 4 bits.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((acc >> bits) & 0xff));
        }
    }
    EXPECT_EQ(bytes.size() % 4, 0u);
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                        uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24);
    return words;
}

const std::vector<std::string> kGeometry = {"width", "height", "areaX", "areaY",
                                            "areaWidth", "areaHeight", "offsetX", "offsetY"};

// The first list is taken by value, so kGeometry and other arguments stay unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(HostCoreTrace, GetAndPutFieldLines) {
    cghostSetFieldSize(16, 8);
    // Armed before any fetch, the fault hits the second one: position 41 succeeds and 42 returns
    // null.
    cghostFaultAdd("opGetField", 2);
    OpImage* f = opGetField(0, 41);
    EXPECT_EQ(opGetField(0, 42), nullptr);
    EXPECT_EQ(opPutField(f), 0);
    // The first put has already ended this field, so the second is refused, and its trace line
    // carries a null img instead of 1.
    EXPECT_EQ(opPutField(f), -1);
    ASSERT_EQ(lines.size(), 4u);

    const json& got = lines[0];
    EXPECT_EQ(keys(got), concat({"ev", "fn", "position", "img"}, kGeometry));
    EXPECT_EQ(got["ev"], "call");
    EXPECT_EQ(got["fn"], "opGetField");
    EXPECT_EQ(got["position"], 41);
    EXPECT_EQ(got["img"], 1);
    EXPECT_EQ(got["width"], 16);
    EXPECT_EQ(got["height"], 8);
    EXPECT_EQ(got["areaX"], 0);
    EXPECT_EQ(got["areaY"], 0);
    EXPECT_EQ(got["areaWidth"], 16);
    EXPECT_EQ(got["areaHeight"], 8);
    EXPECT_EQ(got["offsetX"], 0);
    EXPECT_EQ(got["offsetY"], 0);

    // A failed fetch still writes its line, with a null img and without the geometry keys.
    EXPECT_EQ(lines[1], json::parse(R"({"ev":"call","fn":"opGetField","position":42,"img":null})"));
    EXPECT_EQ(lines[2], json::parse(R"({"ev":"call","fn":"opPutField","img":1,"result":0})"));
    EXPECT_EQ(lines[3], json::parse(R"({"ev":"call","fn":"opPutField","img":null,"result":-1})"));
}

TEST_F(HostCoreTrace, ImageCallLines) {
    cghostSetFieldSize(4, 2);
    OpImage* a = opAllocImage(0, -1, 1, 7);
    OpImage* c = opCloneImage(a, 0);
    // One clone has already been made, and the very next one must fail, so the 2 counts calls from
    // before the fault was added.
    cghostFaultAdd("opCloneImage", 2);
    EXPECT_EQ(opCloneImage(a, 0), nullptr);
    opFreeImage(c);
    opFreeImage(nullptr);
    cghostBeginCommand(OpCommandRender, 0);
    opChkAbort();
    // Six lines for alloc, two clones, two frees and opChkAbort; cghostBeginCommand adds none.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(keys(lines[0]), concat({"ev", "fn", "args", "img"}, kGeometry));
    EXPECT_EQ(lines[0]["args"], json::parse("[0,-1,1,7]"));
    EXPECT_EQ(lines[0]["img"], 1);
    EXPECT_EQ(lines[0]["areaWidth"], 4);
    EXPECT_EQ(keys(lines[1]), concat({"ev", "fn", "src", "img"}, kGeometry));
    EXPECT_EQ(lines[1]["src"], 1);
    EXPECT_EQ(lines[1]["img"], 2);
    EXPECT_EQ(lines[2], json::parse(R"({"ev":"call","fn":"opCloneImage","src":1,"img":null})"));
    EXPECT_EQ(lines[3], json::parse(R"({"ev":"call","fn":"opFreeImage","img":2})"));
    EXPECT_EQ(lines[4], json::parse(R"({"ev":"call","fn":"opFreeImage","img":null})"));
    EXPECT_EQ(lines[5], json::parse(R"({"ev":"call","fn":"opChkAbort","result":0})"));
}

// Gives each pixel a value that tells both its position and its index: position 1 in a 3x2 field
// runs from 0x10808010 to 0x10808015. Steps of 16 keep positions apart for fields of up to 16
// pixels.
void fillCounting(uint32_t position, OpImage* field, void*) {
    for (int i = 0; i < field->width * field->height; ++i)
        field->pixels[i] = 0x10808000u + position * 16u + static_cast<uint32_t>(i);
}

TEST_F(HostCoreTrace, PixelDumpsDecodeToTheArea) {
    cghostSetTracePixels(1);
    cghostSetFieldSize(3, 2);
    cghostSetFieldSource(fillCounting, nullptr);
    OpImage* f = opGetField(0, 1);
    ASSERT_NE(f, nullptr);
    // Copied before the drawing below, since the fetch line must show the pixels as they were
    // handed out and the put line the changed ones. Both copies are taken while the field is still
    // held.
    const std::vector<uint32_t> fetched(f->pixels, f->pixels + 6);
    f->pixels[4] = 0xeb8080ffu;
    const std::vector<uint32_t> drawn(f->pixels, f->pixels + 6);
    EXPECT_EQ(opPutField(f), 0);

    // A clone of a sub-area: only the area's pixels, row by row.
    OpImage* src = cghostImageCreate(CgImageLine, 4, 3, 1, 1, 2, 2);
    ASSERT_NE(src, nullptr);
    for (int i = 0; i < 12; ++i) src->pixels[i] = 0xa0000000u + static_cast<uint32_t>(i);
    OpImage* c = opCloneImage(src, 0);
    opFreeImage(c);

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(keys(lines[0]), concat(concat({"ev", "fn", "position", "img"}, kGeometry), {"imgPx"}));
    EXPECT_EQ(decodeWords(lines[0]["imgPx"]), fetched);
    EXPECT_EQ(keys(lines[1]), (std::vector<std::string>{"ev", "fn", "img", "imgPx", "result"}));
    EXPECT_EQ(decodeWords(lines[1]["imgPx"]), drawn);
    // The area starts at (1, 1) in rows of 4, so it covers indices 5 and 6, then 9 and 10. A dump
    // of the whole image would have 12 words.
    const std::vector<uint32_t> area = {0xa0000005u, 0xa0000006u, 0xa0000009u, 0xa000000au};
    EXPECT_EQ(decodeWords(lines[2]["srcPx"]), area);
    EXPECT_EQ(decodeWords(lines[2]["imgPx"]), area);
    EXPECT_EQ(decodeWords(lines[3]["imgPx"]), area);
}

TEST_F(HostCoreTrace, NothingWrittenWithoutSink) {
    // Removes the sink that SetUp installed; the calls below would otherwise add to lines.
    cghostSetTraceSink(nullptr, nullptr);
    EXPECT_EQ(cghostTracing(), 0);
    OpImage* f = opGetField(0, 0);
    opPutField(f);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
