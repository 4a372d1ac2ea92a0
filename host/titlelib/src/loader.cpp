// Title files: JSON of pages, boxes and lines.
//
//   {"pages":[{"boxes":[{"x":..,"y":..,"width":..,"height":..,
//                        "background":"#RRGGBBAA" | null,
//                        "lines":[{"text":"..","size":..,"align":"left|center|right",
//                                  "color":"#RRGGBBAA"}]}]}]}
//
// Every key is checked: wrong types, missing required keys, unknown keys
// (so that a misspelt key is not silently ignored), keys written twice in one
// object, values out of range, invalid UTF-8 and bad colours are refused with
// a message naming the input and the place, e.g. "title.json:
// pages[0].boxes[1].lines[0].size: must be a number from 4 to 400".
//
// x, y, width, height and size are any JSON number, stored in 1/64 pixel
// (frame line) as the nearest multiple of 1/64, halves away from zero.
#include "loader.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <new>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout.h"

namespace cghost {
namespace title {

namespace {

using json = nlohmann::json;

constexpr int64_t kMaxPages = 1000;
constexpr int64_t kMaxBoxes = 1000;
constexpr int64_t kMaxLines = 1000;
constexpr size_t kMaxChars = 65535;
constexpr int kMaxDepth = 64;

// A refusal: the place in the file and what is wrong there.
struct Refusal {
    std::string path;
    std::string what;
};

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw Refusal{path, what};
}

const char* typeName(const json& j) {
    switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a fractional number";
    default: return "a number";
    }
}

void expectObject(const json& j, const std::string& path,
                  std::initializer_list<const char*> allowed) {
    if (!j.is_object()) refuse(path, std::string("must be an object, not ") + typeName(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* k : allowed) known = known || it.key() == k;
        if (!known) {
            const std::string where = path.empty() ? it.key() : path + "." + it.key();
            refuse(where, "unknown key");
        }
    }
}

std::string member(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
}

std::string item(const std::string& path, size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

const json& required(const json& obj, const std::string& path, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(member(path, key), "is missing");
    return *it;
}

// A JSON integer from lo to hi; refused with `msg` otherwise.
int32_t integer(const json& j, const std::string& path, int32_t lo, int32_t hi,
                const std::string& msg) {
    if (j.is_number_unsigned()) {
        const uint64_t v = j.get<uint64_t>();
        if (v > static_cast<uint64_t>(hi) || static_cast<int64_t>(v) < lo) refuse(path, msg);
        return static_cast<int32_t>(v);
    }
    if (j.is_number_integer()) {
        const int64_t v = j.get<int64_t>();
        if (v < lo || v > hi) refuse(path, msg);
        return static_cast<int32_t>(v);
    }
    refuse(path, msg);
}

// A JSON number read exactly from its text, as sign and magnitude: `units`
// is the magnitude in 1/10^7, truncated, `sticky` says whether non-zero
// digits lie below 10^-7, `huge` that the magnitude is 10^5 or more (beyond
// every range of a title file). Reading the text instead of the double keeps
// the result free of the platform's decimal conversion.
struct Decimal {
    bool negative = false;
    bool huge = false;
    int64_t units = 0;
    bool sticky = false;
};

constexpr int kUnitDigits = 7;      // 10^-7: every multiple of 1/128 is a whole number of units
constexpr int kMaxPowerOfTen = 4;   // digits up to 10^4; 10^5 and above are huge
constexpr int64_t kUnitsPerOne = 10000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number text as the JSON grammar has it: -?digits(.digits)?([eE][+-]?digits)?
bool readDecimal(const std::string& s, Decimal& d) {
    d = Decimal{};
    size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::string digits;
    int64_t fracDigits = 0;
    const size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) digits += s[i++];
    if (i == intStart) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t fracStart = i;
        while (i < s.size() && isDigit(s[i])) {
            digits += s[i++];
            ++fracDigits;
        }
        if (i == fracStart) return false;
    }
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
        const size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) {
            // Saturates far beyond any number of digits a file can hold.
            if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expStart) return false;
        if (negExp) exponent = -exponent;
    }
    if (i != s.size()) return false;
    // digits[k] stands for digit × 10^(count - 1 - k + exponent - fracDigits).
    const int64_t count = static_cast<int64_t>(digits.size());
    const int64_t lowPower = exponent - fracDigits;
    for (int64_t k = 0; k < count; ++k) {
        const int digit = digits[static_cast<size_t>(k)] - '0';
        if (digit == 0) continue;
        const int64_t power = count - 1 - k + lowPower;
        if (power > kMaxPowerOfTen) {
            d.huge = true;
            return true;
        }
        if (power < -kUnitDigits) {
            d.sticky = true;
            continue;
        }
        int64_t scale = 1;
        for (int64_t p = -kUnitDigits; p < power; ++p) scale *= 10;
        d.units += digit * scale;
    }
    return true;
}

