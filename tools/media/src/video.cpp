// VideoWriter: checks the format, lays out the planes of each frame and hands
// them to the FFmpeg-based writer of the cgmedia_av module, which is loaded the
// first time a video file is opened (video_backend.h).
#include "cgmedia/video.h"

#include <algorithm>
#include <vector>

#include "video_backend.h"

#ifdef CGMEDIA_WITH_AV
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#endif

namespace cgmedia {

namespace {

// Progressive 4:2:0 planes (each chroma sample the mean of a 2x2 block), for
// pictures that are not interlaced frames.
void progressivePlanes(const Picture& pic, bool alpha, uint8_t* out) {
    const int w = pic.width, h = pic.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t cplane = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    for (size_t i = 0; i < plane; ++i) out[i] = static_cast<uint8_t>(pic.px[i] >> 24);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            unsigned sb = 0, sr = 0;
            for (int y : {2 * r, std::min(2 * r + 1, h - 1)})
                for (int x : {2 * c, std::min(2 * c + 1, w - 1)}) {
                    const uint32_t p = pic.at(x, y);
                    sb += (p >> 16) & 0xffu;
                    sr += (p >> 8) & 0xffu;
                }
            out[plane + static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>((sb + 2) / 4);
            out[plane + cplane + static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>((sr + 2) / 4);
        }
    if (alpha)
        for (size_t i = 0; i < plane; ++i) out[plane + 2 * cplane + i] = static_cast<uint8_t>(pic.px[i]);
}

#ifdef CGMEDIA_WITH_AV
// The module's entry, loaded once and kept for the life of the process (the
// media libraries are not made to be unloaded). It is looked up beside the
// plug-ins (../lib next to the program), then where the build put it.
struct VideoModule {
    CgmediaOpenVideoFn open = nullptr;
    std::string why;  // when it could not be loaded
};

const VideoModule& videoModule() {
    static const VideoModule module = [] {
        VideoModule m;
        std::vector<std::string> paths;
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) paths.push_back((exe.parent_path() / ".." / "lib" / "cgmedia_av.so").string());
        paths.push_back(CGMEDIA_AV_MODULE);
        for (const std::string& path : paths) {
            if (!std::filesystem::exists(path, ec)) continue;
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* e = dlerror();
                m.why = e != nullptr ? e : path;
                continue;
            }
            m.open = reinterpret_cast<CgmediaOpenVideoFn>(dlsym(handle, "cgmediaOpenVideo"));
            if (m.open != nullptr) return m;
            m.why = path + " does not export cgmediaOpenVideo";
        }
        if (m.why.empty()) m.why = "cgmedia_av.so not found beside the program or in " CGMEDIA_AV_MODULE;
        return m;
    }();
    return module;
}
#endif

}  // namespace

struct VideoWriter::Impl {
    std::string path;
    VideoFormat format;
    std::unique_ptr<VideoBackend> backend;
    std::vector<uint8_t> planes;
};

#ifdef CGMEDIA_WITH_AV
bool videoSupported() { return true; }
#else
bool videoSupported() { return false; }
#endif

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::string& path, const VideoFormat& format, std::string& error) {
#ifndef CGMEDIA_WITH_AV
    (void)format;
    error = path + ": this build writes no video files (only .y4m and .png)";
    return false;
#else
    if (impl_) {
        error = path + ": writer already open";
        return false;
    }
    if (format.width <= 0 || format.height <= 0 || format.width % 2 != 0 || format.height % 2 != 0) {
        error = path + ": video needs an even frame size (" + std::to_string(format.width) + "x" +
                std::to_string(format.height) + ")";
        return false;
    }
    // An interlaced 4:2:0 picture takes each field's chroma rows from pairs of
    // that field's lines, and H.264 sizes such a picture in steps of four
    // lines: 486 lines (243 a field) cannot be stored, not even cropped.
    if (format.codec == VideoCodec::H264 && format.height % 4 != 0) {
        const int below = format.height - format.height % 4;
        error = path + ": .mp4 (interlaced H.264, 4:2:0) needs a frame height that is a multiple "
                       "of 4, so that each field has an even number of lines; " +
                std::to_string(format.width) + "x" + std::to_string(format.height) +
                " is not. Write .mov or .mkv at this size, or use a height of " +
                (below > 0 ? std::to_string(below) + " or " : std::string()) +
                std::to_string(below + 4) + " for .mp4";
        return false;
    }
    if (format.fpsNum <= 0 || format.fpsDen <= 0) {
        error = path + ": bad frame rate";
        return false;
    }
    if (format.alpha && format.codec == VideoCodec::H264) {
        error = path + ": H.264 carries no alpha; write .mov (ProRes 4444) or .mkv (FFV1) for a "
                       "title with alpha";
        return false;
    }
    const VideoModule& module = videoModule();
    if (module.open == nullptr) {
        error = path + ": cannot load the video writer: " + module.why;
        return false;
    }
    std::unique_ptr<VideoBackend> backend(module.open(path, format, error));
    if (!backend) return false;
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->format = format;
    impl->backend = std::move(backend);
    impl->planes.resize(framePlanesSize(format.width, format.height, videoChroma420(format),
                                        format.alpha));
    impl_ = std::move(impl);
    return true;
#endif
}

bool VideoWriter::write(const Picture& pic, std::string& error) {
    if (!impl_) {
        error = "video: writer not open";
        return false;
    }
    Impl& m = *impl_;
    if (pic.width != m.format.width || pic.height != m.format.height) {
        error = m.path + ": frame is " + std::to_string(pic.width) + "x" +
                std::to_string(pic.height) + ", the video is " + std::to_string(m.format.width) +
                "x" + std::to_string(m.format.height);
        return false;
    }
    if (m.format.codec == VideoCodec::WebP) {
        progressivePlanes(pic, m.format.alpha, m.planes.data());
    } else {
        const size_t w = static_cast<size_t>(pic.width);
        for (int parity = 0; parity < 2; ++parity)
            fieldPlanes(pic.px.data() + static_cast<size_t>(parity) * w, 2 * w, pic.width,
                        pic.height, parity, videoChroma420(m.format), m.format.alpha,
                        m.planes.data());
    }
    return writePlanes(error);
}

uint8_t* VideoWriter::planes() { return impl_ ? impl_->planes.data() : nullptr; }

bool VideoWriter::chroma420() const { return impl_ && videoChroma420(impl_->format); }

bool VideoWriter::writePlanes(std::string& error) {
    if (!impl_) {
        error = "video: writer not open";
        return false;
    }
    return impl_->backend->write(impl_->planes.data(), error);
}

bool VideoWriter::close(std::string& error) {
    if (!impl_) return true;
    std::unique_ptr<Impl> impl = std::move(impl_);
    return impl->backend->close(error);
}

}  // namespace cgmedia
