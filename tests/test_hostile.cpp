// wipedat and usrzero used as an attacker or a careless administrator would:
// links swapped in under the data file's name, links where a file is
// created, parallel runs on one data base, closed standard streams, a name
// that the open resolves to another file, limits of size and space, files
// owned by another user, a second run on a busy file, a report nobody reads,
// FIFOs where files belong. Every case shows that nothing is lost and
// nothing but the file named is touched.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "lockreg.h"
#include "logread.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::DataDef;
using fixture::TableOrg;
using fixture::TempDir;

constexpr const char* NEW_SUFFIX = ".wipedat-new";

// wipedat (the test build) with args in dir, with no library home unless
// env names one.
fixture::Run wipe(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{WIPEDAT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e{"DBASE=", "VELKO=" + dir + "/nohome",
                               "HOST_FAULT=", "HOST_STALL=", "HOST_TRACE="};
    e.insert(e.end(), env.begin(), env.end());
    return fixture::run(argv, dir, e);
}

// A program run through the shell, so that its streams can be closed or
// limits set first: script is run by sh -c with the program as $0 and the
// arguments as $1 ...
fixture::Run shell(const std::string& script, const std::string& program,
                   const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{"/bin/sh", "-c", script, program};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixture::run(argv, dir, env);
}

// Every file under root with its bytes (links as "-> target").
std::map<std::string, Bytes> tree(const std::string& root)
{
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_symlink()) {
            std::string t = "-> " + fs::read_symlink(e.path()).string();
            out[rel] = Bytes(t.begin(), t.end());
        } else if (e.is_regular_file()) {
            out[rel] = fixture::read_file(e.path().string());
        }
    }
    return out;
}

// A hashed data file of n slots of r bytes (its old content: 100 bytes of
// 0xEE), with its dictionary; with a secondary index and its index file when
// asked.
void hashed(const std::string& path, std::int32_t n, std::int16_t r, bool index = false)
{
    fixture::Dict d;
    d.org = 3;
    d.nrec = n;
    d.rec_len = r;
    d.data_off = 1;
    d.fields = {{"code", 1, 8, 0}};
    d.indexes = {{{1}}};
    if (index)
        d.indexes.push_back({{1}});
    fixture::write_dict(path, d);
    fixture::write_file(path, Bytes(100, 0xEE));
    if (index)
        fixture::write_file(path + ".i", Bytes(1024, 0));
}

// --- links -------------------------------------------------------------------

// A link swapped in under the data file's name while wipedat runs, over and
// over: whatever the race gives, the file the link points to is never
// written, and no file appears outside the data base directory. The swaps of
// a round come in one burst, longer from round to round (none in the first),
// and end with the real file back under its name; so the race meets every
// step of the clearing, and the rounds whose burst ended before wipedat's
// check must clear the file: a wipedat that refused every round would pass
// the rest of the test.
TEST(Hostile, RacingLinkNeverRedirectsAWrite)
{
    TempDir t;
    fixture::mkdirs(t / "db");
    const Bytes victim(300, 'V');
    fixture::write_file(t / "victim", victim);
    fixture::write_datafile(t / "db/stock", {TableOrg::Sequential, 4});
    const Bytes real = fixture::read_file(t / "db/stock");
    int cleared = 0, refused = 0;
    for (int round = 0; round < 60; round++) {
        fixture::write_file(t / "db/stock", real);
        std::atomic<bool> stop{false};
        const int burst = (round % 12) * 1000;
        std::thread attacker([&] {
            const std::string link = t / "db/lnk", copy = t / "db/copy", name = t / "db/stock";
            for (int i = 0; i < burst && !stop; i++) {
                ::unlink(link.c_str());
                if (::symlink((t / "victim").c_str(), link.c_str()) == 0)
                    ::rename(link.c_str(), name.c_str());
                fixture::write_file(copy, real);
                ::rename(copy.c_str(), name.c_str());
            }
        });
        fixture::Run r = wipe(t / "db", {"stock"});
        stop = true;
        attacker.join();
        ASSERT_TRUE(r.status == 0 || r.status == 1) << round << ": " << r.status << " " << r.err;
        cleared += r.status == 0;
        refused += r.status == 1;
        ASSERT_EQ(fixture::read_file(t / "victim"), victim) << "round " << round << ": " << r.err;
    }
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(t.path()))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top.size(), 2u) << "only db and victim";
    EXPECT_EQ(fixture::new_files(t / "db", NEW_SUFFIX), std::vector<std::string>{});
    EXPECT_GE(cleared, 5) << "no round cleared the file (" << refused << " refused)";
    RecordProperty("cleared", cleared);
    RecordProperty("refused", refused);
}

