// The outputs of the renderer: Y4M and video files, contact sheets, one
// picture per field.
#include "outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cgmedia/video.h"
#include "pending_file.h"

namespace cgrender {

namespace fs = std::filesystem;

namespace {

// A writer's message starts with the name it was given to write, which for a
// file in progress is the temporary one; the user named the final one.
std::string reason(const std::string& why, const std::string& writePath) {
    const std::string prefix = writePath + ": ";
    return why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why;
}

// An output's failure as the user reads it: "--out: PATH: why", without the
// temporary name the library put first.
std::string outError(const std::string& path, const std::string& why, const std::string& writePath) {
    return "--out: " + path + ": " + reason(why, writePath);
}

// Renames a finished output into place.
bool commitOutput(PendingFile& file, std::string& error) {
    std::string why;
    if (file.commit(why)) return true;
    error = "--out: " + why;
    return false;
}

cgmedia::Picture lineDoubled(const cgmedia::Picture& field) {
    cgmedia::Picture frame;
    frame.width = field.width;
    frame.height = field.height * 2;
    frame.px.reserve(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    for (int y = 0; y < field.height; ++y) {
        const uint32_t* row = field.px.data() + static_cast<size_t>(y) * static_cast<size_t>(field.width);
        frame.px.insert(frame.px.end(), row, row + field.width);
        frame.px.insert(frame.px.end(), row, row + field.width);
    }
    return frame;
}

// Weaves the rendered fields into frames, two at a time in render order; a
// last field left alone is completed by the background's next field. Each
// field goes straight into the writer's planes for the frame as it is taken,
// into the lines of its parity (and the chroma rows made from them).
class FrameOutput : public Output {
public:
    FrameOutput(std::string path, Background& bg, uint32_t lastPosition, const OutputSettings& s)
        : path_(std::move(path)), bg_(bg), last_(lastPosition), topFirst_(s.topFieldFirst),
          frameW_(s.frameW), frameH_(s.frameH), alpha_(s.alpha) {}
    void take(size_t, const FieldView& field) override {
        // The first field of a pair is the top one when the top field comes first.
        putField(havePending_ == topFirst_ ? 1 : 0, field);
    }
    bool add(size_t, uint32_t position, std::string& error) override {
        last_ = position;
        if (!havePending_) {
            havePending_ = true;
            return true;
        }
        havePending_ = false;
        return writeFrame(error);
    }
    bool finish(std::string& error) override {
        if (havePending_) {
            havePending_ = false;
            putField(topFirst_ ? 1 : 0, viewOf(bg_.field(last_ + 1u)));
            if (!writeFrame(error)) return false;
        }
        return close(error);
    }

protected:
    // The planes of the frame being made (framePlanes layout), and whether
    // their chroma is 4:2:0.
    virtual uint8_t* planes() = 0;
    virtual bool chroma420() const = 0;
    virtual bool writeFrame(std::string& error) = 0;
    virtual bool close(std::string& error) = 0;
    std::string path_;

private:
    void putField(int parity, const FieldView& field) {
        const int lines = frameH_ / 2;
        if (field.px != nullptr && field.width >= frameW_ && field.height >= lines) {
            cgmedia::fieldPlanes(field.px, field.pitch, frameW_, frameH_, parity, chroma420(),
                                 alpha_, planes());
            return;
        }
        // A block smaller than the field: completed with opaque black first.
        cgmedia::pictureFromArea(partial_, frameW_, lines, field.px, static_cast<int>(field.pitch),
                                 field.width, field.height);
        cgmedia::fieldPlanes(partial_.px.data(), static_cast<size_t>(frameW_), frameW_, frameH_,
                             parity, chroma420(), alpha_, planes());
    }

    Background& bg_;
    uint32_t last_;
    bool topFirst_;
    int frameW_, frameH_;
    bool alpha_;
    bool havePending_ = false;
    cgmedia::Picture partial_;
};

// Y4M to a file, or to standard output for "-" (written directly).
class Y4mOutput : public FrameOutput {
public:
    Y4mOutput(std::string path, const OutputSettings& s, Background& bg, uint32_t lastPosition,
              uint64_t frames)
        : FrameOutput(std::move(path), bg, lastPosition, s), s_(s), frames_(frames) {
        if (path_ != "-") file_ = std::make_unique<PendingFile>(path_);
        writer_.setChroma420(s.chroma420);
        writer_.setAlpha(s.alpha);
        writer_.setTopFieldFirst(s.topFieldFirst);
    }
    bool start(std::string& error) override {
        std::string why;
        if (!writer_.open(file_ ? file_->writePath() : path_, s_.frameW, s_.frameH, s_.fpsNum,
                          s_.fpsDen, why)) {
            error = "--out: cannot write " +
                    (file_ ? path_ : std::string("to standard output")) + ": " +
                    reason(why, file_ ? file_->writePath() : path_);
            return false;
        }
        writer_.reserve(frames_);
        return true;
    }

protected:
    uint8_t* planes() override { return writer_.planes(); }
    bool chroma420() const override { return s_.chroma420; }
    bool writeFrame(std::string& error) override {
        std::string why;
        if (!writer_.writePlanes(why)) {
            error = outError(path_, why, file_ ? file_->writePath() : path_);
            return false;
        }
        return true;
    }
    bool close(std::string& error) override {
        std::string why;
        if (!writer_.close(why)) {
            error = outError(path_, why, file_ ? file_->writePath() : path_);
            return false;
        }
        return !file_ || commitOutput(*file_, error);
    }

private:
    OutputSettings s_;
    uint64_t frames_;                    // in the clip: two renders each, the last maybe one
    std::unique_ptr<PendingFile> file_;  // none for standard output
    cgmedia::Y4mWriter writer_;          // closed (when open) before file_ goes
};

// .mkv, .mov, .mp4 through the media libraries.
class VideoOutput : public FrameOutput {
public:
    VideoOutput(std::string path, cgmedia::VideoCodec codec, const OutputSettings& s, Background& bg,
                uint32_t lastPosition)
        : FrameOutput(std::move(path), bg, lastPosition, s), file_(path_) {
        format_.codec = codec;
        format_.topFieldFirst = s.topFieldFirst;
        format_.width = s.frameW;
        format_.height = s.frameH;
        format_.fpsNum = s.fpsNum;
        format_.fpsDen = s.fpsDen;
        format_.alpha = s.alpha;
        format_.chroma420 = s.chroma420;
    }
    bool start(std::string& error) override {
        std::string why;
        if (!writer_.open(file_.writePath(), format_, why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return true;
    }

protected:
    uint8_t* planes() override { return writer_.planes(); }
    bool chroma420() const override { return writer_.chroma420(); }
    bool writeFrame(std::string& error) override {
        std::string why;
        if (!writer_.writePlanes(why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return true;
    }
    bool close(std::string& error) override {
        std::string why;
        if (!writer_.close(why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return commitOutput(file_, error);
    }

private:
    PendingFile file_;
    cgmedia::VideoFormat format_;
    cgmedia::VideoWriter writer_;  // closed (when open) before file_ goes
};

// Outputs that take some of the fields as whole pictures: only those are
// copied, when they are taken.
class PictureOutput : public Output {
public:
    PictureOutput(int fieldW, int fieldH) : fieldW_(fieldW), fieldH_(fieldH) {}
    void take(size_t index, const FieldView& field) override {
        if (wants(index))
            cgmedia::pictureFromArea(field_, fieldW_, fieldH_, field.px,
                                     static_cast<int>(field.pitch), field.width, field.height);
    }
    bool add(size_t index, uint32_t position, std::string& error) override {
        return !wants(index) || addPicture(index, position, field_, error);
    }

protected:
    virtual bool wants(size_t index) const = 0;
    virtual bool addPicture(size_t index, uint32_t position, const cgmedia::Picture& field,
                            std::string& error) = 0;

private:
    int fieldW_, fieldH_;
    cgmedia::Picture field_;
};

// An animated preview for a web page: the first field of every second frame,
// line-doubled and scaled down to at most kWidth pixels wide, as a looping
// animated WebP at half the frame rate (12.5 pictures a second at 25 fps).
class PreviewOutput : public PictureOutput {
public:
    static constexpr int kWidth = 320;
    PreviewOutput(std::string path, const OutputSettings& s)
        : PictureOutput(s.frameW, s.frameH / 2), path_(std::move(path)), file_(path_) {
        format_.codec = cgmedia::VideoCodec::WebP;
        const int w = std::min(s.frameW, kWidth);
        format_.width = std::max(2, w & ~1);
        const int h = static_cast<int>((static_cast<int64_t>(s.frameH) * format_.width + s.frameW / 2) / s.frameW);
        format_.height = std::max(2, h & ~1);
        format_.fpsNum = s.fpsNum;
        format_.fpsDen = s.fpsDen * 2;
        format_.alpha = s.alpha;
    }
    bool start(std::string& error) override {
        std::string why;
        if (!writer_.open(file_.writePath(), format_, why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return true;
    }
    bool wants(size_t index) const override { return index % 4 == 0; }
    bool addPicture(size_t, uint32_t, const cgmedia::Picture& field, std::string& error) override {
        std::string why;
        if (!writer_.write(cgmedia::resize(lineDoubled(field), format_.width, format_.height), why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return true;
    }
    bool finish(std::string& error) override {
        std::string why;
        if (!writer_.close(why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return commitOutput(file_, error);
    }

private:
    std::string path_;
    PendingFile file_;
    cgmedia::VideoFormat format_;
    cgmedia::VideoWriter writer_;  // closed (when open) before file_ goes
};

class SheetOutput : public PictureOutput {
public:
    static constexpr size_t kTiles = 12;
    SheetOutput(std::string path, int frameW, int frameH, bool alpha, uint64_t renders)
        : PictureOutput(frameW, frameH / 2), path_(std::move(path)), file_(path_), w_(frameW),
          h_(frameH), alpha_(alpha) {
        if (renders <= kTiles) {
            for (uint64_t i = 0; i < renders; ++i) picks_.push_back(i);
        } else {
            for (uint64_t k = 0; k < kTiles; ++k) picks_.push_back(k * (renders - 1) / (kTiles - 1));
        }
    }
    bool start(std::string& error) override {
        // The sheet is written at the end; a file that cannot be made is
        // found out now, before anything is rendered.
        errno = 0;
        std::ofstream probe(file_.writePath(), std::ios::binary);
        if (!probe) {
            error = "--out: cannot write " + path_ +
                    (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string());
            return false;
        }
        return true;
    }
    bool wants(size_t index) const override {
        return std::binary_search(picks_.begin(), picks_.end(), index);
    }
    bool addPicture(size_t, uint32_t position, const cgmedia::Picture& field,
                    std::string&) override {
        int divisor = std::max(1, w_ / 240);
        cgmedia::Picture tile = cgmedia::resize(lineDoubled(field), std::max(1, w_ / divisor),
                                                std::max(1, h_ / divisor));
        std::string label = std::to_string(position);
        int lw = static_cast<int>(label.size()) * 6 + 3;
        for (int y = 0; y < 11 && y < tile.height; ++y)
            for (int x = 0; x < lw && x < tile.width; ++x) tile.at(x, y) = 0x108080ffu;
        cgmedia::drawLabel(tile, 2, 2, label, 0xeb8080ffu);
        tiles_.push_back(std::move(tile));
        return true;
    }
    bool finish(std::string& error) override {
        cgmedia::Picture sheet =
            tiles_.empty() ? cgmedia::Picture(w_ / std::max(1, w_ / 240), h_ / std::max(1, w_ / 240))
                           : cgmedia::contactSheet(tiles_, 4, 4);
        std::string why;
        if (!cgmedia::writePng(file_.writePath(), sheet, alpha_, why)) {
            error = outError(path_, why, file_.writePath());
            return false;
        }
        return commitOutput(file_, error);
    }

private:
    std::string path_;
    PendingFile file_;
    int w_, h_;
    bool alpha_;
    std::vector<uint64_t> picks_;
    std::vector<cgmedia::Picture> tiles_;
};

class DirectoryOutput : public PictureOutput {
public:
    DirectoryOutput(std::string dir, const OutputSettings& s)
        : PictureOutput(s.frameW, s.frameH / 2), dir_(std::move(dir)), alpha_(s.alpha) {}
    bool start(std::string& error) override {
        std::error_code ec, made;
        fs::create_directories(dir_, made);
        if (!fs::is_directory(dir_, ec)) {
            error = "--out: cannot create directory " + dir_ +
                    (made ? ": " + made.message() : std::string(": not a directory"));
            return false;
        }
        // The pictures are made as the fields come: a directory that takes
        // no file is found out now, before anything is rendered.
        std::string why;
        if (!canCreateIn(dir_, why)) {
            error = "--out: cannot write in " + dir_ + ": " + why;
            return false;
        }
        return true;
    }
    bool wants(size_t) const override { return true; }
    bool addPicture(size_t, uint32_t position, const cgmedia::Picture& field,
                    std::string& error) override {
        char name[32];
        std::snprintf(name, sizeof name, "field_%06lu.png", static_cast<unsigned long>(position));
        std::string path = (fs::path(dir_) / name).string();
        PendingFile file(path);
        std::string why;
        if (!cgmedia::writePng(file.writePath(), lineDoubled(field), alpha_, why)) {
            error = outError(path, why, file.writePath());
            return false;
        }
        return commitOutput(file, error);
    }
    bool finish(std::string&) override { return true; }

private:
    std::string dir_;
    bool alpha_;
};

}  // namespace

std::unique_ptr<Output> makeOutput(const OutTarget& target, const OutputSettings& settings,
                                   Background& background, const FieldPlan& positions) {
    const uint32_t last = positions.last();
    switch (target.kind) {
    case OutKind::Y4m:
        return std::make_unique<Y4mOutput>(target.path, settings, background, last,
                                           (positions.size() + 1) / 2);
    case OutKind::Ffv1:
        return std::make_unique<VideoOutput>(target.path, cgmedia::VideoCodec::Ffv1, settings,
                                             background, last);
    case OutKind::ProRes:
        return std::make_unique<VideoOutput>(target.path, cgmedia::VideoCodec::ProRes, settings,
                                             background, last);
    case OutKind::H264:
        return std::make_unique<VideoOutput>(target.path, cgmedia::VideoCodec::H264, settings,
                                             background, last);
    case OutKind::Preview:
        return std::make_unique<PreviewOutput>(target.path, settings);
    case OutKind::Sheet:
        return std::make_unique<SheetOutput>(target.path, settings.frameW, settings.frameH,
                                             settings.alpha, positions.size());
    case OutKind::Directory:
        break;
    }
    return std::make_unique<DirectoryOutput>(target.path, settings);
}

}  // namespace cgrender
