// Control functions of the stand-in host core: image registry, trace sink,
// field size and callbacks, fault and abort injection, reset.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "field_size.h"
#include "fill_words.h"
#include "state.h"

namespace cghost {
namespace core {

// Keeps the images, hooks and test counters of the host core in one heap-allocated record that the
// functions below reach through this accessor. An image enters through createImage, which checks
// its shape and the memory limit, takes a spare or new entry and buffer, and adds it to both the
// address map and the age list. Release undoes those steps and offers the parts for reuse. Fault
// counters are kept per function name and advance with each hit. Nothing here takes a lock, so
// calls from several threads must be serialised by the callers.
State& state() {
    static State* s = new State;
    return *s;
}

// Looks up the address alone and never reads through it, so a pointer to an image already released
// can be passed.
ImageEntry* find(const OpImage* image) {
    if (image == nullptr) return nullptr;
    State& s = state();
    auto it = s.images.find(image);
    return it != s.images.end() ? it->second.get() : nullptr;
}

namespace {

// In the order of the FaultFunction enum, because faultIndex returns the position found here and
// callers use it to index State::faults.
const char* const kFaultNames[FaultFunctionCount] = {
    "opGetField",       "opAllocImage",  "opCloneImage", "tlCreateBoxImage",
    "tlCreateLineImage", "tlBoundingBox", "tlPenPosition", "node"};

int faultIndex(const char* function) {
    if (function == nullptr) return -1;
    for (int i = 0; i < FaultFunctionCount; ++i)
        if (std::strcmp(function, kFaultNames[i]) == 0) return i;
    return -1;
}

// Negative values are refused too. With both terms at most 32767, an offset plus a size is at most
// 65534 and cannot overflow an int.
bool fitsInt16(int v) { return v >= 0 && v <= std::numeric_limits<int16_t>::max(); }

// The default limit on the pixels of the live images, in words: a quarter
// of a 32-bit address space, 4 GiB with 64-bit addresses.
constexpr uint64_t kDefaultLimitWords =
    (sizeof(void*) < 8 ? uint64_t{1} << 30 : uint64_t{1} << 32) / sizeof(uint32_t);

// A stored 0 means that no limit was set, so a fresh or reset state gets the default.
uint64_t limitWords(const State& s) { return s.limitWords != 0 ? s.limitWords : kDefaultLimitWords; }

// Clearing the map destroys the entries, and with them the records callers hold pointers to. The
// list ends are plain pointers into those entries, so they must be nulled as well.
void freeAll(State& s) {
    s.liveWords = 0;
    s.images.clear();
    s.oldest = nullptr;
    s.newest = nullptr;
    s.spareBuffers.clear();
    s.spareEntries.clear();
}

// Buffers and registry entries kept for reuse, and the smallest buffer worth
// keeping (in words). Builds with the address sanitizer keep none, so that a
// plug-in touching a freed image or its record is caught.
#if defined(__SANITIZE_ADDRESS__)
#define CGHOST_KEEP_SPARES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CGHOST_KEEP_SPARES 0
#endif
#endif
#ifndef CGHOST_KEEP_SPARES
#define CGHOST_KEEP_SPARES 1
#endif
constexpr size_t kSpareBuffers = CGHOST_KEEP_SPARES ? 4 : 0;
constexpr size_t kSpareEntries = CGHOST_KEEP_SPARES ? 64 : 0;
// Applies on both sides: keepBuffer drops smaller buffers and takeBuffer does not search for
// smaller requests.
constexpr size_t kSpareMinWords = 4096;

// A buffer of `words` words, all `fill` when `filled`: a kept buffer when one
// is large enough (the smallest such), else a new one.
Words takeBuffer(State& s, size_t words, uint32_t fill, bool filled) {
    Words buffer;
    if (words >= kSpareMinWords) {
        // The vector's size serves as "none found yet". With spares of 5000, 9000 and 6000 words
        // and a request for 5500, the first is too small, the second becomes best, and the third
        // replaces it.
        size_t best = s.spareBuffers.size();
        for (size_t i = 0; i < s.spareBuffers.size(); ++i) {
            const size_t c = s.spareBuffers[i].capacity();
            if (c >= words && (best == s.spareBuffers.size() || c < s.spareBuffers[best].capacity()))
                best = i;
        }
        if (best < s.spareBuffers.size()) {
            buffer = std::move(s.spareBuffers[best]);
            // Erasing the emptied slot keeps the others in the order they were stored, which
            // keepBuffer relies on to drop the oldest first.
            s.spareBuffers.erase(s.spareBuffers.begin() + static_cast<ptrdiff_t>(best));
        }
    }
    // Reached when no spare fitted, and also for zero words, where the result stays empty. A
    // failed allocation throws, and createImage turns that into null.
    if (buffer.data() == nullptr) buffer = Words::allocate(words);
    // Only the requested words are filled, though a reused buffer may be larger. Without a fill it
    // still holds the pixels of an earlier image.
    if (filled && words > 0) {
        if (fill == 0)
            std::memset(buffer.data(), 0, words * sizeof(uint32_t));
        else
            cghost::fillWords(buffer.data(), words, fill);
    }
    return buffer;
}

// On success the buffer is moved out of the caller's hands. If it is too small or storing it
// throws, it stays with the caller, who must free it.
void keepBuffer(State& s, Words& buffer) {
    if (kSpareBuffers == 0 || buffer.capacity() < kSpareMinWords) return;
    try {
        // Makes room by dropping the spare stored longest ago.
        if (s.spareBuffers.size() >= kSpareBuffers) s.spareBuffers.erase(s.spareBuffers.begin());
        s.spareBuffers.push_back(std::move(buffer));
    } catch (...) {
    }
}

// Reuses the entry kept last. Resetting it to defaults clears the old list links, position and
// record, so nothing of the earlier image shows through.
std::unique_ptr<ImageEntry> takeEntry(State& s) {
    if (s.spareEntries.empty()) return std::make_unique<ImageEntry>();
    std::unique_ptr<ImageEntry> entry = std::move(s.spareEntries.back());
    s.spareEntries.pop_back();
    *entry = ImageEntry{};
    return entry;
}

// Owns the entry by value, so one that is not stored is freed on return.
void keepEntry(State& s, std::unique_ptr<ImageEntry> entry) {
    if (s.spareEntries.size() >= kSpareEntries) return;
    try {
        s.spareEntries.push_back(std::move(entry));
    } catch (...) {
    }
}

}  // namespace
}  // namespace core
}  // namespace cghost

