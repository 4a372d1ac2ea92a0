// The video under the title, split into fields.
#include "background.h"

#include <cstring>

namespace cgrender {

// Tries the source as a .y4m name first, then as bars, transparent and finally a colour. Only the
// file branch can change frameW and frameH; the others paint one picture of the size passed in.
bool Background::open(const std::string& source, int& frameW, int& frameH, bool sizeGiven,
                      std::string& error) {
    // The suffix is matched on a lowercase copy, while the path itself is passed on as typed.
    if (endsWith(lower(source), ".y4m")) return openFile(source, frameW, frameH, sizeGiven, error);
    width_ = frameW;
    height_ = frameH;
    cgmedia::Picture frame;
    if (source.empty() || lower(source) == "bars") {
        frame = cgmedia::colourBars(frameW, frameH);
    } else if (lower(source) == "transparent") {
        // Black at coverage 0: what is drawn onto it keeps its own colour and
        // coverage.
        frame = cgmedia::Picture(frameW, frameH, 0x10808000u);
        alpha_ = true;
    } else {
        uint32_t pixel;
        std::string why;
        if (!cgmedia::parseColour(source, pixel, why)) {
            error = "--background: '" + source +
                    "' is neither bars, transparent, a colour nor a .y4m file (" + why + ")";
            return false;
        }
        frame = cgmedia::Picture(frameW, frameH, pixel);
        // The low byte of a pixel word is its coverage: 00 in the transparent word above, ff when
        // opaque. A lower value than ff makes the outputs keep alpha.
        alpha_ = (pixel & 0xffu) != 0xffu;
    }
    // These sources have one picture for the whole run. frameCount_ stays 0, so parityOf() never
    // tries to load another.
    setFrame(std::move(frame));
    return true;
}

// Replaces the picture and rebuilds the row tables. Row pointers handed out earlier pointed into
// the old pixels, so a caller must not keep them across a change of frame.
void Background::setFrame(cgmedia::Picture frame) {
    frame_ = std::move(frame);
    // The field pictures were cut from the previous frame; field() has to make them again.
    haveFields_ = false;
    // The rows of each field point into the frame; a row is shared with the
    // first alike one among a few kinds kept.
    constexpr size_t kKinds = 4;
    const size_t w = static_cast<size_t>(frame_.width);
    const size_t bytes = w * sizeof(uint32_t);
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<const uint32_t*>& rows = rows_[parity];
        rows.clear();
        std::vector<const uint32_t*> kinds;
        // Parity 0 takes rows 0, 2, 4 and so on, parity 1 takes rows 1, 3, 5. A frame 576 rows
        // high gives 288 pointers for each parity.
        for (int y = parity; y < frame_.height; y += 2) {
            const uint32_t* row = frame_.px.data() + static_cast<size_t>(y) * w;
            const uint32_t* same = nullptr;
            // At most four kept rows are compared, which bounds the work on pictures where every
            // row differs.
            for (const uint32_t* k : kinds)
                if (std::memcmp(k, row, bytes) == 0) {
                    same = k;
                    break;
                }
            // Once four kinds are kept, a further new row is not remembered and simply points to
            // itself.
            if (same == nullptr && kinds.size() < kKinds) kinds.push_back(row);
            rows.push_back(same != nullptr ? same : row);
        }
    }
}

// With a file of 2 frames and top field first, position 5 gives parity 1 and frame (5 / 2) % 2 =
// 0, so the file has looped. With bottom first the same position gives parity 0 of the same frame.
int Background::parityOf(uint32_t position) {
    const int parity = static_cast<int>((position & 1u) ^ (bottomFirst_ ? 1u : 0u));
    if (frameCount_ != 0) {
        const uint32_t k = (position / 2u) % frameCount_;
        // Both fields of a frame share one load; haveFrame_ covers the first call, when
        // cachedFrame_ is 0 without a picture behind it.
        if (!haveFrame_ || k != cachedFrame_) loadFrame(k);
    }
    return parity;
}

const cgmedia::Picture& Background::field(uint32_t position) {
    // This has to come before the haveFields_ test, because it may load another frame and clear
    // that flag.
    const int parity = parityOf(position);
    // Made when first asked for: a run whose fields all come back never needs them.
    if (!haveFields_) {
        fields_[0] = cgmedia::fieldOf(frame_, 0);
        fields_[1] = cgmedia::fieldOf(frame_, 1);
        haveFields_ = true;
    }
    return fields_[parity];
}

const std::vector<const uint32_t*>& Background::rows(uint32_t position) {
    return rows_[parityOf(position)];
}

bool Background::openFile(const std::string& path, int& frameW, int& frameH, bool sizeGiven,
                          std::string& error) {
    path_ = path;
    std::string why;
    cgmedia::Y4mReader reader;
    if (!reader.open(path, why)) {
        // The reader's message starts with the path already.
        const std::string prefix = path + ": ";
        // Dropped so that the path is not named twice in the message below.
        if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
        error = "--background: cannot read " + path + ": " + why;
        return false;
    }
    // With a size given, the file may have other dimensions, and loadFrame() scales its pictures.
    // Without one the file sets the frame size, so it must meet these limits itself.
    if (!sizeGiven) {
        if (reader.height() % 2 != 0 || reader.width() < 8 || reader.width() > 4096 ||
            reader.height() > 4096) {
            error = "--background: " + path + " has frame size " +
                    std::to_string(reader.width()) + "x" + std::to_string(reader.height()) +
                    "; give --size (W 8..4096, H even)";
            return false;
        }
        frameW = reader.width();
        frameH = reader.height();
    }
    width_ = frameW;
    height_ = frameH;
    // Count (and check) every frame now, so that a damaged file is refused
    // before anything renders.
    cgmedia::Picture frame;
    uint32_t count = 0;
    while (reader.read(frame, why)) ++count;
    // read() returns false both at the end of the file and on an error; a text in why tells the
    // two apart.
    if (!why.empty()) {
        error = "--background: " + path + ": " + why;
        return false;
    }
    if (count == 0) {
        error = "--background: " + path + " holds no frames";
        return false;
    }
    // A count other than 0 marks the source as a file. No picture is kept from the counting pass,
    // so the first parityOf() call loads one.
    frameCount_ = count;
    alpha_ = reader.hasAlpha();
    fileBottomFirst_ = reader.bottomFieldFirst();
    return true;
}

void Background::loadFrame(uint32_t k) {
    std::string why;
    // The reader only moves forward, so an earlier frame means starting the file again. In a file
    // of 3 frames, position 6 after frame 2 wants frame 0 and reopens it.
    if (!reader_ || !haveFrame_ || k < cachedFrame_) {
        reader_.reset(new cgmedia::Y4mReader());
        reader_->open(path_, why);
        next_ = 0;
    }
    cgmedia::Picture frame;
    // next_ is the index of the frame the next read() returns. With next_ at 2 and k at 4, frames
    // 2, 3 and 4 are read, the last one is kept and next_ ends at 5.
    while (next_ <= k) {
        if (!reader_->read(frame, why)) {  // checked at open; keep the last picture
            frame = cgmedia::Picture(width_, height_);
            next_ = k + 1;
            break;
        }
        ++next_;
    }
    if (frame.width != width_ || frame.height != height_)
        frame = cgmedia::resize(frame, width_, height_);
    setFrame(std::move(frame));
    cachedFrame_ = k;
    haveFrame_ = true;
}

}  // namespace cgrender