// Links where wipedat creates or replaces a file: the data file's name, a
// missing index file's name and the name of the clearing's new file (as a
// killed run would leave it, but a link). A link's target is never created
// or written.
TEST(Hostile, LinksAreNeverFollowedWhereAFileIsMade)
{
    struct Case {
        const char* what;
        const char* index_link; // stock.i -> this, or none
        bool data_link;         // stock -> target (with stock.d beside the link)
        const char* new_link;   // stock.wipedat-new -> this, or none
        int status;
        std::string err;
    } cases[] = {
        {"a dangling index link into another directory", "../elsewhere/created", false, nullptr, 1,
         std::string("wipedat: unable to open ./stock\nwipedat: ") + std::strerror(EEXIST) + "\n"},
        {"a dangling index link beside it", "created", false, nullptr, 1,
         std::string("wipedat: unable to open ./stock\nwipedat: ") + std::strerror(EEXIST) + "\n"},
        {"the data file's name is a link", nullptr, true, nullptr, 0, ""},
        // No leftover of a clearing: refused, the link stays.
        {"a link under the new file's name", nullptr, false, "../victim", 1,
         "wipedat: cannot recreate ./stock\nwipedat: ./stock.wipedat-new: File exists\n"},
        {"a dangling link under the new file's name", nullptr, false, "../elsewhere/created", 1,
         "wipedat: cannot recreate ./stock\nwipedat: ./stock.wipedat-new: File exists\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fixture::mkdirs(t / "db");
        fixture::mkdirs(t / "elsewhere");
        const Bytes victim(200, 'V');
        fixture::write_file(t / "victim", victim);
        fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 4});
        fs::remove(t / "db/stock.i");
        if (c.index_link)
            fs::create_symlink(c.index_link, t / "db/stock.i");
        if (c.new_link)
            fs::create_symlink(c.new_link, t / ("db/stock" + std::string(NEW_SUFFIX)));
        Bytes target;
        if (c.data_link) {
            fs::rename(t / "db/stock", t / "db/target");
            fs::create_symlink("target", t / "db/stock");
            target = fixture::read_file(t / "db/target");
        }
        auto before = tree(t.path());
        fixture::Run r = wipe(t / "db", {"stock"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fixture::file_exists(t / "elsewhere/created"));
        EXPECT_FALSE(fixture::file_exists(t / "db/created"));
        EXPECT_EQ(fixture::read_file(t / "victim"), victim);
        if (c.status != 0) {
            // (but the index file that the open for update makes when it is missing)
            auto after = tree(t.path());
            if (c.new_link)
                after.erase("db/stock.i");
            EXPECT_EQ(after, before) << "nothing changed";
            continue;
        }
        EXPECT_FALSE(fs::is_symlink(t / "db/stock")) << "a link is replaced";
        EXPECT_EQ(fixture::file_size(t / "db/stock"), 0);
        EXPECT_EQ(fixture::new_files(t / "db", NEW_SUFFIX), std::vector<std::string>{});
        if (c.data_link) {
            EXPECT_EQ(fixture::read_file(t / "db/target"), target) << "the target stays whole";
        }
    }
}

// --- parallel runs -------------------------------------------------------------

