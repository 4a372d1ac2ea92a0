// Every deliverable's description list against the product's table: tag
// order and values, flags, private size, and each parameter descriptor.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "cghost/driver.h"

namespace {

// One parameter a module is expected to declare. Rows fill it by position, so the order of the
// fields matters. Kind decides which fields are compared: a range uses duration, unit, minimum,
// maximum and def; a choice uses entries and isDirection; a point uses just slot, kind and label.
// The zeros and empty lists elsewhere in a row are filler.
struct ExpectedParam {
    // Sets the parameter's tag, CG_TAG(3 + slot). Numbers may skip: rowresize declares 1, 2 and 4.
    int slot;
    int kind;
    uint16_t label;
    bool duration;
    uint32_t unit;
    int32_t minimum, maximum, def;
    std::vector<int32_t> entries;  // choices
    // Expected value of the choice descriptor's isDirection word. The rows that set it list
    // entries from 1 to 8, and captionrun takes just 1, 3 and 7.
    bool isDirection;
};

// The expected description of one module, looked up by module name. The params must stand in the
// order the module lists them, since they are compared by index and also build the expected tag
// sequence.
struct Expected {
    uint32_t flags;
    uint32_t privateSize;  // of the 32-bit private record
    // Spliced as text into the regular expression for the ident string, so it has to match the
    // revision the module carries there.
    const char* revision;
    std::vector<ExpectedParam> params;
};

// Shorthand for the range that many rows share: 0 to 300 with default 25, no unit label, marked as
// a duration. A range with other limits or a unit is written out in its row, as glyphresize does
// for slot 4 (100 to 300, default 100).
ExpectedParam duration(int slot, uint16_t label) {
    return {slot, ParamKindRange, label, true, 0, 0, 300, 25, {}, false};
}

// Built on the first call and returned by reference, so the iterators from separate table() calls
// in the test belong to the same map and can be compared. A module without parameters has an empty
// list, as crawlsplit does.
const std::map<std::string, Expected>& table() {
    static const std::map<std::string, Expected> t = {
        {"sheetunderlay", {7, 52, "2.0", {duration(1, 0x12d), duration(2, 0x12e)}}},
        {"rowdissolve", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4)}}},
        {"typeout", {7, 80, "2.0", {duration(1, 0xb)}}},
        {"glyphdissolve", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"glyphorbit", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"glyphsoar", {7, 88, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef),
                                      {3, ParamKindChoice, 0x673, false, 0, 0, 0, 0,
                                       {0x674, 0x675}, false},
                                      {4, ParamKindChoice, 0x67d, false, 0, 0, 0, 0,
                                       {0x67e, 0x67f}, false}}}},
        {"glyphshuffle", {7, 80, "2.0", {duration(1, 0xb), duration(2, 0xc),
                                         {3, ParamKindChoice, 0xd, false, 0, 0, 0, 0,
                                          {0xe, 0xf}, false}}}},
        {"glyphflare", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"glyphscatter", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"glyphresize", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef),
                                        {3, ParamKindChoice, 0x641, false, 0, 0, 0, 0,
                                         {0x642, 0x643, 0x644}, false},
                                        {4, ParamKindRange, 0x645, false, 0x516, 100, 300, 100,
                                         {}, false}}}},
        {"glyphgrow", {7, 72, "2.0", {duration(1, 0xb), duration(2, 0xc),
                                      {3, ParamKindPoint, 0x33, false, 0, 0, 0, 0, {}, false},
                                      {4, ParamKindChoice, 0x192, false, 0, 0, 0, 0,
                                       {0x36, 0x37}, false}}}},
        {"paneldissolve", {7, 36, "2.0", {duration(1, 0x1c3), duration(2, 0x41b)}}},
        {"rowglide", {7, 56, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4),
                                     {3, ParamKindChoice, 0x98, false, 0, 0, 0, 0,
                                      {1, 2, 3, 4, 5, 6, 7, 8}, true}}}},
        {"glyphdrop", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"crawlsplit", {0xd2, 40, "0.1", {}}},
        {"creditflare", {0xac, 52, "2.3", {}}},
        {"crawlbulge", {0xd2, 40, "2.0", {{1, ParamKindRange, 0x515, false, 0x516, 0, 100, 50, {}, false},
                                          {2, ParamKindRange, 0x517, false, 0x516, 0, 50, 25, {}, false}}}},
        {"sheetblocks", {7, 60, "2.0", {duration(1, 0x1c3),
                                        {2, ParamKindRange, 0x160, false, 0x161, 1, 4, 2, {},
                                         false}}}},
        {"captionrun", {0xac, 36, "2.0", {duration(1, 0x12d),
                                          {2, ParamKindChoice, 0x98, false, 0, 0, 0, 0, {1, 3, 7}, true}}}},
        {"glyphsweep", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x2ef)}}},
        {"rowresize", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4),
                                      {4, ParamKindPoint, 0x33, false, 0, 0, 0, 0, {}, false}}}},
        {"rowscatter", {7, 56, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4)}}},
        {"rowflare", {7, 52, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4)}}},
        {"rowblocks", {7, 64, "2.0", {duration(1, 0x1c3), duration(2, 0x1c4),
                                      {3, ParamKindRange, 0x160, false, 0x161, 1, 4, 2, {}, false}}}},
        {"sheetstack", {7, 48, "2.0", {duration(1, 0x65)}}},
        {"sheetflare", {7, 64, "2.0", {duration(1, 0x191), duration(2, 0x192)}}},
        {"sheetscatter", {7, 64, "2.0", {duration(1, 0xb), duration(2, 0xc)}}},
        {"sheetresize", {7, 36, "2.0", {{1, ParamKindPoint, 0xc9, false, 0, 0, 0, 0, {}, false},
                                        {2, ParamKindPoint, 0xca, false, 0, 0, 0, 0, {}, false},
                                        duration(3, 0x12d),
                                        {4, ParamKindChoice, 0xcc, false, 0, 0, 0, 0,
                                         {0xd0, 0xd1, 0xd2}, false}}}},
        {"sheetshove", {7, 56, "2.0", {duration(1, 0x1c3),
                                       {2, ParamKindChoice, 0x98, false, 0, 0, 0, 0,
                                        {1, 2, 3, 4, 5, 6, 7, 8}, true}}}},
        {"panelpillars", {7, 68, "2.0", {duration(1, 0x1c3), duration(2, 0x41b)}}},
        {"creditbulge", {0x2c, 48, "2.3", {{1, ParamKindRange, 0x515, false, 0x516, 0, 100, 50, {}, false},
                                           {2, ParamKindRange, 0x517, false, 0x516, 0, 50, 25, {}, false}}}},
        {"panelmatte", {7, 60, "2.0", {duration(1, 0x1c3), duration(2, 0x41b), duration(3, 0x4b1),
                                       {4, ParamKindChoice, 0x4b4, false, 0, 0, 0, 0,
                                        {0x4b2, 0x4b3}, false}}}},
        {"panelglide", {7, 40, "2.0", {duration(1, 0x1c3), duration(2, 0x41b),
                                       {3, ParamKindChoice, 0x98, false, 0, 0, 0, 0,
                                        {1, 2, 3, 4, 5, 6, 7, 8}, true}}}},
    };
    return t;
}