// Sign of (the number - bound), for a bound well inside the non-huge range.
int compareDecimal(const Decimal& d, int32_t bound) {
    const bool zero = !d.huge && d.units == 0 && !d.sticky;
    if (zero) return bound > 0 ? -1 : (bound < 0 ? 1 : 0);
    if (!d.negative && bound <= 0) return 1;
    if (d.negative && bound >= 0) return -1;
    const int64_t b = static_cast<int64_t>(bound < 0 ? -static_cast<int64_t>(bound) : bound) * kUnitsPerOne;
    int magnitude = 0;
    if (d.huge || d.units > b) magnitude = 1;
    else if (d.units < b) magnitude = -1;
    else magnitude = d.sticky ? 1 : 0;
    return d.negative ? -magnitude : magnitude;
}

// The number × 64 to the nearest integer, halves away from zero. Exact:
// units × 64 is split into whole 1/64 and a remainder in 1/10^7 of 1/64; a
// remainder of exactly one half is a tie only without sticky digits, and
// then rounds away from zero too, so the sticky digits never change the
// result (no multiple of 1/128 lies strictly between two units).
int32_t roundTo64(const Decimal& d) {
    const int64_t scaled = d.units * 64;
    int64_t q = scaled / kUnitsPerOne;
    if (scaled % kUnitsPerOne >= kUnitsPerOne / 2) ++q;
    return static_cast<int32_t>(d.negative ? -q : q);
}

// Floats of the file by place, with the text they were written as.
using FloatTexts = std::map<std::string, std::string>;

// A number from lo to hi (pixels or frame lines), stored in 1/64 rounded to
// the nearest, halves away from zero.
int32_t fixed64(const json& j, const std::string& path, int32_t lo, int32_t hi,
                const FloatTexts& floats) {
    const std::string msg =
        "must be a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (j.is_number_integer() || j.is_number_unsigned()) return integer(j, path, lo, hi, msg) * 64;
    if (!j.is_number_float()) refuse(path, msg);
    auto it = floats.find(path);
    Decimal d;
    if (it == floats.end() || !readDecimal(it->second, d)) refuse(path, msg);
    if (compareDecimal(d, lo) < 0 || compareDecimal(d, hi) > 0) refuse(path, msg);
    return roundTo64(d);
}

// Ranges of the numbers in a title file, pixels or frame lines.
struct NumberRange {
    const char* key;
    int32_t lo;
    int32_t hi;
};
constexpr NumberRange kBoxX{"x", -4096, 8192};
constexpr NumberRange kBoxY{"y", -4096, 8192};
constexpr NumberRange kBoxWidth{"width", 1, 4096};
constexpr NumberRange kBoxHeight{"height", 1, 4096};
constexpr NumberRange kLineSize{"size", 4, 400};

int32_t fixed64(const json& j, const std::string& path, const NumberRange& r,
                const FloatTexts& floats) {
    return fixed64(j, path, r.lo, r.hi, floats);
}

