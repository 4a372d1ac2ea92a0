// Reading and checking operator description lists and their descriptors.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "cghost/driver.h"

namespace cghost {
namespace {

// Walks an operator's description list word by word, checks it against a fixed tag order and
// copies it into a Description, which describeJson and describeParams then print. Each parameter
// pair leads to a descriptor in the plug-in's own memory, which is checked by kind and named
// through the catalogue. A process-wide map keeps the value an accepted descriptor held when first
// read, so later reads report the same default even after the host has stored another value there.
// forgetDefaults must run while the library is still loaded, since it reads the list and writes to
// the descriptors.
constexpr int kMaxPairs = 64;
constexpr int kMaxChoiceEntries = 32;
// Counts the terminator too, so the longest accepted text has 511 characters.
constexpr size_t kMaxIdentLength = 512;
// The low byte is left free for the tag number, so tag 0x13 is stored as 0x4F504513.
constexpr uint32_t kTagBase = 0x4F504500u;
constexpr uint32_t kMaxPrivateSize = 1u << 20;

// First-sight values of descriptors, by address. A descriptor's value field
// holds its default until a host writes it; the host here writes it, so the
// default has to be remembered from the first read.
struct Remembered {
    int32_t value = 0;
    int16_t x = 0, y = 0;
};
std::map<const void*, Remembered>& defaults() {
    static std::map<const void*, Remembered> m;
    return m;
}

// digits is a minimum width, not a limit: hex(5, 8) gives 0x00000005, and a longer value keeps all
// its digits. The loop body runs once even for 0, which yields 0x00.
std::string hex(uint64_t v, int digits = 2) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v & 15u]);
        v >>= 4;
    } while (v != 0);
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return "0x" + s;
}

// The words of the list are read from its bytes, so that the end word, which
// is a single word rather than a pair, is never read as part of a pair.
uintptr_t wordAt(const OperatorTag* list, int index) {
    uintptr_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(list) + sizeof(uintptr_t) * index,
                sizeof w);
    return w;
}

bool readIdent(const char* text, std::string& out, std::string& error) {
    if (text == nullptr) {
        error = "tag 0x10: identification text is null";
        return false;
    }
    size_t n = 0;
    while (n < kMaxIdentLength && text[n] != '\0') ++n;
    if (n == kMaxIdentLength) {
        error = "tag 0x10: identification text is not terminated within 512 characters";
        return false;
    }
    out.assign(text, n);
    // The length test rejects "$Id: $", six characters in which one space would serve both as the
    // end of the prefix and as the space before the closing dollar sign.
    if (out.compare(0, 5, "$Id: ") != 0 || out.size() < 7 || out.back() != '$' ||
        out[out.size() - 2] != ' ') {
        error = "tag 0x10: identification text must have the form \"$Id: ... $\"";
        return false;
    }
    for (unsigned char c : out) {
        if (c < 0x20 || c > 0x7e) {
            error = "tag 0x10: identification text is not printable ASCII";
            return false;
        }
    }
    return true;
}

