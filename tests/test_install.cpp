// Installing the commands: the manual pages render without warnings and tell
// every message and exit status of their command, and an install into a fresh
// prefix holds every program and every page, the programs being the builds
// without the fault hook.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

namespace fs = std::filesystem;
using fixture::onpath;
using fixture::TempDir;

namespace {

// The cmake that configured this build tree, as its cache records it, else
// the one on PATH.
std::string cmake_program()
{
    std::ifstream cache(std::string(BINARY_DIR) + "/CMakeCache.txt");
    const std::string key = "CMAKE_COMMAND:INTERNAL=";
    std::string line;
    while (std::getline(cache, line))
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return onpath("cmake");
}

std::string page_source(const std::string& page)
{
    return std::string(SOURCE_DIR) + "/man/" + page + ".1";
}

std::string text_of(const fixture::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The page as plain text, one line per paragraph: no overstrike, no escape
// sequences, no hyphenation and a line length nothing fills.
std::string plain_render(const std::string& groff, const std::string& page)
{
    fixture::Run r = fixture::run(
        {groff, "-man", "-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", page_source(page)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The first words of the lines of one section of a plain rendering.
std::set<std::string> tags_of_section(const std::string& text, const std::string& heading)
{
    std::set<std::string> tags;
    std::stringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == heading;
            continue;
        }
        std::stringstream words(line);
        std::string first;
        if (inside && words >> first)
            tags.insert(first);
    }
    return tags;
}

TEST(ManPages, RenderWithoutWarnings)
{
    std::string groff = onpath("groff");
    if (groff.empty())
        GTEST_SKIP() << "groff is not installed";
    struct Case {
        const char* page;
        const char* title;
    } cases[] = {{"wipedat", "WIPEDAT(1)"}, {"usrzero", "USRZERO(1)"}, {"velko", "VELKO(1)"}};
    for (const Case& c : cases) {
        fixture::Run r = fixture::run({groff, "-man", "-Tutf8", "-ww", page_source(c.page)});
        EXPECT_EQ(r.status, 0) << c.page;
        EXPECT_EQ(r.err, "") << c.page;
        EXPECT_EQ(r.out.rfind(c.title, 0), 0u) << c.page << ": no title line";
    }
}

// Each page names every message of its command, in the words the command
// prints (the arguments in italics), and exactly the command's exit statuses.
TEST(ManPages, TellEveryMessageAndExitStatus)
{
    std::string groff = onpath("groff");
    if (groff.empty())
        GTEST_SKIP() << "groff is not installed";
    struct Case {
        const char* page;
        std::vector<std::string> messages;
        std::set<std::string> statuses;
    } cases[] = {
        {"wipedat",
         {"Usage: wipedat datafile", "wipedat: no extension allowed on datafile",
          "wipedat: datafile name too long", "wipedat: name does not exist.",
          "wipedat: unable to open name", "wipedat: Datafile busy", "wipedat: cannot recreate name",
          "wipedat: message", "wipedat: unknown option option", "wipedat: standard output: reason",
          "transaction log file write error [reason]", "transaction log file seek error [reason]"},
         {"0", "1"}},
        {"usrzero",
         {"USAGE: usrzero [database path to fix]", "Unable to open path, ERROR",
          "FILES=files     USERS=users", "Error reading counts in path",
          "FILE: name has n user(s), Unique #: number CLEARED", "READ ERROR on path",
          "SEEK ERROR on path", "WRITE ERROR on path", "path cleared",
          "usrzero: the report could not be written: reason", "usrzero: unknown option option"},
         {"0", "3", "4", "5", "6", "7", "8", "9"}},
        {"velko",
         {"velko: name: no registry entry for the data base db: message",
          "velko: name: no table entry for the logical file file of the data base db: message",
          "velko: name: the physical file path does not exist",
          "velko: name: the physical file path does not open: why",
          "its dictionary file path.d is damaged: where",
          "velko: name: no extension allowed",
          "velko: name: index k is damaged",
          "velko: name: 1 slot cut short at byte n (slot s, k of its r bytes)",
          "velko: name: n slots past the m the dictionary presets",
          "velko: name: the dictionary does not describe the data file: why",
          "velko: name: nothing dumped (--keep-going dumps it as the dictionary says)",
          "velko: name: --dict FILE (the dictionary of another copy) or --rec-len N dumps it",
          "velko: name: the data file holds n slots, its dictionary presets m",
          "velko: standard output: reason",
          "velko: the registry does not open: message",
          "velko: the logical file table does not open: message",
          "velko: file: at byte n, in the record at byte m: how",
          "velko: file: not a transaction log",
          "velko: file: the log ends inside its identification words",
          "velko: db: the data base keeps no log",
          "velko: db: no such file, and no data base of that name: message",
          "velko: db: the log path of the data base does not read: reason",
          "velko: name: cannot check: message",
          "velko: cannot write the output: reason",
          "velko: standard input: reason",
          "velko: registry: the registry ends inside its counts, after n bytes",
          "velko: registry: the registry holds k of the n entries it announces: it ends at byte m",
          "velko: registry: a negative file count (n)",
          "velko: registry: a negative user count (n)",
          "velko: registry: reason",
          "Try 'velko help subcommand'."},
         {"0", "1", "2"}},
    };
    const char* sections[] = {"NAME",  "SYNOPSIS",    "DESCRIPTION", "DOS PATHS", "ENVIRONMENT",
                              "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES",  "SEE ALSO"};
    for (const Case& c : cases) {
        std::string text = plain_render(groff, c.page);
        for (const char* s : sections)
            EXPECT_NE(text.find("\n" + std::string(s) + "\n"), std::string::npos)
                << c.page << ": section " << s;
        for (const std::string& m : c.messages)
            EXPECT_NE(text.find(m), std::string::npos) << c.page << ": message " << m;
        EXPECT_EQ(tags_of_section(text, "EXIT STATUS"), c.statuses) << c.page;
        for (const char* var : {"VELKO", "DBASE", "/velko/lib"})
            EXPECT_NE(text.find(var), std::string::npos) << c.page << ": " << var;
    }
}

// cmake --install into a fresh prefix: the programs under bin/, the pages
// under share/man/man1/ (compressed or plain, the bytes of the source), and
// the installed programs answer a bare command line as their tables say.
TEST(Install, PutsProgramsAndPagesUnderThePrefix)
{
    std::string cmake = cmake_program();
    ASSERT_FALSE(cmake.empty()) << "cmake not found";
    TempDir prefix;
    fixture::Run inst =
        fixture::run({cmake, "--install", BINARY_DIR, "--prefix", prefix.path()}, "", {}, 120);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

    for (const char* prog : {"wipedat", "usrzero", "velko"}) {
        fs::path p = fs::path(prefix.path()) / "bin" / prog;
        ASSERT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << p;
    }

    std::string gzip = onpath("gzip");
    for (const char* page : {"wipedat", "usrzero", "velko"}) {
        std::string dir = prefix / "share/man/man1";
        std::string source = text_of(fixture::read_file(page_source(page)));
        std::string plain = dir + "/" + page + ".1";
        std::string packed = plain + ".gz";
        ASSERT_NE(fixture::file_exists(plain), fixture::file_exists(packed))
            << page << ": exactly one of " << plain << " and " << packed;
        if (fixture::file_exists(plain)) {
            EXPECT_TRUE(text_of(fixture::read_file(plain)) == source)
                << plain << " is not the page of the source tree";
            continue;
        }
        fixture::Bytes z = fixture::read_file(packed);
        ASSERT_GE(z.size(), 18u) << packed;
        EXPECT_EQ(z[0], 0x1f) << packed;
        EXPECT_EQ(z[1], 0x8b) << packed;
        if (!gzip.empty()) {
            fixture::Run unz = fixture::run({gzip, "-dc", packed});
            EXPECT_EQ(unz.status, 0) << unz.err;
            EXPECT_TRUE(unz.out == source) << packed << " is not the page of the source tree";
        }
    }

    // The SQLite module, loaded by its path below the library directory, and
    // its page in section 7.
    bool module = false;
    for (const auto& e : fs::recursive_directory_iterator(prefix.path()))
        module = module || (e.path().filename() == "libvelko_sqlite.so" &&
                            e.path().parent_path().string().ends_with("/velko/sqlite"));
    EXPECT_TRUE(module) << "no lib/velko/sqlite/libvelko_sqlite.so under " << prefix.path();
    EXPECT_TRUE(fixture::file_exists(prefix / "share/man/man7/velko_sqlite.7.gz") ||
                fixture::file_exists(prefix / "share/man/man7/velko_sqlite.7"));

    // A bare command line, with the fault hook's count request in the
    // environment: the installed programs answer with their usage and leave
    // no counts behind, where the test build of wipedat does write them.
    std::string counts = prefix / "counts";
    std::vector<std::string> env = {"HOST_COUNTS=" + counts, "HOST_FAULT="};
    const std::string velko_usage = "velko: no subcommand given\nTry 'velko help'.\n";
    struct Case {
        std::string bin;
        std::string out, err;
        int status;
        bool hooked;
    } cases[] = {
        {prefix / "bin/wipedat", "", "Usage: wipedat datafile\n", 1, false},
        {prefix / "bin/usrzero", "USAGE: usrzero [database path to fix] \n", "", 9, false},
        {prefix / "bin/velko", "", velko_usage, 2, false},
        {WIPEDAT_BIN, "", "Usage: wipedat datafile\n", 1, true},
        {VELKO_BIN, "", velko_usage, 2, true},
    };
    for (const Case& c : cases) {
        std::remove(counts.c_str());
        fixture::Run r = fixture::run({c.bin}, prefix.path(), env);
        EXPECT_EQ(r.status, c.status) << c.bin;
        EXPECT_EQ(r.out, c.out) << c.bin;
        EXPECT_EQ(r.err, c.err) << c.bin;
        EXPECT_EQ(fixture::file_exists(counts), c.hooked) << c.bin;
    }
}

// Every command's help and version go to the standard output with status 0,
// or, when they cannot be written there, the run says so and fails: status
// 1, or 3 for usrzero, whose exit codes give 3 to a report that did not go
// out. mksample, the sample's own tool, answers --help the same way.
TEST(Commands, HelpAndVersionAreWrittenOrTheRunFails)
{
    const std::string mksample = std::string(BINARY_DIR) + "/mksample";
    struct Case {
        std::string bin;
        const char* arg;
        std::string out_has;
        int lost_status;
        std::string lost_err;
    } cases[] = {
        {WIPEDAT_INSTALLED_BIN, "--help", "Usage: wipedat datafile\n", 1,
         "wipedat: standard output: No space left on device\n"},
        {WIPEDAT_INSTALLED_BIN, "-h", "Usage: wipedat datafile\n", 1,
         "wipedat: standard output: No space left on device\n"},
        {WIPEDAT_INSTALLED_BIN, "--version", "wipedat (velko-tools) 1.0.0\n", 1,
         "wipedat: standard output: No space left on device\n"},
        {USRZERO_INSTALLED_BIN, "--help", "USAGE: usrzero [database path to fix] \n", 3,
         "usrzero: the report could not be written: No space left on device\n"},
        {USRZERO_INSTALLED_BIN, "--version", "usrzero (velko-tools) 1.0.0\n", 3,
         "usrzero: the report could not be written: No space left on device\n"},
        {VELKO_INSTALLED_BIN, "--help", "usage: velko ", 1,
         "velko: standard output: No space left on device\n"},
        {VELKO_INSTALLED_BIN, "-V", "velko (velko-tools) 1.0.0\n", 1,
         "velko: standard output: No space left on device\n"},
        {mksample, "--help", "usage: mksample DIR\n", 1,
         "mksample: standard output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin + " " + c.arg);
        fixture::Run r = fixture::run({c.bin, c.arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(c.out_has, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        fixture::Run lost =
            fixture::run({"/bin/sh", "-c", "\"$0\" \"$1\" > /dev/full", c.bin, c.arg});
        EXPECT_EQ(lost.status, c.lost_status);
        EXPECT_EQ(lost.err, c.lost_err);
    }
}

} // namespace
