// A test rig that plays the host for one operator in-process: the stand-in
// host reset, the fixed-metric test font, a title, a driver session and a
// captured trace, with helpers to read what the operator did on each field.
#ifndef CGTEST_RIG_H
#define CGTEST_RIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cg/contract.h"
#include "cghost/control.h"
#include "cghost/driver.h"

namespace cgtest {

using json = nlohmann::json;

// Every trace line the host writes while attached.
class Trace {
public:
    Trace();   // attaches
    ~Trace();  // detaches, if still the attached one
    void attach();
    std::vector<json> lines;
    size_t size() const { return lines.size(); }
    // Lines from `from` on (or all) that are calls of `fn`.
    std::vector<json> calls(const std::string& fn, size_t from = 0) const;
    std::vector<json> since(size_t from) const;
};

// One draw onto the field: which image and how.
struct Draw {
    int32_t src;
    std::string kind;  // "box" or "line" (line and letter images), "other"
    double x, y, opacity;
    int32_t mode;
};

// The stand-in host is one per process, so one rig plays it at a time: a new
// rig first finishes the one before it (cleanup, title freed).
class Rig {
public:
    // `title` is the JSON of a title file; empty: no title at all.
    Rig(GetOperatorInfoFn info, const std::string& module, const std::string& title);
    ~Rig();

    cghost::Session& session() { return *session_; }
    OperatorContext& context() { return session_->context(); }
    template <class T>
    T& data() {
        return *static_cast<T*>(session_->privateData());
    }
    TlTitle* title() const { return title_; }
    Trace& trace() { return trace_; }

    void set(const std::string& name, const std::string& value);  // fails the test on error
    int32_t setup(uint32_t length, uint32_t flags = 0);
    int32_t cleanup();

    // Renders one field; the result and what was drawn on it.
    struct Field {
        int32_t result;
        std::vector<Draw> draws;
        std::vector<json> lines;  // the host calls of the render, in order
        json command;             // the render's own {"ev":"cmd"} line
        std::vector<json> logs;   // its loggerMessage calls
        std::vector<Draw> of(const std::string& kind) const;
        // The names of the render's last n host calls.
        std::vector<std::string> lastCalls(size_t n) const;
        bool built() const;       // a page was built during the render
    };
    Field render(uint32_t position);

    // Live host images and framework nodes: both 0 after a clean cleanup.
    int32_t liveImages() const;
    // Makes the nth call of host function `fn` fail, or with a null `fn` the
    // nth element node allocation from now on.
    void failAt(const char* fn, int32_t nth);
    // Cleanup returns 0 and leaves no host image and no element node alive.
    ::testing::AssertionResult cleansUp();

private:
    void retire();

    std::map<int32_t, std::string> kinds_;  // image id -> box / line
    Trace trace_;
    TlTitle* title_ = nullptr;
    std::unique_ptr<cghost::Session> session_;
    bool needsCleanup_ = false;  // set up and not cleaned up: the host cleans up at the end
};

// A log call of the failure convention: the severity, "src\<module>", the
// module code << 16 and the text " ".
::testing::AssertionResult isFailureLog(const json& log, int severity, const std::string& module,
                                        int32_t moduleCode);

// Titles for tests, in the fixed-metric test font (size S: advance S/2,
// ascent 3S/4, line height S).
struct LineSpec {
    std::string text;
    int size = 8;
    std::string align = "left";
};
struct BoxSpec {
    int x = 0, y = 0, width = 200, height = 100;
    bool background = true;
    std::vector<LineSpec> lines;
};
using PageSpec = std::vector<BoxSpec>;
std::string titleJson(const std::vector<PageSpec>& pages);

}  // namespace cgtest

#endif  // CGTEST_RIG_H
