// wipedat run as a process: argument rules and messages, the clearing of
// each file organization, the refill of hashed files through both paths of
// the zero-fill, failures of the open and of the re-creation, the refusal of
// names that do not fit, and the keyboard interrupt at known points of a run.
//
// Call numbers for injected faults and interrupts are read off the host call
// trace of a clean run of the same files, so that they name the call meant
// (the re-creation's create, the first refill write, ...) however many host
// calls the library makes before it.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"

namespace {

using fixture::Bytes;
using fixture::TempDir;

constexpr std::int64_t MiB = 1 << 20;
constexpr int ORG_SEQUENTIAL = 1, ORG_HASHED = 3, ORG_KEYED = 5;

// One data file with its dictionary: organization, preset slot count (the
// dictionary's nrec), slot length, secondary indexes, the slots written
// into the data file, and whether an index file lies beside it.
struct FileDef {
    std::int16_t org = ORG_SEQUENTIAL;
    std::int32_t nrec = 0;
    std::int16_t rec_len = 40;
    int secondary = 0;
    int slots = 3;
    bool index_file = false;
};

// A hashed file of 3 MB of slots (three large blocks of the zero-fill) and
// one of 60000 bytes, each with a secondary index and its index file.
const FileDef three_blocks{.org = ORG_HASHED,
                           .nrec = 3000,
                           .rec_len = 1000,
                           .secondary = 1,
                           .slots = 2,
                           .index_file = true};
const FileDef small_hashed{
    .org = ORG_HASHED, .nrec = 100, .rec_len = 600, .secondary = 1, .slots = 2, .index_file = true};

// Write the file at path; its data bytes are returned.
Bytes make_file(const std::string& path, const FileDef& s)
{
    fixture::Dict d;
    d.org = s.org;
    d.nrec = s.nrec;
    d.rec_len = s.rec_len;
    d.data_off = 1;
    d.fields = {{"code", 1, 8, 0}, {"name", 1, 12, 8}};
    d.indexes = {{{1}}};
    for (int i = 0; i < s.secondary; i++)
        d.indexes.push_back({{2}});
    fixture::write_dict(path, d);
    fixture::DataFile f;
    f.rec_len = s.rec_len;
    f.data_off = 1;
    for (int i = 0; i < s.slots; i++)
        f.slots.push_back({'a', fixture::text_data("rec" + std::to_string(i), 20)});
    fixture::write_data(path, f);
    if (s.index_file)
        fixture::write_file(path + ".i", Bytes(1024, 0));
    return fixture::read_file(path);
}

bool all_zero(const Bytes& b)
{
    for (unsigned char c : b)
        if (c != 0)
            return false;
    return true;
}

// Bytes of the file that its allocated blocks hold (st_blocks counts 512).
std::int64_t allocated(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

using Trace = std::vector<std::string>;

// Calls of `service` in a trace before the first call of `mark`.
long before(const Trace& t, const std::string& service, const std::string& mark)
{
    long n = 0;
    for (const std::string& s : t) {
        if (s == mark)
            return n;
        n += s == service;
    }
    ADD_FAILURE() << "no " << mark << " call in the trace";
    return n;
}

long count(const Trace& t, const std::string& service)
{
    long n = 0;
    for (const std::string& s : t)
        n += s == service;
    return n;
}

// The calls that follow the nth call of `service` (the interrupted one).
Trace after(const Trace& t, const std::string& service, long nth)
{
    long seen = 0;
    for (std::size_t i = 0; i < t.size(); i++)
        if (t[i] == service && ++seen == nth)
            return Trace(t.begin() + static_cast<long>(i) + 1, t.end());
    ADD_FAILURE() << "no call " << nth << " of " << service << " in the trace";
    return {};
}

std::string fault(const std::string& service, long nth, int err, bool short_io = false)
{
    return service + ":" + std::to_string(nth) + ":" + std::to_string(err) +
           (short_io ? ":short" : "");
}

// A directory of data files and runs of the test build of wipedat in it,
// with no library home and no default database, and the host call trace of
// each run.
class Wipedat : public ::testing::Test {
  protected:
    TempDir dir;
    TempDir scratch; // the trace, outside the data files' directory

    std::string at(const std::string& name) const { return dir / name; }

    // Run wipedat with args in cwd (default: the data directory). env
    // entries are "NAME=value"; "HOST_FAULT=..." and "HOST_STALL=..." arm
    // the test build's fault and interrupt.
    fixture::Run wipe(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& cwd = "")
    {
        std::vector<std::string> argv{WIPEDAT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e{"DBASE=",       "VELKO=" + (scratch / "nohome"),
                                   "HOST_FAULT=",  "HOST_STALL=",
                                   "HOST_COUNTS=", "HOST_TRACE=" + (scratch / "trace")};
        e.insert(e.end(), env.begin(), env.end());
        return fixture::run(argv, cwd.empty() ? dir.path() : cwd, e);
    }

    // The host calls of the last run, in order (the services, without the
    // mark of a faulted call).
    Trace trace() const
    {
        Bytes b = fixture::read_file(scratch / "trace");
        Trace t;
        std::string line;
        for (unsigned char c : b) {
            if (c == '\n') {
                t.push_back(line.substr(0, line.find(' ')));
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        return t;
    }
};

TEST_F(Wipedat, WrongArgumentCountGivesUsage)
{
    Bytes data = make_file(at("data"), {});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"data", "data"}}) {
        fixture::Run r = wipe(args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, "Usage: wipedat datafile\n") << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(trace().empty()) << "a usage error touches nothing";
    }
    EXPECT_EQ(fixture::read_file(at("data")), data);
}

// --help, -h and --version answer on the standard output with status 0 and
// touch nothing; any other argument that begins with '-' is an unknown
// option. A data file of such a name is reached as ./-name.
TEST_F(Wipedat, OptionsAndDataFilesWhoseNameBeginsWithADash)
{
    const std::string usage = "Usage: wipedat datafile\n";
    const std::string help =
        usage + "Empty a data file of a data base, named by a path without extension or as "
                "database~logical.\n";
    const std::string version = std::string("wipedat (velko-tools) ") + VELKO_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, help, ""},
        {{"-h"}, 0, help, ""},
        {{"--version"}, 0, version, ""},
        {{"-x"}, 1, "", "wipedat: unknown option -x\n" + usage},
        {{"--"}, 1, "", "wipedat: unknown option --\n" + usage},
        {{"--help", "-h"}, 1, "", usage},
    };
    std::vector<Bytes> files;
    for (const char* name : {"-h", "--help", "--version", "-x", "--"})
        files.push_back(make_file(at(name), {.slots = 3}));
    for (const Case& c : cases) {
        fixture::Run r = wipe(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_TRUE(trace().empty()) << c.args[0] << ": an option touches nothing";
    }
    std::size_t i = 0;
    for (const char* name : {"-h", "--help", "--version", "-x", "--"})
        EXPECT_EQ(fixture::read_file(at(name)), files[i++]) << name;
    for (const char* name : {"./-h", "./--help"}) {
        fixture::Run r = wipe({name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(fixture::file_size(at(std::string(name).substr(2))), 0) << name;
    }
}

TEST_F(Wipedat, LastDotNotBeforeASeparatorIsAnExtension)
{
    fixture::mkdirs(at("old.d7"));
    fixture::mkdirs(at("sub"));
    struct Case {
        const char* arg;
        const char* file; // the data file the argument would name
        const char* cwd;  // below the data directory
        bool refused;
    } cases[] = {
        {"data.dat", "data", "", true},    {"old.d7/data", "old.d7/data", "", true},
        {"data.", "data", "", true},       {"sub/x.y", "data", "", true},
        {"../data", "data", "sub", false}, {"..\\data", "data", "sub", false},
        {"./data", "data", "", false},     {"old.d7/../data", "data", "", false},
    };
    for (const Case& c : cases) {
        Bytes data = make_file(at(c.file), {.org = ORG_SEQUENTIAL, .slots = 4});
        fixture::Run r = wipe({c.arg}, {}, at(c.cwd));
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.arg;
            EXPECT_EQ(r.err, "wipedat: no extension allowed on datafile\n") << c.arg;
            EXPECT_EQ(fixture::read_file(at(c.file)), data) << c.arg;
            EXPECT_TRUE(trace().empty()) << c.arg;
        } else {
            EXPECT_EQ(r.status, 0) << c.arg << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.arg;
            EXPECT_EQ(fixture::file_size(at(c.file)), 0) << c.arg;
        }
        EXPECT_EQ(r.out, "") << c.arg;
    }
}

TEST_F(Wipedat, PlainNameIsAFileOfTheCurrentDirectory)
{
    fixture::mkdirs(at("sub"));
    make_file(at("data"), {.slots = 5});
    Bytes other = make_file(at("sub/data"), {.slots = 5});
    fixture::Run r = wipe({"data"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::file_size(at("data")), 0);
    EXPECT_EQ(fixture::read_file(at("sub/data")), other);

    // In another directory the same plain name is that directory's file, and
    // every message names it with the "./" it was given.
    fixture::Run s = wipe({"nothing"}, {}, at("sub"));
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, "wipedat: ./nothing does not exist.\n");
    r = wipe({"data"}, {}, at("sub"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_size(at("sub/data")), 0);
}

TEST_F(Wipedat, MissingDataFileIsNamedAsGiven)
{
    fixture::mkdirs(at("sub"));
    // A dictionary alone is no data file.
    fixture::Dict d;
    d.rec_len = 40;
    d.fields = {{"code", 1, 8, 0}};
    fixture::write_dict(at("lonely"), d);
    struct Case {
        const char* arg;
        const char* message;
    } cases[] = {
        {"data", "wipedat: ./data does not exist.\n"},
        {"sub/data", "wipedat: sub/data does not exist.\n"},
        {"../nowhere/data", "wipedat: ../nowhere/data does not exist.\n"},
        {"lonely", "wipedat: ./lonely does not exist.\n"},
        {"a~b", "wipedat: a~b does not exist.\n"},
    };
    for (const Case& c : cases) {
        fixture::Run r = wipe({c.arg});
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_EQ(r.err, c.message) << c.arg;
        EXPECT_EQ(r.out, "") << c.arg;
        if (std::string(c.arg).find('~') == std::string::npos) {
            EXPECT_EQ(count(trace(), "open"), 0) << c.arg << ": nothing is opened";
        }
    }
    EXPECT_TRUE(fixture::file_exists(at("lonely.d")));
}

// The line after "unable to open" says why the open failed: the text of the
// system error number the failure recorded, or the library's own message
// where it recorded none. Never "Success".
TEST_F(Wipedat, FailedOpenForUpdateIsFollowedByItsReason)
{
    // The opens of a clean run: the last one before the lock of the data
    // file is the data file's own handle.
    make_file(at("data"), {.org = ORG_KEYED, .slots = 4, .index_file = true});
    ASSERT_EQ(wipe({"data"}).status, 0);
    long data_open = before(trace(), "open", "lock");

    // A current directory so deep that the canonical path of a relative name
    // passes its 79 characters, while the host path is fine.
    const std::string deep = "deep/" + std::string(80, 'd');
    fixture::mkdirs(at(deep));

    fixture::Dict sound;
    sound.rec_len = 40;
    sound.org = ORG_KEYED;
    sound.fields = {{"code", 1, 8, 0}, {"name", 1, 12, 8}};
    sound.indexes = {{{1}}};
    fixture::Dict bad_format = sound;
    bad_format.format = 3;
    fixture::Dict cut = sound;
    cut.cut = 9;
    fixture::Dict long_header = sound;
    long_header.header_len = 101;
    enum Dictionary { SOUND, MISSING, DIRECTORY, EMPTY, NOISE, GIVEN };
    struct Case {
        const char* what;
        Dictionary kind;
        fixture::Dict dict; // for GIVEN
        std::string arg;
        std::string dir; // of the data file and the run, below the data directory
        std::string fault;
        std::string reason;
    } cases[] = {
        // System errors: their texts, as always.
        {"dictionary missing", MISSING, {}, "data", "", "", "No such file or directory"},
        {"data file cannot be opened",
         SOUND,
         {},
         "data",
         "",
         "HOST_FAULT=" + fault("open", data_open, EACCES),
         "Permission denied"},
        {"dictionary is a directory", DIRECTORY, {}, "data", "", "", "Is a directory"},
        // The first read brings the format number, which a failed read
        // does not give: a wrong format, with no system error.
        {"first read of the dictionary fails",
         SOUND,
         {},
         "data",
         "",
         "HOST_FAULT=" + fault("read", 1, EIO),
         "invalid dictionary format"},
        // No system error: the library's message.
        {"wrong format number", GIVEN, bad_format, "data", "", "", "invalid dictionary format"},
        {"empty dictionary", EMPTY, {}, "data", "", "", "invalid dictionary format"},
        {"dictionary of noise", NOISE, {}, "data", "", "", "invalid dictionary format"},
        {"dictionary cut short", GIVEN, cut, "data", "", "",
         "dictionary read error [reason unknown]"},
        {"header chunk too long", GIVEN, long_header, "data", "", "", "invalid dictionary format"},
        {"no memory",
         SOUND,
         {},
         "data",
         "",
         "HOST_FAULT=" + fault("alloc", 1, ENOMEM),
         "no available file control blocks"},
        {"a directory with '~' in its name",
         SOUND,
         {},
         "SALES~1/data",
         "",
         "",
         "logical file name SALES~1/data has invalid format"},
        // A number the library made itself, shown like a system error.
        {"canonical path too long", SOUND, {}, "data", deep, "", "File name too long"},
    };
    for (const Case& c : cases) {
        std::string base = c.arg.find('/') != std::string::npos
                               ? c.arg.substr(0, c.arg.rfind('/') + 1)
                               : std::string();
        std::string file = at((c.dir.empty() ? "" : c.dir + "/") + base + "data");
        fixture::mkdirs(file.substr(0, file.rfind('/')));
        std::filesystem::remove_all(file + ".d");
        Bytes data = make_file(file, {.org = ORG_KEYED, .slots = 4, .index_file = true});
        if (c.kind != SOUND && c.kind != GIVEN)
            std::filesystem::remove(file + ".d");
        if (c.kind == DIRECTORY)
            std::filesystem::create_directory(file + ".d");
        if (c.kind == EMPTY)
            fixture::write_file(file + ".d", Bytes{});
        if (c.kind == NOISE) {
            Bytes noise(300);
            for (std::size_t i = 0; i < noise.size(); i++)
                noise[i] = static_cast<unsigned char>((i * 151 + 89) & 0xFF);
            fixture::write_file(file + ".d", noise);
        }
        if (c.kind == GIVEN)
            fixture::write_dict(file, c.dict);
        fixture::Run r =
            wipe({c.arg},
                 c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault},
                 c.dir.empty() ? "" : at(c.dir));
        EXPECT_EQ(r.status, 1) << c.what;
        std::string name = c.arg.find('/') != std::string::npos ? c.arg : "./" + c.arg;
        EXPECT_EQ(r.err, "wipedat: unable to open " + name + "\nwipedat: " + c.reason + "\n")
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(fixture::read_file(file), data) << c.what << ": the file is left as it was";
        EXPECT_TRUE(fixture::file_exists(file + ".i")) << c.what;
        EXPECT_EQ(count(trace(), "unlink"), 0) << c.what << ": nothing is deleted";
        EXPECT_EQ(count(trace(), "rename"), 0) << c.what << ": nothing is replaced";
    }
}

TEST_F(Wipedat, SequentialAndKeyedFilesEndEmptyWithoutIndexFile)
{
    struct Case {
        const char* what;
        FileDef desc;
    } cases[] = {
        {"sequential without index file", {.org = ORG_SEQUENTIAL, .slots = 7}},
        {"sequential with a secondary index",
         {.org = ORG_SEQUENTIAL, .secondary = 1, .slots = 7, .index_file = true}},
        {"sequential with a stray index file",
         {.org = ORG_SEQUENTIAL, .slots = 7, .index_file = true}},
        {"keyed", {.org = ORG_KEYED, .secondary = 2, .slots = 30, .index_file = true}},
        // The open for update makes the missing index file; it goes at the end.
        {"keyed without its index file", {.org = ORG_KEYED, .slots = 2, .index_file = false}},
        {"sequential, already empty", {.org = ORG_SEQUENTIAL, .slots = 0}},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(k++);
        make_file(at(name), c.desc);
        Bytes dict = fixture::read_file(at(name + ".d"));
        fixture::Run r = wipe({name});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_TRUE(fixture::file_exists(at(name))) << c.what;
        EXPECT_EQ(fixture::file_size(at(name)), 0) << c.what;
        EXPECT_FALSE(fixture::file_exists(at(name + ".i"))) << c.what;
        EXPECT_EQ(fixture::read_file(at(name + ".d")), dict) << c.what;
        EXPECT_EQ(count(trace(), "zerofill"), 0) << c.what;
    }
}

TEST_F(Wipedat, IndexFileThatStaysFailsTheClearing)
{
    const FileDef desc{.org = ORG_KEYED, .slots = 6, .index_file = true};
    make_file(at("data"), desc);
    // The one delete of a clearing is the index file's.
    for (int e : {EACCES, EIO, EBUSY}) {
        make_file(at("data"), desc);
        Bytes index = fixture::read_file(at("data.i"));
        fixture::Run r = wipe({"data"}, {"HOST_FAULT=" + fault("unlink", 1, e)});
        EXPECT_EQ(r.status, 1) << e;
        EXPECT_EQ(r.err, std::string("wipedat: cannot recreate ./data\nwipedat: ") +
                             std::strerror(e) + "\n")
            << e;
        EXPECT_EQ(fixture::file_size(at("data")), 0) << e;
        EXPECT_EQ(fixture::read_file(at("data.i")), index) << e;
        Trace t = trace();
        EXPECT_EQ(count(t, "unlink"), 1) << e;
        EXPECT_EQ(count(t, "close"), count(t, "open")) << e << ": the block is closed";
    }
    // A failing delete of an index file that is not there is no error.
    std::filesystem::remove(at("data.i"));
    fixture::Dict seq;
    seq.rec_len = 40;
    seq.fields = {{"code", 1, 8, 0}};
    fixture::write_dict(at("data"), seq);
    fixture::Run r = wipe({"data"}, {"HOST_FAULT=" + fault("unlink", 1, EACCES)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fixture::file_exists(at("data.i")));
}

// Both ways of getting the slots onto the disk: the reservation, and the
// written zeros when the file system cannot reserve (forced by failing the
// reservation with EOPNOTSUPP).
TEST_F(Wipedat, HashedFileIsRefilledWithExactlyItsSlotsOfZeros)
{
    struct Case {
        const char* what;
        std::int32_t n;
        std::int16_t r;
        std::int64_t size;
    } cases[] = {
        {"below one block of 512", 10, 50, 500},
        {"exactly 512", 16, 32, 512},
        {"across 512", 3, 200, 600},
        {"a multiple of 512", 32, 64, 2048},
        {"no slots", 0, 40, 0},
        {"exactly one large block", 1024, 1024, MiB},
        {"several large blocks and a rest", 5000, 1000, 5000000},
    };
    for (bool fallback : {false, true}) {
        int k = 0;
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (fallback ? " (written)" : " (reserved)");
            std::string name = (fallback ? "w" : "h") + std::to_string(k++);
            make_file(at(name), {.org = ORG_HASHED, .nrec = c.n, .rec_len = c.r, .slots = 0});
            // Old contents longer than the refill, all non-zero.
            fixture::write_file(at(name), Bytes(static_cast<std::size_t>(c.size) + 777, 0xEE));
            fixture::Run r =
                wipe({name}, fallback ? std::vector<std::string>{"HOST_FAULT=zerofill:1:95"}
                                      : std::vector<std::string>{});
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            Bytes after = fixture::read_file(at(name));
            EXPECT_EQ(static_cast<std::int64_t>(after.size()), c.size) << what;
            EXPECT_TRUE(all_zero(after)) << what;
            EXPECT_GE(allocated(at(name)), c.size) << what << ": never a sparse file";
            Trace t = trace();
            EXPECT_EQ(count(t, "zerofill"), c.size > 0 ? 1 : 0) << what;
            long blocks = fallback ? static_cast<long>((c.size + MiB - 1) / MiB) : 0;
            EXPECT_EQ(count(t, "write"), blocks) << what << ": large blocks, or none";
        }
    }
}

// The byte count of the slots is a 32-bit count: a slot count that it cannot
// hold (negative, or n x r past 2^31 - 1, wrapping or not) is no refill that
// can be done, so the re-creation fails, before anything is written: the
// file stays whole.
TEST_F(Wipedat, SlotsBeyondA32BitCountGiveCannotRecreate)
{
    struct Case {
        const char* what;
        std::int32_t n;
        std::int16_t r;
    } cases[] = {
        {"product past 2^31 - 1", 70000, 32767},
        {"product past 2^32, a small count when wrapped", 131077, 32767},
        {"product 2^31 exactly", 131072, 16384},
        {"negative slot count", -3, 40},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string name = "h" + std::to_string(k++);
        make_file(at(name), {.org = ORG_HASHED,
                             .nrec = c.n,
                             .rec_len = c.r,
                             .secondary = 1,
                             .slots = 0,
                             .index_file = true});
        fixture::write_file(at(name), Bytes(900, 0xEE));
        Bytes index = fixture::read_file(at(name + ".i"));
        fixture::Run r = wipe({name});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "wipedat: cannot recreate ./" + name + "\nwipedat: File too large\n")
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(fixture::read_file(at(name)), Bytes(900, 0xEE)) << c.what;
        EXPECT_EQ(fixture::new_files(dir.path(), ".wipedat-new"), std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(fixture::read_file(at(name + ".i")), index) << c.what << ": the index file stays";
        Trace t = trace();
        EXPECT_EQ(count(t, "zerofill"), 0) << c.what;
        EXPECT_EQ(count(t, "write"), 0) << c.what;
        EXPECT_EQ(count(t, "close"), count(t, "open")) << c.what << ": every handle closed";
    }
}

// Every step of the re-creation that can fail, failing: the old file stays
// whole (the new one is renamed over it only once it is filled and
// committed), the new file is removed, the index file stays.
TEST_F(Wipedat, FailingReCreationGivesCannotRecreateAndLeavesTheFileWhole)
{
    // The host calls of a clean run of a hashed file of 3 large blocks,
    // reserved and written.
    const FileDef& desc = three_blocks;
    make_file(at("data"), desc);
    ASSERT_EQ(wipe({"data"}, {"HOST_FAULT=zerofill:1:95"}).status, 0);
    Trace written = trace();
    // The new file's exclusive create is the last open before the fill, the
    // directory's open the one before it; the new file's two locks are the
    // last ones before the fill.
    long create = before(written, "open", "zerofill");
    long new_lock = before(written, "lock", "zerofill") - 1;
    long first_write = before(written, "write", "zerofill") + 1;

    // Each failure is followed by its reason: the failing call's error.
    struct Case {
        const char* what;
        std::string fault;
        long failed_opens;
        const char* reason;
    } cases[] = {
        {"the directory cannot be opened", fault("open", create - 1, EMFILE), 1,
         "Too many open files"},
        {"the new file cannot be created", fault("open", create, EIO), 1, "Input/output error"},
        {"the owner and mode cannot be given", fault("owner", 1, EPERM), 0,
         "Operation not permitted"},
        {"the new file cannot be locked", fault("lock", new_lock, EWOULDBLOCK), 0,
         "Resource temporarily unavailable"},
        {"the new file cannot be locked against other programs",
         fault("lock", new_lock + 1, EWOULDBLOCK), 0, "Resource temporarily unavailable"},
        {"no space for the reservation", fault("zerofill", 1, ENOSPC), 0,
         "No space left on device"},
        {"a short first write", "zerofill:1:95," + fault("write", first_write, ENOSPC, true), 0,
         "No space left on device"},
        {"the second write fails", "zerofill:1:95," + fault("write", first_write + 1, EIO), 0,
         "Input/output error"},
        {"the new file's commit fails", fault("commit", 1, EIO), 0, "Input/output error"},
        {"the rename fails", fault("rename", 1, EXDEV), 0, "Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        Bytes old = make_file(at("data"), desc);
        fixture::Run r = wipe({"data"}, {"HOST_FAULT=" + c.fault});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err,
                  std::string("wipedat: cannot recreate ./data\nwipedat: ") + c.reason + "\n")
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(fixture::read_file(at("data")), old) << c.what << ": the old file stays whole";
        EXPECT_EQ(fixture::new_files(dir.path(), ".wipedat-new"), std::vector<std::string>{})
            << c.what;
        EXPECT_TRUE(fixture::file_exists(at("data.i"))) << c.what << ": the index file stays";
        Trace t = trace();
        EXPECT_EQ(count(t, "unlink"), 0) << c.what << ": nothing is deleted";
        // The end releases the block: its data and index files are closed.
        EXPECT_EQ(count(t, "close"), count(t, "open") - c.failed_opens)
            << c.what << ": every handle closed";
    }
}

TEST_F(Wipedat, NameThatDoesNotFitIsRefusedBeforeAnythingIsTouched)
{
    // An absolute path, so that the open's canonical path still fits.
    const std::string prefix = dir.path() + "/";
    if (prefix.size() + 2 > 73)
        GTEST_SKIP() << "temporary directory too long for a 73-character path";
    const std::string fits73 = prefix + std::string(73 - prefix.size(), 'p');
    const std::string over74 = prefix + std::string(74 - prefix.size(), 'p');
    const std::string plain71(71, 'q');
    const std::string plain72(72, 'q');
    const std::string qualified74 = "x~" + std::string(72, 'y');

    // The files a cut name would have named.
    Bytes cut_path = make_file(fits73, {.slots = 3});
    Bytes long_path = make_file(over74, {.slots = 3});
    Bytes cut_plain = make_file(at(plain71), {.slots = 3});
    Bytes long_plain = make_file(at(plain72), {.slots = 3});

    for (const std::string& arg : {over74, plain72, qualified74}) {
        fixture::Run r = wipe({arg});
        EXPECT_EQ(r.status, 1) << arg.size();
        EXPECT_EQ(r.err, "wipedat: datafile name too long\n") << arg.size();
        EXPECT_TRUE(trace().empty()) << arg.size() << ": no host call at all";
    }
    EXPECT_EQ(fixture::read_file(fits73), cut_path);
    EXPECT_EQ(fixture::read_file(over74), long_path);
    EXPECT_EQ(fixture::read_file(at(plain71)), cut_plain);
    EXPECT_EQ(fixture::read_file(at(plain72)), long_plain);

    // 73 characters fit: the path itself, and "./" and a plain name of 71
    // (whose run reaches the check for the file: it is named whole).
    fixture::Run r = wipe({fits73});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_size(fits73), 0);
    EXPECT_EQ(fixture::read_file(over74), long_path);
    std::filesystem::remove(at(plain71));
    r = wipe({plain71});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wipedat: ./" + plain71 + " does not exist.\n");
}

// Qualified names against a library home: the data base sales in db/sales
// with the unlogged logical files stock (in its directory) and two with
// absolute paths of 69 and 70 characters.
TEST_F(Wipedat, QualifiedNameIsThePhysicalFileOfItsLogicalFile)
{
    const std::string prefix = dir.path() + "/";
    if (prefix.size() + 2 > 69)
        GTEST_SKIP() << "temporary directory too long for a 69-character path";
    const std::string path69 = prefix + std::string(69 - prefix.size(), 'p');
    const std::string path70 = prefix + std::string(70 - prefix.size(), 'p');
    fixture::Home home(dir / "home", fixture::TableOrg::Sequential);
    home.db({"sales", dir / "db/sales", ""});
    home.lfile({"sales", "stock", "stock", 0});
    home.lfile({"sales", "fits", path69, 0});
    home.lfile({"sales", "toolong", path70, 0});
    home.write();
    const std::string env = "VELKO=" + home.dir();
    fixture::write_datafile(dir / "db/sales/stock",
                            {.org = fixture::TableOrg::Keyed, .records = 5});
    fixture::write_datafile(path69, {});
    fixture::write_datafile(path70, {});
    fixture::write_datafile(dir / "sales~stock", {}); // a local file of the same name
    fixture::mkdirs(dir / "sub");
    fixture::write_datafile(dir / "sub/a~b", {});
    Bytes table = fixture::read_file(home.table());

    struct Case {
        const char* arg;
        int status;
        std::string err;     // with "...": the start of the message
        std::string emptied; // the file cleared; empty: none
    } cases[] = {
        // The path of toolong does not fit: refused, and the file that its
        // first 69 characters name is not touched.
        {"sales~toolong", 1, "wipedat: datafile name too long\n", ""},
        {"sales~fits", 0, "", path69},
        {"sales~stock", 0, "", dir / "db/sales/stock"},
        // Not in the table: a local path, which does not exist...
        {"sales~nosuch", 1, "wipedat: sales~nosuch does not exist.\n", ""},
        {"other~stock", 1, "wipedat: other~stock does not exist.\n", ""},
        // ... or, with a separator, exists but is refused by the open.
        {"sub/a~b", 1,
         "wipedat: unable to open sub/a~b\n"
         "wipedat: logical file name sub/a~b has invalid format\n",
         ""},
    };
    std::vector<std::string> files{path69, path70, dir / "db/sales/stock", dir / "sales~stock",
                                   dir / "sub/a~b"};
    for (const Case& c : cases) {
        std::vector<Bytes> before;
        for (const std::string& f : files)
            before.push_back(fixture::read_file(f));
        fixture::Run r = wipe({c.arg}, {env});
        EXPECT_EQ(r.status, c.status) << c.arg << ": " << r.err;
        std::size_t dots = c.err.find("...");
        if (dots == std::string::npos) {
            EXPECT_EQ(r.err, c.err) << c.arg;
        } else {
            EXPECT_EQ(r.err.substr(0, dots), c.err.substr(0, dots)) << c.arg;
            EXPECT_EQ(r.err.back(), '\n') << c.arg;
        }
        for (std::size_t i = 0; i < files.size(); i++) {
            if (files[i] == c.emptied)
                EXPECT_EQ(fixture::file_size(files[i]), 0) << c.arg;
            else
                EXPECT_EQ(fixture::read_file(files[i]), before[i]) << c.arg << ": " << files[i];
        }
        if (!c.emptied.empty()) {
            EXPECT_FALSE(fixture::file_exists(c.emptied + ".i")) << c.arg;
        }
    }
    EXPECT_TRUE(fixture::file_exists(dir / "db/sales/stock.d"));
    EXPECT_EQ(fixture::read_file(home.table()), table);

    // An interrupt while the name is looked up, before the handler is in
    // place, ends the run by the system's default.
    fixture::write_datafile(dir / "db/sales/stock",
                            {.org = fixture::TableOrg::Keyed, .records = 5});
    Bytes stock = fixture::read_file(dir / "db/sales/stock");
    fixture::Run r = wipe({"sales~stock"}, {env, "HOST_STALL=open:1"});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::read_file(dir / "db/sales/stock"), stock);
    Trace t = trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "open") << "the run ends at the table's open";
    EXPECT_EQ(count(t, "open"), 1);
}

