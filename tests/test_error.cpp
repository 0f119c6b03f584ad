// The error state, the message table and its rendering, and the translation
// of MS-DOS error codes.
#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host.h"
#include "velko.h"

namespace {

// The message table as the system words it: code, text, argument kind.
struct Entry {
    std::int16_t code;
    const char* text;
    int kind;
};

const Entry table[] = {
    {1001, "no available file control blocks", 0},
    {1002, "can't open `%s' [%s]", 6},
    {1003, "can't find dictionary for `%s'", 2},
    {1004, "can't create `%s' [%s]", 6},
    {1005, "invalid file access mode `%s'", 2},
    {1006, "invalid dictionary format", 0},
    {1007, "no memory for key lists", 0},
    {1008, "file not open", 0},
    {1009, "record not found", 0},
    {1010, "`%s' not opened for reading", 2},
    {1011, "eof encountered", 0},
    {1012, "file full", 0},
    {1013, "`%s' not opened for writing", 2},
    {1014, "no current record", 0},
    {1015, "key change not allowed", 0},
    {1016, "record `%ld' not active", 1},
    {1017, "invalid record number", 0},
    {1018, "i/o error on `%s' [%s]", 6},
    {1019, "no space for field list", 0},
    {1020, "file busy", 0},
    {1021, "can't make index for `%s' [%s]", 6},
    {1022, "can't find index for `%s'", 2},
    {1023, "field `%s' is not in dictionary", 2},
    {1024, "not enough memory to open file `%s'", 2},
    {1025, "primary key not indexed", 0},
    {1026, "invalid index number", 0},
    {1027, "file `%s' is not indexed", 2},
    {1028, "file %s, index #%ld is inconsistent", 4},
    {1029, "empty field list specified", 0},
    {1030, "no field list specified", 0},
    {1031, "no memory for record buffer", 0},
    {1032, "beginning of file reached", 0},
    {1033, "previous call cancelled sequence", 0},
    {1034, "dictionary write not allowed", 0},
    {1035, "not enough memory to open dictionary", 0},
    {1036, "dictionary read error [%s]", 3},
    {1037, "data base name not defined", 0},
    {1038, "logical file name %s not found", 2},
    {1039, "multiple log files not allowed", 0},
    {1040, "transaction log file write error [%s]", 3},
    {1041, "transaction log file seek error [%s]", 3},
    {1042, "data base %s not found", 2},
    {1043, "logical file name %s has invalid format", 2},
    {1044, "name conflict with local file %s and logical file", 2},
    {1045, "lock on file %s failed [%s]", 6},
};

// The text with each "%s" or "%ld" replaced, in order, by the next value.
std::string expand(const char* text, const std::vector<std::string>& values)
{
    std::string out;
    std::size_t next = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (std::strncmp(p, "%s", 2) == 0 || std::strncmp(p, "%ld", 3) == 0) {
            out += values.at(next++);
            p += p[1] == 'l' ? 2 : 1;
        } else {
            out += *p;
        }
    }
    EXPECT_EQ(next, values.size()) << text << ": values left over";
    return out;
}

std::string reason(std::int32_t number)
{
    if (number >= 0 && number < host::nerr())
        return host::strerror(static_cast<int>(number));
    return "reason unknown";
}

// The message an entry must render for a name and a number.
std::string expected(const Entry& e, const std::string& name, std::int32_t number)
{
    switch (e.kind) {
    case 0:
        return expand(e.text, {});
    case 1:
        return expand(e.text, {std::to_string(number)});
    case 2:
        return expand(e.text, {name});
    case 3:
        return expand(e.text, {reason(number)});
    case 4:
        return expand(e.text, {name, std::to_string(number)});
    default:
        return expand(e.text, {name, reason(number)});
    }
}

