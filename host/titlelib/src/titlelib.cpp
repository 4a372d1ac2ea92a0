// The title calls of the plug-in interface (walking pages, boxes and lines,
// box and line images, bounding boxes and pen positions) and the title
// control functions of the stand-in host (fonts, loading, refs, trace).
//
// Every record handed out is registered by address while its title lives;
// the calls look their arguments up there, so an unknown or freed record
// gives null / -1 instead of being dereferenced.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cghost/control.h"
#include "font.h"
#include "layout.h"
#include "loader.h"
#include "records.h"
#include "sample_title.h"
#include "trace_line.h"

using cghost::TraceLine;
using namespace cghost::title;

namespace {

// Stored beside each record's address so that a valid pointer of the wrong sort, such as a box
// passed as a line, is turned down before its info is cast.
enum class Kind { Title, Page, Box, Line };

struct Entry {
    Kind kind;
    // Points to the object that holds the record, not to the record itself. The map owns nothing:
    // the title owns its pages, boxes and lines, and cghostTitleFree deletes the title.
    void* info;
};

struct TitleState {
    std::map<const void*, Entry> records;  // looked up only, never iterated
    std::shared_ptr<const Font> font;      // null until chosen or first needed
};

TitleState& state() {
    static TitleState* s = new TitleState;  // never destroyed, like oplib's state
    return *s;
}

const char* const kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The first call without a chosen font tries the default file, then falls back to testFont(). The
// outcome is kept in the state, so later loads use the same font until cghostSetFont replaces it.
// The loader's message is dropped because the fallback takes over.
std::shared_ptr<const Font> currentFont() {
    TitleState& s = state();
    if (s.font == nullptr) {
        std::string err;
        if (fontFilesSupported()) s.font = loadFontFile(kDefaultFont, err);
        if (s.font == nullptr) s.font = testFont();
    }
    return s.font;
}

// Info and kind must agree: the compiler cannot check the cast from void*, so calls go through the
// four wrappers below, which fix the pairs. The pointer passed in serves only as a search key and
// is not read.
template <typename Info>
Info* findRecord(const void* record, Kind kind) {
    if (record == nullptr) return nullptr;
    const TitleState& s = state();
    auto it = s.records.find(record);
    if (it == s.records.end() || it->second.kind != kind) return nullptr;
    return static_cast<Info*>(it->second.info);
}

TitleInfo* findTitle(const TlTitle* t) { return findRecord<TitleInfo>(t, Kind::Title); }
PageInfo* findPage(const TlPage* p) { return findRecord<PageInfo>(p, Kind::Page); }
BoxInfo* findBox(const TlBox* b) { return findRecord<BoxInfo>(b, Kind::Box); }
LineInfo* findLine(const TlLine* l) { return findRecord<LineInfo>(l, Kind::Line); }

// Walks the title's own tree to find the keys, so it must run while the title is still whole.
// Erasing an absent key does nothing, which lets registerTitle use it on a title that is only
// partly registered.
void unregister(TitleInfo& t) {
    TitleState& s = state();
    for (auto& p : t.pages) {
        for (auto& b : p->boxes) {
            for (auto& l : b->lines) s.records.erase(&l->record);
            s.records.erase(&b->record);
        }
        s.records.erase(&p->record);
    }
    s.records.erase(&t.record);
}

// All or nothing: if an insertion throws, the entries made so far are taken out again and false is
// returned. The title itself is left to the caller, whose unique_ptr frees it.
bool registerTitle(TitleInfo& t) {
    TitleState& s = state();
    try {
        // emplace keeps an entry already present for the same address, so the entries of a freed
        // title must be gone before its memory can be used for another one.
        s.records.emplace(&t.record, Entry{Kind::Title, &t});
        for (auto& p : t.pages) {
            s.records.emplace(&p->record, Entry{Kind::Page, p.get()});
            for (auto& b : p->boxes) {
                s.records.emplace(&b->record, Entry{Kind::Box, b.get()});
                for (auto& l : b->lines) s.records.emplace(&l->record, Entry{Kind::Line, l.get()});
            }
        }
        return true;
    } catch (...) {
        unregister(t);
        return false;
    }
}

// Cuts the text to fit and always terminates it; without a buffer it does nothing. With errSize 8,
// "out of memory" (13 characters) is cut to its first 7, followed by the terminator.
void setError(char* err, size_t errSize, const std::string& text) {
    if (err == nullptr || errSize == 0) return;
    const size_t n = text.size() < errSize - 1 ? text.size() : errSize - 1;
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
}

// Shared end of both load calls: build, register, then hand over. On success the error buffer is
// set to an empty string, so an old message does not linger.
TlTitle* load(const char* json, size_t length, const std::string& name, char* err,
              size_t errSize) {
    std::string message;
    // The current font is read here and nowhere else, so a later cghostSetFont matters only to
    // titles loaded after it.
    std::unique_ptr<TitleInfo> t = loadTitle(json, length, name, currentFont(), message);
    if (t == nullptr) {
        setError(err, errSize, message);
        return nullptr;
    }
    if (!registerTitle(*t)) {
        setError(err, errSize, name + ": out of memory");
        return nullptr;
    }
    setError(err, errSize, "");
    // Ownership is given up only once registration has succeeded; every earlier return lets the
    // unique_ptr free the title. The caller gets the address of the record inside it, which
    // cghostTitleFree maps back to the whole object.
    return &t.release()->record;
}

std::string rectJson(const int32_t* r) {
    return "[" + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) +
           "," + std::to_string(r[3]) + "]";
}

