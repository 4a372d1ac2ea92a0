// The reference renderer's run: it loads one operator, plays the host's part
// over a clip of fields and hands the fields to the outputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "background.h"
#include "cgmedia/media.h"
#include "cghost/control.h"
#include "cghost/driver.h"
#include "cgrender/cgrender.h"
#include "options.h"
#include "outputs.h"
#include "pending_file.h"
#include "platform.h"
#include "trace_line.h"

namespace cgrender {
namespace {

namespace fs = std::filesystem;

// ---- Host callbacks ------------------------------------------------------------------

struct Capture {
    Background* background = nullptr;
    int fieldW = 0, fieldH = 0;
    bool keep = false;  // an output wants the handed-back field
    bool have = false;
    cgmedia::Picture field;
};

// The background field, one row copy at a time; area pixels the background
// does not reach are opaque black.
void fillField(uint32_t position, OpImage* field, void* user) {
    Background& bg = *static_cast<Capture*>(user)->background;
    const cgmedia::Picture& pic = bg.field(position);
    if (field == nullptr || field->pixels == nullptr) return;
    const int w = std::max(0, std::min<int>(field->areaWidth, pic.width));
    for (int y = 0; y < field->areaHeight; ++y) {
        uint32_t* row = field->pixels + (field->areaY + y) * field->width + field->areaX;
        int copied = 0;
        if (y < pic.height && w > 0) {
            std::memcpy(row, pic.px.data() + static_cast<size_t>(y) * static_cast<size_t>(pic.width),
                        static_cast<size_t>(w) * sizeof(uint32_t));
            copied = w;
        }
        std::fill(row + copied, row + field->areaWidth, 0x108080ffu);
    }
}

// The handed-back field is copied only when an output will read it.
void takeField(uint32_t, const OpImage* field, void* user) {
    Capture& c = *static_cast<Capture*>(user);
    if (c.keep) {
        if (field != nullptr && field->pixels != nullptr)
            cgmedia::pictureFromArea(c.field, c.fieldW, c.fieldH,
                                     field->pixels + field->areaY * field->width + field->areaX,
                                     field->width, field->areaWidth, field->areaHeight);
        else
            cgmedia::pictureFromArea(c.field, c.fieldW, c.fieldH, nullptr, 0, 0, 0);
    }
    c.have = true;
}

void writeTraceLine(const char* line, size_t length, void* user) {
    std::ostream& os = *static_cast<std::ostream*>(user);
    os.write(line, static_cast<std::streamsize>(length));
    os.put('\n');
}

const char* kindName(int kind) {
    switch (kind) {
    case CgImageField: return "field";
    case CgImageAlloc: return "alloc";
    case CgImageClone: return "clone";
    case CgImageBox: return "box";
    case CgImageLine: return "line";
    default: return "unknown";
    }
}

// Host state is process-wide: everything set for a run is reset when it ends,
// however it ends.
struct HostGuard {
    TlTitle* title = nullptr;
    ~HostGuard() {
        cghostReset();
        if (title != nullptr) cghostTitleFree(title);
        cghostSetVerbose(0);
    }
};

void drawProgress(std::ostream& err, size_t done, size_t total) {
    const int width = 40;
    int filled = total == 0 ? width : static_cast<int>(static_cast<uint64_t>(done) * width / total);
    err << "\r[" << std::string(static_cast<size_t>(filled), '#')
        << std::string(static_cast<size_t>(width - filled), ' ') << "] " << done << "/" << total
        << std::flush;
}

int render(const Options& o, std::ostream& out, std::ostream& err, bool progress) {
    cghostReset();
    cghostLogClear();
    HostGuard guard;
    cghostSetVerbose(o.verbose ? 1 : 0);
    if (o.tracePixels) cghostSetTracePixels(1);

    std::string libDir = o.libDir;
    if (libDir.empty()) libDir = defaultLibDirectory();
    std::string error;
    std::unique_ptr<cghost::Plugin> plugin = cghost::Plugin::open(o.op, libDir, error);
    if (!plugin) {
        err << "cgrender: " << error << "\n";
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(libDir, ec)) {
            std::string n = e.path().filename().string();
            if (n.compare(0, 3, "cg_") == 0 && endsWith(n, kLibrarySuffix))
                names.push_back(cghost::moduleOf(n));
        }
        std::sort(names.begin(), names.end());
        if (!names.empty()) {
            err << "cgrender: operators in " << libDir << ":";
            for (const std::string& n : names) err << " " << n;
            err << "\n";
        }
        return ExitUsage;
    }

