// Outputs that never lie: a file under its final name is complete or absent;
// write errors are reported with their own exit status; absurd sizes are
// refused before anything is allocated for them; nothing grows with the clip.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cgrender/cgrender.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each test runs the renderer in-process on the sheetunderlay plug-in with 32x16 pictures, then
// checks the exit status, the error text and what is left on disk. render puts the test's own
// options behind a fixed set, scratch gives an empty directory, and entries and readFile look at
// the result. A test has to call scratch before it plants old files or links, since scratch wipes
// the directory. Several tests compare a whole directory listing, so a stray temporary file fails
// them as well.
struct Result {
    int code;
    std::string err;
};

Result render(std::vector<std::string> args) {
    std::vector<std::string> all = {"--operator", "sheetunderlay", "--lib-dir",
                                    CG_SHEETUNDERLAY_DIR, "--font", "test", "--size", "32x16"};
    all.insert(all.end(), args.begin(), args.end());
    std::ostringstream out, err;
    int code = cgrender::run(all, out, err);
    return {code, err.str()};
}

// Wiping the directory first keeps files of an earlier run out of the listings. Two tests that
// share a name would delete each other's files, so each needs its own.
std::string scratch(const std::string& name) {
    fs::path dir = fs::path(CG_TEST_TMP) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// A file that cannot be opened reads as an empty string, so a caller has to check the content to
// notice a missing file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// directory_iterator gives no fixed order, so the names are sorted to compare with a literal list.
// Subdirectories are named but not entered.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Length 4 gives field pictures 0 to 3, numbered with six digits. Both directories are compared
// whole, so one file too many fails like one too few.
TEST(Outputs, CompleteFilesAppearUnderTheirNamesAndNothingElseStays) {
    std::string dir = scratch("complete");
    Result r = render({"--length", "4", "--out", dir + "/clip.y4m", "--out", dir + "/sheet.png",
                       "--out", dir + "/fields/", "--trace", dir + "/trace.jsonl"});
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"clip.y4m", "fields", "sheet.png", "trace.jsonl"}));
    EXPECT_EQ(entries(dir + "/fields"),
              (std::vector<std::string>{"field_000000.png", "field_000001.png",
                                        "field_000002.png", "field_000003.png"}));
    EXPECT_EQ(readFile(dir + "/clip.y4m").compare(0, 9, "YUV4MPEG2"), 0);
}

// The media libraries behind the video files are loaded for a video output
// only: a run writing Y4M, a contact sheet and field pictures (no test of
// this program asks for video) leaves none of them in the process.
TEST(Outputs, NoVideoLibraryIsLoadedWithoutAVideoOutput) {
#if defined(_WIN32)
    GTEST_SKIP() << "no video files on this platform";
#else
    std::string dir = scratch("novideo");
    Result r = render({"--length", "4", "--out", dir + "/clip.y4m", "--out", dir + "/sheet.png",
                       "--out", dir + "/fields/"});
    ASSERT_EQ(r.code, cgrender::ExitOk) << r.err;
    // The renderer runs inside the test process, so a library it loaded and kept would show in
    // this process's own memory map. Tests run earlier in the same process leave their marks there
    // too.
    const std::string maps = readFile("/proc/self/maps");
    // An unreadable map would come back empty and let the searches below pass, so that is ruled
    // out first.
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"cgmedia_av", "libavcodec", "libavformat", "libswscale"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
#endif
}

// Each old file holds "old" and its own name, so the last check tells a kept file from one that
// was rewritten or mixed up with another.
TEST(Outputs, ARunThatStopsEarlyLeavesTheOldFilesAsTheyWere) {
    std::string dir = scratch("early");
    for (const char* name : {"clip.y4m", "sheet.png", "trace.jsonl"})
        std::ofstream(dir + "/" + name) << "old " << name;
    // The outputs are started, then the fault plan is refused.
    Result r = render({"--length", "4", "--out", dir + "/clip.y4m", "--out", dir + "/sheet.png",
                       "--trace", dir + "/trace.jsonl", "--fail", "opNothing:1"});
    EXPECT_EQ(r.code, cgrender::ExitUsage) << r.err;
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"clip.y4m", "sheet.png", "trace.jsonl"}));
    for (const char* name : {"clip.y4m", "sheet.png", "trace.jsonl"})
        EXPECT_EQ(readFile(dir + "/" + name), std::string("old ") + name);
}

