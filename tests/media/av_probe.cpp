/*
 * Reads a video file back through libavformat and libavcodec and reports its stream parameters and
 * decoded pictures. probeVideo accepts a file with exactly one stream, fills the descriptive
 * fields from the stream's parameters, then feeds the packets to the decoder and hands the
 * resulting frames to pack, which flattens them to bytes without padding. Frame counts and planes
 * are added to what the result already holds, so callers pass a fresh ProbedVideo. On failure the
 * fields filled so far remain.
 */
#include "av_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace cgtest {

namespace {

const char* fieldOrderName(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return "unknown";
    }
}

// Packs the planes of one decoded frame.
std::vector<uint8_t> pack(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    std::vector<uint8_t> out;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(f->format));
    // Samples deeper than 8 bits take two bytes, so a 10-bit row of 720 samples is 1440 bytes.
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        // Planes 1 and 2 have the chroma size; a fourth plane, alpha, is as large as luma. The
        // shift rounds up: 5 luma columns at half width have 3 chroma columns.
        const bool chroma = p == 1 || p == 2;
        const int w = chroma ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
        const int h = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        for (int y = 0; y < h; ++y) {
            // linesize can exceed the bytes of a row, so rows are copied one by one to drop the
            // padding.
            const uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
            out.insert(out.end(), row, row + static_cast<ptrdiff_t>(w) * bytes);
        }
    }
    return out;
}

}  // namespace

bool probeVideo(const std::string& path, ProbedVideo& out, std::string& error) {
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) {
        error = path + ": cannot open";
        return false;
    }
    // Releases everything on each return after the open. The pointers start null, which the libav
    // free calls accept, so an early return before the allocations is fine.
    struct Closer {
        AVFormatContext** fc;
        AVCodecContext* dec = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        ~Closer() {
            av_frame_free(&frame);
            av_packet_free(&packet);
            avcodec_free_context(&dec);
            avformat_close_input(fc);
        }
    } closer{&fc};
    if (avformat_find_stream_info(fc, nullptr) < 0 || fc->nb_streams != 1) {
        error = path + ": not one stream";
        return false;
    }
    AVStream* st = fc->streams[0];
    const AVCodecParameters* par = st->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        error = path + ": no decoder";
        return false;
    }
    out.codec = avcodec_get_name(par->codec_id);
    const char* profile = avcodec_profile_name(par->codec_id, par->profile);
    out.profile = profile ? profile : "";
    out.width = par->width;
    out.height = par->height;
    out.fieldOrder = fieldOrderName(par->field_order);
    // A zero numerator means no average rate is known, so the stream's base rate stands in. The
    // reduction turns 50/2 into 25/1.
    AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    av_reduce(&out.rateNum, &out.rateDen, rate.num, rate.den, 1 << 30);
    const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    out.pixelFormat = pf ? pf : "";

    closer.dec = avcodec_alloc_context3(codec);
    closer.frame = av_frame_alloc();
    closer.packet = av_packet_alloc();
    // The decoder needs the stream's size, format and extra data before it is opened.
    avcodec_parameters_to_context(closer.dec, par);
    if (avcodec_open2(closer.dec, codec, nullptr) < 0) {
        error = path + ": cannot open the decoder";
        return false;
    }
    // One packet may yield no frame or several, so this takes frames until the decoder has none
    // ready. Emptying it after each packet leaves room for the next send.
    auto drain = [&]() {
        while (avcodec_receive_frame(closer.dec, closer.frame) == 0) {
            out.planes.push_back(pack(closer.frame));
            if (closer.frame->interlaced_frame)
                ++(closer.frame->top_field_first ? out.interlacedTopFirst : out.interlacedBottomFirst);
            ++out.frames;
            av_frame_unref(closer.frame);
        }
    };
    while (av_read_frame(fc, closer.packet) >= 0) {
        if (avcodec_send_packet(closer.dec, closer.packet) < 0) {
            error = path + ": damaged packet";
            return false;
        }
        av_packet_unref(closer.packet);
        drain();
    }
    // A null packet tells the decoder that input has ended. The last drain then collects the
    // frames it held back for reordering, which would otherwise be missing from the count.
    avcodec_send_packet(closer.dec, nullptr);
    drain();
    return true;
}

}  // namespace cgtest
