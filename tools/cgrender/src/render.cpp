// The reference renderer's run: it loads one operator, plays the host's part
// over a clip of fields and hands the fields to the outputs.
#include <algorithm>
#include <cerrno>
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

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace cgrender {
namespace {

namespace fs = std::filesystem;

// ---- Host callbacks ------------------------------------------------------------------

struct Capture {
    Background* background = nullptr;
    int fieldW = 0, fieldH = 0;
    // One process: the outputs take the handed-back field of render `index`
    // as it comes. A worker process keeps a copy in `field` for its pipe.
    std::vector<std::unique_ptr<Output>>* outputs = nullptr;
    size_t index = 0;
    bool keep = false;
    bool have = false;
    cgmedia::Picture field;
};

// The background field, one row copy at a time; area pixels the background
// does not reach are opaque black.
void fillField(uint32_t position, OpImage* field, void* user) {
    Background& bg = *static_cast<Capture*>(user)->background;
    const std::vector<const uint32_t*>& rows = bg.rows(position);
    if (field == nullptr || field->pixels == nullptr) return;
    const int w = std::max(0, std::min<int>(field->areaWidth, bg.width()));
    const int height = static_cast<int>(rows.size());
    for (int y = 0; y < field->areaHeight; ++y) {
        uint32_t* row = field->pixels + (field->areaY + y) * field->width + field->areaX;
        int copied = 0;
        if (y < height && w > 0) {
            std::memcpy(row, rows[static_cast<size_t>(y)], static_cast<size_t>(w) * sizeof(uint32_t));
            copied = w;
        }
        std::fill(row + copied, row + field->areaWidth, 0x108080ffu);
    }
}

// The handed-back field goes to the outputs (or the worker's copy) only when
// one will read it.
void takeField(uint32_t, const OpImage* field, void* user) {
    Capture& c = *static_cast<Capture*>(user);
    if (c.outputs != nullptr && !c.outputs->empty()) {
        FieldView view;
        if (field != nullptr && field->pixels != nullptr) {
            view.px = field->pixels + field->areaY * field->width + field->areaX;
            view.pitch = static_cast<size_t>(field->width);
            view.width = field->areaWidth;
            view.height = field->areaHeight;
        }
        for (auto& output : *c.outputs) output->take(c.index, view);
    } else if (c.keep) {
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

// ---- Worker processes (--jobs) -------------------------------------------------------
//
// The fields to render are cut into batches of kBatch consecutive renders;
// worker w of N renders batches w, w + N, w + 2N, ... after its own setup and
// ends with its own cleanup (the host state, images and trace are per
// process). Each sends, in its render order, one record per field through a
// pipe: whether the render failed and whether the field was handed back, then
// the field's pixels when an output wants them; at the end one summary
// record. This process reads the records back in render order and feeds the
// outputs, so they see exactly what one process would give them. It buffers
// at most a few batches a worker; a worker that is further ahead waits.
#if !defined(_WIN32)
constexpr uint64_t kBatch = 8;

struct RecordHeader {
    uint32_t kind;        // 1: a field, 2: the summary
    uint32_t failed;      // field: the render returned -1; summary: setup failed
    uint32_t handedBack;  // field: the field came back; summary: cleanup failed
    uint32_t textLength;  // messages that follow the header
    int32_t live;         // summary: images alive after cleanup
    int32_t misuse;       // summary: wrong host calls seen
};

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendRecord(int fd, const RecordHeader& h, const std::string& text, const void* pixels,
                size_t pixelBytes) {
    return writeAll(fd, &h, sizeof h) && writeAll(fd, text.data(), text.size()) &&
           (pixelBytes == 0 || writeAll(fd, pixels, pixelBytes));
}

struct WorkerPipe {
    pid_t pid = -1;
    int fd = -1;
    std::vector<char> data;  // received, not yet taken from `taken` on
    size_t taken = 0;
    bool ended = false;      // end of the pipe seen
};

// Reads what the workers have sent, without letting any one hold more than
// `limit` bytes, until worker `w` has `bytes` bytes waiting (false if it
// ended before).
bool waitFor(std::vector<WorkerPipe>& workers, size_t w, size_t bytes, size_t limit) {
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    std::vector<char> chunk(1 << 20);
    while (workers[w].data.size() - workers[w].taken < bytes) {
        if (workers[w].ended) return false;
        fds.clear();
        which.clear();
        for (size_t i = 0; i < workers.size(); ++i) {
            WorkerPipe& p = workers[i];
            if (p.ended) continue;
            if (i != w && p.data.size() - p.taken >= limit) continue;
            fds.push_back(pollfd{p.fd, POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            WorkerPipe& p = workers[which[k]];
            const ssize_t n = ::read(p.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                p.ended = true;
                continue;
            }
            if (p.taken > 0 && p.taken * 2 >= p.data.size()) {
                p.data.erase(p.data.begin(), p.data.begin() + static_cast<ptrdiff_t>(p.taken));
                p.taken = 0;
            }
            p.data.insert(p.data.end(), chunk.data(), chunk.data() + n);
        }
    }
    return true;
}

// Takes the next record of worker `w`: its header, messages and pixels.
bool takeRecord(std::vector<WorkerPipe>& workers, size_t w, size_t pixelBytes, size_t limit,
                RecordHeader& h, std::string& text, cgmedia::Picture* field, int fieldW, int fieldH) {
    if (!waitFor(workers, w, sizeof h, limit)) return false;
    WorkerPipe& p = workers[w];
    std::memcpy(&h, p.data.data() + p.taken, sizeof h);
    const size_t payload = (h.kind == 1 && h.handedBack != 0) ? pixelBytes : 0;
    if (!waitFor(workers, w, sizeof h + h.textLength + payload, limit)) return false;
    const char* at = p.data.data() + p.taken + sizeof h;
    text.assign(at, h.textLength);
    if (payload > 0 && field != nullptr) {
        field->width = fieldW;
        field->height = fieldH;
        field->px.resize(payload / sizeof(uint32_t));
        std::memcpy(field->px.data(), at + h.textLength, payload);
    }
    p.taken += sizeof h + h.textLength + payload;
    return true;
}
#endif

// Flushes a stream of the run: false, with the system's reason when there is
// one, when something written to it was lost (a full disk, a closed pipe).
bool flushed(std::ostream& os, std::string& why) {
    errno = 0;
    os.flush();
    if (os) return true;
    why = errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
    return false;
}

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
        if (!flushed(out, error)) {
            err << "cgrender: --describe: standard output: write failed" << error << "\n";
            return ExitOutputFailed;
        }
        return ExitOk;
    }

    // A trace, a fault and an abort follow the host calls of one process;
    // each worker has its own setup, page builds and call counts.
    if (o.jobs > 1 && (!o.trace.empty() || o.tracePixels || !o.faults.empty() || !o.aborts.empty())) {
        err << "cgrender: --jobs: not with --trace, --trace-pixels, --fail or --abort, which "
               "follow the host calls of one process; use --jobs 1\n";
        return ExitUsage;
    }

    char buf[512];
    if (!o.font.empty() && cghostSetFont(o.font.c_str(), buf, sizeof buf) != 0) {
        err << "cgrender: --font: " << buf << "\n";
        return ExitUsage;
    }
    if (!o.title.empty()) {
        guard.title = cghostTitleLoadFile(o.title.c_str(), buf, sizeof buf);
    } else {
        const char* json = cghostSampleTitleJsonFor(o.width, o.height);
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
    // An abort at a field the clip does not have would never be reported.
    for (const AbortPoint& a : o.aborts) {
        if (a.position >= length) {
            err << "cgrender: --abort: field " << a.position << " is outside the clip (0.."
                << (length == 0 ? std::string("none") : std::to_string(length - 1)) << ")\n";
            return ExitUsage;
        }
    }

    int frameW = o.width, frameH = o.height;
    Background background;
    if (!background.open(o.background, frameW, frameH, o.haveSize, error)) {
        err << "cgrender: " << error << "\n";
        return ExitUsage;
    }
    // The clip's field order: as asked, else as the background file says.
    const bool bottomFirst = o.fieldOrder == FieldOrder::BottomFirst ||
                             (o.fieldOrder == FieldOrder::Auto && background.fileBottomFirst());
    background.setBottomFirst(bottomFirst);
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
    settings.topFieldFirst = !bottomFirst;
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
        errno = 0;
        traceFile.open(tracePending->writePath(), std::ios::binary | std::ios::trunc);
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace
                << (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()) << "\n";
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
    // Render `index` is done; `field` is its field when the outputs have not
    // taken one during the render.
    auto emitField = [&](size_t index, uint32_t position, const cgmedia::Picture* field) {
        if (outputs.empty()) return;
        for (auto& output : outputs) {
            if (outputFailed) continue;
            if (field != nullptr) output->take(index, viewOf(*field));
            if (!output->add(index, position, error)) {
                err << "cgrender: " << error << "\n";
                outputFailed = true;
            }
        }
    };

    int32_t workerLive = 0, workerMisuse = 0;
    std::string workerReport;
    if (o.jobs > 1) {
#if defined(_WIN32)
        err << "cgrender: --jobs: worker processes are not available on this platform\n";
        return ExitUsage;
#else
        // Each worker renders its batches after its own setup; the records come
        // back in render order.
        const size_t pixelBytes = static_cast<size_t>(frameW) * static_cast<size_t>(fieldH) * 4u;
        const size_t limit = std::max<size_t>(size_t{1} << 20, 2 * kBatch * (pixelBytes + 64));
        const uint64_t total = positions.size();
        std::vector<WorkerPipe> workers(static_cast<size_t>(o.jobs));
        std::cout.flush();
        out.flush();
        err.flush();
        for (size_t w = 0; w < workers.size(); ++w) {
            int fds[2];
            if (::pipe(fds) != 0) {
                err << "cgrender: --jobs: cannot make a pipe\n";
                return ExitUsage;
            }
            const pid_t pid = ::fork();
            if (pid < 0) {
                err << "cgrender: --jobs: cannot start a worker process\n";
                ::close(fds[0]);
                ::close(fds[1]);
                return ExitUsage;
            }
            if (pid == 0) {
                // The worker: it never touches the outputs or the streams of
                // the run, and leaves with _exit so that nothing buffered in
                // them is written twice. The parent's handlers remove the
                // run's temporary files, which are the parent's to remove:
                // every signal that has one ends a worker plainly.
                ::signal(SIGINT, SIG_DFL);
                ::signal(SIGTERM, SIG_DFL);
                ::signal(SIGHUP, SIG_DFL);
                ::signal(SIGPIPE, SIG_DFL);
                ::close(fds[0]);
                for (size_t k = 0; k < w; ++k) ::close(workers[k].fd);
                const int fd = fds[1];
                const bool setupOk = session.setup() != -1;
                bool sent = true;
                for (uint64_t b = w; sent && b * kBatch < total; b += workers.size()) {
                    for (uint64_t i = b * kBatch; sent && i < total && i < (b + 1) * kBatch; ++i) {
                        const uint32_t position = positions.at(i);
                        RecordHeader h{1, 0, 0, 0, 0, 0};
                        if (setupOk) {
                            capture.have = false;
                            h.failed = session.render(position) == -1 ? 1u : 0u;
                            h.handedBack = capture.have && capture.keep ? 1u : 0u;
                        }
                        sent = sendRecord(fd, h, std::string(), capture.field.px.data(),
                                          h.handedBack ? pixelBytes : 0);
                    }
                }
                RecordHeader sum{2, setupOk ? 0u : 1u, session.cleanup() == -1 ? 1u : 0u, 0,
                                 cghostLiveImageCount(), cghostMisuseCount()};
                std::ostringstream report;
                if (sum.live > 0) {
                    std::vector<int32_t> ids(static_cast<size_t>(sum.live));
                    std::vector<int> kinds(static_cast<size_t>(sum.live));
                    const int32_t n = cghostLiveImages(ids.data(), kinds.data(), sum.live);
                    for (int32_t i = 0; i < n && i < sum.live; ++i)
                        report << "cgrender: worker " << w + 1 << ": image "
                               << ids[static_cast<size_t>(i)] << " ("
                               << kindName(kinds[static_cast<size_t>(i)])
                               << ") still alive after cleanup\n";
                }
                const std::string text = report.str();
                sum.textLength = static_cast<uint32_t>(text.size());
                if (sent) sent = sendRecord(fd, sum, text, nullptr, 0);
                ::close(fd);
                ::_exit(sent ? 0 : 1);
            }
            ::close(fds[1]);
            workers[w].pid = pid;
            workers[w].fd = fds[0];
        }
        bool broken = false;
        RecordHeader h{};
        std::string text;
        cgmedia::Picture received;
        for (uint64_t i = 0; i < total && !broken; ++i) {
            const size_t w = static_cast<size_t>((i / kBatch) % workers.size());
            if (!takeRecord(workers, w, pixelBytes, limit, h, text, &received, frameW, fieldH) ||
                h.kind != 1) {
                broken = true;
                break;
            }
            const uint32_t position = positions.at(i);
            if (h.failed != 0) {
                failed = true;
                err << (progress ? "\n" : "") << "cgrender: render of field " << position
                    << " returned -1\n";
            }
            if (!outputs.empty() && !outputFailed)
                emitField(static_cast<size_t>(i), position,
                          h.handedBack != 0 ? &received : &background.field(position));
            if (progress) drawProgress(err, static_cast<size_t>(i + 1), static_cast<size_t>(total));
        }
        if (progress) err << "\n";
        bool setupFailed = false, cleanupFailed = false;
        for (size_t w = 0; w < workers.size() && !broken; ++w) {
            if (!takeRecord(workers, w, pixelBytes, limit, h, text, nullptr, frameW, fieldH) ||
                h.kind != 2) {
                broken = true;
                break;
            }
            setupFailed = setupFailed || h.failed != 0;
            cleanupFailed = cleanupFailed || h.handedBack != 0;
            workerLive += h.live;
            workerMisuse += h.misuse;
            workerReport += text;
        }
        for (WorkerPipe& p : workers) {
            if (broken) ::kill(p.pid, SIGTERM);
            ::close(p.fd);
            int status = 0;
            while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (broken) {
            err << "cgrender: --jobs: a worker process ended before sending all its fields\n";
            return ExitUsage;
        }
        if (setupFailed) {
            failed = true;
            err << "cgrender: setup returned -1; no field is rendered"
                << (o.verbose ? "" : " (--verbose shows the operator's log)") << "\n";
        }
        if (cleanupFailed) {
            failed = true;
            err << "cgrender: cleanup returned -1\n";
        }
#endif
    }

    int32_t r = o.jobs > 1 ? 0 : session.setup();
    bool setupOk = r != -1;
    if (!setupOk) {
        failed = true;
        err << "cgrender: setup returned -1; no field is rendered"
                << (o.verbose ? "" : " (--verbose shows the operator's log)") << "\n";
    }
    capture.keep = false;
    capture.outputs = &outputs;
    for (uint64_t i = 0; o.jobs == 1 && i < positions.size() && !outputFailed; ++i) {
        uint32_t position = positions.at(i);
        if (setupOk) {
            capture.have = false;
            capture.index = static_cast<size_t>(i);
            r = session.render(position);
            if (r == -1) {
                failed = true;
                err << (progress ? "\n" : "") << "cgrender: render of field " << position
                    << " returned -1\n";
            }
        }
        // A trace that can no longer be written ends the run as an output does.
        if (traceStream != nullptr && !*traceStream) outputFailed = true;
        // A field that was not handed back shows the background alone.
        if (!outputs.empty())
            emitField(static_cast<size_t>(i), position,
                      (setupOk && capture.have) ? nullptr : &background.field(position));
        if (progress)
            drawProgress(err, static_cast<size_t>(i + 1), static_cast<size_t>(positions.size()));
    }
    if (progress && o.jobs == 1) err << "\n";
    if (o.jobs == 1 && session.cleanup() == -1) {
        failed = true;
        err << "cgrender: cleanup returned -1\n";
    }
    // Builds that failed because the images would not fit in the host's
    // image memory are said so: the operator's own log cannot know why.
    if (o.jobs == 1 && cghostImageLimitHits() > 0)
        err << "cgrender: " << cghostImageLimitHits()
            << " image(s) not made: the operator's images would need more than "
            << (cghostImageMemoryLimit() >> 20) << " MiB at once, the host's image memory\n";

    for (auto& output : outputs) {
        if (!outputFailed && !output->finish(error)) {
            err << "cgrender: " << error << "\n";
            outputFailed = true;
        }
    }

    int32_t live = o.jobs > 1 ? workerLive : cghostLiveImageCount();
    if (cghostTracing()) cghost::TraceLine::event("end").num("liveImages", live).emit();
    std::string lost;
    if (traceStream == &out && !flushed(out, lost)) {
        err << "cgrender: --trace: -: write failed" << lost << "\n";
        outputFailed = true;
    } else if (traceStream != nullptr) {
        traceStream->flush();
    }
    cghostSetTraceSink(nullptr, nullptr);
    if (traceFile.is_open()) {
        errno = 0;
        traceFile.close();
        std::string why;
        if (!traceFile) {
            err << "cgrender: --trace: cannot write " << o.trace
                << (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()) << "\n";
            outputFailed = true;
        } else if (!outputFailed && !tracePending->commit(why)) {
            err << "cgrender: --trace: " << why << "\n";
            outputFailed = true;
        }
    }

    err << workerReport;
    if (live > 0 && o.jobs == 1) {
        std::vector<int32_t> ids(static_cast<size_t>(live));
        std::vector<int> kinds(static_cast<size_t>(live));
        int32_t n = cghostLiveImages(ids.data(), kinds.data(), live);
        for (int32_t i = 0; i < n && i < live; ++i)
            err << "cgrender: image " << ids[static_cast<size_t>(i)] << " ("
                << kindName(kinds[static_cast<size_t>(i)]) << ") still alive after cleanup\n";
    }
    int32_t misuse = o.jobs > 1 ? workerMisuse : cghostMisuseCount();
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
        std::string why;
        if (!flushed(out, why)) {
            err << "cgrender: --help: standard output: write failed" << why << "\n";
            return ExitOutputFailed;
        }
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