TEST(Outputs, AFullDeviceIsReportedAndRenderingStops) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/full";
#else
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string dir = scratch("full");
    // The link gives the device a name that ends in .y4m, while each write through it fails with
    // ENOSPC.
    fs::create_symlink("/dev/full", dir + "/clip.y4m");
    // 400 fields make 200 frames of 1542 bytes, about 308 kB for the device to refuse.
    Result r = render({"--length", "400", "--out", dir + "/clip.y4m"});
    EXPECT_EQ(r.code, cgrender::ExitOutputFailed) << r.err;
    EXPECT_NE(r.err.find("clip.y4m"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("write failed: ") + std::strerror(ENOSPC)), std::string::npos)
        << r.err;
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"clip.y4m"}));  // the link alone

    r = render({"--length", "4", "--trace", "/dev/full"});
    EXPECT_EQ(r.code, cgrender::ExitOutputFailed) << r.err;
    EXPECT_NE(r.err.find("--trace: cannot write /dev/full"), std::string::npos) << r.err;
    // An output moved into place under this name would have left a regular file here instead of
    // the device.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // A device named without a file type takes the Y4M stream.
    r = render({"--length", "400", "--out", "/dev/full"});
    EXPECT_EQ(r.code, cgrender::ExitOutputFailed) << r.err;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
    if (fs::exists("/dev/null")) {
        r = render({"--length", "4", "--out", "/dev/null"});
        EXPECT_EQ(r.code, cgrender::ExitOk) << r.err;
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
#endif
}

TEST(Outputs, AnOutputThatCannotBeMadeIsRefusedBeforeRendering) {
    std::string dir = scratch("nodir");
    // A regular file where a parent directory is needed makes the fields/ case fail, since no
    // directory can be created below it.
    std::ofstream(dir + "/file") << "a file";
    const struct {
        const char* option;
        std::string path;
        const char* says;
    } cases[] = {
        {"--out", dir + "/missing/clip.y4m", "cannot write "},
        {"--out", dir + "/missing/sheet.png", "cannot write "},
        {"--trace", dir + "/missing/trace.jsonl", "cannot write "},
        {"--out", dir + "/file/fields/", "cannot create directory "},
    };
    for (const auto& c : cases) {
        Result r = render({"--length", "4", c.option, c.path});
        EXPECT_EQ(r.code, cgrender::ExitUsage) << c.path;
        // The system's reason follows the name, never the temporary name.
        EXPECT_NE(r.err.find(c.says + c.path + ": "), std::string::npos) << r.err;
        // The path and the ": " behind it end at the found position plus the path's size plus 2.
        // Asking for more than 4 means that at least three characters of reason follow.
        EXPECT_GT(r.err.size(), r.err.find(c.path + ": ") + c.path.size() + 4) << r.err;
        EXPECT_EQ(r.err.find(".part-"), std::string::npos) << r.err;
    }
    // The refusals left neither a new directory nor a temporary file.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"file"});
}

