// The library's formatter: conversions, flags, widths, the decimal
// converter, unfinished conversions and the bound at the buffer's end.
#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "velko.h"

namespace {

using Render = std::function<void(char*, std::size_t)>;

// A rendering of one format with its values into a caller's buffer.
#define FMT(...) [](char* b, std::size_t n) { velko::ftnirps(b, n, __VA_ARGS__); }

struct Case {
    const char* what;
    std::string expected;
    Render render;
};

constexpr const char* none = nullptr;

std::string spaces(int n)
{
    return std::string(static_cast<std::size_t>(n), ' ');
}
std::string zeros(int n)
{
    return std::string(static_cast<std::size_t>(n), '0');
}

std::string rendered(const Render& r, std::size_t size = 512)
{
    std::vector<char> buf(size, '\x7f');
    r(buf.data(), buf.size());
    return std::string(buf.data());
}

TEST(Ftnirps, ConversionsFlagsAndWidths)
{
    const Case cases[] = {
        {"plain text copied", "no conversion here", FMT("no conversion here")},
        {"null format", "", FMT(none)},
        {"percent", "%", FMT("%%")},
        {"unknown conversion takes no value", "x|ab", FMT("%x|%s", "ab")},
        {"unknown conversion with width", "x|ab", FMT("%5x|%s", "ab")},
        {"lc copies c", "c|ab", FMT("%lc|%s", "ab")},
        {"ls is s", "ab", FMT("%ls", "ab")},
        {"dash after zero is no flag", "-5d|ab", FMT("%0-5d|%s", "ab")},
        {"l then digit copies the digit", "5d|ab", FMT("%l5d|%s", "ab")},
        {"text right in width", "   ab", FMT("%5s", "ab")},
        {"text left in width", "ab   ", FMT("%-5s", "ab")},
        {"text ignores zero fill", "   ab", FMT("%05s", "ab")},
        {"text left with zero flag", "ab   ", FMT("%-05s", "ab")},
        {"text never cut", "ab", FMT("%1s", "ab")},
        {"text longer than width", "abcdef", FMT("%3s", "abcdef")},
        {"null text is empty", "[  ]", FMT("[%2s]", none)},
        {"number in width", "   42", FMT("%5d", 42)},
        {"left flag no effect on numbers", "   42", FMT("%-5d", 42)},
        {"zero filled number", "00042", FMT("%05d", 42)},
        {"negative in width", "  -42", FMT("%5d", -42)},
        {"negative zero filled", "-0042", FMT("%05d", -42)},
        {"negative left zero filled", "-0042", FMT("%-05d", -42)},
        {"negative wider than width", "-42", FMT("%1d", -42)},
        {"zero", "0", FMT("%d", 0)},
        {"zero zero filled", "000", FMT("%03d", 0)},
        {"d takes 16 bits: 65535", "-1", FMT("%d", 65535)},
        {"d takes 16 bits: 32768", "-32768", FMT("%d", 32768)},
        {"d takes the low 16 bits", "9029", FMT("%d", 0x12345)},
        {"ld most negative", "-2147483648", FMT("%ld", INT32_MIN)},
        {"ld most positive", "2147483647", FMT("%ld", INT32_MAX)},
        {"ld keeps 32 bits", "65535", FMT("%ld", 65535)},
        {"ld most negative zero filled", "-002147483648", FMT("%013ld", INT32_MIN)},
        {"multi-digit width", spaces(10) + "57", FMT("%12ld", 57)},
        {"char ignores width", "x", FMT("%3c", 'x')},
        {"char ignores flags", "x|ab", FMT("%-05c|%s", 'x', "ab")},
        {"char low byte", "A", FMT("%c", 0x141)},
        {"values in order", "a7-1bc", FMT("%c%d%ld%s", 'a', 7, -1, "bc")},
        {"message of the table", "file cust, index #2 is inconsistent",
         FMT("file %s, index #%ld is inconsistent", "cust", 2)},
        {"ends after percent", "ab", FMT("ab%")},
        {"ends after l", "ab", FMT("ab%l")},
        {"ends after flags and width", "ab", FMT("ab%-05")},
        {"ends after flags, width and l", "ab", FMT("ab%-05l")},
        // Widths beyond the converter's 31 characters: the field is still
        // the full width and the number ends at its right edge.
        {"wide number", spaces(38) + "42", FMT("%40d", 42)},
        {"wide number left flag", spaces(38) + "-7", FMT("%-40d", -7)},
        {"wide zero fill stops at 31", spaces(9) + zeros(29) + "42", FMT("%040d", 42)},
        {"wide negative zero fill", spaces(9) + "-" + zeros(28) + "42", FMT("%040ld", -42)},
        {"zero fill at the converter's limit", "-" + zeros(28) + "42", FMT("%031d", -42)},
        {"wide text", spaces(38) + "ab", FMT("%40s", "ab")},
        {"wide text left", "ab" + spaces(38) + "|", FMT("%-40s|", "ab")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rendered(c.render), c.expected) << c.what;
}

// Every size from 0 to past the whole text: the output is the text cut to
// size-1 characters and a NUL, and nothing beyond size bytes is touched.
// The buffer is exactly size bytes of heap, so the sanitizer sees any write
// past it.
TEST(Ftnirps, NeverWritesPastTheBufferAndAlwaysEndsWithNul)
{
    const Render renders[] = {
        FMT("plain text of some length"),
        FMT("%-20s|", "ab"),
        FMT("%20s|", "ab"),
        FMT("[%ld] [%05d] %c", INT32_MIN, -42, 'z'),
        FMT("%040d", 7),
        FMT("%65535s", "x"),
        FMT("%99999999s", "x"),
    };
    for (const Render& r : renders) {
        std::string whole = rendered(r, 70000);
        for (std::size_t size = 0; size <= std::min<std::size_t>(whole.size() + 2, 120); size++) {
            // Guard bytes after the buffer catch a write past it in any build;
            // the exact heap buffer lets the sanitizer catch it too.
            std::vector<char> guarded(size + 8, '\x7f');
            r(guarded.data(), size);
            std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
            r(exact.get(), size);
            for (std::size_t i = size; i < guarded.size(); i++)
                ASSERT_EQ(guarded[i], '\x7f') << whole << " size " << size << " byte " << i;
            if (size == 0)
                continue;
            std::size_t keep = std::min(whole.size(), size - 1);
            ASSERT_EQ(guarded[keep], '\0') << whole << " size " << size;
            EXPECT_EQ(std::string(guarded.data()), whole.substr(0, keep)) << " size " << size;
            EXPECT_EQ(std::string(exact.get()), whole.substr(0, keep)) << " size " << size;
        }
    }
    // The widest field: a 16-bit count of 65535; more digits saturate there.
    EXPECT_EQ(rendered(FMT("%65535s", "x"), 70000), spaces(65534) + "x");
    EXPECT_EQ(rendered(FMT("%99999999s", "x"), 70000), spaces(65534) + "x");

    // Size 0: not even the NUL is written.
    char one = 'q';
    velko::ftnirps(&one, 0, "abc");
    EXPECT_EQ(one, 'q');
    // Size 1: only the NUL.
    velko::ftnirps(&one, 1, "abc");
    EXPECT_EQ(one, '\0');
}

} // namespace