using cghost::core::ImageEntry;
using cghost::core::State;
using cghost::core::find;
using cghost::core::state;

extern "C" {

/* ---- Trace --------------------------------------------------------------- */

void cghostSetTraceSink(CgTraceSink sink, void* user) {
    State& s = state();
    s.traceSink = sink;
    // The user pointer is forgotten together with the sink, so none lingers without a function to
    // receive it.
    s.traceUser = sink != nullptr ? user : nullptr;
}

void cghostSetTracePixels(int on) { state().tracePixels = on != 0; }

int cghostTracePixels(void) { return state().tracePixels; }

int cghostTracing(void) { return state().traceSink != nullptr; }

void cghostTraceEmit(const char* line, size_t length) {
    State& s = state();
    if (s.traceSink == nullptr || line == nullptr) return;
    s.traceSink(line, length, s.traceUser);
}

/* ---- Images -------------------------------------------------------------- */

OpImage* cghostImageCreate(int kind, int width, int height, int areaX, int areaY, int areaWidth,
                           int areaHeight) {
    return cghost::core::createImage(kind, width, height, areaX, areaY, areaWidth, areaHeight, 0u);
}

OpImage* cghostImageCreateUnfilled(int kind, int width, int height, int areaX, int areaY,
                                   int areaWidth, int areaHeight) {
    return cghost::core::createImage(kind, width, height, areaX, areaY, areaWidth, areaHeight, 0u,
                                     false);
}

}  // extern "C"

