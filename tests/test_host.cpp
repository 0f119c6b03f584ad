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