TEST(ErrorState, NothingPendingAndUnknownBeforeAnyError)
{
    velko::derror_reset();
    EXPECT_EQ(velko::derror(), 0);
    EXPECT_STREQ(velko::derrmsg(), "unknown");
    const velko::ErrorState* s = velko::derrstate();
    EXPECT_EQ(s->code, 0);
    EXPECT_EQ(s->cls, 0);
    EXPECT_STREQ(s->name, "");
    EXPECT_EQ(s->number, 0);
    EXPECT_FALSE(s->pending);
}

TEST(ErrorState, CodeIsHandedOutOnceWhileTheMessageStays)
{
    velko::derror_reset();
    velko::dseterr(15, velko::DE_OPEN, "cust", ENOENT);
    const velko::ErrorState* s = velko::derrstate();
    EXPECT_EQ(s->cls, 15);
    EXPECT_STREQ(s->name, "cust");
    EXPECT_EQ(s->number, ENOENT);
    EXPECT_TRUE(s->pending);

    std::string before = velko::derrmsg();
    EXPECT_EQ(before, "can't open `cust' [" + std::string(host::strerror(ENOENT)) + "]");
    // derrmsg leaves the pending mark alone.
    EXPECT_EQ(velko::derror(), velko::DE_OPEN);
    EXPECT_EQ(velko::derror(), 0);
    EXPECT_EQ(s->code, velko::DE_OPEN);
    EXPECT_EQ(velko::derrmsg(), before);
    EXPECT_EQ(velko::derrmsg(), before);

    // A newer error replaces the older one whole, handed out or not; a
    // missing name becomes empty.
    velko::dseterr(16, velko::DE_INACTIVE, nullptr, 57);
    velko::dseterr(4, velko::DE_RECNO, nullptr, -1);
    EXPECT_EQ(s->cls, 4);
    EXPECT_STREQ(s->name, "");
    EXPECT_EQ(s->number, -1);
    EXPECT_EQ(velko::derror(), velko::DE_RECNO);
    EXPECT_STREQ(velko::derrmsg(), "invalid record number");
}

TEST(ErrorState, NameIsCutAfterItsFortiethCharacter)
{
    velko::derror_reset();
    std::string name45 = std::string(40, 'n').replace(0, 3, "abc") + "XYZUV";
    velko::dseterr(0, velko::DE_NOTINDEXED, name45.c_str(), 0);
    EXPECT_EQ(std::string(velko::derrstate()->name), name45.substr(0, 40));
    EXPECT_EQ(std::string(velko::derrmsg()), "file `" + name45.substr(0, 40) + "' is not indexed");
    // A shorter name later leaves nothing of the longer one behind.
    velko::dseterr(0, velko::DE_NOTINDEXED, "ab", 0);
    EXPECT_STREQ(velko::derrmsg(), "file `ab' is not indexed");
    EXPECT_EQ(std::memcmp(velko::derrstate()->name, "ab\0\0\0\0", 6), 0);
}

// Every entry of the table renders its own text with its own values.
TEST(ErrorMessages, EveryEntryRendersItsTextWithItsKindOfValues)
{
    for (const Entry& e : table) {
        velko::dseterr(1, e.code, "cust", ENOENT);
        EXPECT_EQ(std::string(velko::derrmsg()), expected(e, "cust", ENOENT)) << e.code;
    }
}

