// cg_sweep: every operator plug-in of the build, made to fail at every
// failable host call in turn (the first call, the second, ... until a run no
// longer reaches it; once alone and once from that call on) and aborted at
// every poll, over a few titles and clips. Each run is checked (see run.cpp)
// and the table of failure points reached per operator and host call is
// printed. Exit status 0 when every problem found is an expected one.
//
//   cg_sweep [--whole] [--lib-dir DIR] [--plugin PATH]... [--operator NAME]...
//            [--jobs N] [--titles DIR]
//
// Without --whole the sweep runs at the size that fits the test suite: small
// titles and clips, every call number up to a bound and a sparse sample
// beyond it. Each operator is swept in a process of its own, so that a crash
// is reported with the run that caused it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sweep.h"

namespace cgsweep {
namespace {

namespace fs = std::filesystem;

// ---- Options -------------------------------------------------------------------------------

struct Options {
    bool whole = false;
    std::string libDir, titles;
    // With plugins filled the library directory is not searched at all. The names in only are
    // module names as moduleOf gives them, and narrow down that search.
    std::vector<std::string> plugins, only;
    // Zero leaves the number of processes to mainSweep, which takes it from the processor count.
    int jobs = 0;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "cg_sweep: " << why << "\n"
              << "usage: cg_sweep [--whole] [--lib-dir DIR] [--plugin PATH]... [--operator NAME]...\n"
              << "                [--jobs N] [--titles DIR]\n";
    // Status 2 keeps a run that could not start apart from status 1, which mainSweep returns for
    // problems found. Font and title loading errors end here too.
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so that the loop does not read the value as
        // an option. An option at the very end of the line has no value left and ends in usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--whole") o.whole = true;
        else if (a == "--lib-dir") o.libDir = value();
        else if (a == "--plugin") o.plugins.push_back(value());
        else if (a == "--operator") o.only.push_back(cghost::moduleOf(value()));
        else if (a == "--titles") o.titles = value();
        else if (a == "--jobs") o.jobs = std::atoi(value().c_str());
        else usage("unknown option '" + a + "'");
    }
    return o;
}

std::string programDirectory() {
    std::error_code ec;
    // The link leads to the running executable itself, so the default library directory does not
    // depend on the working directory. If the link cannot be read, the current directory stands
    // in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// ---- What is swept -------------------------------------------------------------------------

std::vector<std::string> findPlugins(const Options& o) {
    // Paths given by hand are taken as they are and in their order: the name pattern, the
    // --operator filter and the sorting below apply to the directory search.
    if (!o.plugins.empty()) return o.plugins;
    std::string dir = o.libDir.empty() ? (fs::path(programDirectory()) / ".." / "lib").string()
                                       : o.libDir;
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and mainSweep then stops because no plug-in was found.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        // Six characters are the prefix and the suffix alone. The size test comes before the
        // suffix test, so that the two cannot overlap in a short name.
        if (n.compare(0, 3, "cg_") != 0 || n.size() < 6 || n.compare(n.size() - 3, 3, ".so") != 0)
            continue;
        std::string m = cghost::moduleOf(n);
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), m) == o.only.end()) continue;
        found.push_back(e.path().string());
    }
    // Directory order is unspecified. Sorting gives the table and the failure lists the same order
    // on every run.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<Title> loadTitles(const Options& o) {
    char err[512] = {0};
    if (cghostSetFont("test", err, sizeof err) != 0) usage(std::string("test font: ") + err);
    std::string dir = o.titles.empty() ? std::string(CG_SWEEP_TITLES) : o.titles;
    std::vector<Title> titles;
    // Loads one title of the directory with the picture size it is driven at. The sweep cannot do
    // without it, so a title that fails to load ends the program before a process is started.
    auto file = [&](const char* name, int w, int h) {
        std::string path = (fs::path(dir) / (std::string(name) + ".json")).string();
        Title t{name, cghostTitleLoadFile(path.c_str(), err, sizeof err), w, h};
        if (t.title == nullptr) usage(std::string("title ") + path + ": " + err);
        titles.push_back(t);
    };
    if (o.whole) {
        const char* json = cghostSampleTitleJson();
        // The built-in sample is the one title at full picture size. It costs the most per render,
        // so it is left to the whole sweep.
        Title t{"sample", cghostTitleLoadJson(json, std::strlen(json), "sample", err, sizeof err),
                720, 576};
        if (t.title == nullptr) usage(std::string("sample title: ") + err);
        titles.push_back(t);
    }
    file("small", 160, 96);
    file("empty", 160, 96);
    file("offpicture", 160, 96);
    return titles;
}

