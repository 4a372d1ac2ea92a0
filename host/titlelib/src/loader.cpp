// Title files: JSON of pages, boxes and lines.
//
//   {"pages":[{"boxes":[{"x":..,"y":..,"width":..,"height":..,
//                        "background":"#RRGGBBAA" | null,
//                        "lines":[{"text":"..","size":..,"align":"left|center|right",
//                                  "color":"#RRGGBBAA"}]}]}]}
//
// Every key is checked: wrong types, missing required keys, unknown keys
// (so that a misspelt key is not silently ignored), values out of range,
// invalid UTF-8 and bad colours are refused with a message naming the input
// and the place, e.g. "title.json: pages[0].boxes[1].lines[0].size: must be
// an integer from 4 to 400".
#include "loader.h"

#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>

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

int32_t integer(const json& j, const std::string& path, int32_t lo, int32_t hi) {
    const std::string msg =
        "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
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

void readLine(const json& j, const std::string& path, LineInfo& line) {
    expectObject(j, path, {"text", "size", "align", "color"});
    const json& text = required(j, path, "text");
    if (!text.is_string()) refuse(member(path, "text"), std::string("must be a string, not ") + typeName(text));
    if (!decodeUtf8(text.get_ref<const std::string&>(), line.text))
        refuse(member(path, "text"), "is not valid UTF-8");
    if (line.text.size() > kMaxChars)
        refuse(member(path, "text"), "at most " + std::to_string(kMaxChars) + " characters");
    auto it = j.find("size");
    if (it != j.end()) line.size = integer(*it, member(path, "size"), 4, 400);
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

void readBox(const json& j, const std::string& path, BoxInfo& box, const Font& font) {
    expectObject(j, path, {"x", "y", "width", "height", "background", "lines"});
    const int32_t x = integer(required(j, path, "x"), member(path, "x"), -4096, 8192);
    const int32_t y = integer(required(j, path, "y"), member(path, "y"), -4096, 8192);
    box.width = integer(required(j, path, "width"), member(path, "width"), 1, 4096);
    box.height = integer(required(j, path, "height"), member(path, "height"), 1, 4096);
    auto it = j.find("background");
    if (it != j.end() && !it->is_null()) {
        box.background = colour(*it, member(path, "background"));
        box.hasBackground = true;
    }
    box.record.x = x * 64;
    box.record.y = y * 64;
    box.record.right = (x + box.width) * 64;
    box.record.bottom = (y + box.height) * 64;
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
            readLine(lines[i], item(lp, i), *line);
            box.lines.push_back(std::move(line));
        }
    }
    std::string err;
    if (!layoutBox(box, font, err)) refuse(path, err);
}

void readTitle(const json& root, TitleInfo& title) {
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
            readBox(boxes[b], item(bp, b), *box, *title.font);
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
        if (tooDeep(data, length)) {
            err = name + ": invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return nullptr;
        }
        json root;
        try {
            root = json::parse(data, data + length);
        } catch (const json::exception& e) {
            err = name + ": invalid JSON: " + e.what();
            return nullptr;
        }
        auto title = std::make_unique<TitleInfo>();
        title->font = std::move(font);
        readTitle(root, *title);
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