// Splits CG_PLUGINS, a comma-separated list of name=path items, into a map from module name to
// path. A path therefore cannot contain a comma.
std::map<std::string, std::string> plugins() {
    std::map<std::string, std::string> out;
    std::stringstream list(CG_PLUGINS);
    std::string item;
    while (std::getline(list, item, ',')) {
        auto eq = item.find('=');
        // The split is at the first '=', so a path may itself contain one. Items without '=' are
        // dropped, and a repeated name keeps its last path.
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

TEST(Descriptions, EveryDeliverableMatchesTheTable) {
    auto built = plugins();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(built.empty());
    // The modules come from the build's list, not from the table: each one listed needs a row,
    // while a row whose module is not listed is not visited. A failed ASSERT ends the whole test,
    // so later modules are then not checked; a failed EXPECT lets the run go on.
    for (const auto& [module, path] : built) {
        SCOPED_TRACE(module);
        auto row = table().find(module);
        ASSERT_NE(row, table().end()) << "no expected description for " << module;
        const Expected& e = row->second;

        std::string err;
        auto plugin = cghost::Plugin::open(path, "", err);
        ASSERT_TRUE(plugin) << err;
        // info() yields the module's entry function, and the second call runs it to get the raw
        // tag list. The list is kept beside the parsed description because the end word is checked
        // in it directly.
        const OperatorTag* list = plugin->info()();
        cghost::Description d;
        ASSERT_TRUE(cghost::readDescription(list, module, d, err)) << err;

        // Fixed tags, then flags, parameters in slot order and the size.
        std::vector<uint32_t> tags;
        for (const OperatorTag& t : d.tags) tags.push_back(static_cast<uint32_t>(t.tag));
        std::vector<uint32_t> want = {CG_TAG(0), CG_TAG(1), CG_TAG(3), CG_TAG(0x10), CG_TAG(0xd),
                                      CG_TAG(0xb)};
        // Slots 1, 2 and 4 of rowresize give CG_TAG(4), CG_TAG(5) and CG_TAG(7), so a gap in the
        // slots is a gap in the tags.
        for (const ExpectedParam& p : e.params) want.push_back(CG_TAG(0x03 + p.slot));
        want.push_back(CG_TAG(0x13));
        // Comparing whole vectors catches a missing, extra or misplaced tag. For rowresize that is
        // ten tags: six fixed, three parameters and the size.
        EXPECT_EQ(tags, want);
        EXPECT_EQ(d.tags[0].value, 0u);
        EXPECT_EQ(d.tags[1].value, 2u);
        EXPECT_EQ(d.tags[4].value, 2u);
        // The parsed tags leave out the terminator, so their count is its index in the raw list:
        // 10 for rowresize.
        EXPECT_EQ(list[d.tags.size()].tag, 0u);  // the end word
        EXPECT_EQ(d.flags, e.flags);
        // The table holds sizes for 32-bit builds, where the match must be exact. With wider
        // pointers the record may grow, so there the figure is a lower bound.
        if (sizeof(void*) == 4)
            EXPECT_EQ(d.privateSize, e.privateSize);
        else
            EXPECT_GE(d.privateSize, e.privateSize);

        // The ident has the RCS $Id$ form. Module and revision are fixed by the row; date and time
        // are checked just for their digit layout, and the two \S+ accept any word without spaces.
        const std::regex ident("^\\$Id: " + module + "\\.cpp,v " + std::string(e.revision) +
                               " \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\S+ Exp \\S+ \\$$");
        EXPECT_TRUE(std::regex_match(d.ident, ident)) << d.ident;

        // Fatal on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(d.params.size(), e.params.size());
        for (size_t i = 0; i < e.params.size(); ++i) {
            const ExpectedParam& w = e.params[i];
            const cghost::ParamInfo& p = d.params[i];
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.slot, w.slot);
            EXPECT_EQ(p.kind, w.kind);
            EXPECT_EQ(p.labelId, w.label);
            // The expected kind picks the descriptor type that the untyped pointer is cast to, so
            // each branch reads the layout belonging to its kind.
            if (w.kind == ParamKindRange) {
                const auto* r = static_cast<const RangeDescriptor*>(p.descriptor);
                // The word must be exactly 1 or 0; another nonzero value fails.
                EXPECT_EQ(r->isDuration, w.duration ? 1u : 0u);
                EXPECT_EQ(r->unitLabelId, w.unit);
                EXPECT_EQ(r->reserved12, 0u);
                EXPECT_EQ(r->minimum, w.minimum);
                EXPECT_EQ(r->maximum, w.maximum);
                // The default is taken from the parsed parameter, while the limits are read from
                // the descriptor itself.
                EXPECT_EQ(p.defaultValue, w.def);
            } else if (w.kind == ParamKindChoice) {
                const auto* c = static_cast<const ChoiceDescriptor*>(p.descriptor);
                EXPECT_EQ(c->isDirection, w.isDirection ? 1u : 0u);
                // Compares count, order and values of the entries together.
                EXPECT_EQ(p.entries, w.entries);
                // The entry list lies directly behind the descriptor.
                EXPECT_EQ(static_cast<const void*>(c->choices), static_cast<const void*>(c + 1));
            } else {
                const auto* pt = static_cast<const PointDescriptor*>(p.descriptor);
                EXPECT_EQ(pt->reserved4, 0u);
                // This word and the next must hold 1 in both 16-bit halves, whatever the module;
                // the table has no column for them.
                EXPECT_EQ(pt->word8, 0x00010001u);
                EXPECT_EQ(pt->word12, 0x00010001u);
                EXPECT_EQ(pt->reserved20, 0u);
            }
        }
    }
}

}  // namespace
