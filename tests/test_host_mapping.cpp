// Positioned reads served from mappings (host/mapped.cpp, host/bus.cpp):
// when the host maps and when not, what a mapped read gives when another
// program cuts, rewrites, replaces or grows the file, how often it asks the
// system, and the bus error handler beside a program's own. Every case of
// results runs twice, mapped and with VELKO_NOMAP set, and both must give
// what a positioned read of the system gives.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "accesstest.h"
#include "dict.h"
#include "files.h"
#include "host.h"
#include "velko.h"

using fixture::Bytes;
using fixture::TempDir;

namespace {

using namespace fixture::accesstest;

constexpr long PAGE = 4096;

// The two ways reads are made, set for the handles opened from now on.
enum class Way { Mapped, Positioned };
const Way ways[] = {Way::Mapped, Way::Positioned};

const char* way_name(Way w)
{
    return w == Way::Mapped ? "mapped" : "positioned";
}

void use(Way w)
{
    if (w == Way::Mapped)
        ::unsetenv("VELKO_NOMAP");
    else
        ::setenv("VELKO_NOMAP", "1", 1);
}

struct Restore {
    ~Restore() { ::unsetenv("VELKO_NOMAP"); }
};

// n bytes of a pattern that has no zero byte, so that a cut shows.
Bytes pattern(std::size_t n, unsigned seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(1 + (i * 7 + seed) % 251);
    return b;
}

// A read inside one library operation, as the library makes it.
long op_read(int fd, void* buf, std::size_t n, std::int64_t off)
{
    host::ReadOp op;
    return host::read_at(fd, buf, n, off);
}

// What the system's own positioned read gives, through a handle of its own.
struct SysRead {
    long got;
    Bytes bytes;
};
SysRead sys_read(const std::string& path, std::size_t n, std::int64_t off)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    SysRead r{-1, Bytes(n, 0)};
    r.got = ::pread(fd, r.bytes.data(), n, off);
    r.bytes.resize(r.got < 0 ? 0 : static_cast<std::size_t>(r.got));
    ::close(fd);
    return r;
}

void cut(const std::string& path, std::int64_t len)
{
    ASSERT_EQ(::truncate(path.c_str(), len), 0);
}

// --- when reads are mapped -------------------------------------------------

TEST(HostMapping, OnlyInsideAnOperationAndOnlyWhenNotSwitchedOff)
{
    Restore restore;
    TempDir t;
    const Bytes content = pattern(3 * PAGE);
    fixture::write_file(t / "f", content);
    struct Case {
        const char* nomap; // null: unset
        int mapped;
    } cases[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"1", 0}, {"yes", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nomap ? c.nomap : "(unset)");
        if (c.nomap)
            ::setenv("VELKO_NOMAP", c.nomap, 1);
        else
            ::unsetenv("VELKO_NOMAP");
        int fd = host::open((t / "f").c_str(), host::RDONLY);
        ASSERT_GE(fd, 0);
        unsigned char b[100];
        host::count_reset();
        EXPECT_EQ(host::read_at(fd, b, sizeof b, 10), 100);
        EXPECT_EQ(host::mapped(fd), 0) << "a read outside an operation maps nothing";
        EXPECT_EQ(host::sys_calls(host::Sys::Map), 0);
        EXPECT_EQ(op_read(fd, b, sizeof b, 10), 100);
        EXPECT_EQ(host::mapped(fd), c.mapped);
        EXPECT_EQ(host::sys_calls(host::Sys::Mapped), c.mapped);
        EXPECT_EQ(Bytes(b, b + 100), Bytes(content.begin() + 10, content.begin() + 110));
        EXPECT_EQ(host::calls(host::Service::Read), 2) << "the gate sees every read either way";
        EXPECT_EQ(host::seek(fd, 0, 1), 110) << "the position follows a mapped read too";
        host::close(fd);
        EXPECT_EQ(host::mapped(fd), 0) << "the close removes the mapping";
    }
}

