// The renderer over whole clips of the built-in sample title, every operator
// built, one process: fields per second of processor time and the multiple of
// real time (50 fields per second), at 720x576 and 1920x1080, without output
// and writing a 4:2:0 Y4M file. Then --jobs from 1 to the number of
// processors this process may run on (wall time; none when it is pinned to
// one), one steady clip at 2, 500 and 50 000 fields in a child process each,
// for the start-up, the cost per field and the peak resident size, and the
// planes of one 720x576 field (what the Y4M and video outputs do with each
// field) on each vector path next to a copy of the field.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cgmedia/media.h"
#include "cgrender/cgrender.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFields = 500;
constexpr int kVideoFields = 100;
constexpr double kRealTime = 50.0;  // fields per second of PAL video

std::string libDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path() / ".." / "lib").lexically_normal().string();
}

std::vector<std::string> operators() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(libDir(), ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("cg_", 0) == 0 && e.path().extension() == ".so")
            names.push_back(n.substr(3, n.size() - 6));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string scratch(const std::string& name) {
    return (fs::temp_directory_path() / ("cg_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

int renderOnce(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    return cgrender::run(args, out, err, false);
}

struct RenderCase {
    std::string op;
    std::string size;
    bool video;
    int jobs;
};

void renderClip(benchmark::State& state, RenderCase c) {
    // Video clips are shorter: a 1080 clip of 500 fields would take most of a
    // gigabyte of scratch space.
    const int fields = c.video ? kVideoFields : kFields;
    std::vector<std::string> args = {"--operator", c.op, "--size", c.size, "--length",
                                     std::to_string(fields)};
    const std::string video = scratch(c.op + ".y4m");
    if (c.video) args.insert(args.end(), {"--out", video, "--chroma", "420"});
    if (c.jobs > 1) args.insert(args.end(), {"--jobs", std::to_string(c.jobs)});
    std::error_code ec;
    for (auto _ : state) {
        const int status = renderOnce(args);
        if (status != 0 && status != 3) {
            state.SkipWithError("the render failed");
            break;
        }
        // Each run writes a new clip: freeing the last run's file, which
        // replacing it would do inside the render, is not the render's cost.
        if (c.video) {
            state.PauseTiming();
            fs::remove(video, ec);
            state.ResumeTiming();
        }
    }
    fs::remove(video, ec);
    state.counters["fields/s"] = benchmark::Counter(fields, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["xRealTime"] =
        benchmark::Counter(fields / kRealTime, benchmark::Counter::kIsIterationInvariantRate);
}

// One page of three lines, always fully shown (no entry or exit phase), so
// that every field of any clip length is the same work.
const char kSteadyTitle[] = R"({"pages": [{"boxes": [{"x": 60, "y": 300, "width": 600, "height": 200,
  "lines": [{"text": "Three lines of text", "size": 48, "align": "center"},
            {"text": "shown for the whole clip", "size": 48, "align": "center"},
            {"text": "over colour bars", "size": 48, "align": "center"}]}]}]})";

