// The host layer: DOS path mapping, the current directory, fault injection
// and the zero-fill service.
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.h"
#include "host.h"

using fixture::TempDir;

namespace {

TEST(HostPaths, DosSpellingsMapOntoHostFiles)
{
    TempDir t;
    t.cd();
    fixture::mkdirs(t / "db");
    fixture::write_file(t / "db/FILE", std::string("x"));
    struct Case {
        const char* dos;
        bool found;
    } cases[] = {
        {"db\\FILE", true}, {"db/FILE", true}, {"C:db\\FILE", true},
        {"c:db/FILE", true}, {"db\\file", false}, {"C:", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::exists(c.dos), c.found ? 1 : 0) << c.dos;
    std::string abs = "C:" + t.path() + "\\db\\FILE";
    for (char& ch : abs)
        if (ch == '/')
            ch = '\\';
    EXPECT_EQ(host::exists(abs.c_str()), 1) << abs;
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