std::vector<uint32_t> forward(uint32_t length) {
    std::vector<uint32_t> v;
    for (uint32_t p = 0; p < length; ++p) v.push_back(p);
    return v;
}

// The clips a title is driven over. Each order ends by going back to an
// earlier field, so that the operator builds again after whatever happened.
std::vector<Clip> clipsFor(const Title& t, bool whole) {
    // A title without pages counts as one page. Its clips then still have fields to render, and
    // the length pages - 1 of the short clip comes to 0 instead of wrapping round to a huge
    // unsigned number.
    const uint32_t pages = std::max<uint32_t>(1, tlTitlePageCount(t.title));
    std::vector<Clip> clips;
    auto add = [&](std::string name, uint32_t length, bool backward, uint32_t flags, Params params) {
        Clip c;
        c.name = std::move(name);
        c.length = length;
        c.order = forward(length);
        if (backward) std::reverse(c.order.begin(), c.order.end());
        // For length 3 the order is 0, 1, 2, 0, or backward 2, 1, 0, 2. A clip of length 0 has no
        // front to repeat and keeps an empty order.
        if (!c.order.empty()) c.order.push_back(c.order.front());
        c.flags = flags;
        c.params = params;
        clips.push_back(std::move(c));
    };
    // A remainder field past the last whole page in each.
    const uint32_t period = whole ? 12 : 6;
    // Two pages at a period of 6 give 13 fields: six for each page and one left over.
    add("forward", pages * period + 1, false, 0, Params::Defaults);
    add("backward", pages * period + 1, true, 3, Params::Defaults);
    add("lowest", pages * 4 + 1, false, 1, Params::Lowest);
    add("highest", pages * 4 + 1, true, 2, Params::Highest);
    // Changes the clip added last, so these two lines must stay directly behind the "highest" one.
    clips.back().scaleNum = 3;
    clips.back().scaleDen = 2;
    // Fewer fields than pages: setup refuses.
    add("short", pages - 1, false, 0, Params::Defaults);
    // A long clip, on the small pictures only.
    if (whole && t.frameWidth <= 160) add("long", pages * 40 + 3, false, 2, Params::Defaults);
    return clips;
}

// ---- Sweeping one operator (in a process of its own) ----------------------------------------

struct Tally {
    // Counts the runs in which the one chosen call failed, or the chosen poll aborted. Runs that
    // fail from a call onward are left out, or a call number would count twice.
    int64_t reached[kColumns] = {};
    int64_t problems[kColumns + 1] = {};  // the last: fault-free runs
    int64_t expectedProblems = 0;
    // Runs are counted when they are checked. The last try of each series, which no longer reaches
    // its call, is therefore not among them.
    int64_t runs = 0, compared = 0;
};

// Writes the report of one operator: "R col reached problems", "P col text",
// "X col text" (expected), "N runs", "C case" before each case.
class Report {
public:
    explicit Report(std::FILE* f) : f_(f) {}
    // Flushed at once, so that the line is in the file even if the run that follows kills the
    // process. The last such line is how readReport names the run that crashed.
    void current(const std::string& what) {
        std::fprintf(f_, "C %s\n", what.c_str());
        std::fflush(f_);
    }
    void problem(int column, const std::string& text, bool isExpected) {
        // The reader works line by line, so the text must not contain a line break.
        std::fprintf(f_, "%c %d %s\n", isExpected ? 'X' : 'P', column, text.c_str());
    }
    void finish(const Tally& t) {
        for (int i = 0; i < kColumns; ++i)
            std::fprintf(f_, "R %d %lld %lld\n", i, static_cast<long long>(t.reached[i]),
                         static_cast<long long>(t.problems[i]));
        // Fault-free runs have no failure point to reach, so a 0 holds the place of that count and
        // the row reads like the others.
        std::fprintf(f_, "R %d 0 %lld\n", kColumns, static_cast<long long>(t.problems[kColumns]));
        std::fprintf(f_, "N %lld %lld\n", static_cast<long long>(t.runs),
                     static_cast<long long>(t.compared));
        // Written last: a report without this line tells the parent that the process ended early.
        std::fprintf(f_, "D\n");
        std::fflush(f_);
    }

private:
    std::FILE* f_;
};