// Four wipedat at once on four logged files of one data base, 30 rounds: the
// log decodes whole, with a program record and a clearing record for every
// run, none of them torn.
TEST(Hostile, ParallelLoggedClearingsGiveALogThatDecodesWhole)
{
    TempDir t;
    fixture::Home home(t / "home", TableOrg::Keyed);
    home.db({"sales", t / "db", t / "db/sales.log"});
    const std::vector<std::string> files{"f1", "f2", "f3", "f4"};
    for (const std::string& f : files) {
        home.lfile({"sales", f, f, 1});
        fixture::write_datafile(t / ("db/" + f), {TableOrg::Hashed, 3, 11, 24});
    }
    home.write();
    fixture::write_empty_log(t / "db/sales.log");
    const std::vector<std::string> env{"VELKO=" + home.dir(), "DBASE="};
    constexpr int rounds = 30;
    std::map<std::string, int> failed;
    for (int round = 0; round < rounds; round++) {
        std::vector<fixture::Run> runs(files.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < files.size(); i++)
            threads.emplace_back([&, i] { runs[i] = wipe(t.path(), {"sales~" + files[i]}, env); });
        for (std::thread& th : threads)
            th.join();
        for (std::size_t i = 0; i < files.size(); i++)
            if (runs[i].status != 0)
                failed[runs[i].err]++;
    }
    EXPECT_TRUE(failed.empty()) << failed.begin()->first;
    fixture::LogFile log = fixture::read_log(t / "db/sales.log");
    ASSERT_TRUE(log.words);
    EXPECT_EQ(log.rest, log.raw.size()) << "bytes that form no whole record";
    std::map<std::string, int> clearings;
    int programs = 0;
    for (std::size_t i = 0; i < log.records.size(); i++) {
        const fixture::LogRecord& rec = log.records[i];
        if (rec.code == fixture::LOG_PROGRAM_CODE) {
            programs++;
            EXPECT_EQ(std::string(rec.data.begin(), rec.data.end()), "velko/wipedat");
            // Each run's program record is followed by its own clearing.
            ASSERT_LT(i + 1, log.records.size());
            EXPECT_EQ(log.records[i + 1].code, 10) << "record " << i + 1;
        } else {
            ASSERT_EQ(rec.code, 10) << "record " << i;
            fixture::OperationBody ob = fixture::operation_body(rec.body);
            EXPECT_EQ(ob.db, "sales");
            clearings[ob.lfile]++;
            EXPECT_TRUE(rec.data.empty());
        }
    }
    EXPECT_EQ(programs, rounds * static_cast<int>(files.size()));
    for (const std::string& f : files)
        EXPECT_EQ(clearings[f], rounds) << f;
}

// A data file that another process holds locked, and a second wipedat while
// a first one is stopped before and after its rename: "Datafile busy" with
// the system error line, the file untouched by the second run.
TEST(Hostile, SecondClearingOfABusyFileSaysDatafileBusy)
{
    const std::string busy =
        std::string("wipedat: Datafile busy\nwipedat: ") + std::strerror(EWOULDBLOCK) + "\n";
    TempDir t;
    hashed(t / "data", 10, 40);
    {
        // Held by another process's lock (this test's).
        const Bytes old = fixture::read_file(t / "data");
        int fd = ::open((t / "data").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        fixture::Run r = wipe(t.path(), {"data"});
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, busy);
        EXPECT_EQ(fixture::read_file(t / "data"), old);
    }
    // A first run stopped (SIGSTOP) at a call of its clearing: before the
    // rename it holds the old file's lock, after it the new file's.
    for (const char* stop_at : {"commit:1:19", "unlink:1:19"}) {
        SCOPED_TRACE(stop_at);
        hashed(t / "data", 10, 40);
        const std::string pidfile = t / "pid";
        fs::remove(pidfile);
        fixture::Run first;
        std::thread th([&] {
            first = shell("echo $$ > " + pidfile + "; exec \"$0\" data", WIPEDAT_BIN, {}, t.path(),
                          {"DBASE=", "VELKO=", "HOST_FAULT=", "HOST_TRACE=",
                           std::string("HOST_STALL=") + stop_at});
        });
        pid_t pid = 0;
        bool stopped = false;
        for (int i = 0; i < 500 && !stopped; i++) {
            ::usleep(10000);
            if (pid == 0 && fixture::file_exists(pidfile)) {
                Bytes b = fixture::read_file(pidfile);
                pid = static_cast<pid_t>(std::atol(std::string(b.begin(), b.end()).c_str()));
            }
            if (pid > 0) {
                Bytes st = fixture::read_file("/proc/" + std::to_string(pid) + "/stat");
                std::string s(st.begin(), st.end());
                std::size_t paren = s.rfind(')');
                stopped = paren != std::string::npos && s.compare(paren + 2, 1, "T") == 0;
            }
        }
        if (!stopped) {
            if (pid > 0)
                ::kill(pid, SIGCONT);
            th.join();
            FAIL() << "the first run did not stop: " << first.status << " " << first.err;
        }
        const Bytes mid = fixture::read_file(t / "data");
        fixture::Run second = wipe(t.path(), {"data"});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, busy);
        EXPECT_EQ(fixture::read_file(t / "data"), mid) << "the second run touched nothing";
        ::kill(pid, SIGCONT);
        th.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(fixture::read_file(t / "data"), Bytes(400, 0));
        EXPECT_EQ(fixture::new_files(t.path(), NEW_SUFFIX), std::vector<std::string>{});
    }
}