// Works in two steps: the branch for the kind checks the fixed words and fills p and first, then
// the shared part below picks the default, checks it and records it. On failure p may be half
// filled, and the caller drops it.
bool readParam(int slot, const void* descriptor, const std::string& module, ParamInfo& p,
               std::string& error) {
    std::string where = "tag " + hex(OpTagParam1 + slot - 1) + ": ";
    if (descriptor == nullptr) {
        error = where + "descriptor address is null";
        return false;
    }
    // The kind is taken from the first two bytes, ahead of everything else, because it decides
    // which struct the descriptor is copied into.
    uint16_t kind;
    std::memcpy(&kind, descriptor, sizeof kind);
    p.slot = slot;
    p.kind = kind;
    p.descriptor = const_cast<void*>(descriptor);
    Remembered first;
    auto& remembered = defaults();
    auto known = remembered.find(descriptor);

    if (kind == ParamKindRange) {
        RangeDescriptor d;
        std::memcpy(&d, descriptor, sizeof d);
        p.labelId = d.labelId;
        p.isDuration = d.isDuration != 0;
        p.unitLabelId = d.unitLabelId;
        p.minimum = d.minimum;
        p.maximum = d.maximum;
        first.value = d.value;
        if (d.isDuration > 1) {
            error = where + "range isDuration must be 0 or 1";
            return false;
        }
        if (d.reserved12 != 0) {
            error = where + "range word at byte 12 must be 0";
            return false;
        }
        if (d.minimum > d.maximum) {
            error = where + "range minimum above maximum";
            return false;
        }
    } else if (kind == ParamKindChoice) {
        ChoiceDescriptor d;
        std::memcpy(&d, descriptor, sizeof d);
        p.labelId = d.labelId;
        p.isDirection = d.isDirection != 0;
        first.value = d.value;
        if (d.isDirection > 1) {
            error = where + "choice isDirection must be 0 or 1";
            return false;
        }
        const int32_t* behind = reinterpret_cast<const int32_t*>(
            static_cast<const unsigned char*>(descriptor) + sizeof(ChoiceDescriptor));
        if (d.choices == nullptr || d.choices != behind) {
            error = where + "choice entry list must lie directly behind the descriptor";
            return false;
        }
        // The 0 that ends the list cannot be an entry itself. With 32 entries the 0 is found at
        // index 32; a 33rd entry takes i to 33, and the walk stops with an error before reading
        // further.
        for (int i = 0;; ++i) {
            if (i > kMaxChoiceEntries) {
                error = where + "choice entry list has no 0 entry within 32 entries";
                return false;
            }
            int32_t e;
            std::memcpy(&e, d.choices + i, sizeof e);
            if (e == 0) break;
            p.entries.push_back(e);
        }
        if (p.entries.empty()) {
            error = where + "choice entry list is empty";
            return false;
        }
    } else if (kind == ParamKindPoint) {
        PointDescriptor d;
        std::memcpy(&d, descriptor, sizeof d);
        p.labelId = d.labelId;
        first.x = d.x;
        first.y = d.y;
        if (d.reserved4 != 0 || d.reserved20 != 0 || d.word8 != 0x00010001u ||
            d.word12 != 0x00010001u) {
            error = where + "point descriptor fixed words must be 0, 0x00010001, 0x00010001, 0";
            return false;
        }
    } else {
        error = where + "unknown descriptor kind " + std::to_string(kind);
        return false;
    }

    // On a later read the descriptor may hold a value the host has written, so the remembered one
    // counts. With a default of 25 and 40 written since, first.value is 40, but defaultValue stays
    // 25 and the range test is applied to 25.
    const Remembered& r = known != remembered.end() ? known->second : first;
    if (kind == ParamKindRange) {
        if (r.value < p.minimum || r.value > p.maximum) {
            error = where + "range default " + std::to_string(r.value) + " outside " +
                    std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
            return false;
        }
        p.defaultValue = r.value;
    } else if (kind == ParamKindChoice) {
        if (r.value < 0 || r.value >= static_cast<int32_t>(p.entries.size())) {
            error = where + "choice default index " + std::to_string(r.value) + " outside the list";
            return false;
        }
        p.defaultValue = r.value;
    } else {
        p.defaultX = r.x;
        p.defaultY = r.y;
    }
    // Stored after the checks, so a descriptor refused above leaves no entry and its next read
    // counts as its first.
    if (known == remembered.end()) remembered.emplace(descriptor, first);
    p.name = parameterName(module, slot, p.labelId);
    return true;
}

}  // namespace

