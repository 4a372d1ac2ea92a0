// Titles laid out with the test font, the host reset before and after.
#ifndef CGTEST_TITLELIB_FIXTURE_H
#define CGTEST_TITLELIB_FIXTURE_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cghost/control.h"

namespace titletest {

using json = nlohmann::json;

// Collects the trace lines while it lives.
struct Trace {
    // Filled in the order the sink is called, one parsed object for each line.
    std::vector<json> lines;
    // The sink keeps this object's address as its user pointer, so a Trace has to stay where it
    // was built until its destructor clears the sink.
    Trace() { cghostSetTraceSink(collect, this); }
    ~Trace() { cghostSetTraceSink(nullptr, nullptr); }
    static void collect(const char* line, size_t length, void* user) {
        // The line comes as a pointer and a length, so both go into the string and no terminator
        // is relied on.
        static_cast<Trace*>(user)->lines.push_back(json::parse(std::string(line, length)));
    }
};

class TitleTest : public ::testing::Test {
protected:
    void SetUp() override {
        cghostReset();
        char err[256] = {0};
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_EQ(cghostSetFont("test", err, sizeof err), 0) << err;
    }
    void TearDown() override {
        // Titles go back to the host before it is reset, so tests must not free what load()
        // returned.
        for (TlTitle* t : titles_) cghostTitleFree(t);
        cghostReset();
    }
    TlTitle* load(const std::string& text) {
        char err[512] = {0};
        TlTitle* t = cghostTitleLoadJson(text.data(), text.size(), "t.json", err, sizeof err);
        EXPECT_NE(t, nullptr) << err;
        // A failed load is recorded as a test failure but still returns null, which the caller has
        // to expect.
        if (t != nullptr) titles_.push_back(t);
        return t;
    }
    // The line'th line of the box'th box of page `page`.
    static TlBox* box(TlTitle* t, int page, int index) {
        TlPage* p = nullptr;
        // Null asks for the first page, so page 0 takes one call and page 2 takes three.
        for (int i = 0; i <= page; ++i) p = tlNextPage(t, p);
        TlBox* b = nullptr;
        for (int i = 0; i <= index; ++i) b = tlNextBox(p, b);
        return b;
    }
    static TlLine* line(TlBox* b, int index) {
        TlLine* l = nullptr;
        for (int i = 0; i <= index; ++i) l = tlNextLine(b, l);
        return l;
    }

private:
    std::vector<TlTitle*> titles_;
};

}  // namespace titletest

#endif  // CGTEST_TITLELIB_FIXTURE_H