// SIGINT raised by the test build at a chosen host call of the run. Before
// the rename the run ends with status 0, the old file whole and the new one
// removed; from the rename on the interrupt is ignored.
TEST_F(Wipedat, InterruptBeforeTheRenameEndsWithStatusZeroAndTheFileWhole)
{
    const FileDef& desc = three_blocks;
    make_file(at("data"), desc);
    ASSERT_EQ(wipe({"data"}, {"HOST_FAULT=zerofill:1:95"}).status, 0);
    long second_write = before(trace(), "write", "zerofill") + 2;
    long create = before(trace(), "open", "zerofill");
    long new_lock = before(trace(), "lock", "zerofill") - 1;

    struct Case {
        const char* what;
        std::string fault;
        std::string service;
        long nth;
        long closes; // the handles the interrupt closes
    } cases[] = {
        // Inside the open, as the data file's presence lock is taken: the
        // block holds nothing yet.
        {"as the presence lock is taken", "", "lock", 1, 0},
        // The block's data and index files: the new file is not held yet.
        {"as the lock is taken", "", "lock", 2, 2},
        {"as the directory is opened", "", "open", create - 1, 2},
        {"as the new file is created", "", "open", create, 2},
        // The new file as well.
        {"as the new file is locked", "", "lock", new_lock, 3},
        {"as the refill starts", "", "zerofill", 1, 3},
        {"as the new file gets its owner", "", "owner", 1, 3},
        {"between two written blocks", "zerofill:1:95", "write", second_write, 3},
        {"as the new file is committed", "", "commit", 1, 3},
    };
    for (const Case& c : cases) {
        Bytes old = make_file(at("data"), desc);
        std::vector<std::string> env{"HOST_STALL=" + c.service + ":" + std::to_string(c.nth)};
        if (!c.fault.empty())
            env.push_back("HOST_FAULT=" + c.fault);
        fixture::Run r = wipe({"data"}, env);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(fixture::read_file(at("data")), old) << c.what;
        EXPECT_EQ(fixture::new_files(dir.path(), ".wipedat-new"), std::vector<std::string>{})
            << c.what;
        EXPECT_TRUE(fixture::file_exists(at("data.i"))) << c.what << ": the index file stays";
        // The interrupted call does not go on: only the handler's closes follow.
        EXPECT_EQ(after(trace(), c.service, c.nth),
                  Trace(static_cast<std::size_t>(c.closes), "close"))
            << c.what;
    }
}