// The system calls of reads inside operations: the handler is looked at once
// per operation, the size asked only for copies in the last page of the size
// last seen, once per operation; copies below it ask nothing.
TEST(HostMapping, AsksTheSizeAtMostOncePerOperation)
{
    Restore restore;
    use(Way::Mapped);
    TempDir t;
    fixture::write_file(t / "f", pattern(4 * PAGE + 1000));
    int fd = host::open((t / "f").c_str(), host::RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char b[512];
    ASSERT_EQ(op_read(fd, b, sizeof b, 0), 512); // maps
    ASSERT_EQ(host::mapped(fd), 1);
    struct Case {
        const char* what;
        std::vector<std::int64_t> reads; // offsets of 512-byte reads in one operation
        long sizes;
    } cases[] = {
        {"below the last page", {0, 512, 3 * PAGE}, 0},
        {"in the last page", {4 * PAGE + 100}, 1},
        {"twice in the last page", {4 * PAGE - 400, 4 * PAGE + 300}, 1},
        {"below and in it", {PAGE, 4 * PAGE + 488, 2 * PAGE}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::count_reset();
        {
            host::ReadOp op;
            for (std::int64_t off : c.reads)
                EXPECT_EQ(host::read_at(fd, b, sizeof b, off), 512);
        }
        EXPECT_EQ(host::sys_calls(host::Sys::Size), c.sizes);
        EXPECT_EQ(host::sys_calls(host::Sys::Signal), 1);
        EXPECT_EQ(host::sys_calls(host::Sys::Mapped), static_cast<long>(c.reads.size()));
        EXPECT_EQ(host::sys_calls(host::Sys::Map), 0);
    }
    // nested operations are one
    host::count_reset();
    {
        host::ReadOp outer;
        for (int i = 0; i < 3; i++) {
            host::ReadOp inner;
            EXPECT_EQ(host::read_at(fd, b, sizeof b, 4 * PAGE + 488), 512);
        }
    }
    EXPECT_EQ(host::sys_calls(host::Sys::Size), 1);
    EXPECT_EQ(host::sys_calls(host::Sys::Signal), 1);
    host::close(fd);
}

// A hint of reads to come (read_soon) passes no gate, makes no system call
// and touches no byte: hinted past a cut, on pages the mapping no longer
// has, it neither faults nor changes what the reads after it give.
TEST(HostMapping, AHintOfReadsToComeReadsNothing)
{
    Restore restore;
    TempDir t;
    for (Way w : ways) {
        SCOPED_TRACE(way_name(w));
        use(w);
        std::string p = t / "f";
        fixture::write_file(p, pattern(4 * PAGE));
        int fd = host::open(p.c_str(), host::RDONLY);
        ASSERT_GE(fd, 0);
        unsigned char b[512];
        ASSERT_EQ(op_read(fd, b, sizeof b, 0), 512);
        cut(p, PAGE + 5);
        host::count_reset();
        const std::int64_t hints[][2] = {{0, 4 * PAGE},   {2 * PAGE, 61}, {3 * PAGE + 4000, 96},
                                         {4 * PAGE, 1},   {-1, 10},       {PAGE, 0},
                                         {5 * PAGE, 512}, {0, std::int64_t{1} << 40}};
        {
            host::ReadOp op;
            for (const auto& h : hints)
                host::read_soon(fd, h[0], static_cast<std::size_t>(h[1]));
            EXPECT_EQ(host::calls(host::Service::Count), 0);
            for (int s = 0; s < static_cast<int>(host::Sys::Count); s++)
                EXPECT_EQ(host::sys_calls(static_cast<host::Sys>(s)), 0) << "kind " << s;
            for (std::int64_t off : {std::int64_t{0}, PAGE - 100, 2 * PAGE}) {
                SysRead want = sys_read(p, sizeof b, off);
                long got = host::read_at(fd, b, sizeof b, off);
                ASSERT_EQ(got, want.got) << "at " << off;
                EXPECT_EQ(Bytes(b, b + got), want.bytes);
            }
        }
        EXPECT_EQ(host::calls(host::Service::Read), 3) << "only the reads pass the gate";
        host::close(fd);
    }
}

// --- results when another program changes the file ---------------------------

// Cut in place at a page boundary, inside a page, inside a read; cut to
// nothing; cut and grown again with other bytes: every read gives what the
// system's positioned read gives, count and bytes, mapped or not.
TEST(HostMapping, ReadsOfACutFileGiveWhatAPositionedReadGives)
{
    Restore restore;
    TempDir t;
    const std::int64_t size = 6 * PAGE + 300;
    struct Cut {
        const char* what;
        std::int64_t len;
        std::int64_t regrow; // > len: grown again to this size with other bytes
    } cuts[] = {
        {"at a page boundary", 3 * PAGE, 0},        {"inside a page", 3 * PAGE + 700, 0},
        {"inside the last page", 6 * PAGE + 10, 0}, {"to nothing", 0, 0},
        {"and grown again", PAGE + 5, 5 * PAGE},
    };
    const std::vector<std::int64_t> offsets = {
        0,        PAGE - 256,     3 * PAGE - 512, 3 * PAGE - 100,
        3 * PAGE, 3 * PAGE + 600, 4 * PAGE + 1,   6 * PAGE - 100,
        6 * PAGE};
    // Each read as the first after the cut, on a handle mapped before it;
    // then all of them in turn on one handle, the later ones after the
    // earlier ones learned what they could.
    for (Way w : ways) {
        for (const Cut& c : cuts) {
            for (bool first : {true, false}) {
                SCOPED_TRACE(std::string(way_name(w)) + ", cut " + c.what +
                             (first ? ", each read first" : ", in turn"));
                use(w);
                std::string p = t / "f";
                int fd = -1;
                unsigned char b[512];
                auto prepare = [&] {
                    if (fd >= 0)
                        host::close(fd);
                    fixture::write_file(p, pattern(static_cast<std::size_t>(size)));
                    fd = host::open(p.c_str(), host::RDONLY);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(op_read(fd, b, sizeof b, 0), 512);
                    ASSERT_EQ(host::mapped(fd), w == Way::Mapped ? 1 : 0);
                    cut(p, c.len);
                    if (c.regrow > c.len) {
                        int o = ::open(p.c_str(), O_WRONLY);
                        Bytes more = pattern(static_cast<std::size_t>(c.regrow - c.len), 99);
                        ASSERT_EQ(::pwrite(o, more.data(), more.size(), c.len),
                                  static_cast<long>(more.size()));
                        ::close(o);
                    }
                };
                if (!first)
                    prepare();
                for (std::int64_t off : offsets) {
                    for (std::size_t n : {std::size_t{512}, std::size_t{61}}) {
                        SCOPED_TRACE("read " + std::to_string(n) + " at " + std::to_string(off));
                        if (first)
                            prepare();
                        SysRead want = sys_read(p, n, off);
                        std::memset(b, 0xEE, sizeof b);
                        long got = op_read(fd, b, n, off);
                        ASSERT_EQ(got, want.got);
                        EXPECT_EQ(Bytes(b, b + got), want.bytes);
                    }
                }
                host::close(fd);
            }
        }
    }
}

// The library's reads of a cut data file: 1017 for a slot at or past the
// end, 1018 for one cut part way, the slots before the cut read whole.
TEST(HostMapping, SlotReadsOfACutDataFileGiveTheCodesOfPositionedReads)
{
    Restore restore;
    TempDir t;
    constexpr int REC_LEN = 61;
    constexpr int N = 300; // 18300 bytes: five pages
    std::string p = t / "data";
    fixture::Dict d;
    d.rec_len = REC_LEN;
    d.data_off = 1;
    d.org = 1;
    fixture::write_dict(p, d);
    struct Case {
        const char* what;
        std::int64_t len;
        std::int32_t whole;  // the last record read whole
        std::int32_t partly; // the record cut part way (0: none)
    } cases[] = {
        {"at a page boundary, inside slot 68", 4096, 67, 68},
        {"at a slot boundary inside a page", 61 * 100, 100, 0},
        {"part way through slot 201", 61 * 200 + 20, 200, 201},
        {"part way through the first slot", 30, 0, 1},
        {"part way through slot 291, in the last page", 61 * 290 + 20, 290, 291},
    };
    for (Way w : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way_name(w)) + ", cut " + c.what);
            use(w);
            fixture::DataFile df;
            df.rec_len = REC_LEN;
            df.data_off = 1;
            for (int i = 1; i <= N; i++)
                df.slots.push_back({'a', pattern(REC_LEN - 1, static_cast<unsigned>(i))});
            fixture::write_data(p, df);
            velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
            ASSERT_NE(f, nullptr);
            Bytes rec(REC_LEN - 1);
            ASSERT_EQ(velko::dread(rec.data(), N, f), N);
            ASSERT_EQ(host::mapped(f->fd), w == Way::Mapped ? 1 : 0);
            cut(p, c.len);
            for (std::int32_t r : {1, c.whole, c.whole + 1, c.whole + 2, 150, 295, N}) {
                if (r < 1)
                    continue;
                SCOPED_TRACE("record " + std::to_string(r));
                fresh();
                std::int32_t got = velko::dread(rec.data(), r, f);
                if (r <= c.whole) {
                    EXPECT_EQ(got, r);
                    EXPECT_EQ(rec, pattern(REC_LEN - 1, static_cast<unsigned>(r)));
                } else {
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(code(), r == c.partly ? velko::DE_IO : velko::DE_RECNO);
                    EXPECT_EQ(number(), 0);
                    EXPECT_EQ(Bytes(f->rec_buf, f->rec_buf + REC_LEN), Bytes(REC_LEN, 0));
                }
            }
            velko::dclose(f);
        }
    }
}