// Call numbers tried in turn: every one up to the bound, then growing by half.
int32_t nextNth(int32_t n, int32_t dense) {
    // With a bound of 0 every number is tried. With 12 the numbers go 1 to 12, then 18, 27, 40, 60
    // and so on.
    if (dense <= 0 || n < dense) return n + 1;
    // The minimum step of 1 matters for a bound of 1, where half of n is 0 and the sweep would
    // stay on the same call forever.
    return n + std::max<int32_t>(1, n / 2);
}

int sweepOperator(const std::string& path, const std::vector<Title>& titles, bool whole,
                  std::FILE* out) {
    Report report(out);
    Tally tally;
    std::string error;
    std::unique_ptr<cghost::Plugin> plugin = cghost::Plugin::open(path, "", error);
    if (!plugin) {
        // A plug-in that does not open is a problem of the operator, not a crash: the report is
        // completed and the status stays 0, so the parent lists the text under the fault-free
        // column.
        report.problem(kColumns, "no plug-in: " + error, false);
        ++tally.problems[kColumns];
        report.finish(tally);
        return 0;
    }
    const std::string module = plugin->module();
    const Allowances allow = allowancesOf(module);
    const int32_t dense = whole ? 0 : 12;
    // Zero means not known yet. check() sets it from the first log it sees and holds the later
    // logs to it, so it has to outlive the loops over titles and clips.
    int32_t moduleCode = 0;

    for (const Title& title : titles) {
        for (const Clip& clip : clipsFor(title, whole)) {
            Case c{plugin->info(), module, &title, &clip};
            const std::string where = title.name + "/" + clip.name;
            auto record = [&](const Run& run, const Run* reference) {
                ++tally.runs;
                // A run without a fault has a negative column, which would index before the
                // arrays. It is counted in the extra slot at the end.
                const int column = run.plan.column < 0 ? kColumns : run.plan.column;
                for (const std::string& p : check(c, run, reference, allow, moduleCode, tally.compared)) {
                    const bool known = expected(module, run.plan.column, p);
                    report.problem(column, where + " " + run.plan.text() + ": " + p, known);
                    if (known) ++tally.expectedProblems;
                    else ++tally.problems[column];
                }
            };

            report.current(where + " no fault");
            // Driven first because the faulted runs of this clip are compared with it. Its own
            // check gets no reference, which switches the comparisons off.
            const Run reference = drive(c, Plan{});
            record(reference, nullptr);

            for (int column = 0; column < kFaultColumns; ++column) {
                for (bool onward : {false, true}) {
                    // The number of calls is not known in advance, so the loop has no limit of its
                    // own. It ends at the first n that makes nothing fail.
                    for (int32_t n = 1;; n = nextNth(n, dense)) {
                        Plan plan;
                        plan.column = column;
                        plan.nth = n;
                        plan.onward = onward;
                        report.current(where + " " + plan.text());
                        Run run = drive(c, plan);
                        // This run was the same as one without a fault, so it is neither counted
                        // nor checked.
                        if (run.failedTotal == 0) break;  // call n was not reached
                        if (!onward) ++tally.reached[column];
                        record(run, &reference);
                    }
                }
            }

            // Aborts at every poll of a field: every field in the whole sweep,
            // the first, a middle and the last render otherwise.
            std::vector<uint32_t> fields;
            if (whole) {
                fields = clip.order;
            } else if (!clip.order.empty()) {
                // The last entry of an order repeats the first, so the last new field is the one
                // before it. An order of 8 entries gives the entries 0, 4 and 6. An order that is
                // not empty has at least two entries, so size - 2 stays in range.
                fields = {clip.order[0], clip.order[clip.order.size() / 2],
                          clip.order[clip.order.size() - 2]};
            }
            // Sorting brings equal positions together, which unique needs. Without this the field
            // that ends the order again would be swept twice.
            std::sort(fields.begin(), fields.end());
            fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
            for (uint32_t position : fields) {
                for (int32_t n = 1;; n = nextNth(n, dense)) {
                    Plan plan;
                    plan.column = kAbortColumn;
                    plan.nth = n;
                    plan.abortPosition = position;
                    report.current(where + " " + plan.text());
                    Run run = drive(c, plan);
                    bool reached = false;
                    // Aborts do not show in failedTotal, which sums the failed host calls, so
                    // whether the poll was reached is read from the commands.
                    for (const Command& k : run.commands) reached = reached || k.abortsReported > 0;
                    if (!reached) break;
                    ++tally.reached[kAbortColumn];
                    record(run, &reference);
                }
            }
        }
    }
    report.finish(tally);
    // Problems travel through the report, not through the status. A status other than 0 is thus
    // free to mean that the process itself went wrong.
    return 0;
}