// What to say about a number too large for a double at `path`: the range of
// the key when it is one of the numbers of a box or a line.
std::string overflowMessage(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
    const std::string parent = dot == std::string::npos ? std::string() : path.substr(0, dot);
    const bool inLine = parent.find(".lines[") != std::string::npos;
    const bool inBox = !inLine && parent.find(".boxes[") != std::string::npos;
    for (const NumberRange* r : {&kBoxX, &kBoxY, &kBoxWidth, &kBoxHeight, &kLineSize}) {
        const bool lineKey = r == &kLineSize;
        if (key == r->key && (lineKey ? inLine : inBox))
            return "must be a number from " + std::to_string(r->lo) + " to " + std::to_string(r->hi);
    }
    return "is a number out of range";
}

// Builds the document from the parser's events like the library's own
// builder, and besides: refuses a key that appears twice in one object,
// keeps the text of every fractional number by its place, and gives the
// place of a number too large for a double.
class DocumentBuilder final : public json::json_sax_t {
public:
    explicit DocumentBuilder(json& root) : root_(root) {}

    FloatTexts floats;
    std::string duplicatePath;  // set when a key appears twice
    std::string duplicateKey;
    std::string errorText;      // set on a parse error
    std::string overflowPath;   // set when the parse error is a number overflow
    bool overflow = false;

