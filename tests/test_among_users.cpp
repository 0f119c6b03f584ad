// A clearing among other users and programs, one case per way in which a
// hostile user or a busy multi-user site could still lose data, have a file
// of theirs touched, or leave wipedat stuck: a directory swapped for a link,
// a foreign lock of the log, an index file found by letter case, access
// control lists, programs of the data base with the file open, a log write
// cut by a size limit, interrupts next to the new file's create and to the
// handler's install, a directory that cannot be read or not be written, and
// a user's own file under the new file's name. Users are switched with
// setpriv where it matters (the tests run as root in CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "home.h"
#include "logread.h"
#include "velko.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::TableOrg;
using fixture::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* NEW_SUFFIX = ".wipedat-new";
const std::string BUSY =
    std::string("wipedat: Datafile busy\nwipedat: ") + std::strerror(EWOULDBLOCK) + "\n";
const std::vector<std::string> QUIET{"DBASE=", "HOST_FAULT=", "HOST_STALL=", "HOST_TRACE="};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// wipedat (the test build) in dir as the user the prefix switches to (none:
// this process's), with no library home unless env names one.
fixture::Run wipe(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}, const std::vector<std::string>& as = {},
                  int timeout_s = 60)
{
    std::vector<std::string> argv = with(as, {WIPEDAT_BIN});
    return fixture::run(with(argv, args), dir, with(with(QUIET, {"VELKO=" + dir + "/nohome"}), env),
                        timeout_s);
}

// The prefix that runs a program as user and group id, without other groups.
std::vector<std::string> as_user(int id, int gid = -1)
{
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(id),
            "--regid=" + std::to_string(gid < 0 ? id : gid), "--clear-groups"};
}

// Whether this process can run the command as another user (root, setpriv,
// the test build reachable by that user).
bool can_switch_users(const std::string& dir)
{
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        return false;
    std::vector<std::string> probe =
        with(as_user(65534), {"/bin/sh", "-c", "test -x \"$0\"", WIPEDAT_BIN});
    return fixture::run(probe, dir).status == 0;
}

#define NEED_USERS(dir)                                                                            \
    do {                                                                                           \
        if (!can_switch_users(dir))                                                                \
            GTEST_SKIP() << "no way to run the command as another user";                           \
    } while (0)

// Every entry under root with its bytes (links as "-> target", directories
// as "dir").
std::map<std::string, Bytes> tree(const std::string& root)
{
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        std::string text;
        if (e.is_symlink())
            text = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            text = "dir";
        if (e.is_regular_file() && !e.is_symlink())
            out[rel] = fixture::read_file(e.path().string());
        else
            out[rel] = Bytes(text.begin(), text.end());
    }
    return out;
}

ino_t inode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A hashed data file of n slots of r bytes (its old content: 100 bytes of
// 0xEE) with its dictionary.
void hashed(const std::string& path, std::int32_t n, std::int16_t r)
{
    fixture::Dict d;
    d.org = 3;
    d.nrec = n;
    d.rec_len = r;
    d.data_off = 1;
    d.fields = {{"code", 1, 8, 0}};
    d.indexes = {{{1}}};
    fixture::write_dict(path, d);
    fixture::write_file(path, Bytes(100, 0xEE));
}

// A data base sales in t/db with the log t/db/sales.log and the logged
// logical file stock (keyed, 4 records, with its index file).
std::vector<std::string> sales(const TempDir& t, const Bytes& log = {})
{
    fixture::Home home(t / "home", TableOrg::Sequential);
    home.db({"sales", t / "db", t / "db/sales.log"});
    home.lfile({"sales", "stock", "stock", 1});
    home.write();
    fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 4});
    fixture::write_file(t / "db/sales.log", log);
    return {"VELKO=" + home.dir()};
}

// --- the cases ---------------------------------------------------------------

// Whether process pid is stopped, waited for up to 5 seconds.
bool stopped(pid_t pid)
{
    for (int i = 0; i < 500; i++) {
        Bytes st = fixture::read_file("/proc/" + std::to_string(pid) + "/stat");
        std::string s(st.begin(), st.end());
        std::size_t paren = s.rfind(')');
        if (paren != std::string::npos && s.compare(paren + 2, 1, "T") == 0)
            return true;
        ::usleep(10000);
    }
    return false;
}