// ---- The parent: one process per operator, the table ------------------------------------------

struct Result {
    std::string module;
    int64_t reached[kColumns] = {};
    int64_t problems[kColumns + 1] = {};
    int64_t runs = 0, compared = 0;
    std::vector<std::string> lines, expectedLines;
    std::string crash;
};

Result readReport(const std::string& module, const std::string& file, int status) {
    Result r;
    r.module = module;
    std::ifstream in(file);
    std::string line, current;
    bool done = false;
    for (; std::getline(in, line);) {
        if (line.size() < 1) continue;
        std::istringstream s(line.substr(1));
        switch (line[0]) {
        // Each case overwrites the one before, so after the loop this holds the last run that was
        // begun.
        case 'C': current = line.substr(2); break;
        case 'P':
        case 'X': {
            int column = 0;
            s >> column;
            std::string text;
            // The number leaves the space behind it unread. It is the first character of the text
            // and is cut off below, unless the line ended after the number.
            std::getline(s, text);
            (line[0] == 'P' ? r.lines : r.expectedLines)
                .push_back(std::string(columnName(column < kColumns ? column : -1)) + " " +
                           text.substr(text.empty() ? 0 : 1));
            break;
        }
        case 'R': {
            int column = 0;
            long long reached = 0, problems = 0;
            s >> column >> reached >> problems;
            // The two limits differ by one on purpose: problems has the extra slot for fault-free
            // runs, reached has none.
            if (column >= 0 && column < kColumns) r.reached[column] = reached;
            if (column >= 0 && column <= kColumns) r.problems[column] = problems;
            break;
        }
        case 'N': s >> r.runs >> r.compared; break;
        case 'D': done = true; break;
        default: break;
        }
    }
    // Both are needed. A process can finish its report and still fail in a check made at exit, and
    // one that broke off has no final line whatever its status.
    if (!done || status != 0) {
        std::string how = WIFSIGNALED(status)
                              ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status));
        r.crash = how + (current.empty() ? std::string() : " in " + current);
    }
    return r;
}

void printTable(const std::vector<Result>& results) {
    std::printf("\nfailure points reached (runs whose failure or abort happened; * problems):\n");
    std::printf("%-16s", "operator");
    // The order must be that of the column numbers. A heading left out would leave a null pointer
    // at the end, which the loop below would print.
    const char* heads[kColumns] = {"GetField", "AllocImg", "CloneImg", "BoxImg", "LineImg",
                                   "BBox",     "PenPos",   "node",     "abort"};
    for (const char* h : heads) std::printf(" %9s", h);
    std::printf("\n");
    for (const Result& r : results) {
        std::printf("%-16s", r.module.c_str());
        for (int i = 0; i < kColumns; ++i) {
            // The blank in place of the star keeps the digits aligned. Problems of fault-free runs
            // have no column here and appear in the failure lists instead.
            std::string cell = std::to_string(r.reached[i]) + (r.problems[i] > 0 ? "*" : " ");
            std::printf(" %9s", cell.c_str());
        }
        if (!r.crash.empty()) std::printf("  CRASH");
        std::printf("\n");
    }
}