    if (o.describe) {
        cghost::Session session(plugin->info(), plugin->module());
        if (!session.ok()) {
            err << "cgrender: " << session.error() << "\n";
            return ExitUsage;
        }
        out << cghost::describeJson(session.description());
        return ExitOk;
    }

    char buf[512];
    if (!o.font.empty() && cghostSetFont(o.font.c_str(), buf, sizeof buf) != 0) {
        err << "cgrender: --font: " << buf << "\n";
        return ExitUsage;
    }
    if (!o.title.empty()) {
        guard.title = cghostTitleLoadFile(o.title.c_str(), buf, sizeof buf);
    } else {
        const char* json = cghostSampleTitleJson();
        guard.title = json ? cghostTitleLoadJson(json, std::char_traits<char>::length(json),
                                                 "sample title", buf, sizeof buf)
                           : nullptr;
        if (json == nullptr) std::snprintf(buf, sizeof buf, "no built-in sample title");
    }
    if (guard.title == nullptr) {
        err << "cgrender: --title: " << buf << "\n";
        return ExitUsage;
    }

    cghost::Session session(plugin->info(), plugin->module());
    if (!session.ok()) {
        err << "cgrender: " << session.error() << "\n";
        return ExitUsage;
    }
    for (const auto& p : o.params) {
        if (!session.setParam(p.first, p.second, error)) {
            err << "cgrender: --set " << p.first << "=" << p.second << ": " << error;
            return ExitUsage;
        }
    }
    uint32_t pages = tlTitlePageCount(guard.title);
    uint32_t length = o.length;
    if (!o.haveLength) {
        uint64_t l = uint64_t{250} * pages;
        length = l > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(l);
    }
    OperatorContext& ctx = session.context();
    ctx.length = length;
    ctx.flags = o.flags;
    ctx.scaleNum = o.scaleNum;
    ctx.scaleDen = o.scaleDen;
    ctx.title = guard.title;

    // The fields to render, never listed one by one: nothing the renderer
    // keeps grows with the clip.
    FieldPlan positions;
    if (o.haveOrder) {
        for (uint32_t p : o.order) {
            if (p >= length) {
                err << "cgrender: --order: field " << p << " is outside the clip (0.."
                    << (length == 0 ? std::string("none") : std::to_string(length - 1)) << ")\n";
                return ExitUsage;
            }
        }
        positions.order = &o.order;
    } else if (o.haveFields) {
        if (o.fieldsTo >= length) {
            err << "cgrender: --fields: " << o.fieldsFrom << ":" << o.fieldsTo
                << " reaches outside the clip of " << length << " fields\n";
            return ExitUsage;
        }
        positions.from = o.fieldsFrom;
        positions.count = uint64_t{o.fieldsTo} - o.fieldsFrom + 1;
    } else {
        positions.count = length;
    }

    int frameW = o.width, frameH = o.height;
    Background background;
    if (!background.open(o.background, frameW, frameH, o.haveSize, error)) {
        err << "cgrender: " << error << "\n";
        return ExitUsage;
    }
    int fieldH = frameH / 2;
    cghostSetFieldSize(frameW, fieldH);
    Capture capture;
    capture.background = &background;
    capture.fieldW = frameW;
    capture.fieldH = fieldH;
    cghostSetFieldSource(fillField, &capture);
    cghostSetFieldSourceWritesAll(1);  // fillField writes every area pixel
    cghostSetFieldSink(takeField, &capture);

    std::vector<std::unique_ptr<Output>> outputs;
    OutputSettings settings;
    settings.frameW = frameW;
    settings.frameH = frameH;
    settings.chroma420 = o.chroma420;
    settings.alpha = background.hasAlpha();
    settings.fpsNum = o.fpsNum;
    settings.fpsDen = o.fpsDen;
    for (const OutTarget& target : o.outs)
        outputs.push_back(makeOutput(target, settings, background, positions));
    capture.keep = !outputs.empty();
    for (auto& output : outputs) {
        if (!output->start(error)) {
            err << "cgrender: " << error << "\n";
            return ExitUsage;
        }
    }