// A render in a child process: processor time (user and system, so that
// other load on the machine counts little) and peak resident size.
bool renderInChild(int fields, double& seconds, long& peakKb) {
    const std::string title = scratch("steady.json");
    if (FILE* f = std::fopen(title.c_str(), "w")) {
        std::fputs(kSteadyTitle, f);
        std::fclose(f);
    }
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The renderer program itself, so that the peak size is its own.
        std::error_code ec;
        const std::string program =
            (fs::read_symlink("/proc/self/exe", ec).parent_path() / "cgrender").string();
        const std::string length = std::to_string(fields);
        const char* argv[] = {program.c_str(), "--operator", "rowdissolve", "--title", title.c_str(),
                              "--set", "phaseTime=0", "--set", "lineTime=0", "--size", "720x576",
                              "--length", length.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    const bool waited = wait4(pid, &status, 0, &ru) == pid;
    std::error_code ec;
    fs::remove(title, ec);
    if (!waited) return false;
    seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    peakKb = ru.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The median of three runs, so that one run disturbed by other load on the
// machine does not stand for the clip length.
constexpr int kLengthRuns = 3;

void clipLength(benchmark::State& state) {
    const int fields = static_cast<int>(state.range(0));
    long peak = 0;
    for (auto _ : state) {
        std::vector<double> runs;
        for (int k = 0; k < kLengthRuns; ++k) {
            double seconds = 0;
            long runPeak = 0;
            if (!renderInChild(fields, seconds, runPeak)) break;
            runs.push_back(seconds);
            peak = std::max(peak, runPeak);
        }
        if (runs.size() != kLengthRuns) {
            state.SkipWithError("the render failed");
            break;
        }
        std::sort(runs.begin(), runs.end());
        state.SetIterationTime(runs[kLengthRuns / 2]);
    }
    state.counters["peakRSS_KB"] = static_cast<double>(peak);
    state.counters["us/field"] =
        benchmark::Counter(fields * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                              benchmark::Counter::kInvert);
}

// One field of a 720x576 frame whose four bytes all vary: its planes, 4:2:0
// or 4:4:4, on one vector path; or (path null) a copy of the field's words.
struct PlanesCase {
    bool chroma420;
    const cgmedia::PlanesPath* path;
};

void fieldPlanesCost(benchmark::State& state, PlanesCase c) {
    constexpr int w = 720, h = 576;
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    uint32_t seed = 1;
    for (uint32_t& px : frame) px = seed = seed * 1103515245u + 12345u;
    std::vector<uint8_t> planes(cgmedia::framePlanesSize(w, h, c.chroma420, false));
    std::vector<uint32_t> copy(frame.size() / 2);
    for (auto _ : state) {
        if (c.path != nullptr) {
            cgmedia::fieldPlanes(frame.data(), 2 * w, w, h, 0, c.chroma420, false, planes.data(),
                                 *c.path);
            benchmark::DoNotOptimize(planes.data());
        } else {
            for (int k = 0; k < h / 2; ++k)
                std::memcpy(copy.data() + static_cast<size_t>(k) * w,
                            frame.data() + static_cast<size_t>(2 * k) * w, w * sizeof(uint32_t));
            benchmark::DoNotOptimize(copy.data());
        }
        benchmark::ClobberMemory();
    }
}

// The console output, then a table of multiples of real time per operator,
// and the cost per field at two clip lengths.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            if (r.benchmark_name().rfind("planes/", 0) == 0)
                cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            auto it = r.counters.find("xRealTime");
            if (it != r.counters.end()) real_[r.benchmark_name()] = it->second.value;
            auto rss = r.counters.find("peakRSS_KB");
            if (rss != r.counters.end()) {
                peak_[r.benchmark_name()] = rss->second.value;
                perField_[r.benchmark_name()] = r.counters.at("us/field").value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMultiples of real time (processor time; %d fields of the sample title, %d "
                    "with video; one process):\n",
                    kFields, kVideoFields);
        std::printf("%-16s %12s %12s %12s %12s\n", "operator", "720x576", "720 +y4m", "1920x1080",
                    "1080 +y4m");
        for (const std::string& op : operators()) {
            std::printf("%-16s", op.c_str());
            for (const char* col : {"720x576/none", "720x576/y4m", "1920x1080/none", "1920x1080/y4m"}) {
                const std::string key = "render/" + op + "/" + col + "/";
                auto it = real_.lower_bound(key);
                if (it != real_.end() && it->first.compare(0, key.size(), key) != 0) it = real_.end();
                if (it == real_.end())
                    std::printf(" %12s", "-");
                else
                    std::printf(" %11.1fx", it->second);
            }
            std::printf("\n");
        }
        // Seconds of processor time of each clip length; the two-field clip is
        // the start-up (loading, setup, the page build) the others share, and
        // is taken out of both before they are compared.
        std::map<int, double> seconds, peak;
        for (const auto& kv : perField_) {
            for (int n : {2, 500, 50000}) {
                if (kv.first.find("/" + std::to_string(n) + "/") == std::string::npos) continue;
                seconds[n] = kv.second * 1e-6 * n;
                peak[n] = peak_[kv.first];
            }
        }
        if (seconds.size() == 3) {
            const double start = seconds[2];
            const double shortFields = seconds[500] - start, longFields = seconds[50000] - start;
            const double shortField = shortFields / 498 * 1e6, longField = longFields / 49998 * 1e6;
            std::printf("\nSteady three lines, 720x576, processor time (median of %d runs each):\n"
                        "  start-up (a 2-field clip): %.1f ms\n"
                        "  start-up excluded: %.1f us a field over 500 fields, %.1f us over 50000 "
                        "(x%.3f); 50000 fields take %.1fx the time of 500 (%.1fx for the same "
                        "cost a field)\n"
                        "  start-up included: 50000 fields take %.1fx the time of 500\n"
                        "  peak resident %.0f KB and %.0f KB (x%.3f)\n",
                        kLengthRuns, start * 1e3, shortField, longField, longField / shortField,
                        longFields / shortFields, 49998.0 / 498.0, seconds[50000] / seconds[500],
                        peak[500], peak[50000], peak[50000] / peak[500]);
        }
        for (const auto& kv : real_)
            if (kv.first.rfind("jobs/", 0) == 0)
                std::printf("%s: %.1fx real time\n", kv.first.c_str(), kv.second);
        if (allowed_ < 2)
            std::printf("jobs/: left out, this process may run on one processor only (pinned); "
                        "run cg_bench_render --benchmark_filter=jobs/ unpinned to time --jobs\n");
        else if (allowed_ < online_)
            std::printf("jobs/: up to %ld workers, the processors this process may run on (of "
                        "%ld online)\n",
                        allowed_, online_);
        const auto copy = cpu_.find("planes/720x576/copy");
        if (copy != cpu_.end() && copy->second > 0) {
            std::printf("\nPlanes of one 720x576 field, as a multiple of a copy of its words "
                        "(%.1f us, same run):\n",
                        copy->second * 1e-3);
            for (const auto& kv : cpu_)
                if (kv.first.rfind("planes/", 0) == 0 && kv.first != copy->first)
                    std::printf("  %-28s %7.1f us  %5.2fx\n", kv.first.c_str(), kv.second * 1e-3,
                                kv.second / copy->second);
        }
    }
    void setProcessors(long allowed, long online) {
        allowed_ = allowed;
        online_ = online;
    }

private:
    std::map<std::string, double> real_, peak_, perField_, cpu_;  // cpu_: ns an iteration
    long allowed_ = 1, online_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& op : operators())
        for (const char* size : {"720x576", "1920x1080"})
            for (bool video : {false, true}) {
                const std::string name =
                    "render/" + op + "/" + size + "/" + (video ? "y4m" : "none");
                // Processor time of the one process: other load on the machine
                // counts little.
                benchmark::RegisterBenchmark(name.c_str(), renderClip, RenderCase{op, size, video, 1})
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3);
            }
    // Worker processes: 1 to the number of processors this process may run
    // on (the workers inherit its affinity), 1920x1080, no output. Pinned to
    // one processor, the rows would time the workers taking turns: none then.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    long cores = online;
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) cores = CPU_COUNT(&mask);
    for (int jobs = 1; cores >= 2 && jobs <= cores && jobs <= 64; jobs *= 2) {
        const std::string name = "jobs/glyphdissolve/1920x1080/" + std::to_string(jobs);
        benchmark::RegisterBenchmark(name.c_str(), renderClip,
                                     RenderCase{"glyphdissolve", "1920x1080", false, jobs})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.3);
    }
    for (int fields : {2, 500, 50000})
        benchmark::RegisterBenchmark("clipLength", clipLength)
            ->Arg(fields)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    static const cgmedia::PlanesPath baseline = cgmedia::PlanesPath::Baseline,
                                      avx2 = cgmedia::PlanesPath::Avx2;
    benchmark::RegisterBenchmark("planes/720x576/copy", fieldPlanesCost, PlanesCase{false, nullptr});
    for (bool c420 : {true, false}) {
        const std::string chroma = c420 ? "420" : "444";
        benchmark::RegisterBenchmark(("planes/720x576/" + chroma + "/baseline").c_str(),
                                     fieldPlanesCost, PlanesCase{c420, &baseline});
        if (cgmedia::planesPathAvailable(avx2))
            benchmark::RegisterBenchmark(("planes/720x576/" + chroma + "/avx2").c_str(),
                                         fieldPlanesCost, PlanesCase{c420, &avx2});
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    reporter.setProcessors(cores, online);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