int mainSweep(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::vector<std::string> plugins = findPlugins(o);
    if (plugins.empty()) usage("no operator plug-in found");
    // Loaded before the first fork, so that the operator processes inherit the titles and a bad
    // title is reported once.
    const std::vector<Title> titles = loadTitles(o);
    // Unless told otherwise, one process per processor, at most 4: a machine with 16 gets 4.
    // sysconf can return -1, which the inner maximum turns into 1.
    int jobs = o.jobs > 0 ? o.jobs : std::min<int>(4, std::max<long>(1, sysconf(_SC_NPROCESSORS_ONLN)));
    const auto start = std::chrono::steady_clock::now();

    // The process number in the name keeps two sweeps running at once out of each other's reports.
    fs::path scratch = fs::temp_directory_path() / ("cg_sweep." + std::to_string(getpid()));
    fs::create_directories(scratch);
    struct Job {
        pid_t pid;
        size_t index;
    };
    std::vector<Job> running;
    // Sized beforehand and filled by index, so that the results keep the order of the plug-ins
    // whichever process ends first.
    std::vector<Result> results(plugins.size());
    size_t next = 0;
    auto reportFile = [&](size_t i) { return (scratch / (std::to_string(i) + ".txt")).string(); };
    while (next < plugins.size() || !running.empty()) {
        while (next < plugins.size() && static_cast<int>(running.size()) < jobs) {
            // Output still in the buffers would be copied into the child, which flushes on exit,
            // and so be printed twice.
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid < 0) {
                std::perror("cg_sweep: fork");
                return 2;
            }
            if (pid == 0) {
                std::FILE* f = std::fopen(reportFile(next).c_str(), "w");
                // The report file stays missing, so the parent finds no final line and shows this
                // operator as a crash with exit status 2.
                if (f == nullptr) std::_Exit(2);
                int status = sweepOperator(plugins[next], titles, o.whole, f);
                std::fclose(f);
                std::exit(status);  // through exit, so that the leak check runs
            }
            // The child was forked with the old value of next and uses it for its plug-in and
            // file. The parent stores that same index and then moves on.
            running.push_back({pid, next++});
        }
        int status = 0;
        // Waits for whichever process ends first, so that its place is filled again at once rather
        // than when a whole batch is through.
        pid_t done = wait(&status);
        if (done < 0) break;
        for (size_t j = 0; j < running.size(); ++j) {
            if (running[j].pid != done) continue;
            const size_t i = running[j].index;
            results[i] = readReport(cghost::moduleOf(plugins[i]), reportFile(i), status);
            std::printf("%-16s %7lld runs%s\n", results[i].module.c_str(),
                        static_cast<long long>(results[i].runs),
                        results[i].crash.empty() ? "" : ("  CRASH: " + results[i].crash).c_str());
            std::fflush(stdout);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(j));
            break;
        }
    }
    std::error_code ec;
    // With the error code, a directory that cannot be removed raises no exception and does not
    // change the outcome of the sweep.
    fs::remove_all(scratch, ec);

    printTable(results);
    int64_t problems = 0, expectedCount = 0, runs = 0, compared = 0;
    int failedOperators = 0;
    // Limits the lines printed per operator; the totals count them all.
    const size_t kShown = 12;
    for (const Result& r : results) {
        runs += r.runs;
        compared += r.compared;
        expectedCount += static_cast<int64_t>(r.expectedLines.size());
        // Expected problems are counted above but do not make an operator fail.
        const bool bad = !r.lines.empty() || !r.crash.empty();
        if (!bad) continue;
        ++failedOperators;
        // A crash counts as one problem on top of those the report had collected before it.
        problems += static_cast<int64_t>(r.lines.size()) + (r.crash.empty() ? 0 : 1);
        std::printf("\nFAIL %s:\n", r.module.c_str());
        if (!r.crash.empty()) std::printf("  crash: %s\n", r.crash.c_str());
        for (size_t i = 0; i < r.lines.size() && i < kShown; ++i)
            std::printf("  %s\n", r.lines[i].c_str());
        if (r.lines.size() > kShown)
            std::printf("  ... and %zu more\n", r.lines.size() - kShown);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nsweep: %zu operators, %lld runs in %.1f s, %lld fields compared with runs "
                "without the fault, %lld problems, %lld expected\n",
                results.size(), static_cast<long long>(runs), seconds,
                static_cast<long long>(compared), static_cast<long long>(problems),
                static_cast<long long>(expectedCount));
    std::printf("%d passed, %d failed\n", static_cast<int>(results.size()) - failedOperators,
                failedOperators);
    return failedOperators == 0 ? 0 : 1;
}

}  // namespace
}  // namespace cgsweep

int main(int argc, char** argv) { return cgsweep::mainSweep(argc, argv); }
