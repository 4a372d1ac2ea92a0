// Video files through the FFmpeg libraries, in a module of their own that
// VideoWriter loads when a video file is first asked for (video_backend.h).
// The host's pixel words are 8-bit Y, Cb, Cr (BT.601, studio range) and
// coverage; FFV1 and H.264 take those planes as they are (H.264 in interlaced
// 4:2:0, each chroma row from one field), ProRes takes them scaled to 10 bits
// by libswscale (and, for 4:2:2, halved horizontally, which keeps the fields
// apart).
#include "video_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cgmedia {

namespace {

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// FFV1 slices. The count is chosen from the frame alone, so that the file does
// not depend on the thread count. It is four (two rows of two) wherever the
// encoder takes that. Otherwise it is the first grid the encoder takes, in the
// order the encoder tries them: v rows of h slices, v from 2 up (from 1 for
// frames of at most 352x288), h from v to 2v - 1. Each slice needs at least
// one chroma sample across and down, and its samples may not exceed 2^27
// bits: slice width * slice height * (bit depth + 1) * planes, with the
// sizes rounded up. Large frames with alpha get six slices (4096x4096: three
// columns, two rows), and 4:2:0 frames two lines high get one.
int ffv1Slices(int width, int height, bool chroma420, bool alpha) {
    const int64_t planes = alpha ? 4 : 3, bits = 8 + 1;
    const int maxColumns = chroma420 ? (width + 1) / 2 : width;
    const int maxRows = chroma420 ? (height + 1) / 2 : height;
    auto fits = [&](int columns, int rows) {
        if (columns > maxColumns || rows > maxRows) return false;
        const int64_t w = (width + columns - 1) / columns, h = (height + rows - 1) / rows;
        return w * h * bits * planes <= int64_t{8} << 24;
    };
    if (fits(2, 2)) return 4;
    int rows = width > 352 || height > 288 ? 2 : 1;
    for (rows = std::min(rows, maxRows); rows < 32; ++rows)
        for (int columns = rows; columns < 2 * rows; ++columns)
            if (fits(columns, rows)) return columns * rows;
    return 4;  // none fits: the encoder says why
}

struct AvWriter final : VideoBackend {
    VideoFormat format;
    std::string path;
    AVFormatContext* oc = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;     // what the encoder takes
    AVFrame* source = nullptr;    // 8-bit planes before libswscale (ProRes)
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    int64_t next = 0;
    bool headerWritten = false;

    ~AvWriter() override {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_frame_free(&source);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        if (oc != nullptr) {
            if (oc->pb != nullptr) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }

    // Sends `f` (null: flush) and writes every packet the encoder hands back.
    bool encode(AVFrame* f, std::string& error) {
        int r = avcodec_send_frame(enc, f);
        if (r < 0) {
            error = path + ": encoding failed: " + avError(r);
            return false;
        }
        for (;;) {
            r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                error = path + ": encoding failed: " + avError(r);
                return false;
            }
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(oc, packet);
            if (r < 0) {
                error = path + ": write failed: " + avError(r);
                return false;
            }
        }
    }

    bool write(const uint8_t* planes, std::string& error) override;
    bool close(std::string& error) override;
};

}  // namespace

}  // namespace cgmedia

