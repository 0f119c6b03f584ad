// The host layer: the drive map, DOS path mapping and the lookup of names in
// any case or by their 8.3 form, the current directory, fault injection, the
// zero-fill service, the heap and the check of a replaced name.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "host.h"
#include "nameenv.h"
#include "velko.h"

using fixture::TempDir;

namespace {

// The drive map in VELKO_DRIVES for the length of a test.
class DriveMap {
  public:
    explicit DriveMap(const std::string& value) { ::setenv("VELKO_DRIVES", value.c_str(), 1); }
    ~DriveMap() { ::unsetenv("VELKO_DRIVES"); }
};

std::string dos(std::string s)
{
    for (char& ch : s)
        if (ch == '/')
            ch = '\\';
    return s;
}

std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostDrives, TheMapIsParsedAndEveryMalformedEntryIsNamed)
{
    struct Case {
        const char* value; // null: unset
        const char* bad;   // the entry the refusal names; null: sound
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"C=/srv/dos/c", nullptr},
        {"c=/srv/dos/c,D=/mnt/dosdata", nullptr},
        {"C=/srv/dos/c/,z=/", nullptr},
        {"C", "\"C\""},
        {"C=/x,D", "\"D\""},
        {"C=/x,,D=/y", "\"\""},
        {"C=/x,", "\"\""},
        {"1=/x", "\"1=/x\""},
        {"CD=/x", "\"CD=/x\""},
        {"=/x", "\"=/x\""},
        {"C=/x,c=/y", "\"c=/y\""},
        {"C=x", "\"C=x\""},
        {"C=", "\"C=\""},
        {"C=./x", "\"C=./x\""},
    };
    for (const Case& c : cases) {
        fixture::setenv_or_unset("VELKO_DRIVES", c.value);
        const char* why = host::drives_error();
        const char* shown = c.value ? c.value : "(unset)";
        if (c.bad == nullptr) {
            EXPECT_EQ(why, nullptr) << shown << ": " << why;
            continue;
        }
        ASSERT_NE(why, nullptr) << shown;
        std::string w = why;
        EXPECT_EQ(w.rfind("VELKO_DRIVES: entry ", 0), 0u) << w;
        EXPECT_NE(w.find(c.bad), std::string::npos) << shown << ": " << w;
        EXPECT_EQ(w.find('\n'), std::string::npos) << w;
        // While the map is malformed nothing is opened.
        EXPECT_EQ(host::exists("/"), -1) << shown;
        EXPECT_EQ(host::err(), EINVAL);
        EXPECT_EQ(host::open("/dev/null", host::RDONLY), -1) << shown;
    }
    ::unsetenv("VELKO_DRIVES");
}

// A DOS disk copy in t/c and a second drive in t/d:
//
//   c/DB/SALES/STOCK, STOCK.D, CUSTOMER, CUSTOMER.D, STOCK.DAT
//   c/DB/SALES/TWIN, Twin            two spellings of one name
//   c/DB/SALES/MIXED, Mixed, mixed   three, each exact for itself
//   c/DB/SALES/REPORTSA, reportsa    two 8.3 matches of reportsabc
//   c/PROJECTS/FILE                  a directory by its 8.3 form
//   c/DUP/F, c/Dup/F                 a directory of two spellings
//   d/X
class HostLookup : public ::testing::Test {
  protected:
    TempDir t;
    std::string c, sales;

    void SetUp() override
    {
        c = t / "c";
        sales = c + "/DB/SALES";
        fixture::mkdirs(sales);
        for (const char* f : {"STOCK", "STOCK.D", "CUSTOMER", "CUSTOMER.D", "STOCK.DAT", "TWIN",
                              "Twin", "MIXED", "Mixed", "mixed", "REPORTSA", "reportsa"})
            fixture::write_file(sales + "/" + f, std::string(f));
        fixture::mkdirs(c + "/PROJECTS");
        fixture::write_file(c + "/PROJECTS/FILE", std::string("p"));
        for (const char* d : {"DUP", "Dup"}) {
            fixture::mkdirs(c + "/" + d);
            fixture::write_file(c + "/" + d + "/F", std::string(d));
        }
        fixture::mkdirs(t / "d");
        fixture::write_file(t / "d/X", std::string("x"));
    }
};