// Another process's write is seen by the next read; a file renamed over the
// name is not, until the handle is closed.
TEST(HostMapping, SeesOtherWritesAndKeepsReadingAReplacedFile)
{
    Restore restore;
    TempDir t;
    for (Way w : ways) {
        SCOPED_TRACE(way_name(w));
        use(w);
        std::string p = t / "f";
        const Bytes old = pattern(3 * PAGE);
        const Bytes replaced = pattern(PAGE, 42);
        fixture::write_file(p, old);
        int fd = host::open(p.c_str(), host::RDONLY);
        ASSERT_GE(fd, 0);
        unsigned char b[16];
        ASSERT_EQ(op_read(fd, b, sizeof b, PAGE), 16);
        ASSERT_EQ(host::mapped(fd), w == Way::Mapped ? 1 : 0);
        pid_t child = ::fork();
        if (child == 0) {
            int o = ::open(p.c_str(), O_WRONLY);
            _exit(o >= 0 && ::pwrite(o, "written by another", 18, PAGE) == 18 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(op_read(fd, b, sizeof b, PAGE), 16);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 16), "written by anoth");

        fixture::write_file(t / "new", replaced);
        ASSERT_EQ(::rename((t / "new").c_str(), p.c_str()), 0);
        ASSERT_EQ(op_read(fd, b, sizeof b, 2 * PAGE), 16) << "the old file is read whole";
        EXPECT_EQ(Bytes(b, b + 16), Bytes(old.begin() + 2 * PAGE, old.begin() + 2 * PAGE + 16));
        host::close(fd);
        fd = host::open(p.c_str(), host::RDONLY);
        EXPECT_EQ(op_read(fd, b, sizeof b, 2 * PAGE), 0) << "the new file, opened again";
        EXPECT_EQ(op_read(fd, b, sizeof b, 0), 16);
        EXPECT_EQ(Bytes(b, b + 16), Bytes(replaced.begin(), replaced.begin() + 16));
        host::close(fd);
    }
}

