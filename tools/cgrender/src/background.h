// The video under the title: colour bars, one colour or a looping Y4M file,
// split into fields.
#ifndef CGRENDER_BACKGROUND_H
#define CGRENDER_BACKGROUND_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cgmedia/media.h"
#include "options.h"

namespace cgrender {

// The video under the title: colour bars, one colour or a looping Y4M file.
class Background {
public:
    // source: "" or "bars", a colour, "transparent", or a .y4m path. frameW/H may be replaced by
    // the file's size when sizeGiven is false.
    bool open(const std::string& source, int& frameW, int& frameH, bool sizeGiven,
              std::string& error);

    // Field `position` of the background: field 2k is the top field of frame k,
    // 2k + 1 its bottom field (the other way round when bottom first); a file
    // loops.
    const cgmedia::Picture& field(uint32_t position);

    // The rows of that field, one pointer a row, each `width()` pixel words.
    // Rows that are alike share one copy (the bars have two kinds of row, a
    // colour one), so that filling a field reads a few rows that stay in the
    // cache rather than a whole field.
    const std::vector<const uint32_t*>& rows(uint32_t position);
    int width() const { return width_; }

    // The bottom field of each frame comes first in time.
    void setBottomFirst(bool on) { bottomFirst_ = on; }
    // The background file says bottom field first (a Y4M "Ib" header).
    bool fileBottomFirst() const { return fileBottomFirst_; }

    // Whether the background is not opaque ("transparent", or a colour with an
    // alpha below FF): the outputs then keep the coverage as alpha.
    bool hasAlpha() const { return alpha_; }

private:
    bool openFile(const std::string& path, int& frameW, int& frameH, bool sizeGiven,
                  std::string& error);

    void loadFrame(uint32_t k);
    // The parity of the field of `position` in fields_, its frame loaded.
    int parityOf(uint32_t position);
    // The frame now shown, and the rows of its fields.
    void setFrame(cgmedia::Picture frame);

    int width_ = 0, height_ = 0;
    cgmedia::Picture frame_;
    std::vector<const uint32_t*> rows_[2];  // into frame_
    cgmedia::Picture fields_[2];            // of frame_, once asked for
    bool haveFields_ = false;
    std::string path_;
    uint32_t frameCount_ = 0;  // 0: not a file
    std::unique_ptr<cgmedia::Y4mReader> reader_;
    uint32_t next_ = 0, cachedFrame_ = 0;
    bool haveFrame_ = false;
    bool alpha_ = false;
    bool bottomFirst_ = false, fileBottomFirst_ = false;
};

}  // namespace cgrender

#endif  // CGRENDER_BACKGROUND_H
