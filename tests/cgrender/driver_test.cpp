// The driver: reading description lists, the parameter catalogue, writing
// parameter values and driving commands, against a hand-made operator.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cg/operator.h"
#include "cghost/control.h"
#include "cghost/driver.h"

namespace {

using nlohmann::json;

// ---- A hand-made operator: two durations, a point and a choice -------------

OperatorContext lastContext;
// As long as the private size of 64 given to describe below, because fakeEntry copies this many
// bytes out of the session's record on every call.
unsigned char lastPrivate[64];
int entryCalls = 0;

// Keeps the context and the private record by value, so a test can look at what the operator was
// handed after the call has returned. Only a render at position 7 fails; this gives the session
// tests one error result to follow through.
int32_t CG_CDECL fakeEntry(OperatorContext* ctx) {
    ++entryCalls;
    lastContext = *ctx;
    std::memcpy(lastPrivate, ctx->privateData, sizeof lastPrivate);
    return ctx->command == OpCommandRender && ctx->position == 7 ? -1 : 0;
}

// The descriptors are writable globals shared by all tests here: Session::setParam stores straight
// into them, and a value stays until something else sets it. Tests should not count on what an
// earlier one left behind.
RangeDescriptor inTime = cg::durationParam(0xb);
// The negative minimum lets the tests tell a legal "-5" from a refused "-6".
RangeDescriptor outTime = cg::numberParam(0xc, 0x516, -5, 50, 10);
PointDescriptor origin = cg::pointParam(0x33);
// Two entries, so the legal values are the indices 0 and 1; the descriptor stores the index, not
// 0x36 or 0x37.
CG_CHOICE_PARAM(exitPath, 0x192, 0, 2, 0x36, 0x37);
const char kIdent[] = "$Id: glyphgrow.cpp,v 2.0 1999/01/01 10:00:00 dev Exp dev $";

// Yields eleven tag/value pairs: seven fixed ones and the four parameters, which sit between the
// flags and the private size.
auto fakeList = cg::describe(fakeEntry, kIdent, 7, 64, cg::Param{1, &inTime},
                             cg::Param{2, &outTime}, cg::Param{3, &origin},
                             cg::Param{4, &exitPath.descriptor});

const OperatorTag* CG_CDECL fakeInfo() { return fakeList.tags; }

// The words of the good list, for making broken copies.
std::vector<uintptr_t> goodWords() {
    // Flattens the pairs so that tag n is at word 2n and its value at 2n + 1. Values are copied as
    // they are, so an edited list still points to the same live descriptors.
    std::vector<uintptr_t> w;
    for (const OperatorTag& t : fakeList.tags) {
        w.push_back(t.tag);
        w.push_back(t.value);
    }
    // The end word stands alone, with no value after it. It follows the 22 words of the eleven
    // pairs and so has index 22.
    w.push_back(0);
    return w;
}

// Borrows the vector's storage: the result is good only while the vector lives and is not resized,
// so edits must come first. It also relies on OperatorTag being exactly two words, tag then value.
const OperatorTag* asList(const std::vector<uintptr_t>& words) {
    return reinterpret_cast<const OperatorTag*>(words.data());
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Description, ReadsGoodList) {
    cghost::Description d;
    std::string error;
    ASSERT_TRUE(cghost::readDescription(fakeInfo(), "glyphgrow", d, error)) << error;
    EXPECT_EQ(d.entry, &fakeEntry);
    EXPECT_EQ(d.ident, kIdent);
    EXPECT_EQ(d.flags, 7u);
    EXPECT_EQ(d.privateSize, 64u);
    ASSERT_EQ(d.tags.size(), 11u);
    EXPECT_EQ(d.tags.front().tag, CG_TAG(0));
    EXPECT_EQ(d.tags.back().tag, CG_TAG(0x13));

    // Parameters come out in slot order, so index 0 is slot 1.
    ASSERT_EQ(d.params.size(), 4u);
    const cghost::ParamInfo& a = d.params[0];
    EXPECT_EQ(a.slot, 1);
    EXPECT_EQ(a.kind, ParamKindRange);
    EXPECT_EQ(a.name, "inTime");
    EXPECT_TRUE(a.isDuration);
    EXPECT_EQ(a.minimum, 0);
    EXPECT_EQ(a.maximum, 300);
    EXPECT_EQ(a.defaultValue, 25);
    EXPECT_EQ(a.descriptor, &inTime);
    EXPECT_EQ(d.params[1].unitLabelId, 0x516u);
    EXPECT_EQ(d.params[2].kind, ParamKindPoint);
    EXPECT_EQ(d.params[2].name, "origin");
    const cghost::ParamInfo& c = d.params[3];
    EXPECT_EQ(c.kind, ParamKindChoice);
    EXPECT_EQ(c.name, "exitPath");
    EXPECT_EQ(c.entries, (std::vector<int32_t>{0x36, 0x37}));
    EXPECT_FALSE(c.isDirection);

    // Parsed back rather than compared as text, so key order and spacing do not matter. A point's
    // default is a pair, unlike the single number of a range.
    json j = json::parse(cghost::describeJson(d));
    EXPECT_EQ(j["module"], "glyphgrow");
    EXPECT_EQ(j["privateSize"], 64);
    ASSERT_EQ(j["params"].size(), 4u);
    EXPECT_EQ(j["params"][0]["name"], "inTime");
    EXPECT_EQ(j["params"][0]["default"], 25);
    EXPECT_EQ(j["params"][2]["default"], json::array({0, 0}));
    EXPECT_EQ(j["params"][3]["entries"], json::array({0x36, 0x37}));
}

TEST(Description, RefusesBrokenLists) {
    // One fault per descriptor: here the default 400 lies above the maximum 300, while the kind
    // and limits are well formed.
    static RangeDescriptor tooBig = {ParamKindRange, 0x1c3, 1, 0, 0, 0, 300, 400};
    static RangeDescriptor oddKind = {7, 0x1c3, 1, 0, 0, 0, 300, 25};
    static PointDescriptor badPoint = {ParamKindPoint, 0x33, 0, 0x00010001u, 0, 0, 0, 0};
    // The entries pointer is correct, but the gap word keeps the array from starting right after
    // the descriptor, which is the layout the reader insists on.
    static struct {
        ChoiceDescriptor d;
        int32_t gap;
        int32_t entries[3];
    } detached = {{ParamKindChoice, 0x98, 1, detached.entries, 0}, 0, {1, 2, 0}};
    static const char badIdent[] = "glyphgrow.cpp 2.0";

    // Word index of each pair's tag word in the good list.
    enum { Zero = 0, One = 2, Entry = 4, Ident = 6, Thirteen = 8, Flags = 10, P1 = 12, P2 = 14,
           // End is the lone closing word, not a pair; inserting there puts a new pair after the
           // size.
           P3 = 16, P4 = 18, Size = 20, End = 22 };
    struct Case {
        const char* what;
        void (*edit)(std::vector<uintptr_t>&);
        const char* message;
    };
    // Static because the edits are lambdas without captures, as conversion to a plain function
    // pointer demands; they can still name static locals.
    static uintptr_t tooBigAddr = addr(&tooBig), oddKindAddr = addr(&oddKind),
                     badPointAddr = addr(&badPoint), detachedAddr = addr(&detached.d),
                     badIdentAddr = addr(badIdent);
    const Case cases[] = {
        {"entry and ident swapped",
         [](std::vector<uintptr_t>& w) {
             // Tag and value move together, so both pairs stay valid in themselves and only their
             // order is wrong.
             std::swap(w[Entry], w[Ident]);
             std::swap(w[Entry + 1], w[Ident + 1]);
         },
         "out of order, expected tag 0x03"},
        {"parameters descending",
         [](std::vector<uintptr_t>& w) {
             std::swap(w[P1], w[P2]);
             std::swap(w[P1 + 1], w[P2 + 1]);
         },
         "ascending"},
        {"parameter after the size",
         [](std::vector<uintptr_t>& w) {
             w.insert(w.begin() + End, {CG_TAG(OpTagParam6), w[P1 + 1]});
         },
         "missing end word after tag 0x13"},
        {"list ends before the size",
         [](std::vector<uintptr_t>& w) { w[Size] = 0; }, "ends before tag 0x13"},
        {"unknown tag 0x02",
         [](std::vector<uintptr_t>& w) { w.insert(w.begin() + Flags + 2, {CG_TAG(0x02), 0}); },
         "unknown tag"},
        {"not a tag word", [](std::vector<uintptr_t>& w) { w[Thirteen] = 0x12345678u; },
         "not a tag word"},
        {"tag 0x00 not 0", [](std::vector<uintptr_t>& w) { w[Zero + 1] = 1; }, "must be 0"},
        {"tag 0x01 not 2", [](std::vector<uintptr_t>& w) { w[One + 1] = 3; }, "must be 2"},
        {"tag 0x0d not 2", [](std::vector<uintptr_t>& w) { w[Thirteen + 1] = 0; }, "must be 2"},
        {"null entry", [](std::vector<uintptr_t>& w) { w[Entry + 1] = 0; }, "entry function"},
        {"identification text form",
         [](std::vector<uintptr_t>& w) { w[Ident + 1] = badIdentAddr; }, "$Id: ... $"},
        {"private size 0", [](std::vector<uintptr_t>& w) { w[Size + 1] = 0; }, "private size 0"},
        {"null descriptor", [](std::vector<uintptr_t>& w) { w[P2 + 1] = 0; }, "null"},
        {"range default beyond maximum",
         [](std::vector<uintptr_t>& w) { w[P1 + 1] = tooBigAddr; }, "default 400 outside"},
        {"unknown descriptor kind",
         [](std::vector<uintptr_t>& w) { w[P1 + 1] = oddKindAddr; }, "descriptor kind 7"},
        {"point fixed words",
         [](std::vector<uintptr_t>& w) { w[P3 + 1] = badPointAddr; }, "fixed words"},
        {"choice list not behind its descriptor",
         [](std::vector<uintptr_t>& w) { w[P4 + 1] = detachedAddr; }, "directly behind"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one edit cannot hide or cause the failure of the next.
        std::vector<uintptr_t> words = goodWords();
        c.edit(words);
        cghost::Description d;
        std::string error;
        EXPECT_FALSE(cghost::readDescription(asList(words), "glyphgrow", d, error)) << c.what;
        // The message is matched as a fragment, to make sure the list was refused for the intended
        // reason and not for some other fault.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Covers three outcomes: a name for a known module, a name found through the label alone (0x1c4 in
// "newmodule" gives lineTime), and the fallback built from the slot number, as slot 1 gives "p1".
TEST(Description, CatalogueNames) {
    struct Case {
        const char* module;
        int slot;
        uint16_t label;
        const char* name;
    } cases[] = {
        {"sheetunderlay", 1, 0x12d, "underlayTime"},
        {"sheetunderlay", 2, 0x12e, "textDelay"},
        {"rowresize", 4, 0x33, "origin"},
        {"glyphsoar", 4, 0x67d, "flyTo"},
        {"captionrun", 2, 0x98, "direction"},
        {"creditbulge", 2, 0x517, "zoneSize"},
        {"newmodule", 2, 0x1c4, "lineTime"},  // shared label of an unknown module
        {"crawlsplit", 1, 0x999, "p1"},       // nothing known
    };
    for (const Case& c : cases)
        EXPECT_EQ(cghost::parameterName(c.module, c.slot, c.label), c.name) << c.module;
}

// ---- Session -----------------------------------------------------------------

TEST(Session, SetParamWritesDescriptors) {
    cghost::Session s(fakeInfo, "glyphgrow");
    ASSERT_TRUE(s.ok()) << s.error();
    std::string error;
    EXPECT_TRUE(s.setParam("inTime", "300", error)) << error;
    EXPECT_EQ(inTime.value, 300);
    EXPECT_TRUE(s.setParam("outTime", "-5", error)) << error;
    EXPECT_EQ(outTime.value, -5);
    EXPECT_TRUE(s.setParam("origin", "-12,340", error)) << error;
    EXPECT_EQ(origin.x, -12);
    EXPECT_EQ(origin.y, 340);
    EXPECT_TRUE(s.setParam("exitPath", "1", error)) << error;
    EXPECT_EQ(exitPath.descriptor.value, 1);
    // Slot 1 is inTime, so this replaces the 300 written above, and 7 is the value the refusals
    // below must leave in place.
    EXPECT_TRUE(s.setParam("p1", "7", error)) << error;  // slot form
    EXPECT_EQ(inTime.value, 7);

    // The numeric cases sit one step outside the limits where they can: 301 and -1 for 0..300, -6
    // for -5..50, and index 2 for a choice of two. The rest are malformed text, a coordinate out
    // of range and a name the operator lacks.
    struct Bad {
        const char* name;
        const char* value;
        const char* message;
    } bad[] = {
        {"inTime", "301", "from 0 to 300"}, {"inTime", "-1", "from 0 to 300"},
        {"inTime", "2x", "not an integer"}, {"inTime", "", "not an integer"},
        {"outTime", "-6", "from -5 to 50"}, {"exitPath", "2", "from 0 to 1"},
        {"exitPath", "-1", "choice index"}, {"origin", "3", "point X,Y"},
        {"origin", "1,40000", "point X,Y"}, {"origin", "1,2,3", "point X,Y"},
        {"phaseTime", "5", "unknown parameter 'phaseTime'"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(s.setParam(b.name, b.value, error)) << b.name << "=" << b.value;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
        // Every refusal lists what can be set.
        EXPECT_NE(error.find("exitPath (choice index 0..1, default 0)"), std::string::npos) << error;
    }
    EXPECT_EQ(inTime.value, 7);  // refusals change nothing
}

// The descriptors outlive session a, so without a reset b would start with 99, the point 5,6 and
// choice 1.
TEST(Session, NewSessionResetsDescriptorsToDefaults) {
    {
        cghost::Session a(fakeInfo, "glyphgrow");
        std::string error;
        ASSERT_TRUE(a.setParam("inTime", "99", error));
        ASSERT_TRUE(a.setParam("origin", "5,6", error));
        ASSERT_TRUE(a.setParam("exitPath", "1", error));
    }
    cghost::Session b(fakeInfo, "glyphgrow");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(inTime.value, 25);
    // Not set by session a, but SetParamWritesDescriptors leaves -5 here when it runs earlier in
    // the same process.
    EXPECT_EQ(outTime.value, 10);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    EXPECT_EQ(exitPath.descriptor.value, 0);
    // The catalogue must report the declared default, not the 99 last written.
    EXPECT_EQ(b.description().params[0].defaultValue, 25);
}

TEST(Session, CommandsPassContextAndPrivateRecord) {
    cghostReset();
    std::vector<std::string> lines;
    cghostSetTraceSink(
        [](const char* line, size_t n, void* user) {
            // Takes exactly n characters, so the line need not be terminated; user is the address
            // of the vector passed below.
            static_cast<std::vector<std::string>*>(user)->emplace_back(line, n);
        },
        &lines);
    cghost::Session s(fakeInfo, "glyphgrow");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.privateData()) % 16, 0u);
    s.context().length = 40;
    s.context().flags = 2;
    // The counter is shared between tests; cleared here, it counts just the four commands that
    // follow.
    entryCalls = 0;

    EXPECT_EQ(s.setup(), 0);
    EXPECT_EQ(lastContext.command, OpCommandSetup);
    EXPECT_EQ(lastContext.privateData, s.privateData());
    EXPECT_EQ(lastContext.scaleNum, 1);
    EXPECT_EQ(lastContext.scaleDen, 1);
    EXPECT_EQ(lastContext.flags, 2u);
    // Checks the copy made inside the entry call, that is, the bytes setup finds before anything
    // is written. An operator must therefore initialise its own fields.
    for (unsigned char b : lastPrivate) ASSERT_EQ(b, 0xA5);  // host memory is not zeroed

    // fakeEntry fails at this position, and the session must hand its -1 back unchanged.
    EXPECT_EQ(s.render(7), -1);
    EXPECT_EQ(lastContext.command, OpCommandRender);
    EXPECT_EQ(lastContext.position, 7u);
    EXPECT_EQ(s.command(4, 3), 0);
    EXPECT_EQ(s.cleanup(), 0);
    EXPECT_EQ(entryCalls, 4);
    // Comes before the checks on the trace, since a failing ASSERT leaves the test at once and the
    // sink holds the address of a local vector.
    cghostReset();

    ASSERT_EQ(lines.size(), 4u);
    // Setup and cleanup are traced at position 0, cleanup even after commands at 7 and 3, while
    // the length stays at the 40 set on the context.
    EXPECT_EQ(lines[0], R"({"ev":"cmd","cmd":1,"position":0,"length":40,"result":0})");
    EXPECT_EQ(lines[1], R"({"ev":"cmd","cmd":3,"position":7,"length":40,"result":-1})");
    EXPECT_EQ(lines[2], R"({"ev":"cmd","cmd":4,"position":3,"length":40,"result":0})");
    EXPECT_EQ(lines[3], R"({"ev":"cmd","cmd":2,"position":0,"length":40,"result":0})");
}

TEST(Session, BadListLeavesSessionUnusable) {
    std::vector<uintptr_t> words = goodWords();
    // The first pair must carry tag 0x00, so the reader stops at the very first word.
    words[0] = CG_TAG(0x01);
    static const OperatorTag* broken;
    // Assigned apart from the declaration: a static initialiser runs only once, and a repeated run
    // would keep a pointer into the freed words of the run before.
    broken = asList(words);
    cghost::Session s([]() -> const OperatorTag* { return broken; }, "glyphgrow");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.error().find("out of order"), std::string::npos) << s.error();
    entryCalls = 0;
    // A refused list makes commands return -1 without reaching the operator, which the call count
    // confirms.
    EXPECT_EQ(s.setup(), -1);
    EXPECT_EQ(entryCalls, 0);
}

// All four spellings reduce to the same module name: the directory, with either kind of slash, the
// cg_ prefix and the library extension are dropped.
TEST(Plugin, ModuleNamesAndUnknownLibraries) {
    EXPECT_EQ(cghost::moduleOf("cg_rowglide"), "rowglide");
    EXPECT_EQ(cghost::moduleOf("rowglide"), "rowglide");
    EXPECT_EQ(cghost::moduleOf("/a/b/cg_rowglide.so"), "rowglide");
    EXPECT_EQ(cghost::moduleOf("C:\\x\\cg_rowglide.dll"), "rowglide");
    std::string error;
    // Failure is a null result plus a message that names the module asked for.
    EXPECT_EQ(cghost::Plugin::open("nosuchmodule", "/nonexistent", error), nullptr);
    EXPECT_NE(error.find("unknown operator 'nosuchmodule'"), std::string::npos) << error;
}

}  // namespace