// Nested arrays in walking order: pages, their boxes, their lines. A comma goes before each item
// but the first, so a title without pages gives "[]" and a box without lines gives "lines":[].
std::string titleJson(const TitleInfo& t) {
    std::string out = "[";
    for (size_t pi = 0; pi < t.pages.size(); ++pi) {
        const PageInfo& p = *t.pages[pi];
        if (pi > 0) out += ',';
        out += "{\"ref\":\"" + p.ref + "\",\"index\":" + std::to_string(p.record.index) +
               ",\"boxes\":[";
        for (size_t bi = 0; bi < p.boxes.size(); ++bi) {
            const BoxInfo& b = *p.boxes[bi];
            if (bi > 0) out += ',';
            out += "{\"ref\":\"" + b.ref + "\",\"x\":" + std::to_string(b.record.x) +
                   ",\"y\":" + std::to_string(b.record.y) +
                   ",\"right\":" + std::to_string(b.record.right) +
                   ",\"bottom\":" + std::to_string(b.record.bottom) +
                   ",\"flags\":" + std::to_string(b.record.flags) + ",\"lines\":[";
            for (size_t li = 0; li < b.lines.size(); ++li) {
                const LineInfo& l = *b.lines[li];
                if (li > 0) out += ',';
                out += "{\"ref\":\"" + l.ref + "\",\"chars\":" +
                       std::to_string(l.record.charCount) + ",\"y\":" + std::to_string(l.record.y) +
                       ",\"top\":" + std::to_string(l.record.top) +
                       ",\"bottom\":" + std::to_string(l.record.bottom) + "}";
            }
            out += "]}";
        }
        out += "]}";
    }
    out += "]";
    return out;
}

}  // namespace