    bool null() override { return value(nullptr) != nullptr; }
    bool boolean(bool v) override { return value(v) != nullptr; }
    bool number_integer(json::number_integer_t v) override { return value(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) override { return value(v) != nullptr; }
    bool number_float(json::number_float_t v, const std::string& text) override {
        floats[nextPath()] = text;
        return value(v) != nullptr;
    }
    bool string(std::string& v) override { return value(std::move(v)) != nullptr; }
    bool binary(json::binary_t&) override { return false; }  // not in JSON text
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(std::string& k) override {
        const json& obj = *stack_.back();
        if (obj.contains(k)) {
            duplicatePath = member(paths_.back(), k.c_str());
            duplicateKey = k;
            return false;
        }
        key_ = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception& ex) override {
        // The library's message, without its own id ("[json.exception.parse_error.101] ").
        errorText = ex.what();
        if (errorText.rfind("[json.exception.", 0) == 0) {
            const size_t close = errorText.find("] ");
            if (close != std::string::npos) errorText.erase(0, close + 2);
        }
        if (ex.id == 406) {
            overflow = true;
            overflowPath = nextPath();
        }
        return false;
    }

private:
    std::string nextPath() const {
        if (stack_.empty()) return std::string();
        if (stack_.back()->is_array()) return item(paths_.back(), stack_.back()->size());
        return member(paths_.back(), key_.c_str());
    }
    // Puts v where the document is at; the place of the new value.
    json* value(json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool open(json&& container) {
        const std::string path = nextPath();
        json* c = value(std::move(container));
        stack_.push_back(c);
        paths_.push_back(path);
        return true;
    }
    bool close() {
        if (stack_.empty()) return false;
        stack_.pop_back();
        paths_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> stack_;
    std::vector<std::string> paths_;
    std::string key_;
};

const json& array(const json& j, const std::string& path, int64_t max, const char* what) {
    if (!j.is_array()) refuse(path, std::string("must be an array, not ") + typeName(j));
    if (static_cast<int64_t>(j.size()) > max)
        refuse(path, "at most " + std::to_string(max) + " " + what);
    return j;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Rgba colour(const json& j, const std::string& path) {
    const char* msg = "must be a colour \"#RRGGBB\" or \"#RRGGBBAA\"";
    if (!j.is_string()) refuse(path, msg);
    const std::string& s = j.get_ref<const std::string&>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') refuse(path, msg);
    uint8_t v[4] = {0, 0, 0, 255};
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        const int hi = hexDigit(s[i + 1]);
        const int lo = hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) refuse(path, msg);
        v[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    Rgba c;
    c.r = v[0];
    c.g = v[1];
    c.b = v[2];
    c.a = v[3];
    return c;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool decodeUtf8(const std::string& s, std::u32string& out) {
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        const uint32_t b0 = *p++;
        uint32_t cp = 0;
        int more = 0;
        uint32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(static_cast<char32_t>(b0));
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            more = 1;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            more = 2;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            more = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            const uint32_t b = *p++;
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(static_cast<char32_t>(cp));
    }
    return true;
}

// Nesting depth of the raw text, so that absurdly deep input is refused
// before it is parsed.
bool tooDeep(const char* data, size_t length) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Pages, boxes and lines of the raw text (its objects, less the top one), so
// that a title too large to lay out is refused before it is parsed.
constexpr size_t kMaxElements = 50000;
bool tooMany(const char* data, size_t length) {
    size_t objects = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' && ++objects > kMaxElements + 1) {
            return true;
        }
    }
    return false;
}

void readLine(const json& j, const std::string& path, LineInfo& line, const FloatTexts& floats) {
    expectObject(j, path, {"text", "size", "align", "color"});
    const json& text = required(j, path, "text");
    if (!text.is_string()) refuse(member(path, "text"), std::string("must be a string, not ") + typeName(text));
    if (!decodeUtf8(text.get_ref<const std::string&>(), line.text))
        refuse(member(path, "text"), "is not valid UTF-8");
    if (line.text.size() > kMaxChars)
        refuse(member(path, "text"), "at most " + std::to_string(kMaxChars) + " characters");
    auto it = j.find("size");
    if (it != j.end()) line.size64 = fixed64(*it, member(path, "size"), kLineSize, floats);
    it = j.find("align");
    if (it != j.end()) {
        const char* msg = "must be \"left\", \"center\" or \"right\"";
        if (!it->is_string()) refuse(member(path, "align"), msg);
        const std::string& a = it->get_ref<const std::string&>();
        if (a == "left") line.align = Align::Left;
        else if (a == "center") line.align = Align::Center;
        else if (a == "right") line.align = Align::Right;
        else refuse(member(path, "align"), msg);
    }
    it = j.find("color");
    if (it != j.end()) line.color = colour(*it, member(path, "color"));
}

// Whether every glyph of a laid-out line is one the font can render, with
// the place of the first that is not. Only glyphs far from the baseline are
// rendered here to find out (a mark stacked on thousands of others lies
// beyond what the rasteriser takes); nearer ones always render. A line wider
// than the widest image still loads: effects that draw it a character at a
// time (a crawl) show it whole, and one that asks for the image of the whole
// line is told it cannot be made.
constexpr int64_t kFarRise64 = int64_t{16384} * 64;

void checkDrawable(const LineInfo& line, const std::string& path) {
    for (const PlacedGlyph& g : line.glyphs) {
        if (g.rise64 <= kFarRise64 && g.rise64 >= -kFarRise64) continue;
        Glyph ink;
        if (g.font < line.fonts.size() &&
            line.fonts[g.font]->render(g.glyph, line.size64, static_cast<int32_t>(g.x64), g.rise64, ink))
            continue;
        refuse(member(path, "text"), "character " + std::to_string(g.charFirst) +
                                         ": its marks are stacked too far from the line to be drawn");
    }
}

void readBox(const json& j, const std::string& path, BoxInfo& box, const std::shared_ptr<const Font>& font,
             const FloatTexts& floats) {
    expectObject(j, path, {"x", "y", "width", "height", "background", "lines"});
    const int32_t x64 = fixed64(required(j, path, "x"), member(path, "x"), kBoxX, floats);
    const int32_t y64 = fixed64(required(j, path, "y"), member(path, "y"), kBoxY, floats);
    box.width64 = fixed64(required(j, path, "width"), member(path, "width"), kBoxWidth, floats);
    box.height64 = fixed64(required(j, path, "height"), member(path, "height"), kBoxHeight, floats);
    auto it = j.find("background");
    if (it != j.end() && !it->is_null()) {
        box.background = colour(*it, member(path, "background"));
        box.hasBackground = true;
    }
    box.record.x = x64;
    box.record.y = y64;
    box.record.right = x64 + box.width64;
    box.record.bottom = y64 + box.height64;
    box.record.flags = box.hasBackground ? static_cast<uint32_t>(TlBoxHasBackground) : 0u;
    box.record.info = &box;
    it = j.find("lines");
    if (it != j.end()) {
        const std::string lp = member(path, "lines");
        const json& lines = array(*it, lp, kMaxLines, "lines");
        for (size_t i = 0; i < lines.size(); ++i) {
            auto line = std::make_unique<LineInfo>();
            line->box = &box;
            line->index = i;
            line->record.info = line.get();
            line->ref = box.ref + "l" + std::to_string(i);
            readLine(lines[i], item(lp, i), *line, floats);
            box.lines.push_back(std::move(line));
        }
    }
    std::string err;
    size_t failed = 0;
    const std::string lp = member(path, "lines");
    if (!layoutBox(box, font, err, &failed)) refuse(item(lp, failed), err);
    for (const auto& line : box.lines) checkDrawable(*line, item(lp, line->index));
}

void readTitle(const json& root, TitleInfo& title, const FloatTexts& floats) {
    expectObject(root, "", {"pages"});
    const json& pages = array(required(root, "", "pages"), "pages", kMaxPages, "pages");
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::string pp = item("pages", p);
        auto page = std::make_unique<PageInfo>();
        page->title = &title;
        page->record.index = static_cast<int32_t>(p);
        page->record.info = page.get();
        page->ref = "p" + std::to_string(p);
        expectObject(pages[p], pp, {"boxes"});
        const std::string bp = member(pp, "boxes");
        const json& boxes = array(required(pages[p], pp, "boxes"), bp, kMaxBoxes, "boxes");
        for (size_t b = 0; b < boxes.size(); ++b) {
            auto box = std::make_unique<BoxInfo>();
            box->page = page.get();
            box->index = b;
            box->ref = page->ref + "b" + std::to_string(b);
            readBox(boxes[b], item(bp, b), *box, title.font, floats);
            page->boxes.push_back(std::move(box));
        }
        title.pages.push_back(std::move(page));
    }
    title.record.pageCount = static_cast<uint32_t>(title.pages.size());
    title.record.info = &title;
}

}  // namespace