TEST_F(HostLookup, PathsResolveToTheirHostSpelling)
{
    DriveMap m("C=" + c + ",D=" + (t / "d") + "/");
    const std::string T = t.path();
    struct Case {
        std::string dos;
        int found;        // hostpath: 1 found, 0 missing (out: the new name), -1 refused
        std::string host; // out for 1 and 0; for -1 the error number's name
    } cases[] = {
        // mapped drives, roots and separators
        {"C:\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"C:/DB/SALES/STOCK", 1, sales + "/STOCK"},
        {"\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"D:\\X", 1, T + "/d/X"},
        {"d:x", 1, T + "/d/X"},
        {"C:\\", 1, c + "/"},
        // ".." at a drive's root stays there; "." is dropped
        {"C:\\..\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"C:\\DB\\..\\..\\..\\DB\\.\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"\\..\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"C:..\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        {"D:\\..\\X", 1, T + "/d/X"},
        {"d:..\\..\\x", 1, T + "/d/X"},
        {"C:\\..\\", 1, c + "/"},
        {"C:\\DB\\..\\..\\nope", 0, c + "/nope"},
        // another case at each depth
        {"c:\\db\\sales\\stock", 1, sales + "/STOCK"},
        {"C:\\db\\SALES\\STOCK.d", 1, sales + "/STOCK.D"},
        {"C:\\DB\\sales\\Stock", 1, sales + "/STOCK"},
        // 8.3 forms, of a file, with an extension, of a directory
        {"C:\\DB\\SALES\\customers", 1, sales + "/CUSTOMER"},
        {"c:\\db\\sales\\customers.d", 1, sales + "/CUSTOMER.D"},
        {"C:\\DB\\SALES\\stock.data", 1, sales + "/STOCK.DAT"},
        {"C:\\projectsx\\file", 1, c + "/PROJECTS/FILE"},
        // a name within 8.3 is never cut
        {"C:\\DB\\SALES\\custome", 0, sales + "/custome"},
        // an exact spelling wins over other cases
        {"C:\\DB\\SALES\\Mixed", 1, sales + "/Mixed"},
        {"C:\\DB\\SALES\\mixed", 1, sales + "/mixed"},
        {"C:\\DUP\\F", 1, c + "/DUP/F"},
        // ambiguous: no exact spelling and two or more matches, at each depth
        {"C:\\DB\\SALES\\twin", -1, "ENOTUNIQ"},
        {"C:\\DB\\SALES\\MiXeD", -1, "ENOTUNIQ"},
        {"C:\\DB\\SALES\\reportsabc", -1, "ENOTUNIQ"},
        {"C:\\dup\\F", -1, "ENOTUNIQ"},
        // host paths are never remapped, but found whatever their case
        {sales + "/STOCK", 1, sales + "/STOCK"},
        {c + "/db/sales/stock", 1, sales + "/STOCK"},
        {c + "/DB/../DB/SALES/STOCK", 1, c + "/DB/../DB/SALES/STOCK"},
        // an unmapped drive's prefix is dropped
        {"E:" + dos(c) + "\\DB\\SALES\\STOCK", 1, sales + "/STOCK"},
        // missing names: as spelled inside the host spelling of their
        // directories; one that belongs to a file takes its case style
        {"c:\\db\\sales\\nope", 0, sales + "/nope"},
        {"c:\\db\\sales\\stock.i", 0, sales + "/STOCK.I"},
        {"c:\\db\\sales\\customers.i", 0, sales + "/CUSTOMER.I"},
        {"c:\\db\\sales\\nope.i", 0, sales + "/nope.i"},
        // a missing directory is no place for a file
        {"C:\\NODIR\\X", -1, "ENOENT"},
        {"C:\\DB\\SALES\\STOCK\\X", -1, "ENOTDIR"},
    };
    for (const Case& k : cases) {
        char out[host::HOST_PATH];
        int r = host::hostpath(k.dos.c_str(), out, sizeof out);
        int e = host::err();
        ASSERT_EQ(r, k.found) << k.dos << " gave " << (r < 0 ? strerrorname_np(e) : out);
        if (r < 0) {
            EXPECT_EQ(strerrorname_np(e), k.host) << k.dos;
            EXPECT_EQ(host::exists(k.dos.c_str()), k.host == "ENOTUNIQ" ? -1 : 0) << k.dos;
            EXPECT_EQ(host::open(k.dos.c_str(), host::RDONLY), -1) << k.dos;
            EXPECT_EQ(strerrorname_np(host::err()), k.host) << k.dos;
            continue;
        }
        EXPECT_EQ(out, k.host) << k.dos;
        EXPECT_EQ(host::exists(k.dos.c_str()), k.found) << k.dos;
        std::int64_t size = -1;
        if (k.found == 1 && k.host.back() != '/') {
            // The services reach the same file.
            ASSERT_EQ(host::fsize(k.dos.c_str(), &size), 0) << k.dos;
            EXPECT_EQ(size, fixture::file_size(k.host)) << k.dos;
            int fd = host::open(k.dos.c_str(), host::RDONLY);
            ASSERT_GE(fd, 0) << k.dos;
            EXPECT_EQ(host::same_file(k.host.c_str(), fd), 1) << k.dos;
            host::close(fd);
        }
    }
}

TEST_F(HostLookup, ACreateKeepsTheSpellingThereIsAndANewNameTakesItsFilesStyle)
{
    DriveMap m("C=" + c);
    const std::vector<std::string> before = listing(sales);

    // An existing file in another spelling is opened, and truncated.
    int fd = host::open("c:\\db\\sales\\stock", host::WRONLY | host::CREATE | host::TRUNCATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host::write(fd, "new", 3), 3);
    host::close(fd);
    EXPECT_EQ(listing(sales), before);
    EXPECT_EQ(fixture::read_file(sales + "/STOCK"), fixture::Bytes({'n', 'e', 'w'}));
    // An ambiguous name creates nothing.
    EXPECT_EQ(host::open("c:\\db\\sales\\twin", host::WRONLY | host::CREATE), -1);
    EXPECT_EQ(host::err(), ENOTUNIQ);
    EXPECT_EQ(listing(sales), before);

    // New names: the index of STOCK is STOCK.I, a name of its own as spelled.
    for (const char* name : {"c:\\db\\sales\\stock.i", "C:\\db\\SALES\\Fresh"}) {
        fd = host::open(name, host::WRONLY | host::CREATE);
        ASSERT_GE(fd, 0) << name;
        host::close(fd);
    }
    EXPECT_TRUE(fixture::file_exists(sales + "/STOCK.I"));
    EXPECT_TRUE(fixture::file_exists(sales + "/Fresh"));
    EXPECT_EQ(listing(sales).size(), before.size() + 2);

    // An exclusive create fails on a name of any spelling, and a new one takes
    // its file's style as well.
    for (const char* name : {"c:\\db\\sales\\stock", "c:\\db\\sales\\stock.I"}) {
        EXPECT_EQ(host::open(name, host::WRONLY | host::CREATE | host::EXCL | host::NOFOLLOW), -1)
            << name;
        EXPECT_EQ(host::err(), EEXIST) << name;
    }
    fd = host::open("c:\\db\\sales\\customers.i",
                    host::WRONLY | host::CREATE | host::EXCL | host::NOFOLLOW);
    ASSERT_GE(fd, 0);
    host::close(fd);
    EXPECT_TRUE(fixture::file_exists(sales + "/CUSTOMER.I"));
    EXPECT_EQ(host::unlink("c:\\db\\sales\\customers.i"), 0);

    // A file made a moment ago is found: nothing is kept between calls.
    EXPECT_EQ(host::exists("C:\\DB\\SALES\\late"), 0);
    fixture::write_file(sales + "/LATE", std::string("l"));
    EXPECT_EQ(host::exists("C:\\DB\\SALES\\late"), 1);
    // And removed under its own spelling.
    EXPECT_EQ(host::unlink("c:\\db\\sales\\STOCK.i"), 0);
    EXPECT_EQ(host::unlink("c:\\db\\sales\\late"), 0);
    EXPECT_FALSE(fixture::file_exists(sales + "/STOCK.I"));
    EXPECT_FALSE(fixture::file_exists(sales + "/LATE"));
    EXPECT_EQ(host::unlink("c:\\db\\sales\\late"), -1);
    EXPECT_EQ(host::err(), ENOENT);
}

TEST_F(HostLookup, CurrentDirectoryOfAMappedDriveReadsAsDosWroteIt)
{
    DriveMap m("C=" + c + ",D=" + (t / "d"));
    // The test's own current directory comes back however the test ends.
    struct Back {
        std::string dir = std::filesystem::current_path().string();
        ~Back() { std::filesystem::current_path(dir); }
    } back;
    struct Case {
        std::string cwd;
        int drive;
        std::string want; // "<host>": the host's current directory, as without a map
        std::string canon_of_stock;
    } cases[] = {
        {sales, 3, "DB\\SALES", "C:\\DB\\SALES\\STOCK"},
        {c, 3, "", "C:\\STOCK"},
        {c + "/DB", 3, "DB", "C:\\DB\\STOCK"},
        {t.path(), 3, "<host>", ""},
        {t.path(), 4, "", ""},
        {t / "d", 4, "", ""},
        {sales, 4, "", ""},
        {sales, 5, "<host>", ""},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(::chdir(k.cwd.c_str()), 0);
        char buf[host::HOST_PATH];
        ASSERT_EQ(host::curdir(k.drive, buf, sizeof buf), 0) << k.cwd;
        std::string want = k.want == "<host>" ? dos(k.cwd.substr(1)) : k.want;
        EXPECT_EQ(buf, want) << k.cwd << " drive " << k.drive;
        if (!k.canon_of_stock.empty()) {
            char canon[velko::CANON_PATH];
            ASSERT_EQ(velko::hcanon("stock", canon), 1);
            EXPECT_EQ(std::string(canon), k.canon_of_stock);
            // "C:stock" lies in the current directory of C as well.
            char out[host::HOST_PATH];
            int found = host::hostpath("C:stock", out, sizeof out);
            EXPECT_EQ(found, k.cwd == sales ? 1 : 0) << k.cwd;
            EXPECT_EQ(out, std::string(k.cwd == sales ? "STOCK" : "stock")) << k.cwd;
        }
    }
    // From the current directory of the drive, ".." climbs to the drive's
    // root and no further.
    ASSERT_EQ(::chdir(sales.c_str()), 0);
    for (const char* up : {"C:..\\..\\DB\\SALES\\stock", "C:..\\..\\..\\..\\DB\\SALES\\stock"}) {
        char out[host::HOST_PATH];
        ASSERT_EQ(host::hostpath(up, out, sizeof out), 1) << up;
        EXPECT_EQ(out, std::string("../../DB/SALES/STOCK")) << up;
    }
    // Outside the drive, "C:x" lies in the drive's directory.
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    char out[host::HOST_PATH];
    ASSERT_EQ(host::hostpath("C:DB\\SALES\\stock", out, sizeof out), 1);
    EXPECT_EQ(out, sales + "/STOCK");
}

TEST(HostPaths, WithoutAMapOnlyTheSpellingChanges)
{
    ::unsetenv("VELKO_DRIVES");
    TempDir t;
    t.cd();
    fixture::mkdirs(t / "db");
    fixture::write_file(t / "db/FILE", std::string("x"));
    struct Case {
        const char* dos;
        int found;
    } cases[] = {
        {"db\\FILE", 1}, {"db/FILE", 1}, {"C:db\\FILE", 1}, {"c:db/FILE", 1},
        {"DB\\file", 1}, {"C:", 1},      {"db\\nofile", 0}, {"C:db\\FILE\\x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::exists(c.dos), c.found) << c.dos;
    EXPECT_EQ(host::exists(("C:" + dos(t.path()) + "\\db\\FILE").c_str()), 1);
    EXPECT_EQ(host::exists(("\\" + dos(t.path().substr(1)) + "\\DB\\file").c_str()), 1);
}

TEST(HostPaths, CurrentDirectoryHasBackslashesAndNoLeadingSeparator)
{
    TempDir t;
    t.cd();
    char buf[4096];
    ASSERT_EQ(host::curdir(3, buf, sizeof buf), 0);
    std::string want = t.path().substr(1);
    for (char& ch : want)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(host::curdrive(), 3);
    char tiny[2];
    EXPECT_EQ(host::curdir(3, tiny, sizeof tiny), -1);
}

TEST(HostFaults, NthCallOfAServiceFailsWithTheChosenError)
{
    TempDir t;
    std::string p = t / "f";
    host::count_reset();
    host::fault(host::Service::Open, 2, EACCES);
    int a = host::open(p.c_str(), host::WRONLY | host::CREATE);
    ASSERT_GE(a, 0);
    EXPECT_EQ(host::open(p.c_str(), host::RDONLY), -1);
    EXPECT_EQ(host::err(), EACCES);
    int b = host::open(p.c_str(), host::RDONLY);
    EXPECT_GE(b, 0);
    EXPECT_EQ(host::calls(host::Service::Open), 3);

    host::fault(host::Service::Write, 1, 0, true);
    EXPECT_EQ(host::write(a, "abcd", 4), 2);
    host::fault(host::Service::Count, 2, EIO);
    EXPECT_EQ(host::write(a, "ab", 2), 2);
    EXPECT_EQ(host::seek(a, 0, 0), -1);
    EXPECT_EQ(host::err(), EIO);
    host::close(a);
    host::close(b);
    host::count_reset();
}

// The host keeps each handle's position itself: reads, writes, positioned
// reads and writes and seeks all see one position, a seek from the end gives
// the size, and two handles of one file keep positions of their own.
TEST(HostPositions, EveryServiceSeesTheOnePositionOfItsHandle)
{
    TempDir t;
    std::string p = t / "f";
    fixture::write_file(p, std::string("0123456789"));
    int a = host::open(p.c_str(), host::RDWR);
    int b = host::open(p.c_str(), host::RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char buf[16] = {};
    EXPECT_EQ(host::read(a, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(host::seek(a, 0, 1), 3);
    EXPECT_EQ(host::seek(b, 0, 1), 0) << "the other handle did not move";
    EXPECT_EQ(host::read_at(a, buf, 2, 7), 2);
    EXPECT_EQ(std::string(buf, 2), "78");
    EXPECT_EQ(host::seek(a, 0, 1), 9) << "after the bytes read at 7";
    EXPECT_EQ(host::read(a, buf, 5), 1) << "the file ends";
    EXPECT_EQ(host::seek(a, -4, 1), 6);
    EXPECT_EQ(host::write(a, "xy", 2), 2);
    EXPECT_EQ(host::write_at(a, "Z", 1, 12), 1) << "beyond the end";
    EXPECT_EQ(host::seek(a, 0, 1), 13);
    EXPECT_EQ(host::seek(a, 0, 2), 13);
    EXPECT_EQ(host::seek(a, -20, 1), -1);
    EXPECT_EQ(host::err(), EINVAL);
    EXPECT_EQ(host::seek(a, 0, 1), 13) << "a refused seek moves nothing";
    EXPECT_EQ(host::seek(b, 5, 0), 5);
    EXPECT_EQ(host::read(b, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "5xy");
    EXPECT_EQ(host::read_at(b, buf, 4, 20), 0);
    EXPECT_EQ(host::seek(b, 0, 1), 20);
    host::close(a);
    host::close(b);
    fixture::Bytes got = fixture::read_file(p);
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("012345xy89\0\0Z", 13));
}

TEST(HostFaults, AllocationCanBeMadeToFail)
{
    host::fault(host::Service::Alloc, 1, ENOMEM);
    EXPECT_EQ(host::zalloc(10), nullptr);
    void* p = host::zalloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[9], 0);
    host::release(p);
}

// Blocks are zero, aligned for any object and apart from each other, from
// the first one on and past the static area that serves the first small
// ones; blocks of either source are released alike.
TEST(HostHeap, BlocksAreZeroAlignedAndApartBeforeAndAfterTheAreaRunsOut)
{
    const std::size_t sizes[] = {1, 7, 16, 100, 511, 4096, 4097, 20000};
    struct Block {
        unsigned char* p;
        std::size_t n;
        unsigned char mark;
    };
    std::vector<Block> blocks;
    std::size_t total = 0;
    for (int round = 0; total < 256 * 1024; round++) {
        for (std::size_t n : sizes) {
            auto* p = static_cast<unsigned char*>(host::zalloc(n));
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u) << n;
            std::size_t nonzero = 0;
            for (std::size_t i = 0; i < n; i++)
                nonzero += p[i] != 0;
            EXPECT_EQ(nonzero, 0u) << n << " in round " << round;
            auto mark = static_cast<unsigned char>(blocks.size() % 251 + 1);
            std::memset(p, mark, n);
            blocks.push_back({p, n, mark});
            total += n;
        }
        // every other block goes back at once, to be handed out zero again
        if (round % 2 == 1) {
            host::release(blocks.back().p);
            blocks.pop_back();
        }
    }
    for (const Block& b : blocks) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < b.n; i++)
            changed += b.p[i] != b.mark;
        EXPECT_EQ(changed, 0u) << b.n;
        host::release(b.p);
    }
}

// The clearing's check that a name still stands for the file open on a
// handle is made once under the handle's lock, and a later check of the same
// name on that handle is answered by it only while that lock is held: a
// name replaced after the lock was released, a check made before the lock,
// a check of another name or of a handle since closed answers nothing.
TEST(HostReplace, NameCheckUnderTheLockServesOnlyWhileTheLockIsHeld)
{
    enum Step { LOCK, CHECK, UNLOCK, REPLACE, REOPEN };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool other_name; // the replacement asks of another file's name
        bool begins;     // else ESTALE
        long stats;      // name look-ups by the replacement itself, the check of
                         // the name in the directory opened for it included
    } cases[] = {
        {"checked under the lock", {LOCK, CHECK}, false, true, 1},
        {"not checked", {LOCK}, false, true, 2},
        {"not checked, then replaced", {LOCK, REPLACE}, false, false, 2},
        {"lock released, then replaced", {LOCK, CHECK, UNLOCK, REPLACE}, false, false, 2},
        {"checked before the lock, then replaced", {CHECK, LOCK, REPLACE}, false, false, 2},
        {"another name checked", {LOCK, CHECK}, true, false, 2},
        {"handle closed and its number given again", {LOCK, CHECK, REOPEN, LOCK}, false, false, 2},
    };
    for (const Case& c : cases) {
        TempDir t;
        std::string p = t / "data";
        std::string other = t / "other";
        fixture::write_file(p, std::string("old"));
        fixture::write_file(other, std::string("other"));
        ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
        int fd = host::open(p.c_str(), host::RDWR);
        ASSERT_GE(fd, 0) << c.what;
        for (Step s : c.steps) {
            switch (s) {
            case LOCK:
                ASSERT_EQ(host::lock(fd, false), 0) << c.what;
                break;
            case CHECK:
                ASSERT_EQ(host::same_file(p.c_str(), fd), 1) << c.what;
                break;
            case UNLOCK:
                host::unlock(fd);
                break;
            case REPLACE:
                fixture::write_file(t / "swap", std::string("new"));
                ASSERT_EQ(::rename((t / "swap").c_str(), p.c_str()), 0) << c.what;
                break;
            case REOPEN: {
                // the old handle's file goes; its number comes back on another
                host::close(fd);
                ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0) << c.what;
                int again = host::open((t / "data").c_str(), host::RDONLY);
                ASSERT_EQ(again, fd) << c.what;
                ::close(again);
                fixture::write_file(t / "third", std::string("third"));
                int third = host::open((t / "third").c_str(), host::RDWR);
                ASSERT_EQ(third, fd) << c.what;
                break;
            }
            }
        }
        host::count_reset();
        host::Replacement r;
        int nfd = host::replace_begin(&r, c.other_name ? other.c_str() : p.c_str(), fd);
        EXPECT_EQ(host::calls(host::Service::Stat), c.stats) << c.what;
        if (c.begins) {
            ASSERT_GE(nfd, 0) << c.what;
            struct stat st;
            ASSERT_EQ(::fstat(nfd, &st), 0);
            // the running user's until its rights are given, just before the rename
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
            EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
            ASSERT_EQ(host::replace_rights(&r, nfd), 0) << c.what;
            ASSERT_EQ(::fstat(nfd, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
            host::close(nfd);
            host::replace_abandon(&r);
        } else {
            EXPECT_EQ(nfd, -1) << c.what;
            EXPECT_EQ(errno, ESTALE) << c.what;
        }
        EXPECT_FALSE(fixture::file_exists(p + host::REPLACE_SUFFIX)) << c.what;
        host::replace_end(&r);
        host::close(fd);
    }
}

struct FillCase {
    const char* name;
    std::int64_t bytes;
    bool fallback;
};

class HostZerofill : public ::testing::TestWithParam<FillCase> {};

TEST_P(HostZerofill, LeavesExactlyTheZerosAsAllocatedBlocks)
{
    const FillCase& c = GetParam();
    TempDir t;
    std::string p = t / "z";
    int fd = host::open(p.c_str(), host::WRONLY | host::CREATE | host::TRUNCATE);
    ASSERT_GE(fd, 0);
    if (c.fallback)
        host::fault(host::Service::Zerofill, 1, EOPNOTSUPP);
    ASSERT_EQ(host::zerofill(fd, c.bytes), 0);
    host::fault_clear();
    EXPECT_EQ(host::seek(fd, 0, 1), c.bytes);
    host::close(fd);
    fixture::Bytes got = fixture::read_file(p);
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), c.bytes);
    for (unsigned char ch : got)
        ASSERT_EQ(ch, 0);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, c.bytes) << "sparse file";
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostZerofill,
                         ::testing::Values(FillCase{"empty", 0, false},
                                           FillCase{"below512", 511, false},
                                           FillCase{"at512", 512, false},
                                           FillCase{"across512", 1500, false},
                                           FillCase{"large", 5 * 1048576 + 17, false},
                                           FillCase{"fallback_below512", 511, true},
                                           FillCase{"fallback_large", 3 * 1048576 + 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostZerofillFaults, NoSpaceOnEitherPathFails)
{
    TempDir t;
    std::string p = t / "z";
    int fd = host::open(p.c_str(), host::WRONLY | host::CREATE | host::TRUNCATE);
    ASSERT_GE(fd, 0);
    host::fault(host::Service::Zerofill, 1, ENOSPC);
    EXPECT_EQ(host::zerofill(fd, 4096), -1);
    EXPECT_EQ(host::err(), ENOSPC);
    host::fault(host::Service::Zerofill, 1, EOPNOTSUPP);
    host::fault(host::Service::Write, 2, 0, true);
    EXPECT_EQ(host::zerofill(fd, 3 * 1048576), -1);
    EXPECT_EQ(host::err(), ENOSPC);
    host::fault_clear();
    host::close(fd);
}

TEST(HostErrors, SystemTextsAreCountedToTheLastNamedError)
{
    EXPECT_GT(host::nerr(), ENOENT);
    EXPECT_GT(host::nerr(), EHWPOISON);
    EXPECT_STREQ(host::strerror(ENOENT), "No such file or directory");
}

} // namespace
