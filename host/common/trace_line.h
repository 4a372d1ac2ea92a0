// Builds one JSON line of the host-call trace. Each host library writes the
// line of its own call with this and hands it to the trace sink.
#ifndef CGHOST_TRACE_LINE_H
#define CGHOST_TRACE_LINE_H

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cghost/control.h"

namespace cghost {

class TraceLine {
public:
    // {"ev":"call","fn":NAME. The text is begun by the first part added, so
    // that a line made ready for a call that is not traced costs nothing.
    explicit TraceLine(const char* fn) : name_(fn), event_(false) {}
    static TraceLine event(const char* ev) { return TraceLine(ev, 0); }

    TraceLine& num(const char* key, int64_t v) {
        this->key(key);
        s_ += std::to_string(v);
        return *this;
    }
    // Shortest text that reads back to the same double.
    TraceLine& dbl(const char* key, double v) {
        this->key(key);
        if (v != v || v - v != 0.0) {  // NaN or infinity: not a JSON number
            s_ += "null";
            return *this;
        }
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        s_.append(buf, r.ptr);
        return *this;
    }
    TraceLine& str(const char* key, const char* v) {
        this->key(key);
        if (v == nullptr) {
            s_ += "null";
            return *this;
        }
        quote(v);
        return *this;
    }
    TraceLine& null(const char* key) {
        this->key(key);
        s_ += "null";
        return *this;
    }
    TraceLine& raw(const char* key, const std::string& json) {
        this->key(key);
        s_ += json;
        return *this;
    }
    // An image argument: its id, or null.
    TraceLine& image(const char* key, const OpImage* img) {
        int32_t id = cghostImageId(img);
        if (id == 0) return null(key);
        return num(key, id);
    }
    // The geometry of a new image, for calls that create one.
    TraceLine& geometry(const OpImage* img) {
        if (img == nullptr) return *this;
        num("width", img->width).num("height", img->height);
        num("areaX", img->areaX).num("areaY", img->areaY);
        num("areaWidth", img->areaWidth).num("areaHeight", img->areaHeight);
        return num("offsetX", img->offsetX).num("offsetY", img->offsetY);
    }
    // With pixel tracing on: key + "Px" (or the key as given) with the base64
    // of the image's picture area, row by row, each word little-endian.
    TraceLine& pixels(const char* key, const OpImage* img) {
        if (!cghostTracePixels() || img == nullptr || img->pixels == nullptr) return *this;
        this->key(key);
        s_ += '"';
        appendAreaBase64(img);
        s_ += '"';
        return *this;
    }
    // A title record argument: its ref, or null.
    TraceLine& ref(const char* key, const void* record) {
        return str(key, record ? cghostTitleRef(record) : nullptr);
    }

    void emit() {
        begin();
        s_ += '}';
        cghostTraceEmit(s_.data(), s_.size());
    }
    std::string finish() {
        begin();
        s_ += '}';
        return s_;
    }

private:
    TraceLine(const char* ev, int) : name_(ev), event_(true) {}
    void begin() {
        if (!s_.empty()) return;
        s_ = event_ ? "{\"ev\":\"" : "{\"ev\":\"call\",\"fn\":\"";
        s_ += name_;
        s_ += '"';
    }
    void key(const char* k) {
        begin();
        s_ += ",\"";
        s_ += k;
        s_ += "\":";
    }
    void quote(const char* v) {
        s_ += '"';
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; ++p) {
            unsigned char c = *p;
            if (c == '"' || c == '\\') {
                s_ += '\\';
                s_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                s_ += buf;
            } else {
                s_ += static_cast<char>(c);
            }
        }
        s_ += '"';
    }
    void appendAreaBase64(const OpImage* img) {
        static const char tbl[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t acc = 0;
        int bits = 0;
        auto put = [&](uint8_t b) {
            acc = (acc << 8) | b;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                s_ += tbl[(acc >> bits) & 63];
            }
        };
        for (int y = 0; y < img->areaHeight; ++y) {
            const uint32_t* row = img->pixels + (img->areaY + y) * img->width + img->areaX;
            for (int x = 0; x < img->areaWidth; ++x) {
                uint32_t w = row[x];
                put(w & 0xff);
                put((w >> 8) & 0xff);
                put((w >> 16) & 0xff);
                put(w >> 24);
            }
        }
        if (bits > 0) {
            s_ += tbl[(acc << (6 - bits)) & 63];
            s_ += (bits == 2) ? "==" : "=";
        }
    }

    const char* name_;
    bool event_;
    std::string s_;
};

}  // namespace cghost

#endif  // CGHOST_TRACE_LINE_H