// Returns null for any refusal or failure. The id counter, word total and list change only after
// the last step that can throw, so a failed creation leaves them as they were.
OpImage* cghost::core::createImage(int kind, int width, int height, int areaX, int areaY,
                                   int areaWidth, int areaHeight, uint32_t fill, bool filled) {
    using cghost::core::fitsInt16;
    if (kind < CgImageField || kind > CgImageLine) return nullptr;
    if (!fitsInt16(width) || !fitsInt16(height) || !fitsInt16(areaX) || !fitsInt16(areaY) ||
        !fitsInt16(areaWidth) || !fitsInt16(areaHeight))
        return nullptr;
    // The picture area lies inside the buffer, so that every area pixel can
    // be read and written.
    if (areaX + areaWidth > width || areaY + areaHeight > height) return nullptr;
    State& s = state();
    // Stops before the counter could overflow, which keeps ids growing and unique until a reset.
    if (s.nextId == std::numeric_limits<int32_t>::max()) return nullptr;
    const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (words > std::numeric_limits<size_t>::max() / sizeof(uint32_t)) return nullptr;
    const uint64_t limit = cghost::core::limitWords(s);
    // The first test matters when the limit was lowered below what is already live: with 100 words
    // live and a limit of 60, the unsigned 60 - 100 would wrap to a huge allowance.
    if (s.liveWords > limit || words > limit - s.liveWords) {
        if (s.limitHits < std::numeric_limits<int32_t>::max()) ++s.limitHits;
        return nullptr;
    }
    try {
        if (s.images.empty()) s.images.reserve(64);
        std::unique_ptr<ImageEntry> entry = cghost::core::takeEntry(s);
        entry->buffer = cghost::core::takeBuffer(s, words, fill, filled);
        entry->kind = kind;
        entry->id = s.nextId;
        entry->words = words;
        OpImage& img = entry->image;
        // An image with zero width or height is valid but has null pixels, so users must test for
        // that.
        img.pixels = words > 0 ? entry->buffer.data() : nullptr;
        img.width = static_cast<int16_t>(width);
        img.height = static_cast<int16_t>(height);
        img.areaX = static_cast<int16_t>(areaX);
        img.areaY = static_cast<int16_t>(areaY);
        img.areaWidth = static_cast<int16_t>(areaWidth);
        img.areaHeight = static_cast<int16_t>(areaHeight);
        img.offsetX = 0;
        img.offsetY = 0;
        // The record lives inside the heap entry, so its address stays valid as the map key when
        // ownership moves into the map.
        OpImage* result = &entry->image;
        ImageEntry* e = entry.get();
        s.images.emplace(result, std::move(entry));
        // Appends to the age list: the previous newest points forward to this entry, or the entry
        // becomes the oldest if the list was empty.
        e->older = s.newest;
        (s.newest != nullptr ? s.newest->newer : s.oldest) = e;
        s.newest = e;
        ++s.nextId;
        s.liveWords += words;
        return result;
    } catch (...) {
        return nullptr;
    }
}

