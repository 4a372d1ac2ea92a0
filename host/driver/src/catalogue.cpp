// The host's string catalogue, as far as the driver needs it: the names under
// which the user sets each operator's parameters.
#include <cstring>

#include "cghost/driver.h"

namespace cghost {
namespace {

// Finds the name a user types for a parameter from its module, slot number and label id.
// parameterName searches the per-module table first, then the label ids shared between operators,
// and last builds a name from the slot number, so a caller gets a name for whatever it passes.
// Both tables are constant, so lookups share no changing state and may come in any order.
struct ModuleNames {
    const char* module;
    const char* slots[6];  // slot 1 ... 6; null where the slot is unused
};

// A row with fewer than six names leaves its remaining slots null. A null inside a row keeps later
// names in place: in rowresize it holds slot 3 open so that origin stays at slot 4.
const ModuleNames kModules[] = {
    {"sheetunderlay", {"underlayTime", "textDelay"}},
    {"sheetblocks", {"phaseTime", "blockLevel"}},
    {"sheetshove", {"phaseTime", "direction"}},
    {"sheetstack", {"fadeTime"}},
    {"sheetflare", {"inTime", "outTime"}},
    {"sheetresize", {"growFrom", "shrinkTo", "moveTime", "exitSize"}},
    {"sheetscatter", {"inTime", "outTime"}},
    {"rowdissolve", {"phaseTime", "lineTime"}},
    {"rowglide", {"phaseTime", "lineTime", "direction"}},
    {"rowblocks", {"phaseTime", "lineTime", "blockLevel"}},
    {"rowflare", {"phaseTime", "lineTime"}},
    {"rowresize", {"phaseTime", "lineTime", nullptr, "origin"}},
    {"rowscatter", {"phaseTime", "lineTime"}},
    {"paneldissolve", {"phaseTime", "boxTime"}},
    {"panelglide", {"phaseTime", "boxTime", "direction"}},
    {"panelpillars", {"phaseTime", "boxTime"}},
    {"panelmatte", {"phaseTime", "boxTime", "lineDelay", "exitMode"}},
    {"glyphdissolve", {"phaseTime", "letterTime"}},
    {"glyphdrop", {"phaseTime", "letterTime"}},
    {"glyphsweep", {"phaseTime", "letterTime"}},
    {"glyphorbit", {"phaseTime", "letterTime"}},
    {"glyphsoar", {"phaseTime", "letterTime", "flyFrom", "flyTo"}},
    {"glyphgrow", {"inTime", "outTime", "origin", "exitPath"}},
    {"glyphresize", {"phaseTime", "letterTime", "resizeAxes", "peakSize"}},
    {"glyphflare", {"phaseTime", "letterTime"}},
    {"glyphscatter", {"phaseTime", "letterTime"}},
    {"glyphshuffle", {"inTime", "outTime", "letterOrder"}},
    {"typeout", {"inTime"}},
    {"crawlsplit", {}},
    {"creditbulge", {"edgeScale", "zoneSize"}},
    {"crawlbulge", {"edgeScale", "zoneSize"}},
    {"creditflare", {}},
    {"captionrun", {"moveTime", "direction"}},
};

// Labels whose parameter carries the same name in every operator.
struct LabelName {
    uint16_t labelId;
    const char* name;
};
const LabelName kSharedLabels[] = {
    {0x1c3, "phaseTime"}, {0x0b, "inTime"},    {0x0c, "outTime"},   {0x2ef, "letterTime"},
    {0x1c4, "lineTime"},  {0x41b, "boxTime"},  {0x98, "direction"}, {0x33, "origin"},
};

}  // namespace

std::string parameterName(const std::string& module, int slot, uint16_t labelId) {
    if (slot >= 1 && slot <= 6) {
        for (const ModuleNames& m : kModules) {
            // A matching row with a null slot gives no name, and the label decides. For rowresize,
            // slot 3 and label 0x98 the result is direction; with a label that is not listed it is
            // p3.
            if (module == m.module && m.slots[slot - 1] != nullptr) return m.slots[slot - 1];
        }
    }
    for (const LabelName& l : kSharedLabels) {
        if (l.labelId == labelId) return l.name;
    }
    return "p" + std::to_string(slot);
}

}  // namespace cghost