// A file that grows far past the room its mapping reserved (sparse, by
// another handle): the read past the size seen is made by the system, the
// mapping follows, and later reads are served from it again.
TEST(HostMapping, GrowthPastTheReservedRoom)
{
    Restore restore;
    TempDir t;
    const std::int64_t far = std::int64_t{300} << 20;
    for (Way w : ways) {
        SCOPED_TRACE(way_name(w));
        use(w);
        std::string p = t / "f";
        fixture::write_file(p, pattern(PAGE));
        int fd = host::open(p.c_str(), host::RDONLY);
        ASSERT_GE(fd, 0);
        unsigned char b[64];
        ASSERT_EQ(op_read(fd, b, sizeof b, 0), 64);
        int o = ::open(p.c_str(), O_WRONLY);
        Bytes tail = pattern(2 * PAGE, 7);
        ASSERT_EQ(::pwrite(o, tail.data(), tail.size(), far), static_cast<long>(tail.size()));
        ::close(o);
        host::count_reset();
        ASSERT_EQ(op_read(fd, b, sizeof b, far + 2 * PAGE - 64), 64);
        EXPECT_EQ(Bytes(b, b + 64), Bytes(tail.end() - 64, tail.end()));
        EXPECT_EQ(host::sys_calls(host::Sys::Mapped), 0) << "past the size seen: the system reads";
        ASSERT_EQ(op_read(fd, b, sizeof b, far - 64), 64);
        EXPECT_EQ(Bytes(b, b + 64), Bytes(64, 0)) << "the hole reads as zeros";
        ASSERT_EQ(op_read(fd, b, sizeof b, far + 100), 64);
        EXPECT_EQ(Bytes(b, b + 64), Bytes(tail.begin() + 100, tail.begin() + 164));
        ASSERT_EQ(op_read(fd, b, sizeof b, far + PAGE + 8), 64);
        EXPECT_EQ(Bytes(b, b + 64), Bytes(tail.begin() + PAGE + 8, tail.begin() + PAGE + 72));
        EXPECT_EQ(op_read(fd, b, sizeof b, far + 2 * PAGE - 10), 10);
        if (w == Way::Mapped) {
            EXPECT_EQ(host::mapped(fd), 1);
            EXPECT_EQ(host::sys_calls(host::Sys::Mapped), 3) << "served from the grown mapping";
            EXPECT_EQ(host::sys_calls(host::Sys::Map), 2)
                << "the old mapping removed, a new one made";
        }
        host::close(fd);
    }
}