TEST_F(Wipedat, InterruptFromTheRenameOnIsIgnored)
{
    const FileDef& desc = small_hashed;
    for (const char* at_call : {"rename:1", "commit:2", "unlink:1"}) {
        make_file(at("data"), desc);
        fixture::Run r = wipe({"data"}, {std::string("HOST_STALL=") + at_call});
        EXPECT_EQ(r.status, 0) << at_call;
        EXPECT_EQ(r.err, "") << at_call;
        EXPECT_EQ(fixture::file_size(at("data")), 60000) << at_call;
        EXPECT_TRUE(all_zero(fixture::read_file(at("data")))) << at_call;
        EXPECT_FALSE(fixture::file_exists(at("data.i"))) << at_call;
        Trace t = trace();
        ASSERT_EQ(count(t, "unlink"), 1) << at_call;
        EXPECT_EQ(t.back(), "close") << at_call << ": the run ends through its own close";
    }
}

TEST_F(Wipedat, InterruptIgnoredAtStartStaysIgnored)
{
    const FileDef& desc = small_hashed;
    make_file(at("data"), desc);
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &ign, &old), 0);
    // The child inherits the ignored interrupt; one raised during the
    // re-creation must not end the run.
    fixture::Run r = wipe({"data"}, {"HOST_STALL=zerofill:1"});
    ::sigaction(SIGINT, &old, nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::file_size(at("data")), 60000);
    EXPECT_TRUE(all_zero(fixture::read_file(at("data"))));
    EXPECT_FALSE(fixture::file_exists(at("data.i")));
}

} // namespace