// --- what the directory and the names allow -----------------------------------

// A directory in which the running user may not create files: the clearing
// is refused before anything is written, the data file and a hard link made
// to it as a backup stay whole. Run as an unprivileged user when the test
// runs as root (root may write any directory).
TEST(Hostile, ReadOnlyDirectoryLeavesTheFileAndItsHardLinksWhole)
{
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    fixture::mkdirs(t / "db");
    fixture::write_datafile(t / "db/stock", {TableOrg::Sequential, 4});
    ::chmod((t / "db/stock").c_str(), 0666);
    fs::create_hard_link(t / "db/stock", t / "db/backup");
    const Bytes old = fixture::read_file(t / "db/stock");
    ::chmod((t / "db").c_str(), 0555);
    fixture::Run r;
    if (::geteuid() == 0) {
        const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534",
                                                 "--regid=65534", "--clear-groups"};
        std::vector<std::string> probe = as_nobody;
        probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\"", WIPEDAT_BIN});
        if (::access("/usr/bin/setpriv", X_OK) != 0 || fixture::run(probe, t / "db").status != 0) {
            ::chmod((t / "db").c_str(), 0755);
            GTEST_SKIP() << "no way to run the command as an unprivileged user";
        }
        std::vector<std::string> argv = as_nobody;
        argv.insert(argv.end(), {WIPEDAT_BIN, "stock"});
        r = fixture::run(argv, t / "db", {"DBASE=", "VELKO=", "HOST_FAULT=", "HOST_TRACE="});
    } else {
        r = wipe(t / "db", {"stock"});
    }
    ::chmod((t / "db").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wipedat: cannot recreate ./stock\nwipedat: Permission denied\n");
    EXPECT_EQ(fixture::read_file(t / "db/stock"), old);
    EXPECT_EQ(fixture::read_file(t / "db/backup"), old);
    EXPECT_EQ(fixture::new_files(t / "db", NEW_SUFFIX), std::vector<std::string>{});
}