// The format has been checked by VideoWriter::open (even size, frame rate, no
// alpha in H.264).
extern "C" cgmedia::VideoBackend* cgmediaOpenVideo(const std::string& path,
                                                   const cgmedia::VideoFormat& format,
                                                   std::string& error) {
    using namespace cgmedia;
    auto impl = std::make_unique<AvWriter>();
    AvWriter& m = *impl;
    m.format = format;
    m.path = path;
    av_log_set_level(AV_LOG_ERROR);

    const char* muxer = nullptr;
    const char* encoderName = nullptr;
    AVPixelFormat encoderFormat = AV_PIX_FMT_NONE, sourceFormat = AV_PIX_FMT_NONE;
    switch (format.codec) {
    case VideoCodec::Ffv1:
        muxer = "matroska";
        encoderName = "ffv1";
        encoderFormat = format.chroma420 ? (format.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P)
                                         : (format.alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P);
        break;
    case VideoCodec::ProRes:
        muxer = "mov";
        encoderName = "prores_ks";
        encoderFormat = format.alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV422P10LE;
        sourceFormat = format.alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P;
        break;
    case VideoCodec::H264:
        muxer = "mp4";
        encoderName = "libx264";
        encoderFormat = AV_PIX_FMT_YUV420P;
        break;
    case VideoCodec::WebP:
        muxer = "webp";
        encoderName = "libwebp_anim";
        encoderFormat = format.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
        break;
    }
    const bool interlaced = format.codec != VideoCodec::WebP;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) {
        error = path + ": the media libraries have no " + encoderName + " encoder";
        return nullptr;
    }
    int r = avformat_alloc_output_context2(&m.oc, nullptr, muxer, path.c_str());
    if (r < 0 || m.oc == nullptr) {
        error = path + ": cannot set up the " + muxer + " file: " + avError(r);
        return nullptr;
    }
    m.oc->flags |= AVFMT_FLAG_BITEXACT;  // no library version or random ids in the file
    m.stream = avformat_new_stream(m.oc, nullptr);
    m.enc = avcodec_alloc_context3(codec);
    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (m.stream == nullptr || m.enc == nullptr || m.frame == nullptr || m.packet == nullptr) {
        error = path + ": out of memory";
        return nullptr;
    }
    AVCodecContext* c = m.enc;
    c->width = format.width;
    c->height = format.height;
    c->pix_fmt = encoderFormat;
    c->time_base = AVRational{format.fpsDen, format.fpsNum};
    c->framerate = AVRational{format.fpsNum, format.fpsDen};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (interlaced) {
        c->field_order = format.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    } else {
        c->field_order = AV_FIELD_PROGRESSIVE;
    }
    c->color_range = AVCOL_RANGE_MPEG;
    // The pixel words use the BT.601 matrix whatever the frame size.
    const bool ntscRate = format.fpsDen == 1001;
    c->colorspace = ntscRate ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT470BG;
    c->color_primaries = ntscRate ? AVCOL_PRI_SMPTE170M : AVCOL_PRI_BT470BG;
    c->color_trc = AVCOL_TRC_BT709;
    if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    switch (format.codec) {
    case VideoCodec::Ffv1:
        c->gop_size = 1;
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        c->slices = ffv1Slices(format.width, format.height, format.chroma420, format.alpha);
        c->thread_count = 4;
        c->thread_type = FF_THREAD_SLICE;
        break;
    case VideoCodec::ProRes:
        av_dict_set(&options, "profile", format.alpha ? "4444" : "hq", 0);
        if (format.alpha) av_dict_set(&options, "alpha_bits", "16", 0);
        av_dict_set(&options, "vendor", "apl0", 0);
        c->thread_count = 1;
        break;
    case VideoCodec::H264:
        av_dict_set(&options, "preset", "medium", 0);
        av_dict_set(&options, "crf", "18", 0);
        // Picture timing messages carry the field order (bottom first too) for
        // readers of the stream; MP4 has no field order of its own.
        av_dict_set(&options, "x264-params", "pic-struct=1", 0);
        c->thread_count = 4;  // x264's threads give the same bytes on every run
        break;
    case VideoCodec::WebP:
        av_dict_set(&options, "quality", "65", 0);
        av_dict_set(&options, "compression_level", "4", 0);
        c->thread_count = 1;
        break;
    }
    r = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (r < 0) {
        error = path + ": cannot start the " + encoderName + " encoder: " + avError(r);
        return nullptr;
    }
    r = avcodec_parameters_from_context(m.stream->codecpar, c);
    if (r < 0) {
        error = path + ": " + avError(r);
        return nullptr;
    }
    m.stream->time_base = c->time_base;
    m.stream->avg_frame_rate = c->framerate;
    m.stream->r_frame_rate = c->framerate;
    m.stream->sample_aspect_ratio = c->sample_aspect_ratio;

    m.frame->format = encoderFormat;
    m.frame->width = format.width;
    m.frame->height = format.height;
    if ((r = av_frame_get_buffer(m.frame, 0)) < 0) {
        error = path + ": out of memory";
        return nullptr;
    }
    if (sourceFormat != AV_PIX_FMT_NONE) {
        m.source = av_frame_alloc();
        if (m.source == nullptr) {
            error = path + ": out of memory";
            return nullptr;
        }
        m.source->format = sourceFormat;
        m.source->width = format.width;
        m.source->height = format.height;
        if (av_frame_get_buffer(m.source, 0) < 0) {
            error = path + ": out of memory";
            return nullptr;
        }
        m.sws = sws_getContext(format.width, format.height, sourceFormat, format.width,
                               format.height, encoderFormat,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                               nullptr);
        if (m.sws == nullptr) {
            error = path + ": cannot convert the pictures for " + encoderName;
            return nullptr;
        }
        // Studio range in and out: only the bit depth (and chroma width) change.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(m.sws, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    }

    r = avio_open(&m.oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        error = path + ": cannot open for writing: " + avError(r);
        return nullptr;
    }
    AVDictionary* muxOptions = nullptr;
    if (format.codec == VideoCodec::H264) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    if (format.codec == VideoCodec::WebP) av_dict_set(&muxOptions, "loop", "0", 0);
    r = avformat_write_header(m.oc, &muxOptions);
    av_dict_free(&muxOptions);
    if (r < 0) {
        error = path + ": cannot write the file header: " + avError(r);
        return nullptr;
    }
    m.headerWritten = true;
    return impl.release();
}

