// usrzero as a process: its messages on the standard output byte for byte,
// its exit codes and the bytes of the lock registry afterwards.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "lockreg.h"

using fixture::Bytes;
using fixture::LockEntry;
using fixture::TempDir;

namespace {

const std::string USAGE = "USAGE: usrzero [database path to fix] \n";

// Replace every "{T}" by the temp directory.
std::string at(std::string s, const std::string& dir)
{
    for (std::size_t p; (p = s.find("{T}")) != std::string::npos;)
        s.replace(p, 3, dir);
    return s;
}

struct Case {
    const char* what;
    std::vector<std::string> args; // after the program name; "{T}" is the temp dir
    std::string file;              // the registry, relative to the temp dir
    std::optional<Bytes> before;   // none: the file is missing (and must stay so)
    std::string fault;             // HOST_FAULT for the run
    int status;
    std::string out; // "{T}" is the temp dir
    Bytes after;     // the registry's bytes afterwards
};

// Run every case in a fresh temp dir as the current directory, beside a
// decoy registry that no case names and that must stay as it is.
void run_cases(const std::vector<Case>& cases)
{
    const Bytes decoy = fixture::lock_registry(1, 4, {{"DECOY", 9, 1, 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fixture::mkdirs(t / "db");
        fixture::mkdirs(t / "other");
        fixture::write_file(t / "other/KESTRON.LOK", decoy);
        if (c.before) {
            if (std::size_t slash = c.file.rfind('/'); slash != std::string::npos)
                fixture::mkdirs(t / c.file.substr(0, slash));
            fixture::write_file(t / c.file, *c.before);
        }
        std::vector<std::string> argv = {USRZERO_BIN};
        for (const std::string& a : c.args)
            argv.push_back(at(a, t.path()));
        fixture::Run r = fixture::run(argv, t.path(), {"HOST_FAULT=" + c.fault});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, at(c.out, t.path()));
        EXPECT_EQ(r.err, "");
        if (c.before)
            EXPECT_EQ(fixture::read_file(t / c.file), c.after);
        else
            EXPECT_FALSE(fixture::file_exists(t / c.file));
        EXPECT_EQ(fixture::read_file(t / "other/KESTRON.LOK"), decoy);
    }
}

Bytes reg(std::int16_t files, std::int16_t users, const std::vector<LockEntry>& entries,
          std::size_t last_bytes = fixture::LOCK_ENTRY)
{
    return fixture::lock_registry(files, users, entries, last_bytes);
}

const LockEntry cust{"CUST", 3, 0x1234, 7};
const LockEntry orders{"ORDERS.DAT", 0, 0xBEEF, 65000};
LockEntry cleared(LockEntry e)
{
    e.users = 0;
    return e;
}

TEST(Usrzero, RepairsRegistriesAndReportsEveryEntry)
{
    const LockEntry wide{"BIG", 200, 0xFFFF, 65535};
    const LockEntry full13{"ABCDEFGHIJKLM", 3, 0x4142, 1};
    const LockEntry stock{"STOCK", 1, 0, 0};
    run_cases({
        {"no argument: usage only",
         {},
         "KESTRON.LOK",
         reg(1, 2, {cust}),
         "",
         9,
         USAGE,
         reg(1, 2, {cust})},
        {"missing registry: nothing created",
         {"db"},
         "db/KESTRON.LOK",
         std::nullopt,
         "",
         8,
         "Unable to open db\\KESTRON.LOK, ERROR \n",
         {}},
        {"missing directory",
         {"nodir"},
         "nodir/KESTRON.LOK",
         std::nullopt,
         "",
         8,
         "Unable to open nodir\\KESTRON.LOK, ERROR \n",
         {}},
        {"empty registry",
         {"db"},
         "db/KESTRON.LOK",
         Bytes{},
         "",
         7,
         "FILES=-1     USERS=-1 \nError reading counts in db\\KESTRON.LOK \n",
         Bytes{}},
        {"one byte",
         {"db"},
         "db/KESTRON.LOK",
         Bytes{0x02},
         "",
         7,
         "FILES=-1     USERS=-1 \nError reading counts in db\\KESTRON.LOK \n",
         Bytes{0x02}},
        {"three bytes: second count not filled",
         {"db"},
         "db/KESTRON.LOK",
         Bytes{0x02, 0x00, 0x05},
         "",
         7,
         "FILES=2     USERS=-1 \nError reading counts in db\\KESTRON.LOK \n",
         Bytes{0x02, 0x00, 0x05}},
        {"file count 0",
         {"db"},
         "db/KESTRON.LOK",
         reg(0, 5, {}),
         "",
         0,
         "FILES=0     USERS=5 \ndb\\KESTRON.LOK cleared \n",
         reg(0, 0, {})},
        {"negative counts: no entry read",
         {"db"},
         "db/KESTRON.LOK",
         reg(-3, -2, {cust}),
         "",
         0,
         "FILES=-3     USERS=-2 \ndb\\KESTRON.LOK cleared \n",
         reg(-3, 0, {cust})},
        {"two entries with users 3 and 0",
         {"db"},
         "db/KESTRON.LOK",
         reg(2, 2, {cust, orders}),
         "",
         0,
         "FILES=2     USERS=2 \n"
         "FILE: CUST has 3 user(s), Unique #: 7 CLEARED \n"
         "FILE: ORDERS.DAT has 0 user(s), Unique #: 65000 CLEARED \n"
         "db\\KESTRON.LOK cleared \n",
         reg(2, 0, {cleared(cust), cleared(orders)})},
        {"entries past the file count untouched",
         {"db"},
         "db/KESTRON.LOK",
         reg(1, 2, {cust, stock}),
         "",
         0,
         "FILES=1     USERS=2 \nFILE: CUST has 3 user(s), Unique #: 7 CLEARED \n"
         "db\\KESTRON.LOK cleared \n",
         reg(1, 0, {cleared(cust), stock})},
        {"file count 3 with two entries",
         {"db"},
         "db/KESTRON.LOK",
         reg(3, 2, {cust, orders}),
         "",
         6,
         "FILES=3     USERS=2 \n"
         "FILE: CUST has 3 user(s), Unique #: 7 CLEARED \n"
         "FILE: ORDERS.DAT has 0 user(s), Unique #: 65000 CLEARED \n"
         "READ ERROR on db\\KESTRON.LOK \n",
         reg(3, 0, {cleared(cust), cleared(orders)})},
        {"cut last entry",
         {"db"},
         "db/KESTRON.LOK",
         reg(2, 1, {cust, stock}, 10),
         "",
         6,
         "FILES=2     USERS=1 \nFILE: CUST has 3 user(s), Unique #: 7 CLEARED \n"
         "READ ERROR on db\\KESTRON.LOK \n",
         reg(2, 0, {cleared(cust), stock}, 10)},
        {"users 200 and unique number 65535",
         {"db"},
         "db/KESTRON.LOK",
         reg(1, 300, {wide}),
         "",
         0,
         "FILES=1     USERS=300 \nFILE: BIG has 200 user(s), Unique #: 65535 CLEARED \n"
         "db\\KESTRON.LOK cleared \n",
         reg(1, 0, {cleared(wide)})},
        {"a name filling all 13 bytes is shown without what follows",
         {"db"},
         "db/KESTRON.LOK",
         reg(1, 1, {full13}),
         "",
         0,
         "FILES=1     USERS=1 \nFILE: ABCDEFGHIJKLM has 3 user(s), Unique #: 1 CLEARED \n"
         "db\\KESTRON.LOK cleared \n",
         reg(1, 0, {cleared(full13)})},
    });
}

// --help, -h and --version as the first argument answer on the standard
// output with status 0 and touch nothing; any other first argument that
// begins with '-' is an unknown option. A directory of such a name is
// reached as ./-name.
TEST(Usrzero, OptionsAndDirectoriesWhoseNameBeginsWithADash)
{
    const std::string help =
        USAGE +
        "Reset the user counts in the lock registry KESTRON.LOK of a data base directory.\n";
    const std::string version = std::string("usrzero (velko-tools) ") + VELKO_VERSION + "\n";
    const Bytes dash = reg(1, 2, {cust});
    run_cases({
        {"--help", {"--help"}, "--help/KESTRON.LOK", dash, "", 0, help, dash},
        {"-h", {"-h"}, "-h/KESTRON.LOK", dash, "", 0, help, dash},
        {"--help, more arguments", {"--help", "db"}, "db/KESTRON.LOK", dash, "", 0, help, dash},
        {"--version", {"--version"}, "--version/KESTRON.LOK", dash, "", 0, version, dash},
        {"unknown option",
         {"-x"},
         "-x/KESTRON.LOK",
         dash,
         "",
         9,
         "usrzero: unknown option -x\n" + USAGE,
         dash},
        {"./-h",
         {"./-h"},
         "-h/KESTRON.LOK",
         dash,
         "",
         0,
         "FILES=1     USERS=2 \nFILE: CUST has 3 user(s), Unique #: 7 CLEARED \n"
         "./-h\\KESTRON.LOK cleared \n",
         reg(1, 0, {cleared(cust)})},
    });
}

// On a terminal the bytes of a name that are not printable ASCII show as
// '?', so that a registry cannot clear the screen or move the cursor; to a
// pipe they go as they are. The registry is repaired alike.
TEST(Usrzero, NamesShowControlBytesAsQuestionMarksOnATerminal)
{
    const LockEntry escape{"\x1b[2J\x1b]0;X\x07", 2, 0, 5};
    const LockEntry high{"A\x7f\x9b\xe9\tB\r", 1, 0, 6};
    const LockEntry plain{"PLAIN ~!", 4, 0, 7};
    struct Case {
        const char* what;
        bool terminal;
        std::string lines;
    } cases[] = {
        {"terminal", true,
         "FILE: ?[2J?]0;X? has 2 user(s), Unique #: 5 CLEARED \n"
         "FILE: A????B? has 1 user(s), Unique #: 6 CLEARED \n"
         "FILE: PLAIN ~! has 4 user(s), Unique #: 7 CLEARED \n"},
        {"pipe", false,
         "FILE: \x1b[2J\x1b]0;X\x07 has 2 user(s), Unique #: 5 CLEARED \n"
         "FILE: A\x7f\x9b\xe9\tB\r has 1 user(s), Unique #: 6 CLEARED \n"
         "FILE: PLAIN ~! has 4 user(s), Unique #: 7 CLEARED \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fixture::write_file(t / "KESTRON.LOK", reg(3, 1, {escape, high, plain}));
        std::vector<std::string> argv = {USRZERO_BIN, t.path()};
        fixture::Run r = c.terminal ? fixture::run_on_terminal(argv, t.path(), {"HOST_FAULT="})
                                    : fixture::run(argv, t.path(), {"HOST_FAULT="});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out,
                  "FILES=3     USERS=1 \n" + c.lines + t.path() + "\\KESTRON.LOK cleared \n");
        EXPECT_EQ(fixture::read_file(t / "KESTRON.LOK"),
                  reg(3, 0, {cleared(escape), cleared(high), cleared(plain)}));
    }
}

TEST(Usrzero, RegistryPathIsBuiltInDosSpelling)
{
    const Bytes before = reg(1, 1, {cust});
    const Bytes after = reg(1, 0, {cleared(cust)});
    const std::string body =
        "FILES=1     USERS=1 \nFILE: CUST has 3 user(s), Unique #: 7 CLEARED \n";
    run_cases({
        {"directory",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "",
         0,
         body + "db\\KESTRON.LOK cleared \n",
         after},
        {"ends in slash",
         {"db/"},
         "db/KESTRON.LOK",
         before,
         "",
         0,
         body + "db/KESTRON.LOK cleared \n",
         after},
        {"ends in backslash",
         {"db\\"},
         "db/KESTRON.LOK",
         before,
         "",
         0,
         body + "db\\KESTRON.LOK cleared \n",
         after},
        {"drive only: the current directory",
         {"C:"},
         "KESTRON.LOK",
         before,
         "",
         0,
         body + "C:KESTRON.LOK cleared \n",
         after},
        {"empty argument: the current directory",
         {""},
         "KESTRON.LOK",
         before,
         "",
         0,
         body + "KESTRON.LOK cleared \n",
         after},
        {"absolute directory",
         {"{T}/db"},
         "db/KESTRON.LOK",
         before,
         "",
         0,
         body + "{T}/db\\KESTRON.LOK cleared \n",
         after},
        {"nested with backslashes",
         {"db\\sub"},
         "db/sub/KESTRON.LOK",
         before,
         "",
         0,
         body + "db\\sub\\KESTRON.LOK cleared \n",
         after},
        {"extra arguments ignored",
         {"db", "other", "more"},
         "db/KESTRON.LOK",
         before,
         "",
         0,
         body + "db\\KESTRON.LOK cleared \n",
         after},
    });
}

// A registry that is a symbolic link is refused before anything is read or
// written: whoever may write the data base directory could otherwise point
// the name at any file the repairing user may write, and have bytes 2, 3,
// 17, 35, ... of it zeroed. So is a link found by the lookup in another
// case. The link's target stays byte for byte as it was; a directory given
// through a link is still repaired.
TEST(Usrzero, RefusesARegistryThatIsASymbolicLink)
{
    namespace fs = std::filesystem;
    const Bytes victim = reg(2, 5, {cust, orders});
    const std::string refused = "Unable to open db\\KESTRON.LOK, ERROR \n";
    struct LinkCase {
        const char* what;
        std::string name;   // the link, relative to the temp dir
        std::string target; // what it points at, relative to the temp dir
        bool target_exists;
    } cases[] = {
        {"link to a file", "db/KESTRON.LOK", "victim", true},
        {"link in another case", "db/kestron.lok", "victim", true},
        {"link to a link", "db/KESTRON.LOK", "hop", true},
        {"link to nothing", "db/KESTRON.LOK", "gone", false},
        {"link to the registry of another directory", "db/KESTRON.LOK", "other/KESTRON.LOK", true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fixture::mkdirs(t / "db");
        fixture::mkdirs(t / "other");
        fixture::write_file(t / "victim", victim);
        fixture::write_file(t / "other/KESTRON.LOK", victim);
        fs::create_symlink(t / "victim", t / "hop");
        fs::create_symlink(t / c.target, t / c.name);
        fixture::Run r = fixture::run({USRZERO_BIN, "db"}, t.path(), {"HOST_FAULT="});
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.out, refused);
        EXPECT_EQ(fixture::read_file(t / "victim"), victim);
        EXPECT_EQ(fixture::read_file(t / "other/KESTRON.LOK"), victim);
        EXPECT_EQ(fs::exists(t / "gone"), false);
        EXPECT_TRUE(fs::is_symlink(t / c.name));
    }
    // Only the registry's own name is held to this: a directory named
    // through a link is the directory it names.
    TempDir t;
    fixture::mkdirs(t / "real");
    fixture::write_file(t / "real/KESTRON.LOK", reg(1, 1, {cust}));
    fs::create_symlink(t / "real", t / "db");
    fixture::Run r = fixture::run({USRZERO_BIN, "db"}, t.path(), {"HOST_FAULT="});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::read_file(t / "real/KESTRON.LOK"), reg(1, 0, {cleared(cust)}));
}

// The file services fail one at a time. A run of a registry of two entries
// makes, in order: open; read, read (the counts); seek, write (the user
// count); then per entry read, seek, write; and the close.
TEST(Usrzero, FailingFileServicesAreReportedAndEarlierClearsStay)
{
    const LockEntry second{"ORDERS", 4, 0xBEEF, 9};
    const Bytes before = reg(2, 5, {cust, second});
    const std::string counts = "FILES=2     USERS=5 \n";
    const std::string first = "FILE: CUST has 3 user(s), Unique #: 7 ";
    const std::string next = "FILE: ORDERS has 4 user(s), Unique #: 9 ";
    const std::string seekerr = "SEEK ERROR on db\\KESTRON.LOK \n";
    const std::string writeerr = "WRITE ERROR on db\\KESTRON.LOK \n";
    const std::string readerr = "READ ERROR on db\\KESTRON.LOK \n";
    // Half of an entry's write puts its first 9 bytes, its name as read.
    run_cases({
        {"open fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "open:1:13",
         8,
         "Unable to open db\\KESTRON.LOK, ERROR \n",
         before},
        // Left unexamined, the second read would take the file count for the
        // user count and report the untouched entries as cleared.
        {"first count read fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:1:5",
         7,
         "FILES=-1     USERS=2 \nError reading counts in db\\KESTRON.LOK \n",
         before},
        {"user count read fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:2:5",
         7,
         "FILES=2     USERS=-1 \nError reading counts in db\\KESTRON.LOK \n",
         before},
        {"user count read short",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:2:5:short",
         7,
         "FILES=2     USERS=-1 \nError reading counts in db\\KESTRON.LOK \n",
         before},
        {"seek to the user count fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "seek:1:5",
         4,
         counts + seekerr,
         before},
        {"write of the user count fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "write:1:28",
         5,
         counts + writeerr,
         before},
        {"first entry read fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:3:5",
         6,
         counts + readerr,
         reg(2, 0, {cust, second})},
        {"first entry read short",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:3:5:short",
         6,
         counts + readerr,
         reg(2, 0, {cust, second})},
        {"seek back over the first entry fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "seek:2:5",
         4,
         counts + first + seekerr,
         reg(2, 0, {cust, second})},
        {"write of the first entry fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "write:2:28",
         5,
         counts + first + writeerr,
         reg(2, 0, {cust, second})},
        {"second entry read fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "read:4:5",
         6,
         counts + first + "CLEARED \n" + readerr,
         reg(2, 0, {cleared(cust), second})},
        {"seek back over the second entry fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "seek:3:5",
         4,
         counts + first + "CLEARED \n" + next + seekerr,
         reg(2, 0, {cleared(cust), second})},
        {"write of the second entry fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "write:3:28",
         5,
         counts + first + "CLEARED \n" + next + writeerr,
         reg(2, 0, {cleared(cust), second})},
        {"write of the second entry short",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "write:3:28:short",
         5,
         counts + first + "CLEARED \n" + next + writeerr,
         reg(2, 0, {cleared(cust), second})},
        {"close fails",
         {"db"},
         "db/KESTRON.LOK",
         before,
         "close:1:5",
         5,
         counts + first + "CLEARED \n" + next + "CLEARED \n" + writeerr,
         reg(2, 0, {cleared(cust), cleared(second)})},
    });
}

// A full run reads, seeks and writes exactly what the registry announces.
TEST(Usrzero, CallsTheFileServicesOncePerStep)
{
    TempDir t;
    fixture::mkdirs(t / "db");
    fixture::write_file(t / "db/KESTRON.LOK", reg(2, 1, {cust, orders, cust}));
    fixture::Run r = fixture::run({USRZERO_BIN, "db"}, t.path(),
                                  {"HOST_FAULT=", "HOST_COUNTS=" + (t / "counts")});
    ASSERT_EQ(r.status, 0) << r.out;
    fixture::Bytes raw = fixture::read_file(t / "counts");
    std::string counts(raw.begin(), raw.end());
    for (const char* line : {"open 1\n", "read 4\n", "seek 3\n", "write 3\n", "close 1\n"})
        EXPECT_NE(counts.find(line), std::string::npos) << line << " in\n" << counts;
}

// The installed command links nothing of the data base library.
TEST(Usrzero, InstalledBinaryHoldsNothingOfTheLibrary)
{
    ASSERT_TRUE(fixture::file_exists("/usr/bin/nm"));
    fixture::Run r = fixture::run({"/usr/bin/nm", "-C", USRZERO_INSTALLED_BIN});
    ASSERT_EQ(r.status, 0) << r.err;
    // The symbols are listed and demangled: the host layer's are there.
    EXPECT_NE(r.out.find("host::open("), std::string::npos);
    EXPECT_EQ(r.out.find("velko::"), std::string::npos);
}

} // namespace

// The installed command loads the C library alone: no C++ runtime, so it
// starts and runs in the memory of a C program.
TEST(Usrzero, InstalledBinaryNeedsOnlyTheCLibrary)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a sanitized build links the sanitizers' runtimes";
#endif
    ASSERT_TRUE(fixture::file_exists("/usr/bin/readelf"));
    fixture::Run r = fixture::run({"/usr/bin/readelf", "-d", USRZERO_INSTALLED_BIN});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> needed;
    const std::string tag = "Shared library: [";
    for (std::size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1)) {
        std::size_t from = at + tag.size();
        needed.push_back(r.out.substr(from, r.out.find(']', from) - from));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"}) << r.out;
}