    std::unique_ptr<PendingFile> tracePending;
    std::ofstream traceFile;
    std::ostream* traceStream = nullptr;
    if (o.trace == "-") {
        traceStream = &out;
    } else if (!o.trace.empty()) {
        tracePending = std::make_unique<PendingFile>(o.trace);
        traceFile.open(tracePending->writePath(), std::ios::binary | std::ios::trunc);
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace << "\n";
            return ExitUsage;
        }
        traceStream = &traceFile;
    }
    if (traceStream != nullptr) cghostSetTraceSink(writeTraceLine, traceStream);

    for (const Fault& f : o.faults) {
        const int added = f.onward ? cghostFaultAddFrom(f.function.c_str(), f.nth)
                                   : cghostFaultAdd(f.function.c_str(), f.nth);
        if (added != 0) {
            err << "cgrender: --fail: unknown host function '" << f.function
                << "' (opGetField, opAllocImage, opCloneImage, tlCreateBoxImage, "
                   "tlCreateLineImage, tlBoundingBox, tlPenPosition, node)\n";
            return ExitUsage;
        }
    }
    for (const AbortPoint& a : o.aborts) cghostAbortAt(a.position, a.nth);

    cghostTraceTitle(guard.title);

    bool failed = false;
    bool outputFailed = false;
    auto emitField = [&](size_t index, uint32_t position, const cgmedia::Picture& field) {
        if (outputs.empty()) return;
        for (auto& output : outputs) {
            if (!outputFailed && !output->add(index, position, field, error)) {
                err << "cgrender: " << error << "\n";
                outputFailed = true;
            }
        }
    };

    int32_t r = session.setup();
    bool setupOk = r != -1;
    if (!setupOk) {
        failed = true;
        err << "cgrender: setup returned -1; no field is rendered\n";
    }
    for (uint64_t i = 0; i < positions.size() && !outputFailed; ++i) {
        uint32_t position = positions.at(i);
        if (setupOk) {
            capture.have = false;
            r = session.render(position);
            if (r == -1) {
                failed = true;
                err << (progress ? "\n" : "") << "cgrender: render of field " << position
                    << " returned -1\n";
            }
        }
        // A field that was not handed back shows the background alone.
        if (!outputs.empty())
            emitField(static_cast<size_t>(i), position,
                      (setupOk && capture.have) ? capture.field : background.field(position));
        if (progress)
            drawProgress(err, static_cast<size_t>(i + 1), static_cast<size_t>(positions.size()));
    }
    if (progress) err << "\n";
    if (session.cleanup() == -1) {
        failed = true;
        err << "cgrender: cleanup returned -1\n";
    }

    for (auto& output : outputs) {
        if (!outputFailed && !output->finish(error)) {
            err << "cgrender: " << error << "\n";
            outputFailed = true;
        }
    }

    int32_t live = cghostLiveImageCount();
    if (cghostTracing()) cghost::TraceLine::event("end").num("liveImages", live).emit();
    if (traceStream != nullptr) traceStream->flush();
    cghostSetTraceSink(nullptr, nullptr);
    if (traceFile.is_open()) {
        traceFile.close();
        std::string why;
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace << "\n";
            outputFailed = true;
        } else if (!outputFailed && !tracePending->commit(why)) {
            err << "cgrender: --trace: " << why << "\n";
            outputFailed = true;
        }
    }

    if (live > 0) {
        std::vector<int32_t> ids(static_cast<size_t>(live));
        std::vector<int> kinds(static_cast<size_t>(live));
        int32_t n = cghostLiveImages(ids.data(), kinds.data(), live);
        for (int32_t i = 0; i < n && i < live; ++i)
            err << "cgrender: image " << ids[static_cast<size_t>(i)] << " ("
                << kindName(kinds[static_cast<size_t>(i)]) << ") still alive after cleanup\n";
    }
    int32_t misuse = cghostMisuseCount();
    if (misuse > 0) err << "cgrender: warning: " << misuse << " wrong host call(s) seen\n";

    if (live > 0) return ExitImagesAlive;
    if (outputFailed) return ExitOutputFailed;
    if (failed) return ExitCommandFailed;
    return ExitOk;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool progress) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        err << "cgrender: " << e.message << "\n(cgrender --help lists the options)\n";
        return ExitUsage;
    }
    if (o.help) {
        out << kUsage;
        return ExitOk;
    }
    try {
        return render(o, out, err, progress);
    } catch (const std::exception& e) {
        err << "cgrender: " << e.what() << "\n";
        return ExitUsage;
    }
}

}  // namespace cgrender

int cgrender_main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int status = cgrender::run(args, std::cout, std::cerr, cgrender::stderrIsTerminal());
    std::cout.flush();
    return status;
}