TEST(ErrorMessages, ArgumentKindsAndEdges)
{
    const std::string noent = host::strerror(ENOENT);
    const std::string acces = host::strerror(EACCES);
    const std::string last = host::strerror(host::nerr() - 1);
    struct Case {
        std::int16_t code;
        const char* name;
        std::int32_t number;
        std::string expected;
    } cases[] = {
        {1016, nullptr, 57, "record `57' not active"},
        {1016, "cust", INT32_MIN, "record `-2147483648' not active"},
        {1002, "cust", -1, "can't open `cust' [reason unknown]"},
        {1021, "cust.i", ENOENT, "can't make index for `cust.i' [" + noent + "]"},
        {1004, "cust", EACCES, "can't create `cust' [" + acces + "]"},
        {1028, "cust", 2, "file cust, index #2 is inconsistent"},
        {1042, nullptr, 0, "data base  not found"},
        {1038, "", 7, "logical file name  not found"},
        {1001, "cust", 57, "no available file control blocks"},
        {1033, "%s%ld", -1, "previous call cancelled sequence"},
        // Reason texts: every number the system has a text for, none other.
        {1036, nullptr, 0, "dictionary read error [" + std::string(host::strerror(0)) + "]"},
        {1040, nullptr, host::nerr() - 1, "transaction log file write error [" + last + "]"},
        {1041, nullptr, host::nerr(), "transaction log file seek error [reason unknown]"},
        {1036, nullptr, -1, "dictionary read error [reason unknown]"},
        {1036, nullptr, INT32_MIN, "dictionary read error [reason unknown]"},
        {1036, nullptr, INT32_MAX, "dictionary read error [reason unknown]"},
        {1036, nullptr, 65536 + ENOENT, "dictionary read error [reason unknown]"},
        {1045, "cust", -2, "lock on file cust failed [reason unknown]"},
        {1018, "cust", host::nerr(), "i/o error on `cust' [reason unknown]"},
        // Codes outside the table.
        {0, "cust", 2, "unknown"},
        {1000, "cust", 2, "unknown"},
        {1046, "cust", 2, "unknown"},
        {-1, "cust", 2, "unknown"},
        {INT16_MAX, "cust", 2, "unknown"},
    };
    for (const Case& c : cases) {
        velko::dseterr(3, c.code, c.name, c.number);
        EXPECT_EQ(std::string(velko::derrmsg()), c.expected) << c.code << " " << c.number;
    }
}

// The message buffer holds every message whole: every code of the table with
// a 40-character name and, for the reason texts, every error number the
// system has a text for (and the numbers around them); the other kinds with
// the longest numbers.
TEST(ErrorMessages, BufferHoldsEveryMessageWhole)
{
    const std::string name40(40, 'N');
    std::size_t longest = 0;
    for (const Entry& e : table) {
        std::vector<std::int32_t> numbers = {INT32_MIN, INT32_MAX, -1, 0};
        if (e.kind == 3 || e.kind == 6)
            for (int n = 0; n <= host::nerr(); n++)
                numbers.push_back(n);
        for (std::int32_t n : numbers) {
            velko::dseterr(0, e.code, name40.c_str(), n);
            std::string got = velko::derrmsg();
            ASSERT_EQ(got, expected(e, name40, n)) << e.code << " number " << n;
            ASSERT_LT(got.size(), static_cast<std::size_t>(velko::ERR_MSG));
            longest = std::max(longest, got.size());
        }
    }
    // The longest message needs more than the 79 characters of the old
    // buffer; this one holds it whole.
    EXPECT_GT(longest, 79u);
    RecordProperty("longest_message", static_cast<int>(longest));
}

TEST(DosToErrno, TranslatesEveryCodeAndAnyOtherToEnxio)
{
    struct Case {
        std::int16_t dos;
        std::int16_t errnum;
    } cases[] = {
        {1, EFAULT},  {2, ENOENT}, {3, ENOENT}, {4, EMFILE},     {5, EACCES},   {6, EBADF},
        {7, EFAULT},  {8, ENOMEM}, {9, EFAULT}, {10, ENOEXEC},   {11, ENOEXEC}, {12, EFAULT},
        {13, EFAULT}, {14, ENXIO}, {15, ENXIO}, {16, EACCES},    {17, EXDEV},   {18, ENOENT},
        {0, ENXIO},   {19, ENXIO}, {-1, ENXIO}, {-32768, ENXIO}, {100, ENXIO},  {32767, ENXIO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velko::dostoerrno(c.dos), c.errnum) << c.dos;
    // The numbers are the usual ones of the system.
    EXPECT_EQ(velko::dostoerrno(3), 2);
    EXPECT_EQ(velko::dostoerrno(15), 6);
    EXPECT_EQ(velko::dostoerrno(4), 24);
}

} // namespace