extern "C" {

// Bit number `kind` of the mask must be set. opFreeImage, for one, leaves CgImageLine out of its
// mask, so such an image is refused, counted as misuse and stays live.
int cghostImageRelease(OpImage* image, unsigned kindMask) {
    State& s = state();
    auto it = image != nullptr ? s.images.find(image) : s.images.end();
    if (it == s.images.end()) {
        cghostCountMisuse("release of an unknown image");
        return -1;
    }
    ImageEntry* e = it->second.get();
    if ((kindMask & (1u << e->kind)) == 0) {
        cghostCountMisuse("release of an image of the wrong kind");
        return -1;
    }
    // Takes off exactly what creation added, whatever the caller has since written to the record's
    // width and height.
    s.liveWords -= e->words;
    cghost::core::keepBuffer(s, e->buffer);
    // Frees a buffer that was not kept, so that a spare entry does not hold on to pixel memory.
    e->buffer = cghost::core::Words{};
    (e->older != nullptr ? e->older->newer : s.oldest) = e->newer;
    (e->newer != nullptr ? e->newer->older : s.newest) = e->older;
    // The entry must leave the map before the erase, which would otherwise destroy it. A kept
    // entry gives its address to a later image, so only the id tells the two apart.
    std::unique_ptr<ImageEntry> entry = std::move(it->second);
    s.images.erase(it);
    cghost::core::keepEntry(s, std::move(entry));
    return 0;
}

// 0 means not live; real ids start at 1.
int32_t cghostImageId(const OpImage* image) {
    const ImageEntry* e = find(image);
    return e != nullptr ? e->id : 0;
}

int cghostImageKind(const OpImage* image) {
    const ImageEntry* e = find(image);
    return e != nullptr ? e->kind : 0;
}

int cghostImageLive(const OpImage* image) { return find(image) != nullptr; }

int32_t cghostLiveImageCount(void) { return static_cast<int32_t>(state().images.size()); }

// Writes at most `max` items, oldest first, but returns the number of all live images. With five
// live and a `max` of 3, three are written and 5 is returned.
int32_t cghostLiveImages(int32_t* ids, int* kinds, int32_t max) {
    State& s = state();
    int32_t n = 0;
    for (const ImageEntry* e = s.oldest; e != nullptr && n < max; e = e->newer) {
        if (ids != nullptr) ids[n] = e->id;
        if (kinds != nullptr) kinds[n] = e->kind;
        ++n;
    }
    return static_cast<int32_t>(s.images.size());
}

int32_t cghostMisuseCount(void) { return state().misuse; }

void cghostCountMisuse(const char* what) {
    (void)what;
    State& s = state();
    // Stops at the largest value instead of overflowing.
    if (s.misuse < std::numeric_limits<int32_t>::max()) ++s.misuse;
}

/* ---- Fields -------------------------------------------------------------- */

void cghostSetFieldSize(int width, int fieldHeight) {
    using cghost::core::fitsInt16;
    // If either value is out of range, both old values stay. The range matches what createImage
    // accepts, as opAllocImage passes these sizes on to it.
    if (!fitsInt16(width) || !fitsInt16(fieldHeight)) return;
    State& s = state();
    s.fieldWidth = width;
    s.fieldHeight = fieldHeight;
}

void cghostFieldSize(int* width, int* fieldHeight) {
    const State& s = state();
    if (width != nullptr) *width = s.fieldWidth;
    if (fieldHeight != nullptr) *fieldHeight = s.fieldHeight;
}

void cghostSetFieldSource(CgFieldSource source, void* user) {
    State& s = state();
    s.fieldSource = source;
    s.fieldSourceUser = source != nullptr ? user : nullptr;
}

void cghostSetFieldSourceWritesAll(int on) { state().fieldSourceWritesAll = on != 0; }

void cghostSetFieldSink(CgFieldSink sink, void* user) {
    State& s = state();
    s.fieldSink = sink;
    s.fieldSinkUser = sink != nullptr ? user : nullptr;
}

/* ---- Fault and abort injection -------------------------------------------- */

int cghostFaultAdd(const char* function, int32_t nth) {
    const int i = cghost::core::faultIndex(function);
    if (i < 0 || nth < 1) return -1;
    try {
        state().faults[i].failing.push_back(nth);
    } catch (...) {
        return -1;
    }
    return 0;
}

int cghostFaultAddFrom(const char* function, int32_t nth) {
    const int i = cghost::core::faultIndex(function);
    if (i < 0 || nth < 1) return -1;
    cghost::core::FaultState& f = state().faults[i];
    // Keeps the earliest start: 5 followed by 3 gives 3, and a later 8 changes nothing.
    if (f.failFrom == 0 || nth < f.failFrom) f.failFrom = nth;
    return 0;
}

// Also zeroes the call counts, so numbering starts again at 1.
void cghostFaultsClear(void) {
    for (auto& f : state().faults) f = cghost::core::FaultState{};
}

// Counts the call before comparing, so the first call is number 1. With 2 in the list and failFrom
// 5, calls 1, 3 and 4 pass, while 2, 5 and all later ones fail. A number listed twice still counts
// as one failure, and an unknown name is neither counted nor failed.
int cghostFaultHit(const char* function) {
    const int i = cghost::core::faultIndex(function);
    if (i < 0) return 0;
    cghost::core::FaultState& f = state().faults[i];
    if (f.calls < std::numeric_limits<int32_t>::max()) ++f.calls;
    bool fail = f.failFrom > 0 && f.calls >= f.failFrom;
    for (int32_t nth : f.failing)
        if (nth == f.calls) fail = true;
    if (fail && f.failed < std::numeric_limits<int32_t>::max()) ++f.failed;
    return fail ? 1 : 0;
}

// -1 marks an unknown name, as distinct from 0 for a function not yet called.
int32_t cghostFaultCalls(const char* function) {
    const int i = cghost::core::faultIndex(function);
    return i < 0 ? -1 : state().faults[i].calls;
}

int32_t cghostFaultFailed(const char* function) {
    const int i = cghost::core::faultIndex(function);
    return i < 0 ? -1 : state().faults[i].failed;
}

// Null past the end lets a caller list the names by counting up from 0.
const char* cghostFaultName(int index) {
    if (index < 0 || index >= cghost::core::FaultFunctionCount) return nullptr;
    return cghost::core::kFaultNames[index];
}

void cghostNodeCount(int32_t delta) { state().liveNodes += delta; }

int32_t cghostLiveNodeCount(void) { return state().liveNodes; }

void cghostAbortAt(uint32_t position, int32_t nth) {
    if (nth < 1) return;
    try {
        state().aborts.emplace_back(position, nth);
    } catch (...) {
    }
}

void cghostAbortClear(void) { state().aborts.clear(); }

void cghostBeginCommand(int command, uint32_t position) {
    State& s = state();
    s.command = command;
    s.commandPosition = position;
    // Polls are numbered afresh within each command.
    s.polls = 0;
}

/* ---- Reset ----------------------------------------------------------------- */

void cghostSetImageMemoryLimit(uint64_t bytes) {
    // Rounds down to whole words: 10 bytes become 2 words and read back as 8. A limit of 0
    // restores the default. Images already live are not touched, even if they exceed the new
    // limit.
    state().limitWords = bytes / sizeof(uint32_t);
}

uint64_t cghostImageMemoryLimit(void) {
    return cghost::core::limitWords(state()) * sizeof(uint32_t);
}

int32_t cghostImageLimitHits(void) { return state().limitHits; }

// Repeats the initial values of State by hand, so a member added there must be reset here too.
// Image pointers obtained earlier are invalid afterwards, and ids start over, so an old id may
// name a new image.
void cghostReset(void) {
    State& s = state();
    cghost::core::freeAll(s);
    s.limitWords = 0;
    s.limitHits = 0;
    s.nextId = 1;
    s.misuse = 0;
    s.traceSink = nullptr;
    s.traceUser = nullptr;
    s.tracePixels = 0;
    s.fieldWidth = 720;
    s.fieldHeight = 288;
    s.fieldSource = nullptr;
    s.fieldSourceUser = nullptr;
    s.fieldSourceWritesAll = false;
    s.fieldSink = nullptr;
    s.fieldSinkUser = nullptr;
    cghostFaultsClear();
    s.aborts.clear();
    s.command = 0;
    s.commandPosition = 0;
    s.polls = 0;
    s.liveNodes = 0;
}

}  // extern "C"