// Runs as a small state machine: stage says which tag may come next and advances after the pair's
// value has been accepted. On failure error holds the reason and out may contain the fields read
// so far, but its params stay empty because they are moved in at the end.
bool readDescription(const OperatorTag* list, const std::string& module, Description& out,
                     std::string& error) {
    out = Description{};
    out.module = module;
    error.clear();
    if (list == nullptr) {
        error = "description list is null";
        return false;
    }
    // Position in the fixed order: 0 zero, 1 one, 2 entry, 3 ident, 4 thirteen,
    // 5 flags, 6 parameters (ascending) or size, 7 after the size (end word only).
    int stage = 0;
    int lastSlot = 0;
    std::vector<ParamInfo> params;
    for (int i = 0;; ++i) {
        uintptr_t tag = wordAt(list, 2 * i);
        // Tag 0x00 is stored as 0x4F504500, so it is not mistaken for the end word.
        if (tag == 0) {
            if (stage != 7) {
                error = "description list ends before tag 0x13 (private size)";
                return false;
            }
            break;
        }
        if (stage == 7) {
            error = "missing end word after tag 0x13: found " + hex(tag, 8);
            return false;
        }
        if (i >= kMaxPairs) {
            error = "description list has no end word within 64 pairs";
            return false;
        }
        // The mask is as wide as the word, so on a 64-bit platform bits set in the upper half fail
        // the comparison too.
        if ((tag & ~uintptr_t{0xff}) != kTagBase) {
            error = "pair " + std::to_string(i) + ": " + hex(tag, 8) + " is not a tag word";
            return false;
        }
        uintptr_t value = wordAt(list, 2 * i + 1);
        unsigned n = static_cast<unsigned>(tag & 0xff);
        std::string where = "pair " + std::to_string(i) + " (tag " + hex(n) + "): ";
        bool isParam = n >= OpTagParam1 && n <= OpTagParam6;
        bool known = n == OpTagZero || n == OpTagOne || n == OpTagEntry || n == OpTagIdent ||
                     n == OpTagThirteen || n == OpTagFlags || n == OpTagPrivateSize || isParam;
        if (!known) {
            error = where + "unknown tag";
            return false;
        }
        static const unsigned order[6] = {OpTagZero, OpTagOne, OpTagEntry,
                                          OpTagIdent, OpTagThirteen, OpTagFlags};
        // Stages 0 to 5 index order directly. In a list with two parameters the six fixed pairs
        // bring stage to 6, tags 0x04 and 0x05 leave it there, and 0x13 moves it to 7, where the
        // end word must follow.
        if (stage < 6) {
            if (n != order[stage]) {
                error = where + "out of order, expected tag " + hex(order[stage]);
                return false;
            }
        } else if (isParam) {
            int slot = static_cast<int>(n - OpTagParam1) + 1;
            // Slots may be skipped but not repeated: 0x04 then 0x06 moves lastSlot from 1 to 3,
            // while a second 0x04 is refused.
            if (slot <= lastSlot) {
                error = where + "parameter tags must be in ascending slot order";
                return false;
            }
            lastSlot = slot;
        } else if (n != OpTagPrivateSize) {
            error = where + "out of order, expected a parameter tag or tag 0x13";
            return false;
        }
        switch (n) {
        case OpTagZero:
            if (value != 0) {
                error = where + "value must be 0";
                return false;
            }
            break;
        case OpTagOne:
        case OpTagThirteen:
            if (value != 2) {
                error = where + "value must be 2";
                return false;
            }
            break;
        case OpTagEntry:
            if (value == 0) {
                error = where + "entry function address is null";
                return false;
            }
            out.entry = reinterpret_cast<OperatorEntry>(value);
            break;
        case OpTagIdent:
            if (!readIdent(reinterpret_cast<const char*>(value), out.ident, error)) return false;
            break;
        case OpTagFlags:
            if (value > 0xffffffffu) {
                error = where + "flags do not fit 32 bits";
                return false;
            }
            out.flags = static_cast<uint32_t>(value);
            break;
        case OpTagPrivateSize:
            if (value == 0 || value > kMaxPrivateSize) {
                error = where + "private size " + std::to_string(value) + " outside 1.." +
                        std::to_string(kMaxPrivateSize);
                return false;
            }
            out.privateSize = static_cast<uint32_t>(value);
            break;
        // Parameter tags alone arrive here, since unknown tags were refused above, and lastSlot
        // has just been set to this pair's slot.
        default: {
            ParamInfo p;
            if (!readParam(lastSlot, reinterpret_cast<const void*>(value), module, p, error))
                return false;
            params.push_back(std::move(p));
        }
        }
        OperatorTag pair{tag, value};
        out.tags.push_back(pair);
        if (stage < 6)
            ++stage;
        else if (n == OpTagPrivateSize)
            stage = 7;
    }
    out.params = std::move(params);
    return true;
}

// Follows the list less strictly than readDescription: it stops at the end word, at a word that is
// not a tag, after the private size or after 64 pairs, and does not check the order.
void forgetDefaults(const OperatorTag* list) {
    if (list == nullptr) return;
    for (int i = 0; i < kMaxPairs; ++i) {
        uintptr_t tag = wordAt(list, 2 * i);
        if (tag == 0 || (tag & ~uintptr_t{0xff}) != kTagBase) return;
        unsigned n = static_cast<unsigned>(tag & 0xff);
        if (n >= OpTagParam1 && n <= OpTagParam6) {
            void* d = reinterpret_cast<void*>(wordAt(list, 2 * i + 1));
            auto it = defaults().find(d);
            // The address is looked up before it is dereferenced, so a descriptor that was never
            // recorded is skipped untouched.
            if (it == defaults().end()) continue;
            // Leave the descriptor as it was first seen, so that whoever reads
            // it next (the library may stay loaded) sees the real default.
            uint16_t kind;
            std::memcpy(&kind, d, sizeof kind);
            unsigned char* bytes = static_cast<unsigned char*>(d);
            // The map does not keep the kind, so it is read again to find where the value field
            // lies; the other fields are left alone.
            if (kind == ParamKindRange) {
                std::memcpy(bytes + offsetof(RangeDescriptor, value), &it->second.value, 4);
            } else if (kind == ParamKindChoice) {
                std::memcpy(bytes + offsetof(ChoiceDescriptor, value), &it->second.value, 4);
            } else if (kind == ParamKindPoint) {
                std::memcpy(bytes + offsetof(PointDescriptor, x), &it->second.x, 2);
                std::memcpy(bytes + offsetof(PointDescriptor, y), &it->second.y, 2);
            }
            // If the entry stayed, a different descriptor later loaded at the same address would
            // be given the old default.
            defaults().erase(it);
        }
        if (n == OpTagPrivateSize) return;
    }
}