// With a default data base whose logical file "./victim" lies in the data
// base's directory, "wipedat victim" opens that file through the table, but
// the path it checked is the local ./victim, a text file: refused, both
// untouched.
TEST(Hostile, NameThatTheOpenResolvesElsewhereIsRefused)
{
    TempDir t;
    fixture::Home home(t / "home", TableOrg::Sequential);
    home.db({"sales", t / "db", ""});
    home.lfile({"sales", "./victim", "victim", 0});
    home.write();
    fixture::write_datafile(t / "db/victim", {TableOrg::Sequential, 3});
    fixture::mkdirs(t / "work");
    fixture::write_file(t / "work/victim", std::string("a text file, no data file\n"));
    auto before = tree(t.path());
    fixture::Run r = wipe(t / "work", {"victim"}, {"VELKO=" + home.dir(), "DBASE=sales"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wipedat: cannot recreate ./victim\nwipedat: Stale file handle\n");
    EXPECT_EQ(tree(t.path()), before);
}

// --- limits ------------------------------------------------------------------------

// Refusals that come from sizes and space: the file stays whole and no new
// file stays behind.
void expect_refused(const std::string& db, const char* script, const char* reason)
{
    auto before = tree(db);
    fixture::Run r = script ? shell(script, WIPEDAT_BIN, {"data"}, db,
                                    {"DBASE=", "VELKO=", "HOST_FAULT=", "HOST_TRACE="})
                            : wipe(db, {"data"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("wipedat: cannot recreate ./data\nwipedat: ") + reason + "\n");
    EXPECT_EQ(tree(db), before);
}

TEST(Hostile, SizeLimitsLeaveTheFileWhole)
{
    struct Case {
        const char* what;
        std::int32_t n;
        std::int16_t r;
        const char* script; // run through sh -c; null: directly
        const char* reason;
    } cases[] = {
        {"n x r does not fit 32 bits", 70000, 32767, nullptr, "File too large"},
        {"a file size limit (ulimit -f)", 4096, 1024, "ulimit -f 64; exec \"$0\" \"$1\"",
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string db = t / "db";
        fixture::mkdirs(db);
        hashed(db + "/data", c.n, c.r);
        expect_refused(db, c.script, c.reason);
    }
}

// The data base on a file system too small for the new file (a tmpfs of
// 256 KiB for a file of 4 MiB), which only root can mount.
TEST(Hostile, AFullFileSystemLeavesTheFileWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir t;
    std::string db = t / "db";
    fixture::mkdirs(db);
    fixture::Run m =
        fixture::run({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", db});
    if (m.status != 0)
        GTEST_SKIP() << "no small file system could be mounted: " << m.err;
    hashed(db + "/data", 4096, 1024);
    expect_refused(db, nullptr, "No space left on device");
    fixture::run({"/usr/bin/umount", db});
}

// --- owner, group and mode ----------------------------------------------------------

TEST(Hostile, OwnerGroupAndModeAreKept)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        mode_t mode;
        uid_t uid; // root only
        gid_t gid;
    } cases[] = {{0660, 1234, 2345}, {0600, 4321, 0}, {0604, 0, 77}, {0640, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        TempDir t;
        hashed(t / "data", 5, 20);
        if (root) {
            ASSERT_EQ(::chown((t / "data").c_str(), c.uid, c.gid), 0);
        }
        ASSERT_EQ(::chmod((t / "data").c_str(), c.mode), 0);
        fixture::Run r = wipe(t.path(), {"data"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(::stat((t / "data").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 100);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(st.st_uid, c.uid);
            EXPECT_EQ(st.st_gid, c.gid);
        }
    }
}

// --- standard streams ------------------------------------------------------------------

// A command started with one of its standard streams closed: no file it
// opens takes that number, so no message lands in a data file. wipedat's
// run fails after its files are open (slots that do not fit 32 bits), so
// that it has a message to print; usrzero's report goes nowhere but the
// registry is exactly repaired.
TEST(Hostile, ClosedStandardStreamsNeverWriteIntoAFile)
{
    for (const char* close : {"<&-", ">&-", "2>&-"}) {
        SCOPED_TRACE(close);
        TempDir t;
        hashed(t / "stock", 70000, 32767, true);
        auto before = tree(t.path());
        fixture::Run r = shell(std::string("exec \"$0\" stock ") + close, WIPEDAT_BIN, {}, t.path(),
                               {"DBASE=", "VELKO=", "HOST_TRACE=", "HOST_FAULT="});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tree(t.path()), before);

        // A report longer than the output buffer, so that it is written
        // while the registry is open.
        fixture::mkdirs(t / "reg");
        std::vector<fixture::LockEntry> entries, zeroed;
        for (std::uint16_t i = 0; i < 300; i++) {
            entries.push_back({"F" + std::to_string(i), 3, 7, i});
            zeroed.push_back({"F" + std::to_string(i), 0, 7, i});
        }
        fixture::write_file(t / "reg/KESTRON.LOK", fixture::lock_registry(300, 4, entries));
        r = shell(std::string("exec \"$0\" reg ") + close, USRZERO_BIN, {}, t.path(),
                  {"HOST_FAULT=", "HOST_TRACE="});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fixture::read_file(t / "reg/KESTRON.LOK"),
                  fixture::lock_registry(300, 0, zeroed));
    }
}

// --- usrzero's report --------------------------------------------------------------------

// A report that cannot be written does not stop the repair: every entry is
// cleared, the standard error says so and the status is 3.
TEST(Hostile, UsrzeroRepairsEveryEntryWhateverHappensToItsReport)
{
    TempDir t;
    fixture::mkdirs(t / "db");
    std::vector<fixture::LockEntry> entries, zeroed;
    for (int i = 0; i < 2000; i++) {
        entries.push_back({"F" + std::to_string(i), 5, 0, static_cast<std::uint16_t>(i)});
        zeroed.push_back({"F" + std::to_string(i), 0, 0, static_cast<std::uint16_t>(i)});
    }
    const Bytes full = fixture::lock_registry(2000, 9, entries);
    const Bytes cleared = fixture::lock_registry(2000, 0, zeroed);
    const std::string said = "usrzero: the report could not be written: ";
    struct Case {
        const char* what;
        const char* script; // its status is usrzero's
        std::string err;
    } cases[] = {
        {"a pipe whose reader stops after one line",
         "{ \"$0\" \"$1\"; echo $? > status; } | head -1 >/dev/null; exit $(cat status)",
         said + std::strerror(EPIPE) + "\n"},
        {"a full device", "exec \"$0\" \"$1\" >/dev/full", said + std::strerror(ENOSPC) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::write_file(t / "db/KESTRON.LOK", full);
        fixture::Run r = shell(c.script, USRZERO_BIN, {"db"}, t.path(), {"HOST_FAULT="});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fixture::read_file(t / "db/KESTRON.LOK"), cleared);
    }
}

// --- FIFOs and other files that are no regular files -------------------------------------

// A FIFO (or a directory) where a data file, a log or a registry belongs is
// refused at once: no command waits on it.
TEST(Hostile, FifoWhereAFileBelongsIsRefusedAtOnce)
{
    struct Case {
        const char* what;
        const char* fifo; // relative to the temp dir
        bool directory;
        std::vector<std::string> argv; // after the program
        bool usrzero;
        int status;
    } cases[] = {
        {"the transaction log", "db/sales.log", false, {"sales~stock"}, false, 1},
        {"the data file", "db/stock", false, {"sales~stock"}, false, 1},
        {"the dictionary", "db/stock.d", false, {"sales~stock"}, false, 1},
        {"the lock registry", "db/KESTRON.LOK", false, {"db"}, true, 8},
        {"the lock registry as a directory", "db/KESTRON.LOK", true, {"db"}, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fixture::Home home(t / "home", TableOrg::Keyed);
        home.db({"sales", t / "db", t / "db/sales.log"});
        home.lfile({"sales", "stock", "stock", 1});
        home.write();
        fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 4});
        fixture::write_empty_log(t / "db/sales.log");
        fixture::write_file(t / "db/KESTRON.LOK", fixture::lock_registry(0, 1, {}));
        fs::remove(t / c.fifo);
        if (c.directory)
            fs::create_directory(t / c.fifo);
        else
            ASSERT_EQ(::mkfifo((t / c.fifo).c_str(), 0666), 0);
        auto before = tree(t.path());
        std::vector<std::string> argv{c.usrzero ? USRZERO_BIN : WIPEDAT_BIN};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        fixture::Run r = fixture::run(
            argv, t.path(),
            {"VELKO=" + home.dir(), "DBASE=", "HOST_FAULT=", "HOST_TRACE=", "HOST_STALL="}, 10);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        EXPECT_EQ(tree(t.path()), before);
    }
}

} // namespace