// --- the bus error handler beside the program's own ---------------------------

// What a child process with a handler of its own saw.
volatile std::sig_atomic_t own_faults = 0;
sigjmp_buf own_jump;

void own_handler(int, siginfo_t* si, void*)
{
    own_faults = own_faults + (si->si_code > 0 ? 1 : 100);
    if (si->si_code > 0)
        siglongjmp(own_jump, 1);
}

void install_own()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = own_handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
}

// A fault of the program's own: a page of its own mapping of a file that is
// cut. True when the touch came back through the program's handler.
bool own_fault(const std::string& path)
{
    fixture::write_file(path, pattern(2 * PAGE));
    int fd = ::open(path.c_str(), O_RDONLY);
    auto* m = static_cast<volatile unsigned char*>(
        ::mmap(nullptr, 2 * PAGE, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    if (::truncate(path.c_str(), 0) != 0)
        return false;
    if (sigsetjmp(own_jump, 1) == 0) {
        static_cast<void>(m[PAGE]);
        return false;
    }
    return true;
}

// The library's read of a cut file in the child: the slot past the cut is
// 1017, however the fault came about. Exit codes say which check failed.
int library_fault(const std::string& p)
{
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    if (f == nullptr)
        return 10;
    Bytes rec(60);
    if (velko::dread(rec.data(), 200, f) != 200 || host::mapped(f->fd) != 1)
        return 11;
    return 0;
}

int cut_and_read(const std::string& p)
{
    velko::FileControlBlock* f = velko::dopenlist();
    if (::truncate(p.c_str(), 61 * 10) != 0)
        return 12;
    Bytes rec(60);
    if (velko::dread(rec.data(), 200, f) != -1 || velko::derrstate()->code != velko::DE_RECNO)
        return 13;
    if (velko::dread(rec.data(), 5, f) != 5)
        return 14;
    return 0;
}

TEST(HostMapping, AProgramsOwnBusErrorHandlerGetsItsOwnFaultsAndNoneOfTheLibrarys)
{
    Restore restore;
    use(Way::Mapped);
    TempDir t;
    std::string p = t / "data";
    fixture::Dict d;
    d.rec_len = 61;
    fixture::write_dict(p, d);
    enum class When { Before, After, None, Ignored };
    struct Case {
        const char* what;
        When when;
    } cases[] = {{"installed before the first read", When::Before},
                 {"installed after the first read", When::After},
                 {"none: the default ends the process", When::None},
                 {"ignored", When::Ignored}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::DataFile df;
        df.rec_len = 61;
        for (int i = 1; i <= 300; i++)
            df.slots.push_back({'a', pattern(60, static_cast<unsigned>(i))});
        fixture::write_data(p, df);
        pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGBUS, SIG_DFL); // the default itself, not a sanitizer's report
            if (c.when == When::Before)
                install_own();
            if (c.when == When::Ignored)
                ::signal(SIGBUS, SIG_IGN);
            int e = library_fault(p);
            if (e != 0)
                _exit(e);
            if (c.when == When::After)
                install_own();
            e = cut_and_read(p);
            if (e != 0)
                _exit(e);
            if (own_faults != 0)
                _exit(20); // the program's handler saw a fault of the library's
            if (c.when == When::Ignored) {
                ::kill(::getpid(), SIGBUS);
                _exit(0); // a signal sent stays ignored
            }
            ::kill(::getpid(), SIGBUS); // a signal sent, not a fault
            if (c.when != When::None && own_faults != 100)
                _exit(21);
            own_faults = 0;
            if (!own_fault(t / "own"))
                _exit(22);
            _exit(own_faults == 1 ? 0 : 23);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.when == When::None) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
                << "status " << status << ": the signal sent ends the process by default";
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

// The default disposition still ends the process at a fault of its own
// after the library's handler came in front of it.
TEST(HostMapping, AFaultOfTheProgramWithoutAHandlerStillEndsIt)
{
    Restore restore;
    use(Way::Mapped);
    TempDir t;
    std::string p = t / "data";
    fixture::Dict d;
    d.rec_len = 61;
    fixture::write_dict(p, d);
    fixture::DataFile df;
    df.rec_len = 61;
    for (int i = 1; i <= 300; i++)
        df.slots.push_back({'a', pattern(60, static_cast<unsigned>(i))});
    fixture::write_data(p, df);
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGBUS, SIG_DFL);
        int e = library_fault(p);
        if (e == 0)
            e = cut_and_read(p);
        if (e != 0)
            _exit(e);
        fixture::write_file(t / "own", pattern(2 * PAGE));
        int fd = ::open((t / "own").c_str(), O_RDONLY);
        auto* m = static_cast<volatile unsigned char*>(
            ::mmap(nullptr, 2 * PAGE, PROT_READ, MAP_SHARED, fd, 0));
        if (::truncate((t / "own").c_str(), 0) != 0)
            _exit(30);
        static_cast<void>(m[PAGE]);
        _exit(31);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << "status " << status;
}

// A program that promises to keep its disposition (dsigfix) has the handler
// looked at once, not in every operation; the host's own guard of whole-file
// maps (velko check) goes behind the copies' handler, not over it.
TEST(HostMapping, AFixedDispositionIsLookedAtOnceAndTheMapGuardGoesBehind)
{
    Restore restore;
    use(Way::Mapped);
    TempDir t;
    std::string p = t / "data";
    fixture::Dict d;
    d.rec_len = 61;
    fixture::write_dict(p, d);
    fixture::DataFile df;
    df.rec_len = 61;
    for (int i = 1; i <= 300; i++)
        df.slots.push_back({'a', pattern(60, static_cast<unsigned>(i))});
    struct Case {
        const char* what;
        bool fixed;
        long checks; // sigaction calls of three more operations
    } cases[] = {{"not fixed", false, 3}, {"fixed", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::write_data(p, df);
        pid_t child = ::fork();
        if (child == 0) {
            int e = library_fault(p);
            if (e != 0)
                _exit(e);
            if (c.fixed)
                velko::dsigfix();
            host::count_reset();
            velko::FileControlBlock* f = velko::dopenlist();
            Bytes rec(60);
            for (std::int32_t r : {3, 30, 100})
                if (velko::dread(rec.data(), r, f) != r)
                    _exit(15);
            if (host::sys_calls(host::Sys::Signal) != c.checks)
                _exit(16);
            host::map_guard("guarded\n", 7);
            e = cut_and_read(p);
            if (e != 0)
                _exit(e);
            fixture::write_file(t / "caught", "the library caught its own fault");
            fixture::write_file(t / "own", pattern(2 * PAGE));
            int fd = host::open((t / "own").c_str(), host::RDONLY);
            const unsigned char* m = host::map(fd, 2 * PAGE);
            if (m == nullptr || ::truncate((t / "own").c_str(), 0) != 0)
                _exit(17);
            static_cast<void>(*static_cast<const volatile unsigned char*>(m + PAGE));
            _exit(18);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 7) << "the guard's own exit";
        EXPECT_TRUE(fixture::file_exists(t / "caught")) << "after the library caught its own fault";
        ::unlink((t / "caught").c_str());
    }
}

} // namespace
