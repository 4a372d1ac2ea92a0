// Video files an editor takes, written through the FFmpeg libraries
// (libavformat, libavcodec, libswscale): FFV1 in Matroska (lossless), ProRes in
// QuickTime, H.264 in MP4. Every file is marked interlaced with its field
// order. Only the native build has them; videoSupported() says so. The
// libraries are loaded when the first video file is opened, not before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cgmedia/media.h"

namespace cgmedia {

enum class VideoCodec {
    Ffv1,    // .mkv: lossless, the exact planes of the Y4M output (4:4:4 or 4:2:0)
    ProRes,  // .mov: ProRes 422 HQ, or ProRes 4444 with alpha
    H264,    // .mp4: H.264 (x264), interlaced 4:2:0, no alpha
    WebP,    // .webp: animated, lossy, progressive 4:2:0 (with alpha: yuva420p), looping
};

struct VideoFormat {
    VideoCodec codec = VideoCodec::Ffv1;
    int width = 0, height = 0;  // frame size
    int fpsNum = 25, fpsDen = 1;
    // The coverage is written as straight (not premultiplied) alpha: FFV1
    // yuva, ProRes 4444 with 16-bit alpha. H.264 has no alpha: refused.
    bool alpha = false;
    bool chroma420 = false;  // FFV1 only: interlaced 4:2:0 planes (framePlanes)
    bool topFieldFirst = true;  // ignored for WebP (progressive pictures)
};

// Whether this build writes video files (false on 32-bit Windows).
bool videoSupported();

class VideoWriter {
public:
    VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter();
    bool open(const std::string& path, const VideoFormat& format, std::string& error);
    // One woven frame of format.width x format.height.
    bool write(const Picture& frame, std::string& error);
    // The planes of the next frame, to be filled in place and then written
    // with writePlanes(); valid while the writer is open. For FFV1, ProRes and
    // H.264 they are laid out as framePlanes lays them out (4:2:0 when
    // chroma420()), so that fieldPlanes can put each field as it comes; WebP
    // pictures are progressive (write() makes their planes).
    uint8_t* planes();
    bool chroma420() const;
    bool writePlanes(std::string& error);
    // Flushes the encoder and finishes the file.
    bool close(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cgmedia
