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

class Output {
public:
    virtual ~Output() = default;
    virtual bool start(std::string& error) = 0;
    // One rendered field, in render order (index counts from 0).
    virtual bool add(size_t index, uint32_t position, const cgmedia::Picture& field,
                     std::string& error) = 0;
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

// The picture area of a host image, fitted to width x height (the field size).
cgmedia::Picture pictureOfImage(const OpImage* img, int width, int height);

}  // namespace cgrender

#endif  // CGRENDER_OUTPUTS_H
