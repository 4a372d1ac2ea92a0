/*
 * Drives one operator through a host session and turns the host's trace into data that tests can
 * compare. Trace lines arrive through a sink as JSON and pile up in the attached Trace; render()
 * notes the trace size, runs one field, then sorts the new lines into logs, draws and the command.
 * Host state is shared by the process, so one rig is current at a time, and building another
 * retires the one before it. The remaining functions write title JSON and check log entries.
 */
#include "rig.h"

#include <gtest/gtest.h>

#include "cg/elements.h"

namespace cgtest {

namespace {
Rig* g_current = nullptr;
Trace* g_attached = nullptr;

// The sink's user pointer is the Trace that attach() passed, so that object must stay alive while
// it is attached.
void collect(const char* line, size_t length, void* user) {
    static_cast<Trace*>(user)->lines.push_back(json::parse(std::string(line, length)));
}
}  // namespace

Trace::Trace() { attach(); }
Trace::~Trace() {
    // A Trace attached later owns the sink by now, and clearing it here would cut off that one's
    // recording.
    if (g_attached != this) return;
    cghostSetTraceSink(nullptr, nullptr);
    g_attached = nullptr;
}
void Trace::attach() {
    cghostSetTraceSink(collect, this);
    g_attached = this;
}

std::vector<json> Trace::calls(const std::string& fn, size_t from) const {
    std::vector<json> out;
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].value("fn", "") == fn) out.push_back(lines[i]);
    return out;
}