// A link is followed to the file it names, which is replaced; the link stays.
// A link to a descriptor of the process (as /dev/stdout is) is written
// through the descriptor, never replaced.
TEST(Outputs, LinksAreFollowedToTheFilesTheyName) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links without privileges";
#else
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, target
        std::string out, written;  // the path given, the file that takes the output
    };
    const std::string dir = scratch("links");
    const std::vector<Case> cases = {
        {"relative", {{"clip.y4m", "real.y4m"}}, "clip.y4m", "real.y4m"},
        {"absolute", {{"clip.y4m", dir + "/rel/real.y4m"}}, "clip.y4m", "rel/real.y4m"},
        {"chain", {{"clip.y4m", "mid.y4m"}, {"mid.y4m", "rel/real.y4m"}}, "clip.y4m",
         "rel/real.y4m"},
        {"into a directory", {{"sub", "rel"}}, "sub/real.y4m", "rel/real.y4m"},
        {"dangling", {{"clip.y4m", "new.y4m"}}, "clip.y4m", "new.y4m"},
    };
    for (const Case& c : cases) {
        // The cases share one directory, so the names of the case before are cleared. fs::remove
        // takes away a link and not its target, and a name that does not exist is no error.
        for (const char* name : {"clip.y4m", "mid.y4m", "real.y4m", "new.y4m", "sub"})
            fs::remove(dir + "/" + std::string(name));
        fs::remove_all(dir + "/rel");
        fs::create_directories(dir + "/rel");
        std::ofstream(dir + "/" + c.written) << "old";
        // The file was written just above as for the other cases; without it the link points at
        // nothing when the --out round starts. By the --trace round, the --out round has made the
        // file.
        if (std::string(c.what) == "dangling") fs::remove(dir + "/new.y4m");
        // A relative target is stored as given and resolves from the link's own directory, not
        // from the working directory. In the chain case the first link dangles until the second
        // one is made.
        for (const auto& l : c.links) fs::create_symlink(l.second, dir + "/" + l.first);
        // The --trace round starts from the file that the --out round wrote, so finding the
        // trace's opening there shows that the target was written anew.
        for (const char* option : {"--out", "--trace"}) {
            Result r = render({"--length", "4", option, dir + "/" + c.out});
            ASSERT_EQ(r.code, cgrender::ExitOk) << c.what << " " << option << ": " << r.err;
            for (const auto& l : c.links)
                EXPECT_TRUE(fs::is_symlink(dir + "/" + l.first)) << c.what << " " << option;
            const std::string written = readFile(dir + "/" + c.written);
            const char* start = std::string(option) == "--out" ? "YUV4MPEG2" : "{\"ev\":";
            // rfind from position 0 can match at the very start only, so this is a prefix test.
            EXPECT_EQ(written.rfind(start, 0), 0u)
                << c.what << " " << option << ": " << written.substr(0, 20);
        }
        // A temporary file could lie beside the link or beside the file it names, so both
        // directories are searched.
        for (const auto& e : fs::directory_iterator(dir + "/rel"))
            EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << c.what;
        for (const std::string& name : entries(dir))
            EXPECT_EQ(name.find(".part-"), std::string::npos) << c.what;
    }

    // A link to a descriptor, like /dev/stdout: the output goes through the
    // descriptor's open file.
    const std::string file = dir + "/descriptor.jsonl";
    // The descriptor has to stay open through both runs, because the link below leads to it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string link = dir + "/stdout";
    // /proc/self/fd names the descriptors of the process that opens the path, which works here
    // because the renderer runs in this one.
    fs::create_symlink("/proc/self/fd/" + std::to_string(fd), link);
    for (const char* option : {"--trace", "--out"}) {
        Result r = render({"--length", "4", option, link});
        EXPECT_EQ(r.code, cgrender::ExitOk) << option << ": " << r.err;
        EXPECT_TRUE(fs::is_symlink(link)) << option;
        const char* start = std::string(option) == "--out" ? "YUV4MPEG2" : "{\"ev\":";
        // Both runs write to the same file. It has to begin with the opening of the latest run, so
        // the second output may not land behind the first.
        EXPECT_EQ(readFile(file).rfind(start, 0), 0u) << option;
    }
    ::close(fd);
#endif
}

// A file name as long as the file system takes is written: the temporary
// name beside it is cut to fit (never inside a UTF-8 character).
TEST(Outputs, TheLongestFileNamesAreWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "paths beyond MAX_PATH";
#else
    const std::string dir = scratch("longname");
    std::string accents;
    // The two bytes are one UTF-8 character, so 123 of them make 246 bytes, and ".y4m" brings the
    // name to 250.
    for (int i = 0; i < 123; ++i) accents += "\xc3\xa9";
    // The names are 255, 250 and 255 bytes long, and 255 is the usual limit for one name. Anything
    // appended to the first or the last would go beyond it.
    for (const std::string& name : {std::string(251, 'a') + ".png", accents + ".y4m",
                                    std::string(249, 'a') + ".jsonl"}) {
        const std::string path = dir + "/" + name;
        // Of the three names, the .jsonl one alone ends in 'l', which picks --trace for it.
        Result r = render({"--length", "4", name.back() == 'l' ? "--trace" : "--out", path});
        EXPECT_EQ(r.code, cgrender::ExitOk) << name.size() << ": " << r.err;
        EXPECT_TRUE(fs::is_regular_file(path)) << name.size();
    }
    EXPECT_EQ(entries(dir).size(), 3u);
#endif
}

