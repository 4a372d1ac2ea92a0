// The trace lines of fxComposeSP, fxScaleSP and fxSetImage, on images from the
// host's registry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cghost/control.h"
#include "test_image.h"

namespace {

using nlohmann::json;

// Captures the trace through a sink callback and compares it with the arguments and pixels of the
// calls that caused it. The fixture registers collect() with its own Collected, so a traced call
// appends its line both as text and as parsed JSON. Tests check the text where the exact spelling
// matters and the JSON where single keys do. For pixel data, decodeArea() turns the trace's
// strings back into words, which are compared with what areaOf() reads directly from the images.
struct Collected {
    std::vector<std::string> raw;
    std::vector<json> parsed;
};

void collect(const char* line, size_t length, void* user) {
    auto* c = static_cast<Collected*>(user);
    // The text is taken by its length, so it need not end in a null.
    c->raw.emplace_back(line, length);
    c->parsed.push_back(json::parse(c->raw.back()));
}

// Area pixels as the trace encodes them: base64 of little-endian words.
std::vector<uint32_t> decodeArea(const std::string& b64) {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : b64) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else break;
        // Six bits enter per character and a byte leaves once eight are waiting; older bits shift
        // out of the top harmlessly. "/4CA8A==" gives ff 80 80 f0, the word 0xf08080ff, with four
        // padding bits left over.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((acc >> bits) & 0xffu));
        }
    }
    std::vector<uint32_t> words;
    // Bytes short of a full word at the end are dropped.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                        static_cast<uint32_t>(bytes[i + 3]) << 24);
    return words;
}

std::vector<uint32_t> areaOf(const OpImage* img) {
    std::vector<uint32_t> out;
    // Rows step by the full image width, not the area's: for src_ this picks words 1, 2, 5 and 6.
    for (int y = 0; y < img->areaHeight; ++y)
        for (int x = 0; x < img->areaWidth; ++x)
            out.push_back(img->pixels[(img->areaY + y) * img->width + img->areaX + x]);
    return out;
}

class FxTrace : public testing::Test {
protected:
    void SetUp() override {
        cghostReset();
        cghostSetTraceSink(collect, &collected_);
        src_ = cghostImageCreate(CgImageAlloc, 4, 2, 1, 0, 2, 2);
        dst_ = cghostImageCreate(CgImageAlloc, 3, 2, 0, 0, 3, 2);
        ASSERT_NE(src_, nullptr);
        ASSERT_NE(dst_, nullptr);
        // Distinct values across the whole buffer, so a trace that took the wrong columns or rows
        // would not match.
        for (int i = 0; i < 8; ++i) src_->pixels[i] = px(100 + static_cast<uint32_t>(i), 128, 128, 255);
        for (int i = 0; i < 6; ++i) dst_->pixels[i] = px(16, 128, 128, 255);
    }
    void TearDown() override { cghostReset(); }
    Collected collected_;
    // References, so lines that arrive during a test show up here without another fetch.
    const std::vector<std::string>& raw_ = collected_.raw;
    const std::vector<json>& lines_ = collected_.parsed;
    OpImage* src_ = nullptr;
    OpImage* dst_ = nullptr;
};

TEST_F(FxTrace, OneLinePerCallWithTheArguments) {
    fxComposeSP(src_, dst_, 0.5, 1.25, 0.75, 13);
    fxScaleSP(src_, dst_, -1, 0, 4.5, 2, 1.0, 5);
    fxScaleSP(nullptr, dst_, 0, 0, 1, 1, 1.0, 17);
    fxSetImage(dst_, 0xf08080ffu);
    const std::string s = std::to_string(cghostImageId(src_));
    const std::string d = std::to_string(cghostImageId(dst_));
    // Comparing whole strings also pins key order and number format: 1.0 is written as 1, a null
    // image as null, and 0xf08080ff in decimal.
    EXPECT_EQ(raw_, (std::vector<std::string>{
                        R"({"ev":"call","fn":"fxComposeSP","src":)" + s + R"(,"dst":)" + d +
                            R"(,"x":0.5,"y":1.25,"opacity":0.75,"mode":13})",
                        R"({"ev":"call","fn":"fxScaleSP","src":)" + s + R"(,"dst":)" + d +
                            R"(,"x":-1,"y":0,"w":4.5,"h":2,"opacity":1,"mode":5})",
                        R"({"ev":"call","fn":"fxScaleSP","src":null,"dst":)" + d +
                            R"(,"x":0,"y":0,"w":1,"h":1,"opacity":1,"mode":17})",
                        R"({"ev":"call","fn":"fxSetImage","img":)" + d + R"(,"pixel":4034953471})",
                    }));
}

TEST_F(FxTrace, PixelsBeforeAndAfterTheCall) {
    cghostSetTracePixels(1);
    const std::vector<uint32_t> srcBefore = areaOf(src_), dstBefore = areaOf(dst_);
    fxComposeSP(src_, dst_, 1, 0, 1.0, 17);
    fxSetImage(src_, 0xeb8080ffu);
    // Stops the test before the indexing below if a line is missing.
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(decodeArea(lines_[0]["srcPx"].get<std::string>()), srcBefore);
    EXPECT_EQ(decodeArea(lines_[0]["dstPx"].get<std::string>()), dstBefore);
    // dst_ can still be read here because the second call touches only src_.
    EXPECT_EQ(decodeArea(lines_[0]["dstPxAfter"].get<std::string>()), areaOf(dst_));
    // Without a visible change, the before and after checks could not tell the two states apart.
    EXPECT_NE(areaOf(dst_), dstBefore);
    // Matching srcBefore again also shows that composing left the source area unchanged.
    EXPECT_EQ(decodeArea(lines_[1]["imgPx"].get<std::string>()), srcBefore);
    EXPECT_EQ(decodeArea(lines_[1]["imgPxAfter"].get<std::string>()),
              std::vector<uint32_t>(4, 0xeb8080ffu));
}

TEST_F(FxTrace, NoPixelsUnlessAskedAndNoLinesWithoutSink) {
    fxComposeSP(src_, dst_, 0, 0, 1.0, 17);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_FALSE(lines_[0].contains("srcPx"));
    EXPECT_FALSE(lines_[0].contains("dstPxAfter"));
    // The line collected earlier stays, so the count must remain 1 after two more calls.
    cghostSetTraceSink(nullptr, nullptr);
    fxComposeSP(src_, dst_, 0, 0, 1.0, 17);
    fxSetImage(dst_, 0);
    EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