std::unique_ptr<TitleInfo> loadTitle(const char* data, size_t length, const std::string& name,
                                     std::shared_ptr<const Font> font, std::string& err) {
    try {
        if (data == nullptr && length > 0) {
            err = name + ": no text";
            return nullptr;
        }
        if (font == nullptr) {
            err = name + ": no font";
            return nullptr;
        }
        if (length > kMaxTitleBytes) {
            err = name + ": larger than 32 MiB, not a title";
            return nullptr;
        }
        if (tooDeep(data, length)) {
            err = name + ": invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return nullptr;
        }
        if (tooMany(data, length)) {
            err = name + ": more than " + std::to_string(kMaxElements) +
                  " pages, boxes and lines in one title";
            return nullptr;
        }
        json root;
        DocumentBuilder builder(root);
        const char* end = data + length;
        if (!json::sax_parse(data, end, &builder, json::input_format_t::json, true, false)) {
            if (!builder.duplicatePath.empty())
                refuse(builder.duplicatePath, "duplicate key \"" + builder.duplicateKey + "\"");
            if (builder.overflow) refuse(builder.overflowPath, overflowMessage(builder.overflowPath));
            err = name + ": invalid JSON: " + builder.errorText;
            return nullptr;
        }
        auto title = std::make_unique<TitleInfo>();
        title->font = std::move(font);
        readTitle(root, *title, builder.floats);
        return title;
    } catch (const Refusal& r) {
        err = name + ": " + (r.path.empty() ? std::string("(top level)") : r.path) + ": " + r.what;
    } catch (const std::bad_alloc&) {
        err = name + ": out of memory";
    } catch (const std::exception& e) {
        err = name + ": " + e.what();
    } catch (...) {
        err = name + ": cannot be read";
    }
    return nullptr;
}

}  // namespace title
}  // namespace cghost