namespace cgmedia {
namespace {

bool AvWriter::write(const uint8_t* planes, std::string& error) {
    AvWriter& m = *this;
    const bool chroma420 = videoChroma420(m.format);
    AVFrame* target = m.source != nullptr ? m.source : m.frame;
    int r = av_frame_make_writable(m.frame);
    if (r < 0) {
        error = m.path + ": out of memory";
        return false;
    }
    const int w = m.format.width, h = m.format.height;
    const int cw = chroma420 ? (w + 1) / 2 : w, ch = chroma420 ? (h + 1) / 2 : h;
    const uint8_t* from = planes;
    const int planeCount = m.format.alpha ? 4 : 3;
    for (int p = 0; p < planeCount; ++p) {
        const bool colour = p == 1 || p == 2;
        const int pw = colour ? cw : w, ph = colour ? ch : h;
        for (int y = 0; y < ph; ++y)
            std::memcpy(target->data[p] + static_cast<ptrdiff_t>(y) * target->linesize[p],
                        from + static_cast<size_t>(y) * static_cast<size_t>(pw),
                        static_cast<size_t>(pw));
        from += static_cast<size_t>(pw) * static_cast<size_t>(ph);
    }
    if (m.source != nullptr)
        sws_scale(m.sws, m.source->data, m.source->linesize, 0, h, m.frame->data, m.frame->linesize);
    m.frame->pts = m.next++;
    m.frame->interlaced_frame = m.format.codec != VideoCodec::WebP;
    m.frame->top_field_first = m.format.topFieldFirst ? 1 : 0;
    m.frame->color_range = AVCOL_RANGE_MPEG;
    m.frame->colorspace = m.enc->colorspace;
    return m.encode(m.frame, error);
}

bool AvWriter::close(std::string& error) {
    AvWriter& m = *this;
    if (!m.encode(nullptr, error)) return false;
    int r = av_write_trailer(m.oc);
    if (r < 0) {
        error = m.path + ": cannot finish the file: " + avError(r);
        return false;
    }
    r = avio_closep(&m.oc->pb);
    if (r < 0) {
        error = m.path + ": write failed: " + avError(r);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace cgmedia
