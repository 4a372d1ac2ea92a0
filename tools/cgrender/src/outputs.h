// Where rendered fields go: interlaced video, a contact sheet, or one picture
// per field.
#ifndef CGRENDER_OUTPUTS_H
#define CGRENDER_OUTPUTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "background.h"
#include "cg/host.h"
#include "cgmedia/media.h"
#include "options.h"

namespace cgrender {

// A field as the host holds it: a block of `width` x `height` pixel words
// whose rows are `pitch` words apart (px null when there is none). The
// outputs see it as a field of the run's field size: what the block does not
// reach is opaque black, what lies beyond that size is left out.
struct FieldView {
    const uint32_t* px = nullptr;
    size_t pitch = 0;
    int width = 0, height = 0;
};

inline FieldView viewOf(const cgmedia::Picture& pic) {
    return FieldView{pic.px.data(), static_cast<size_t>(pic.width), pic.width, pic.height};
}

class Output {
public:
    virtual ~Output() = default;
    virtual bool start(std::string& error) = 0;
    // The field of render `index` (in render order, counting from 0): the
    // field the operator hands back, while the host still holds it, or the
    // background's field when none came back. It may come more than once for
    // one render; the last one counts. An output converts or copies what it
    // needs of it at once, into its own format.
    virtual void take(size_t index, const FieldView& field) = 0;
    // Render `index`, of field `position`, is done: what was taken for it goes out.
    virtual bool add(size_t index, uint32_t position, std::string& error) = 0;
    virtual bool finish(std::string& error) = 0;
};

// What every output of a run shares: the frame size, 4:2:0 chroma (Y4M and
// FFV1), whether the coverage is kept as alpha, the frame rate.
struct OutputSettings {
    int frameW = 0, frameH = 0;
    bool chroma420 = false;
    bool alpha = false;
    int fpsNum = 25, fpsDen = 1;
    // Field 2k of the clip is the top field of frame k (false: its bottom field).
    bool topFieldFirst = true;
};

// The output a --out target asks for. `positions` are the fields to render in
// render order; `background` fills a frame whose second field is missing.
// Every file is written under a temporary name and put in place when complete
// (pending_file.h); the Y4M stream on standard output is written directly.
std::unique_ptr<Output> makeOutput(const OutTarget& target, const OutputSettings& settings,
                                   Background& background, const FieldPlan& positions);

}  // namespace cgrender

#endif  // CGRENDER_OUTPUTS_H
