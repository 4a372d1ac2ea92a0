// Internal state of the stand-in host core, shared by the sources of oplib.
#ifndef CGHOST_OPLIB_STATE_H
#define CGHOST_OPLIB_STATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cghost/control.h"

namespace cghost {
namespace core {

struct ImageEntry {
    int32_t id = 0;
    int kind = 0;
    uint32_t position = 0;  // fields: the position they were fetched for
    OpImage image{};
    std::vector<uint32_t> buffer;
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
    // Live images by id (ids only grow, so this is also creation order), and
    // the lookup from record address to id. The address map is never iterated.
    std::map<int32_t, std::unique_ptr<ImageEntry>> images;
    std::unordered_map<const OpImage*, int32_t> byAddress;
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

    // Pixel buffers of released images, kept for the next images so that a
    // field fetched for every render costs neither an allocation nor fresh
    // pages. A handful at most; emptied by a reset.
    std::vector<std::vector<uint32_t>> spareBuffers;
};

// The one state of the process. Never destroyed, so that other host
// libraries may still release images while the process shuts down.
State& state();

// The registry entry of a live image, or null.
ImageEntry* find(const OpImage* image);

// cghostImageCreate with every buffer word set to `fill`, or, with `filled`
// false, with the words a reused buffer holds (zero in a new one).
OpImage* createImage(int kind, int width, int height, int areaX, int areaY, int areaWidth,
                     int areaHeight, uint32_t fill, bool filled = true);

}  // namespace core
}  // namespace cghost

#endif  // CGHOST_OPLIB_STATE_H