TEST(Outputs, TwoOutputsToOneFileAreRefusedBeforeRendering) {
    const std::string dir = scratch("samefile");
    const std::string a = dir + "/a.y4m";
    // One target is named by the same text twice, through a "./" step, and by going down into d
    // and up again, although d does not exist.
    std::vector<std::vector<std::string>> cases = {
        {"--out", a, "--trace", a},
        {"--out", a, "--out", dir + "/./a.y4m"},
        {"--out", dir + "/d/", "--out", dir + "/d/../d/"},
    };
#if !defined(_WIN32)
    // The link dangles, as a.y4m is never created here, so the two paths have to be matched
    // without an existing file behind them.
    fs::create_symlink("a.y4m", dir + "/link.y4m");
    cases.push_back({"--trace", dir + "/link.y4m", "--out", a});
#endif
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--length", "4"};
        args.insert(args.end(), c.begin(), c.end());
        Result r = render(args);
        EXPECT_EQ(r.code, cgrender::ExitUsage) << c[1] << " " << c[3] << ": " << r.err;
        EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    }
    // Whatever is found must be the link, so neither a.y4m nor d may have been created. An empty
    // listing passes, as on Windows, where no link is made.
    for (const std::string& name : entries(dir)) EXPECT_EQ(name, "link.y4m");
    // Devices take any number of outputs.
    if (fs::exists("/dev/null")) {
        Result r = render({"--length", "4", "--out", "/dev/null", "--trace", "/dev/null"});
        EXPECT_EQ(r.code, cgrender::ExitOk) << r.err;
    }
}

TEST(Outputs, ATraceThatCannotBeAFileIsRefusedBeforeRendering) {
    const std::string dir = scratch("tracedir");
    // The directory is given plainly, then with a slash; the third name does not exist and is
    // marked as a directory by its slash alone. It must not be created, so the listing stays
    // empty.
    for (const std::string& trace : {dir, dir + "/", dir + "/new/"}) {
        Result r = render({"--length", "4", "--trace", trace});
        EXPECT_EQ(r.code, cgrender::ExitUsage) << trace << ": " << r.err;
        EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(entries(dir).empty());
}

TEST(Outputs, AbsurdSizesAreRefusedAndNothingGrowsWithTheClip) {
    Result r = render({"--size", "100000x100000"});
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("--size"), std::string::npos) << r.err;

    // Four fields of a clip of four thousand million: rendered at once.
    std::string dir = scratch("long");
    // The length is beyond a signed 32-bit integer (2147483647) but fits an unsigned one
    // (4294967295). --fields keeps the work to positions 0 to 3.
    r = render({"--length", "4000000000", "--fields", "0:3", "--out", dir + "/clip.y4m",
                "--out", dir + "/sheet.png"});
    EXPECT_EQ(r.code, cgrender::ExitOk) << r.err;
    // Two frames of 32 x 16 at 4:4:4, each behind its FRAME line.
    const std::string clip = readFile(dir + "/clip.y4m");
    // The stream header ends at the first newline and is left out. "FRAME" with its newline is 6
    // bytes and the samples are 32 * 16 * 3 = 1536, so two frames take 3084 bytes.
    EXPECT_EQ(clip.size() - clip.find('\n') - 1, 2u * (6 + 32 * 16 * 3)) << clip.size();
    EXPECT_TRUE(fs::exists(dir + "/sheet.png"));

    // A title of a million lines is refused before it is parsed.
    std::string title = dir + "/million.json";
    {
        // The stream has a block of its own so that it is closed, and the file complete, before
        // render reads it.
        std::ofstream t(title);
        t << "{\"pages\":[{\"boxes\":[";
        // One page, 1000 boxes and 1000 lines in each box come to 1001001 items, about twenty
        // times the limit in the message.
        for (int b = 0; b < 1000; ++b) {
            t << (b ? "," : "") << "{\"x\":0,\"y\":0,\"width\":8,\"height\":8,\"lines\":[";
            for (int l = 0; l < 1000; ++l) t << (l ? "," : "") << "{\"text\":\"x\"}";
            t << "]}";
        }
        t << "]}]}";
    }
    r = render({"--length", "4", "--title", title});
    EXPECT_EQ(r.code, cgrender::ExitUsage);
    EXPECT_NE(r.err.find("more than 50000 pages, boxes and lines"), std::string::npos) << r.err;
}

}  // namespace