extern "C" {

/* ---- Walking the title ------------------------------------------------------ */

TlPage* CG_CDECL tlNextPage(TlTitle* title, TlPage* page) {
    // Set before the trace line is built and declared outside the try: an exception from tracing
    // is swallowed, since none may cross the C interface, and the record found is still returned.
    TlPage* result = nullptr;
    try {
        TitleInfo* t = findTitle(title);
        if (t != nullptr) {
            if (page == nullptr) {
                if (!t->pages.empty()) result = &t->pages.front()->record;
            } else {
                PageInfo* p = findPage(page);
                // A page of another title is refused; otherwise its index would pick an unrelated
                // page of this one.
                if (p != nullptr && p->title == t) {
                    // The index counts from 0 and is taken as the page's place in the list. Of
                    // three pages, the one with index 2 gives next = 3, which is not below 3, so
                    // the walk ends with null.
                    const size_t next = static_cast<size_t>(p->record.index) + 1;
                    if (next < t->pages.size()) result = &t->pages[next]->record;
                }
            }
        }
        if (cghostTracing()) TraceLine("tlNextPage").ref("page", page).ref("result", result).emit();
    } catch (...) {
    }
    return result;
}

TlBox* CG_CDECL tlNextBox(TlPage* page, TlBox* box) {
    TlBox* result = nullptr;
    try {
        PageInfo* p = findPage(page);
        if (p != nullptr) {
            if (box == nullptr) {
                if (!p->boxes.empty()) result = &p->boxes.front()->record;
            } else {
                BoxInfo* b = findBox(box);
                // The box must belong to the given page, and its index must not be the last. Null
                // therefore means either the end of the walk or arguments that do not fit
                // together.
                if (b != nullptr && b->page == p && b->index + 1 < p->boxes.size())
                    result = &p->boxes[b->index + 1]->record;
            }
        }
        if (cghostTracing()) TraceLine("tlNextBox").ref("page", page).ref("box", box).ref("result", result).emit();
    } catch (...) {
    }
    return result;
}

TlLine* CG_CDECL tlNextLine(TlBox* box, TlLine* line) {
    TlLine* result = nullptr;
    try {
        BoxInfo* b = findBox(box);
        if (b != nullptr) {
            if (line == nullptr) {
                if (!b->lines.empty()) result = &b->lines.front()->record;
            } else {
                LineInfo* l = findLine(line);
                if (l != nullptr && l->box == b && l->index + 1 < b->lines.size())
                    result = &b->lines[l->index + 1]->record;
            }
        }
        if (cghostTracing()) TraceLine("tlNextLine").ref("box", box).ref("line", line).ref("result", result).emit();
    } catch (...) {
    }
    return result;
}

/* ---- Images ----------------------------------------------------------------- */

OpImage* CG_CDECL tlCreateBoxImage(TlBox* box, int32_t options) {
    (void)options;
    OpImage* img = nullptr;
    try {
        // Asked before the box is looked up, so it is consulted even for an unknown one. A hit
        // skips the creation and the caller sees null, just as when the box is not found.
        if (!cghostFaultHit("tlCreateBoxImage")) {
            const BoxInfo* b = findBox(box);
            if (b != nullptr) img = createBoxImage(*b);
        }
        if (cghostTracing())
            TraceLine("tlCreateBoxImage").ref("box", box).image("img", img).geometry(img).pixels("imgPx", img).emit();
    } catch (...) {
    }
    return img;
}

void CG_CDECL tlFreeBoxImage(OpImage* image) {
    try {
        const bool tracing = cghostTracing() != 0;
        TraceLine t("tlFreeBoxImage");
        if (tracing) {
            t.image("img", image);
            // Pixels are read only from an image that is still live and of the box kind; for
            // another pointer the trace line goes without them.
            if (cghostImageLive(image) && cghostImageKind(image) == CgImageBox) t.pixels("imgPx", image);
        }
        // The trace has to take its pixels before this point, as the image may be gone afterwards.
        // The mask carries the box kind's bit alone; tlFreeLineImage passes the line kind's bit in
        // its place.
        if (image != nullptr) cghostImageRelease(image, 1u << CgImageBox);
        if (tracing) t.emit();
    } catch (...) {
    }
}

OpImage* CG_CDECL tlCreateLineImage(TlLine* line, int32_t first, int32_t count, int32_t options) {
    (void)options;
    OpImage* img = nullptr;
    try {
        if (!cghostFaultHit("tlCreateLineImage")) {
            const LineInfo* l = findLine(line);
            // The range is handed on as given, without a check here; a null from createLineImage
            // goes straight back to the caller.
            if (l != nullptr) img = createLineImage(*l, first, count);
        }
        if (cghostTracing())
            TraceLine("tlCreateLineImage")
                .ref("line", line)
                .num("first", first)
                .num("count", count)
                .image("img", img)
                .geometry(img)
                .pixels("imgPx", img)
                .emit();
    } catch (...) {
    }
    return img;
}

void CG_CDECL tlFreeLineImage(OpImage* image) {
    try {
        const bool tracing = cghostTracing() != 0;
        TraceLine t("tlFreeLineImage");
        if (tracing) {
            t.image("img", image);
            // The same guard as for box images, with the line kind: a box image passed here gets
            // no pixels in the trace.
            if (cghostImageLive(image) && cghostImageKind(image) == CgImageLine) t.pixels("imgPx", image);
        }
        if (image != nullptr) cghostImageRelease(image, 1u << CgImageLine);
        if (tracing) t.emit();
    } catch (...) {
    }
}

/* ---- Measures --------------------------------------------------------------- */

int32_t CG_CDECL tlBoundingBox(TlLine* line, int32_t* rect, int32_t first, int32_t count) {
    // Stays -1 unless the whole call succeeds, and rect is written only then, so after a failure
    // the caller's four values are unchanged.
    int32_t result = -1;
    int32_t r[4] = {0, 0, 0, 0};
    try {
        if (!cghostFaultHit("tlBoundingBox") && rect != nullptr) {
            const LineInfo* l = findLine(line);
            RunArea a;
            if (l != nullptr && runArea(*l, first, count, a)) {
                r[0] = a.left;
                r[1] = a.top;
                // The third and fourth values are width and height, not the right and bottom
                // edges: a run from x 10 to x 50 is reported with left 10 and width 40.
                r[2] = a.width;
                r[3] = a.height;
                std::memcpy(rect, r, sizeof r);
                result = 0;
            }
        }
        if (cghostTracing()) {
            TraceLine t("tlBoundingBox");
            t.ref("line", line).num("first", first).num("count", count).num("result", result);
            // A failure is traced as null instead of four zeros, which could be taken for an empty
            // area at the origin.
            if (result == 0) t.raw("rect", rectJson(r));
            else t.null("rect");
            t.emit();
        }
    } catch (...) {
    }
    return result;
}

int32_t CG_CDECL tlPenPosition(TlLine* line, int32_t* pen, int32_t index) {
    int32_t result = -1;
    int32_t value = 0;
    try {
        if (!cghostFaultHit("tlPenPosition") && pen != nullptr) {
            const LineInfo* l = findLine(line);
            // Valid indexes run from 0 to the number of pens less one. With four pens, index 3
            // gives the last and index 4 gives -1, leaving *pen untouched.
            if (l != nullptr && index >= 0 && static_cast<size_t>(index) < l->pens.size()) {
                value = l->pens[static_cast<size_t>(index)];
                *pen = value;
                result = 0;
            }
        }
        if (cghostTracing()) {
            TraceLine t("tlPenPosition");
            t.ref("line", line).num("index", index).num("result", result);
            if (result == 0) t.num("pen", value);
            else t.null("pen");
            t.emit();
        }
    } catch (...) {
    }
    return result;
}

/* ---- Control ---------------------------------------------------------------- */

int cghostSetFont(const char* pathOrTest, char* err, size_t errSize) {
    try {
        if (pathOrTest == nullptr || *pathOrTest == '\0') {
            setError(err, errSize, "no font given");
            return -1;
        }
        // The exact word selects the built-in font and is never tried as a path; a file of that
        // name can still be reached as "./test".
        if (std::strcmp(pathOrTest, "test") == 0) {
            state().font = testFont();
            setError(err, errSize, "");
            return 0;
        }
        std::string message;
        // Loaded into a local first, so a font that fails to load leaves the one in use untouched.
        std::shared_ptr<const Font> f = loadFontFile(pathOrTest, message);
        if (f == nullptr) {
            setError(err, errSize, message);
            return -1;
        }
        state().font = std::move(f);
        setError(err, errSize, "");
        return 0;
    } catch (...) {
        setError(err, errSize, "out of memory");
        return -1;
    }
}

TlTitle* cghostTitleLoadFile(const char* path, char* err, size_t errSize) {
    try {
        if (path == nullptr) {
            setError(err, errSize, "no title file given");
            return nullptr;
        }
        // A directory opens as a stream on some systems and then reports an
        // absurd size; name it for what it is.
        std::error_code ec;
        // The error_code form reports trouble without throwing. A path that does not exist gives
        // false here and is then reported by the failed open below.
        if (std::filesystem::is_directory(path, ec)) {
            setError(err, errSize, std::string(path) + ": is a directory, not a title file");
            return nullptr;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            setError(err, errSize, std::string(path) + ": cannot read the file");
            return nullptr;
        }
        // Nothing is read of a file too large to be a title, and no more
        // than the largest title and one byte of a stream (a pipe, /dev/zero).
        in.seekg(0, std::ios::end);
        // Gives -1 when the stream cannot seek. That is not above the limit, so such a stream
        // passes the size test and is bounded by the read loop instead.
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        // A failed seek leaves the fail bit set, and every read would then return nothing;
        // clearing it lets a pipe be read from where it stands.
        in.clear();
        if (size > static_cast<std::streamoff>(kMaxTitleBytes)) {
            setError(err, errSize, std::string(path) + ": larger than 32 MiB, not a title");
            return nullptr;
        }
        std::string s;
        char chunk[65536];
        // The last chunk is usually short: read then sets the fail bit, but gcount still tells how
        // many bytes arrived, so the loop tests the count and not the stream. A file of 100000
        // bytes comes as 65536, then 34464, then 0, which ends it.
        while (s.size() <= kMaxTitleBytes && in.read(chunk, sizeof chunk).gcount() > 0)
            s.append(chunk, static_cast<size_t>(in.gcount()));
        // Only a real read error sets the bad bit. The end and fail bits are normal after the loop
        // and must not be treated as errors.
        if (in.bad()) {
            setError(err, errSize, std::string(path) + ": cannot read the file");
            return nullptr;
        }
        return load(s.data(), s.size(), path, err, errSize);
    } catch (...) {
        setError(err, errSize, std::string(path) + ": out of memory");
        return nullptr;
    }
}

TlTitle* cghostTitleLoadJson(const char* json, size_t length, const char* name, char* err,
                             size_t errSize) {
    try {
        // Without a name, "title" stands in for the path that cghostTitleLoadFile would pass, so
        // messages still have something to begin with.
        return load(json, length, name != nullptr ? name : "title", err, errSize);
    } catch (...) {
        setError(err, errSize, "out of memory");
        return nullptr;
    }
}

void cghostTitleFree(TlTitle* title) {
    TitleInfo* t = findTitle(title);
    // Null, an address already freed and a page, box or line record all end here, so only a
    // registered title is deleted.
    if (t == nullptr) return;
    // Must come before the delete, because it reads the pages, boxes and lines to find their keys.
    // From then on every record of the title is unknown to the calls.
    unregister(*t);
    delete t;
}

const char* cghostSampleTitleJson(void) { return kSampleTitleJson; }

void cghostTraceTitle(const TlTitle* title) {
    try {
        const TitleInfo* t = findTitle(title);
        // The JSON text is built only when tracing is on, so the call costs no more than a lookup
        // otherwise.
        if (t == nullptr || !cghostTracing()) return;
        TraceLine::event("title").raw("pages", titleJson(*t)).emit();
    } catch (...) {
    }
}

// Searches the map directly because a record of any kind is accepted. The text belongs to the
// record's own info object, so the pointer must not be used after the title is freed.
const char* cghostTitleRef(const void* record) {
    if (record == nullptr) return nullptr;
    const TitleState& s = state();
    auto it = s.records.find(record);
    if (it == s.records.end()) return nullptr;
    switch (it->second.kind) {
    // A title has no ref of its own, so it gives null just like an unknown record.
    case Kind::Title: return nullptr;
    case Kind::Page: return static_cast<const PageInfo*>(it->second.info)->ref.c_str();
    case Kind::Box: return static_cast<const BoxInfo*>(it->second.info)->ref.c_str();
    case Kind::Line: return static_cast<const LineInfo*>(it->second.info)->ref.c_str();
    }
    return nullptr;
}

}  // extern "C"
