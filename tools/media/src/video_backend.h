// What VideoWriter hands to the encoders: the FFmpeg-based writer lives in a
// module of its own (cgmedia_av), loaded and bound only when a video file is
// asked for, so that a run without video output never pays for those
// libraries.
#ifndef CGMEDIA_VIDEO_BACKEND_H
#define CGMEDIA_VIDEO_BACKEND_H

#include <cstdint>
#include <string>

#include "cgmedia/video.h"

namespace cgmedia {

// Whether the frames of `format` are 4:2:0 (H.264, WebP, FFV1 when asked).
inline bool videoChroma420(const VideoFormat& format) {
    return format.codec == VideoCodec::H264 || format.codec == VideoCodec::WebP ||
           (format.codec == VideoCodec::Ffv1 && format.chroma420);
}

// An open video file and its encoder.
class VideoBackend {
public:
    virtual ~VideoBackend() = default;
    // One frame: Y, Cb, Cr and, with alpha, coverage planes one after the
    // other, rows without padding, chroma 4:2:0 when videoChroma420.
    virtual bool write(const uint8_t* planes, std::string& error) = 0;
    // Flushes the encoder and finishes the file.
    virtual bool close(std::string& error) = 0;
};

}  // namespace cgmedia

// The module's entry: a new backend writing `path`, or null with `error` set.
extern "C" cgmedia::VideoBackend* cgmediaOpenVideo(const std::string& path,
                                                   const cgmedia::VideoFormat& format,
                                                   std::string& error);
using CgmediaOpenVideoFn = decltype(&cgmediaOpenVideo);

#endif  // CGMEDIA_VIDEO_BACKEND_H