// Requires from to be at most lines.size(); a size taken earlier meets this as long as lines only
// grows.
std::vector<json> Trace::since(size_t from) const {
    return std::vector<json>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

Rig::Rig(GetOperatorInfoFn info, const std::string& module, const std::string& title) {
    // The earlier rig needs its cleanup and title release before cghostReset() below wipes the
    // host state they work on.
    if (g_current != nullptr) g_current->retire();
    g_current = this;
    cghostReset();
    cghostLogClear();
    trace_.attach();
    char err[256] = {0};
    EXPECT_EQ(cghostSetFont("test", err, sizeof err), 0) << err;
    // An empty title leaves title_ null, which is how tests run an operator without a title.
    if (!title.empty()) {
        title_ = cghostTitleLoadJson(title.data(), title.size(), "test title", err, sizeof err);
        EXPECT_NE(title_, nullptr) << err;
    }
    session_ = std::make_unique<cghost::Session>(info, module);
    EXPECT_TRUE(session_->ok()) << session_->error();
    session_->context().title = title_;
}

// Cleanup comes before the title is freed, so the operator never cleans up with a dangling title.
// Clearing the flag and pointer makes a second call harmless, and the session object itself
// survives until the rig is destroyed.
void Rig::retire() {
    if (needsCleanup_) session_->cleanup();
    needsCleanup_ = false;
    if (title_ != nullptr) cghostTitleFree(title_);
    title_ = nullptr;
    session_->context().title = nullptr;
}

Rig::~Rig() {
    if (g_current != this) return;  // finished by the rig after it
    retire();
    session_.reset();
    g_current = nullptr;
    cghostReset();
}

void Rig::set(const std::string& name, const std::string& value) {
    std::string err;
    EXPECT_TRUE(session_->setParam(name, value, err)) << err;
}

int32_t Rig::setup(uint32_t length, uint32_t flags) {
    session_->context().length = length;
    session_->context().flags = flags;
    // Set before the call, so that a setup that is refused is still followed by cleanup when the
    // rig retires.
    needsCleanup_ = true;
    return session_->setup();
}

int32_t Rig::cleanup() {
    // Cleared whatever the result, so retire() does not run cleanup a second time.
    needsCleanup_ = false;
    return session_->cleanup();
}

int32_t Rig::liveImages() const { return cghostLiveImageCount(); }

::testing::AssertionResult Rig::cleansUp() {
    // Must run before the two counts, which are meant to show what is left afterwards.
    const int32_t result = cleanup();
    const int32_t images = liveImages();
    const int32_t nodes = cg::liveNodeCount();
    if (result == 0 && images == 0 && nodes == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cleanup returned " << result << ", " << images
                                         << " images and " << nodes << " nodes alive";
}

void Rig::failAt(const char* fn, int32_t nth) {
    if (fn != nullptr)
        EXPECT_EQ(cghostFaultAdd(fn, nth), 0) << fn;
    else
        cg::failNodeAllocation(nth);
}

::testing::AssertionResult isFailureLog(const json& log, int severity, const std::string& module,
                                        int32_t moduleCode) {
    // The module code sits above the low 16 bits: 0x47f becomes 0x47f0000. Widening to 64 bits
    // first keeps large codes from overflowing. Keys of the log beyond these four are ignored.
    const json want = {{"severity", severity},
                       {"path", "src\\" + module},
                       {"code", static_cast<int64_t>(moduleCode) << 16},
                       {"text", " "}};
    for (const auto& [key, value] : want.items())
        if (!log.contains(key) || log[key] != value)
            return ::testing::AssertionFailure() << "log " << log.dump() << ": " << key
                                                 << " is not " << value.dump();
    return ::testing::AssertionSuccess();
}

std::vector<std::string> Rig::Field::lastCalls(size_t n) const {
    std::vector<std::string> out;
    // With 5 lines and n = 2 this starts at index 3; when n exceeds the line count, all are
    // returned.
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
        out.push_back(lines[i].value("fn", ""));
    return out;
}

std::vector<Draw> Rig::Field::of(const std::string& kind) const {
    std::vector<Draw> out;
    for (const Draw& d : draws)
        if (d.kind == kind) out.push_back(d);
    return out;
}

bool Rig::Field::built() const {
    for (const json& l : lines)
        if (l.value("fn", "") == "tlCreateBoxImage" || l.value("fn", "") == "tlCreateLineImage")
            return true;
    return false;
}

Rig::Field Rig::render(uint32_t position) {
    const size_t from = trace_.size();
    Field field;
    field.result = session_->render(position);
    int32_t fieldId = 0;
    for (const json& l : trace_.since(from)) {
        if (l.value("ev", "") == "cmd") {
            field.command = l;
            continue;
        }
        field.lines.push_back(l);
        const std::string fn = l.value("fn", "");
        // kinds_ outlives this call because images built on one field are drawn again on later
        // ones. A reused id takes its newest kind, and a failed creation has a null image and is
        // skipped.
        if ((fn == "tlCreateBoxImage" || fn == "tlCreateLineImage") && !l["img"].is_null())
            kinds_[l["img"].get<int32_t>()] = fn == "tlCreateBoxImage" ? "box" : "line";
        if (fn == "opGetField" && !l["img"].is_null()) fieldId = l["img"].get<int32_t>();
        if (fn == "loggerMessage") field.logs.push_back(l);
        // Counts only draws into the field just fetched, so compositions into other images are
        // left out. If the fetch failed, fieldId is still 0 and nothing counts.
        if ((fn == "fxComposeSP" || fn == "fxScaleSP") && l["dst"] == fieldId && fieldId != 0) {
            Draw d;
            d.src = l["src"].get<int32_t>();
            auto k = kinds_.find(d.src);
            d.kind = k == kinds_.end() ? "other" : k->second;
            d.x = l["x"].get<double>();
            d.y = l["y"].get<double>();
            d.opacity = l["opacity"].get<double>();
            d.mode = l["mode"].get<int32_t>();
            field.draws.push_back(d);
        }
    }
    return field;
}

std::string titleJson(const std::vector<PageSpec>& pages) {
    json t;
    t["pages"] = json::array();
    for (const PageSpec& page : pages) {
        json p;
        p["boxes"] = json::array();
        for (const BoxSpec& b : page) {
            json box = {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
            // Without a background the key is left out altogether, whereas "lines" is written even
            // when empty.
            if (b.background) box["background"] = "#204080FF";
            box["lines"] = json::array();
            for (const LineSpec& l : b.lines)
                box["lines"].push_back({{"text", l.text}, {"size", l.size}, {"align", l.align}});
            p["boxes"].push_back(box);
        }
        t["pages"].push_back(p);
    }
    return t.dump();
}

}  // namespace cgtest
