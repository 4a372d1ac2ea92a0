// The 32-bit Windows build as the host's loader sees it: operator DLLs found
// by name and by ordinal 1 and nothing else, the plug-in calls of the host
// DLLs found by their undecorated C names, the list calls by ordinal only, and
// doubles rounded to double precision (SSE2) rather than kept in x87 registers.
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "cg/host.h"

namespace {

static_assert(sizeof(void*) == 4, "the Windows build is the 32-bit target");
static_assert(FLT_EVAL_METHOD == 0, "doubles are evaluated in double precision");

HMODULE load(const char* name) {
    HMODULE h = LoadLibraryA(name);
    EXPECT_NE(h, nullptr) << name << ": error " << GetLastError();
    return h;
}

FARPROC byOrdinal(HMODULE h, unsigned ordinal) {
    return GetProcAddress(h, MAKEINTRESOURCEA(ordinal));
}

// ---- Double arithmetic -------------------------------------------------------

// Kept out of line so that the sum is not folded at compile time. In x87
// registers 2^53 + 1 is exact and the result is 1; in double precision the
// sum rounds to 2^53 and the result is 0.
__attribute__((noinline)) double addThenRemove(double big, double small) {
    double sum = big + small;
    return sum - big;
}

TEST(Doubles, AreRoundedToDoublePrecisionAtEveryStep) {
    EXPECT_EQ(addThenRemove(9007199254740992.0, 1.0), 0.0);
}

// ---- Operator DLLs -----------------------------------------------------------

std::vector<std::string> pluginFiles() {
    std::vector<std::string> out;
    std::stringstream list(CG_PLUGIN_FILES);
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

TEST(OperatorDlls, ExportGetOperatorInfoByNameAtOrdinalOneOnly) {
    auto files = pluginFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        HMODULE h = load(file.c_str());
        ASSERT_NE(h, nullptr);
        FARPROC named = GetProcAddress(h, "GetOperatorInfo");
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(byOrdinal(h, 1), named);
        EXPECT_EQ(byOrdinal(h, 2), nullptr);

        // Called through the contract's function type, it yields a list that
        // begins with tag 0x00.
        auto info = reinterpret_cast<GetOperatorInfoFn>(reinterpret_cast<void*>(named));
        const OperatorTag* tags = info();
        ASSERT_NE(tags, nullptr);
        EXPECT_EQ(tags[0].tag, CG_TAG(OpTagZero));
        FreeLibrary(h);
    }
}

// ---- Host DLLs -----------------------------------------------------------------

TEST(HostDlls, PluginCallsAreExportedByTheirCNames) {
    const struct {
        const char* dll;
        std::vector<const char*> names;
    } table[] = {
        {"oplib.dll", {"opGetField", "opPutField", "opChkAbort"}},
        {"oplibcommon.dll", {"opAllocImage", "opCloneImage", "opFreeImage"}},
        {"fxlib.dll", {"fxComposeSP", "fxScaleSP", "fxSetImage"}},
        {"titlelib.dll",
         {"tlNextPage", "tlNextBox", "tlNextLine", "tlCreateBoxImage", "tlFreeBoxImage",
          "tlCreateLineImage", "tlFreeLineImage", "tlBoundingBox", "tlPenPosition"}},
        {"logger.dll", {"loggerMessage"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.dll);
        HMODULE h = load(row.dll);
        ASSERT_NE(h, nullptr);
        for (const char* name : row.names) {
            EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
            // No stdcall decoration and no leading underscore.
            EXPECT_EQ(GetProcAddress(h, (std::string("_") + name).c_str()), nullptr) << name;
        }
    }
}

// The list calls through the ordinals the plug-ins import: each ordinal must
// reach its own function, which a list built and taken apart through them
// shows.
TEST(HostDlls, ListCallsAreReachedByOrdinalOnly) {
    HMODULE h = load("listlib.dll");
    ASSERT_NE(h, nullptr);
    const struct {
        const char* name;
        unsigned ordinal;
    } calls[] = {{"lstFirst", 1},  {"lstRemHead", 2}, {"lstLast", 3},    {"lstNext", 5},
                 {"lstNodeAt", 6}, {"lstPrev", 7},    {"lstCount", 8},   {"lstAddTail", 10},
                 {"lstRemove", 13}, {"lstInit", 16},  {"lstInsert", 17}};
    for (const auto& c : calls) {
        EXPECT_EQ(GetProcAddress(h, c.name), nullptr) << c.name << " is exported by name";
        EXPECT_NE(byOrdinal(h, c.ordinal), nullptr) << c.name;
    }
    for (unsigned unused : {4u, 9u, 11u, 12u, 14u, 15u, 18u})
        EXPECT_EQ(byOrdinal(h, unused), nullptr) << "ordinal " << unused;

    auto fn = [&](unsigned ordinal) { return reinterpret_cast<void*>(byOrdinal(h, ordinal)); };
    auto init = reinterpret_cast<void(CG_CDECL*)(LstList*)>(fn(16));
    auto addTail = reinterpret_cast<void(CG_CDECL*)(LstList*, LstNode*)>(fn(10));
    auto first = reinterpret_cast<LstNode*(CG_CDECL*)(const LstList*)>(fn(1));
    auto last = reinterpret_cast<LstNode*(CG_CDECL*)(const LstList*)>(fn(3));
    auto next = reinterpret_cast<LstNode*(CG_CDECL*)(const LstNode*)>(fn(5));
    auto prev = reinterpret_cast<LstNode*(CG_CDECL*)(const LstNode*)>(fn(7));
    auto remHead = reinterpret_cast<LstNode*(CG_CDECL*)(LstList*)>(fn(2));
    auto unlink = reinterpret_cast<void(CG_CDECL*)(LstList*, LstNode*)>(fn(13));
    auto count = reinterpret_cast<int32_t(CG_CDECL*)(const LstList*)>(fn(8));
    auto nodeAt = reinterpret_cast<LstNode*(CG_CDECL*)(const LstList*, int32_t)>(fn(6));
    auto insert = reinterpret_cast<void(CG_CDECL*)(LstList*, LstNode*, LstNode*)>(fn(17));
    ASSERT_TRUE(init && addTail && first && last && next && prev && remHead && unlink && count &&
                nodeAt && insert);

    LstList list;
    LstNode a, b, c, x;
    init(&list);
    EXPECT_EQ(count(&list), 0);
    EXPECT_EQ(first(&list), nullptr);
    addTail(&list, &a);
    addTail(&list, &b);
    addTail(&list, &c);
    EXPECT_EQ(count(&list), 3);
    EXPECT_EQ(first(&list), &a);
    EXPECT_EQ(last(&list), &c);
    EXPECT_EQ(next(&a), &b);
    EXPECT_EQ(prev(&c), &b);
    EXPECT_EQ(nodeAt(&list, 2), &c);
    EXPECT_EQ(nodeAt(&list, 3), nullptr);
    insert(&list, &a, &x);  // a x b c
    EXPECT_EQ(count(&list), 4);
    EXPECT_EQ(next(&a), &x);
    EXPECT_EQ(prev(&b), &x);
    unlink(&list, &b);      // a x c
    EXPECT_EQ(next(&x), &c);
    EXPECT_EQ(remHead(&list), &a);
    EXPECT_EQ(first(&list), &x);
    EXPECT_EQ(count(&list), 2);
}

}  // namespace