// 1. The data base directory swapped for a link to a directory the running
// user (root here) was never pointed at: at chosen calls of a run (stopped
// there), so that the data file is opened through the link, its dictionary
// and index file in the real directory, and the name checked through the
// link again; then over and over while runs go on. Nothing in the other
// directory is ever removed, replaced or made.
void directory_swapped_for_a_link()
{
    TempDir t;
    fixture::mkdirs(t / "protected");
    const Bytes foreign_index(1024, 'P');
    fixture::write_file(t / "protected/stock.i", foreign_index);
    fixture::write_file(t / "protected/stock", std::string("not a data file of this run"));
    const auto protected_before = tree(t / "protected");
    const std::string db = t / "db", away = t / "db.real", there = t / "protected";
    auto to_link = [&] {
        ASSERT_EQ(::rename(db.c_str(), away.c_str()), 0);
        ASSERT_EQ(::symlink(there.c_str(), db.c_str()), 0);
    };
    auto to_real = [&] {
        ASSERT_EQ(::unlink(db.c_str()), 0);
        ASSERT_EQ(::rename(away.c_str(), db.c_str()), 0);
    };
    {
        SCOPED_TRACE("swapped at the dictionary's open and at the lock");
        fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 4});
        const auto db_before = tree(t / "db");
        to_link();
        const std::string pidfile = t / "pid";
        fixture::Run r;
        std::thread run([&] {
            r = fixture::run(
                {"/bin/sh", "-c", "echo $$ > " + pidfile + "; exec \"$0\" db/stock", WIPEDAT_BIN},
                t.path(), with(QUIET, {"VELKO=" + t / "nohome", "HOST_STALL=open:2:19,lock:2:19"}));
        });
        pid_t pid = 0;
        for (int i = 0; i < 500 && pid == 0; i++) {
            ::usleep(10000);
            if (fixture::file_exists(pidfile)) {
                Bytes b = fixture::read_file(pidfile);
                pid = static_cast<pid_t>(std::atol(std::string(b.begin(), b.end()).c_str()));
            }
        }
        bool first = pid > 0 && stopped(pid);
        if (first) {
            to_real(); // the dictionary and the index file come from the real directory
            ::kill(pid, SIGCONT);
            ::usleep(20000);
        }
        bool second = first && stopped(pid);
        if (second)
            to_link(); // the name is checked through the link again
        if (pid > 0)
            ::kill(pid, SIGCONT);
        run.join();
        ASSERT_TRUE(second) << "the run did not stop twice: " << r.status << " " << r.err;
        to_real();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("wipedat: cannot recreate db/stock\nwipedat: ") +
                             std::strerror(ESTALE) + "\n");
        EXPECT_EQ(tree(t / "protected"), protected_before);
        EXPECT_EQ(tree(t / "db"), db_before);
    }
    int cleared = 0;
    for (int round = 0; round < 60; round++) {
        fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 4});
        std::atomic<bool> stop{false};
        std::thread owner([&] {
            while (!stop) {
                if (::rename(db.c_str(), away.c_str()) != 0)
                    continue;
                ::symlink(there.c_str(), db.c_str());
                ::unlink(db.c_str());
                ::rename(away.c_str(), db.c_str());
            }
        });
        fixture::Run r = wipe(t.path(), {"db/stock"});
        stop = true;
        owner.join();
        ASSERT_TRUE(r.status == 0 || r.status == 1) << round << ": " << r.status << " " << r.err;
        cleared += r.status == 0;
        ASSERT_EQ(tree(t / "protected"), protected_before) << "round " << round << ": " << r.err;
    }
    EXPECT_EQ(fixture::new_files(t / "db", NEW_SUFFIX), std::vector<std::string>{});
}