namespace {

std::string quoted(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

const char* kindName(int kind) {
    switch (kind) {
    case ParamKindRange: return "range";
    case ParamKindChoice: return "choice";
    case ParamKindPoint: return "point";
    default: return "unknown";
    }
}

}  // namespace

std::string describeJson(const Description& d) {
    std::ostringstream o;
    o << "{\n";
    o << "  \"module\": " << quoted(d.module) << ",\n";
    o << "  \"ident\": " << quoted(d.ident) << ",\n";
    o << "  \"flags\": " << d.flags << ",\n";
    o << "  \"privateSize\": " << d.privateSize << ",\n";
    o << "  \"tags\": [";
    // The comma goes before each element except the first, so the list has no trailing comma. The
    // low byte alone is shown: 0x13, not 0x4f504513.
    for (size_t i = 0; i < d.tags.size(); ++i)
        o << (i ? ", " : "") << quoted(hex(d.tags[i].tag & 0xff));
    o << "],\n";
    o << "  \"params\": [";
    for (size_t i = 0; i < d.params.size(); ++i) {
        const ParamInfo& p = d.params[i];
        o << (i ? "," : "") << "\n    {\n";
        o << "      \"slot\": " << p.slot << ",\n";
        o << "      \"tag\": " << quoted(hex(OpTagParam1 + p.slot - 1)) << ",\n";
        o << "      \"name\": " << quoted(p.name) << ",\n";
        o << "      \"kind\": " << quoted(kindName(p.kind)) << ",\n";
        o << "      \"labelId\": " << p.labelId << ",\n";
        if (p.kind == ParamKindRange) {
            o << "      \"isDuration\": " << (p.isDuration ? "true" : "false") << ",\n";
            o << "      \"unitLabelId\": " << p.unitLabelId << ",\n";
            o << "      \"minimum\": " << p.minimum << ",\n";
            o << "      \"maximum\": " << p.maximum << ",\n";
            o << "      \"default\": " << p.defaultValue << "\n";
        } else if (p.kind == ParamKindChoice) {
            o << "      \"isDirection\": " << (p.isDirection ? "true" : "false") << ",\n";
            o << "      \"entries\": [";
            for (size_t k = 0; k < p.entries.size(); ++k) o << (k ? ", " : "") << p.entries[k];
            o << "],\n";
            o << "      \"default\": " << p.defaultValue << "\n";
        } else {
            o << "      \"default\": [" << p.defaultX << ", " << p.defaultY << "]\n";
        }
        o << "    }";
    }
    // Without parameters the bracket closes at once as [], otherwise on a line of its own.
    o << (d.params.empty() ? "]\n" : "\n  ]\n");
    o << "}\n";
    return o.str();
}

std::string describeParams(const Description& d) {
    if (d.params.empty()) return "  (this operator has no parameters)\n";
    std::ostringstream o;
    for (const ParamInfo& p : d.params) {
        o << "  " << p.name << " (";
        if (p.kind == ParamKindRange) {
            o << "integer " << p.minimum << ".." << p.maximum;
            if (p.isDuration) o << " frames";
            o << ", default " << p.defaultValue;
        } else if (p.kind == ParamKindChoice) {
            // size() - 1 is unsigned and would wrap for an empty list, which readParam refuses.
            // Three entries print as 0..2, the index the user types rather than an entry's own
            // value.
            o << "choice index 0.." << p.entries.size() - 1 << ", default " << p.defaultValue;
        } else {
            o << "point X,Y in pixels, default " << p.defaultX << "," << p.defaultY;
        }
        o << ")\n";
    }
    return o.str();
}

}  // namespace cghost
