// Internal state of the stand-in host core, shared by the sources of oplib.
#ifndef CGHOST_OPLIB_STATE_H
#define CGHOST_OPLIB_STATE_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cghost/control.h"

namespace cghost {
namespace core {

// The pixel words of an image, from malloc: a buffer that its caller
// overwrites in full is never filled first.
class Words {
public:
    Words() = default;
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    Words(Words&& o) noexcept : data_(o.data_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.capacity_ = 0;
    }
    Words& operator=(Words&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_;
            capacity_ = o.capacity_;
            o.data_ = nullptr;
            o.capacity_ = 0;
        }
        return *this;
    }
    ~Words() { std::free(data_); }

    // Room for `count` words, whatever they hold; throws std::bad_alloc.
    static Words allocate(size_t count) {
        Words w;
        if (count == 0) return w;
        w.data_ = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (w.data_ == nullptr) throw std::bad_alloc();
        w.capacity_ = count;
        return w;
    }
    uint32_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    uint32_t* data_ = nullptr;
    size_t capacity_ = 0;
};

struct ImageEntry {
    int32_t id = 0;
    int kind = 0;
    uint32_t position = 0;  // fields: the position they were fetched for
    OpImage image{};
    Words buffer;
    uint64_t words = 0;  // width x height when made (the record may be changed)
    // Live images in creation order (ids only grow, so also in id order).
    ImageEntry* older = nullptr;
    ImageEntry* newer = nullptr;
};

// The functions whose nth call can be made to fail.
enum FaultFunction {
    FaultOpGetField,
    FaultOpAllocImage,
    FaultOpCloneImage,
    FaultTlCreateBoxImage,
    FaultTlCreateLineImage,
    FaultTlBoundingBox,
    FaultTlPenPosition,
    FaultNode,  // the plug-ins' element node allocation
    FaultFunctionCount
};

struct FaultState {
    int32_t calls = 0;
    std::vector<int32_t> failing;  // 1-based call numbers that fail
    int32_t failFrom = 0;          // every call from this one on fails; 0: none
    int32_t failed = 0;            // calls made to fail so far
};

struct State {
    // Live images by the address of their record (never iterated), and the
    // same images oldest first.
    std::unordered_map<const OpImage*, std::unique_ptr<ImageEntry>> images;
    ImageEntry* oldest = nullptr;
    ImageEntry* newest = nullptr;
    int32_t nextId = 1;
    int32_t misuse = 0;

    CgTraceSink traceSink = nullptr;
    void* traceUser = nullptr;
    int tracePixels = 0;

    int fieldWidth = 720;
    int fieldHeight = 288;
    CgFieldSource fieldSource = nullptr;
    void* fieldSourceUser = nullptr;
    bool fieldSourceWritesAll = false;
    CgFieldSink fieldSink = nullptr;
    void* fieldSinkUser = nullptr;

    FaultState faults[FaultFunctionCount];
    std::vector<std::pair<uint32_t, int32_t>> aborts;  // (position, nth poll)
    int command = 0;
    uint32_t commandPosition = 0;
    int32_t polls = 0;

    int32_t liveNodes = 0;

    // Words of all live images' buffers, the most they may take together
    // (cghostSetImageMemoryLimit) and the images refused for it.
    uint64_t liveWords = 0;
    uint64_t limitWords = 0;
    int32_t limitHits = 0;

    // Pixel buffers of released images, kept for the next images so that a
    // field fetched for every render costs neither an allocation nor fresh
    // pages. A handful at most; emptied by a reset.
    std::vector<Words> spareBuffers;
    // Registry entries of released images, for the next images.
    std::vector<std::unique_ptr<ImageEntry>> spareEntries;
};

// The one state of the process. Never destroyed, so that other host
// libraries may still release images while the process shuts down.
State& state();

// The registry entry of a live image, or null.
ImageEntry* find(const OpImage* image);

// cghostImageCreate with every buffer word set to `fill`, or, with `filled`
// false, with the buffer's words left as they are: the caller writes every
// one of them before anything reads it.
OpImage* createImage(int kind, int width, int height, int areaX, int areaY, int areaWidth,
                     int areaHeight, uint32_t fill, bool filled = true);

}  // namespace core
}  // namespace cghost

#endif  // CGHOST_OPLIB_STATE_H