// 2. Another user who can read the log holds its lock: the run refuses after
// a bounded wait, while the lock is still held, naming the log, nothing
// changed; once the lock is free the clearing goes through.
void foreign_log_lock()
{
    TempDir t;
    std::vector<std::string> env = sales(t);
    const auto before = tree(t / "db");
    int fd = ::open((t / "db/sales.log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::seconds(8));
        released = true;
        ::close(fd);
    });
    fixture::Run r = wipe(t.path(), {"sales~stock"}, env, {}, 30);
    bool while_held = !released;
    holder.join();
    EXPECT_TRUE(while_held) << "the run waited for the holder";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "wipedat: Datafile busy\nwipedat: " + (t / "db/sales.log") + ": " +
                         std::strerror(EWOULDBLOCK) + "\n");
    EXPECT_EQ(tree(t / "db"), before) << "nothing changed";

    r = wipe(t.path(), {"sales~stock"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_size(t / "db/stock"), 0);
    EXPECT_FALSE(fixture::file_exists(t / "db/stock.i"));
    fixture::LogFile log = fixture::read_log(t / "db/sales.log");
    EXPECT_EQ(log.rest, log.raw.size());
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[1].code, 10);
}

// 3. An index file found in another letter case is removed only when its own
// base name stands for the file cleared.
void index_found_by_letter_case()
{
    struct Row {
        const char* what;
        const char* data;  // cleared, as `wipedat data`
        const char* other; // another data file beside it (keyed), or none
        const char* index; // the index file's name in the directory
        bool removed;
    } rows[] = {
        {"another file's index: ORDERS.I beside orders and ORDERS", "orders", "ORDERS", "ORDERS.I",
         false},
        {"its own in another case: ORDERS.I of orders", "orders", nullptr, "ORDERS.I", true},
        {"a DOS copy: STOCK.I of STOCK cleared as stock", "STOCK", nullptr, "STOCK.I", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir t;
        const std::string data = t / row.data;
        if (row.other != nullptr) {
            fixture::write_datafile(data, {TableOrg::Sequential, 3});
            fixture::write_datafile(t / row.other, {TableOrg::Keyed, 5});
            fs::rename(t / (std::string(row.other) + ".i"), t / row.index);
        } else {
            fixture::write_datafile(data, {TableOrg::Keyed, 5});
            fs::rename(data + ".i", t / row.index);
        }
        const Bytes index = fixture::read_file(t / row.index);
        const Bytes other = row.other ? fixture::read_file(t / row.other) : Bytes{};
        std::string arg = row.data;
        for (char& c : arg)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fixture::Run r = wipe(t.path(), {arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fixture::file_size(data), 0);
        if (row.removed) {
            EXPECT_FALSE(fixture::file_exists(t / row.index));
        } else {
            ASSERT_TRUE(fixture::file_exists(t / row.index));
            EXPECT_EQ(fixture::read_file(t / row.index), index);
            EXPECT_EQ(fixture::read_file(t / row.other), other);
        }
    }
}

// The answers of access(2) to the file as the given users: read, write.
std::string access_as(const std::string& dir, const std::string& file,
                      const std::vector<std::pair<int, int>>& users)
{
    std::string out;
    for (auto [uid, gid] : users) {
        for (const char* test : {"-r", "-w"}) {
            std::vector<std::string> argv =
                with(as_user(uid, gid),
                     {"/bin/sh", "-c", std::string("test ") + test + " \"$0\"", file});
            out += fixture::run(argv, dir).status == 0 ? '+' : '-';
        }
        out += ' ';
    }
    return out;
}

std::string acl_of(const std::string& dir, const std::string& file)
{
    return fixture::run({"/usr/bin/getfacl", "--omit-header", file}, dir).out;
}

// 4. A POSIX access control list and a user attribute survive the clearing,
// and the named users get the same answers to access checks before and after.
void access_rights_kept()
{
    TempDir t;
    NEED_USERS(t.path());
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
        GTEST_SKIP() << "setfacl and getfacl (package acl) are missing";
    ::chmod(t.path().c_str(), 0755);
    const std::string data = t / "stock";
    fixture::write_datafile(data, {TableOrg::Sequential, 4});
    ::chmod(data.c_str(), 0640);
    fixture::Run acl =
        fixture::run({"/usr/bin/setfacl", "-m", "u:65534:rw,g:65533:-", data}, t.path());
    if (acl.status != 0)
        GTEST_SKIP() << "no access control lists here: " << acl.err;
    const std::string note = "kept through the clearing";
    ASSERT_EQ(::setxattr(data.c_str(), "user.note", note.data(), note.size(), 0), 0)
        << std::strerror(errno);
    // the named user, a member of the file's group (0), another user
    const std::vector<std::pair<int, int>> users{{65534, 65534}, {65533, 0}, {65532, 65532}};
    const std::string acl_before = acl_of(t.path(), "stock");
    const std::string rights_before = access_as(t.path(), data, users);
    ASSERT_EQ(rights_before, "++ +- -- ") << "the fixture's rights";

    fixture::Run r = wipe(t.path(), {"stock"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::file_size(data), 0);
    EXPECT_EQ(acl_of(t.path(), "stock"), acl_before);
    EXPECT_EQ(access_as(t.path(), data, users), rights_before);
    char got[64] = {};
    EXPECT_EQ(::getxattr(data.c_str(), "user.note", got, sizeof got - 1),
              static_cast<ssize_t>(note.size()));
    EXPECT_EQ(std::string(got), note);
}

// The value of each record of a sequential data file, through the library.
std::vector<std::int32_t> values(const std::string& path)
{
    std::vector<std::int32_t> out;
    velko::FileControlBlock* f = velko::dopen(path.c_str(), "r");
    if (f == nullptr)
        return out;
    std::int32_t n = velko::dnrec(f);
    for (std::int32_t i = 1; i <= n; i++) {
        unsigned char rec[256] = {};
        if (velko::dread(rec, i, f) == i) {
            std::int32_t v;
            std::memcpy(&v, rec + 8, 4);
            out.push_back(v);
        }
    }
    velko::dclose(f);
    return out;
}

// Write value v as the next record of the open file.
bool append(velko::FileControlBlock* f, std::int32_t v)
{
    unsigned char rec[256] = {'w'};
    std::memcpy(rec + 8, &v, 4);
    std::int32_t r = velko::dnrec(f) + 1;
    return velko::dwrite(rec, r, f) == r;
}

// 5. Programs of the data base: one that holds the file open for update
// (writing records under region locks), and one that holds a POSIX record
// lock, make wipedat say "Datafile busy", nothing changed; a program writing
// in a loop through clearings loses no write it was told had succeeded.
void programs_of_the_data_base()
{
    TempDir t;
    const std::string data = t / "orders";
    fixture::write_datafile(data, {TableOrg::Sequential, 0});
    {
        SCOPED_TRACE("open for update");
        velko::FileControlBlock* f = velko::dopen(data.c_str(), "u");
        ASSERT_NE(f, nullptr);
        for (std::int32_t v = 1; v <= 3; v++) {
            velko::dlockr(f, 1, 12);
            ASSERT_TRUE(append(f, v));
            velko::dlockr(f, 0, 12);
        }
        fixture::Run r = wipe(t.path(), {"orders"});
        for (std::int32_t v = 4; v <= 6; v++)
            ASSERT_TRUE(append(f, v));
        velko::dclose(f);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, BUSY);
        EXPECT_EQ(values(data), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    }
    {
        SCOPED_TRACE("a POSIX record lock");
        const Bytes old = fixture::read_file(data);
        int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 12;
        fl.l_len = 12;
        int locked = ::fcntl(fd, F_SETLK, &fl);
        ASSERT_EQ(locked, 0) << std::strerror(errno);
        fixture::Run r = wipe(t.path(), {"orders"});
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, BUSY);
        EXPECT_EQ(fixture::read_file(data), old);
    }
    {
        SCOPED_TRACE("writing in a loop through clearings");
        fixture::write_datafile(data, {TableOrg::Sequential, 0});
        std::atomic<bool> done{false};
        std::mutex m;
        Clock::time_point last_cleared{};
        int cleared = 0;
        std::map<std::string, int> other;
        std::thread clearer([&] {
            while (!done) {
                fixture::Run r = wipe(t.path(), {"orders"});
                std::lock_guard<std::mutex> g(m);
                if (r.status == 0) {
                    cleared++;
                    last_cleared = Clock::now();
                } else if (r.err != BUSY) {
                    other[r.err]++;
                }
            }
        });
        std::vector<std::pair<std::int32_t, Clock::time_point>> acknowledged;
        std::int32_t v = 0;
        for (int session = 0; session < 60; session++) {
            velko::FileControlBlock* f = velko::dopen(data.c_str(), "u");
            if (f == nullptr) {
                ADD_FAILURE() << "session " << session << ": " << velko::derrmsg();
                break;
            }
            for (int i = 0; i < 10; i++) {
                Clock::time_point at = Clock::now();
                if (append(f, ++v))
                    acknowledged.push_back({v, at});
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            velko::dclose(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        done = true;
        clearer.join();
        EXPECT_TRUE(other.empty()) << other.begin()->first;
        EXPECT_GT(cleared, 0) << "no clearing went through between the sessions";
        std::vector<std::int32_t> kept = values(data);
        int lost = 0;
        for (auto [value, at] : acknowledged)
            if (at > last_cleared && std::find(kept.begin(), kept.end(), value) == kept.end())
                lost++;
        EXPECT_EQ(lost, 0) << "acknowledged writes after the last clearing are gone";
    }
}

// 6. A log write cut short by the file size limit: the log is cut back to
// the record's start, so that it ends on a whole record, and the next
// clearing's record decodes whole after the old ones.
void torn_log_record()
{
    TempDir t;
    Bytes old = fixture::log_words();
    fixture::addbytes(old, fixture::program_record(1000, "earlier"));
    for (int i = 0; i < 10; i++)
        fixture::addbytes(
            old, fixture::log_record(10, 1001 + i,
                                     fixture::operation_body_bytes("sales", "other", 0, 0), {}));
    const std::size_t record =
        fixture::program_record(0, "velko/wipedat").size() +
        fixture::log_record(10, 0, fixture::operation_body_bytes("sales", "stock", 0, 0), {})
            .size();
    ASSERT_LT(old.size(), 1024u);
    ASSERT_GT(old.size() + record, 1024u) << "the record crosses the limit";
    std::vector<std::string> env = sales(t, old);
    if (::access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no prlimit";
    fixture::Run r = wipe(t.path(), {"sales~stock"}, env, {"/usr/bin/prlimit", "--fsize=1024"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(fixture::read_file(t / "db/sales.log"), old) << "cut back to the record's start";

    r = wipe(t.path(), {"sales~stock"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    fixture::LogFile log = fixture::read_log(t / "db/sales.log");
    EXPECT_EQ(log.rest, log.raw.size()) << "bytes that form no whole record";
    ASSERT_EQ(log.records.size(), 13u);
    EXPECT_EQ(log.records[11].code, fixture::LOG_PROGRAM_CODE);
    EXPECT_EQ(log.records[12].code, 10);
    EXPECT_EQ(fixture::operation_body(log.records[12].body).lfile, "stock");
}

// The environment of a run under strace: the leak checker of a sanitizer
// build cannot work under a tracer.
std::vector<std::string> traced_env(const TempDir& t)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string opts = std::string(asan != nullptr ? asan : "");
    opts += std::string(opts.empty() ? "" : ":") + "detect_leaks=0";
    return with(QUIET, {"VELKO=" + t / "nohome", "ASAN_OPTIONS=" + opts});
}

// The system calls of a run of wipedat, in order, as strace sees them.
std::vector<std::string> syscalls(const TempDir& t, const std::vector<std::string>& args)
{
    const std::string out = t / "strace.out";
    fixture::run(with({"/usr/bin/strace", "-f", "-qq", "-o", out, WIPEDAT_BIN}, args), t / "d",
                 traced_env(t));
    std::vector<std::string> calls;
    for (const std::string& line : fixture::lines_of([&] {
             Bytes b = fixture::read_file(out);
             return std::string(b.begin(), b.end());
         }())) {
        std::size_t sp = line.find(' ');
        std::size_t paren = line.find('(');
        if (sp == std::string::npos || paren == std::string::npos || paren < sp)
            continue;
        std::string name = line.substr(sp + 1, paren - sp - 1);
        while (!name.empty() && name[0] == ' ')
            name.erase(0, 1);
        if (!name.empty() && name.find_first_of("<+-") == std::string::npos)
            calls.push_back(name);
    }
    return calls;
}

// 7. SIGINT delivered right after each system call of a clearing (strace's
// signal injection): no new file ever stays behind, and the data file is
// whole or cleared; a run started with SIGINT ignored always clears.
void interrupt_windows()
{
    TempDir t;
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    auto fresh = [&] {
        fs::remove_all(t / "d");
        fixture::write_datafile(t / "d/data", {TableOrg::Keyed, 4});
    };
    fresh();
    const Bytes old = fixture::read_file(t / "d/data");
    const std::vector<std::string> calls = syscalls(t, {"data"});
    if (calls.size() < 20)
        GTEST_SKIP() << "strace cannot trace here";
    // From the command's first call on (the check of its standard streams);
    // before it the system's default ends the run, as it always has.
    auto first = std::find(calls.begin(), calls.end(), "poll");
    ASSERT_NE(first, calls.end());
    std::map<std::string, int> seen;
    int cut_short = 0;
    std::vector<std::string> caught, ignored_findings;
    for (auto at = calls.begin(); at != calls.end(); ++at) {
        const std::string& call = *at;
        int k = ++seen[call];
        if (at < first)
            continue;
        const std::string inject = "inject=" + call + ":signal=SIGINT:when=" + std::to_string(k);
        for (bool ignored : {false, true}) {
            fresh();
            std::string script = std::string(ignored ? "trap '' INT; " : "") +
                                 "exec /usr/bin/strace -f -qq -o /dev/null -e trace=" + call +
                                 " -e " + inject + " \"$0\" data";
            fixture::Run r =
                fixture::run({"/bin/sh", "-c", script, WIPEDAT_BIN}, t / "d", traced_env(t));
            const std::string where = call + " #" + std::to_string(k) + ": status " +
                                      std::to_string(r.status) + " " + r.err;
            std::vector<std::string>& findings = ignored ? ignored_findings : caught;
            if (!fixture::new_files(t / "d", NEW_SUFFIX).empty())
                findings.push_back(where + " (the new file stays)");
            const Bytes now = fixture::read_file(t / "d/data");
            bool cleared = now.empty() && !fixture::file_exists(t / "d/data.i");
            bool whole = now == old && fixture::file_exists(t / "d/data.i");
            if (ignored && (r.status != 0 || !cleared))
                findings.push_back(where + " (ended by it)");
            if (!ignored && !(r.status == 0 || r.status == 128 + SIGINT))
                findings.push_back(where);
            if (!ignored && !cleared && !whole)
                findings.push_back(where + " (neither whole nor cleared)");
            cut_short += !ignored && !cleared;
        }
    }
    auto report = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& s : v)
            out += "\n  " + s;
        return out;
    };
    EXPECT_TRUE(caught.empty()) << "with the handler:" << report(caught);
    EXPECT_TRUE(ignored_findings.empty())
        << "started with SIGINT ignored:" << report(ignored_findings);
    EXPECT_GT(cut_short, 0) << "no interrupt ended a run early";
}

// 8. A directory that can be written but not read (0333): the clearing is
// done (rename, index file, status 0); that the directory could not be
// committed is a warning with its reason.
void directory_that_cannot_be_read()
{
    TempDir t;
    NEED_USERS(t.path());
    ::chmod(t.path().c_str(), 0755);
    fixture::write_datafile(t / "d/stock", {TableOrg::Keyed, 4});
    for (const char* f : {"d", "d/stock", "d/stock.d", "d/stock.i"})
        ASSERT_EQ(::chown((t / f).c_str(), 65534, 65534), 0);
    ::chmod((t / "d").c_str(), 0333);
    fixture::Run r = wipe(t / "d", {"stock"}, {}, as_user(65534));
    ::chmod((t / "d").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("wipedat: warning: ./stock cleared, but its directory was not "
                                 "committed: ") +
                         std::strerror(EACCES) + "\n");
    EXPECT_EQ(fixture::file_size(t / "d/stock"), 0);
    EXPECT_FALSE(fixture::file_exists(t / "d/stock.i"));
    EXPECT_EQ(fixture::new_files(t / "d", NEW_SUFFIX), std::vector<std::string>{});
}

// 9. A data file that its user may write, in a directory of root's that the
// user may not write: cleared in place, the same file, its slots refilled.
void writable_file_in_a_directory_of_root()
{
    TempDir t;
    NEED_USERS(t.path());
    ::chmod(t.path().c_str(), 0755);
    fixture::mkdirs(t / "d");
    ::chmod((t / "d").c_str(), 0755);
    hashed(t / "d/data", 10, 40);
    ::chmod((t / "d/data").c_str(), 0666);
    const ino_t before = inode(t / "d/data");
    fixture::Run r = wipe(t / "d", {"data"}, {}, as_user(65534));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::read_file(t / "d/data"), Bytes(400, 0));
    EXPECT_EQ(inode(t / "d/data"), before) << "the same file";
    EXPECT_EQ(fixture::new_files(t / "d", NEW_SUFFIX), std::vector<std::string>{});
}

// 10. What stands under the new file's name is removed only when it is a
// leftover of a clearing; a user's file or directory there stays, and the
// clearing is refused with its name and why.
void users_file_under_the_new_name()
{
    const uid_t me = ::geteuid();
    struct Row {
        const char* what;
        bool directory;
        Bytes content;
        int mode;
        bool others;     // owned by another user (when this process may give it)
        std::string err; // "" the clearing goes through and the leftover goes
    } rows[] = {
        {"a user's notes", false, Bytes{'n', 'o', 't', 'e', 's'}, 0644, true,
         "./orders.wipedat-new: File exists"},
        {"a directory", true, {}, 0755, false, "./orders.wipedat-new: Is a directory"},
        {"an empty file of the running user, mode 0644",
         false,
         {},
         0644,
         false,
         "./orders.wipedat-new: File exists"},
        {"zero bytes of the running user, mode 0600: a leftover", false, Bytes(300, 0), 0600, false,
         ""},
        {"empty, mode 0600, another user's",
         false,
         {},
         0600,
         true,
         "./orders.wipedat-new: File exists"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.others && me != 0)
            continue;
        TempDir t;
        fixture::write_datafile(t / "orders", {TableOrg::Sequential, 3});
        ::chmod((t / "orders").c_str(), 0640);
        const std::string name = t / (std::string("orders") + NEW_SUFFIX);
        if (row.directory) {
            fixture::mkdirs(name);
        } else {
            fixture::write_file(name, row.content);
            ::chmod(name.c_str(), static_cast<mode_t>(row.mode));
        }
        if (row.others) {
            ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        }
        const auto before = tree(t.path());
        fixture::Run r = wipe(t.path(), {"orders"});
        if (row.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(fixture::file_size(t / "orders"), 0);
            EXPECT_EQ(fixture::new_files(t.path(), NEW_SUFFIX), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wipedat: cannot recreate ./orders\nwipedat: " + row.err + "\n");
        EXPECT_EQ(tree(t.path()), before) << "nothing changed";
    }
}

struct Case {
    const char* name;
    void (*run)();
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class AmongUsers : public ::testing::TestWithParam<Case> {};

TEST_P(AmongUsers, NothingLostNothingElseTouchedNeverStuck)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmongUsers,
    ::testing::Values(Case{"DirectorySwappedForALink", directory_swapped_for_a_link},
                      Case{"ForeignLogLock", foreign_log_lock},
                      Case{"IndexFoundByLetterCase", index_found_by_letter_case},
                      Case{"AccessRightsKept", access_rights_kept},
                      Case{"ProgramsOfTheDataBase", programs_of_the_data_base},
                      Case{"TornLogRecord", torn_log_record},
                      Case{"InterruptWindows", interrupt_windows},
                      Case{"DirectoryThatCannotBeRead", directory_that_cannot_be_read},
                      Case{"WritableFileInADirectoryOfRoot", writable_file_in_a_directory_of_root},
                      Case{"UsersFileUnderTheNewName", users_file_under_the_new_name}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
