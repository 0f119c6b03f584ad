// Comparison of index entries: blank-filled strings, the value comparison by
// field type, parts compared element by element, the record pointer as the
// last word, and agreement with the fixture writer's own order (which the
// trees of the other tests are built by).
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "index.h"
#include "le.h"
#include "velko.h"

using fixture::Bytes;
using fixture::IndexEntry;
using fixture::KeyPartDef;

namespace {

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A block that has only what the comparison reads: the key list and the
// entry length of the selected index.
struct Keys {
    velko::FileControlBlock f{};
    velko::KeyPart list[velko::MAX_KEY_PARTS] = {};

    explicit Keys(const std::vector<KeyPartDef>& parts)
    {
        for (std::size_t i = 0; i < parts.size() && i < velko::MAX_KEY_PARTS; i++)
            list[i] = {parts[i].length, parts[i].offset, parts[i].type, parts[i].count,
                       parts[i].elem_len};
        f.cur_keys = list;
        f.entry_len = static_cast<std::int16_t>(fixture::entry_length(parts));
    }
    int len() const { return f.entry_len; }
    int cmp(const Bytes& a, const Bytes& b, bool with_pointer)
    {
        return velko::dxcmp(&f, a.data(), b.data(), with_pointer ? 1 : 0);
    }
};

// Entry a (record pointer 11) against b (3) by one of the comparisons: the
// key comparison gives the sign want, the other way round -want, and the
// full comparison orders equal keys by record pointer, 11 after 3.
void expect_signs(Keys& k,
                  int (*cmp)(velko::FileControlBlock*, const unsigned char*, const unsigned char*,
                             int),
                  const Bytes& a, const Bytes& b, int want)
{
    EXPECT_EQ(sign(cmp(&k.f, a.data(), b.data(), 0)), want);
    EXPECT_EQ(sign(cmp(&k.f, b.data(), a.data(), 0)), -want);
    EXPECT_EQ(sign(cmp(&k.f, a.data(), b.data(), 1)), want != 0 ? want : 1);
}

// Whether a real of the entry, as the key list reads it, is a NaN.
bool has_nan(const std::vector<KeyPartDef>& parts, const Bytes& e)
{
    long off = 4;
    for (const KeyPartDef& p : parts) {
        if (p.length < 1)
            break;
        int n = p.count == 1 ? 1 : (p.count < 1 ? 0 : p.count);
        int width = p.count == 1 ? p.length : p.elem_len;
        for (int i = 0; i < n; i++, off += width) {
            if (p.type != 3 && p.type != 5)
                continue;
            int w = width == 4 ? 4 : 8;
            unsigned char v[8] = {};
            for (int j = 0; j < w; j++)
                if (off + j >= 0 && off + j < static_cast<long>(e.size()))
                    v[j] = e[static_cast<std::size_t>(off + j)];
            if (w == 4 ? std::isnan(fixture::le::getf32(v)) : std::isnan(fixture::le::getf64(v)))
                return true;
        }
    }
    return false;
}

TEST(Strbcmp, BlankFilledSignedBytes)
{
    struct Case {
        const char* what;
        std::string a, b;
        int n;
        int want; // sign
    };
    const Case cases[] = {
        {"equal", "ABC", "ABC", 3, 0},
        {"blanks fill a short string", "AB", "AB  ", 4, 0},
        {"blanks fill it on either side", "AB  ", "AB", 4, 0},
        {"shorter before longer", "AB", "ABC", 3, -1},
        {"longer after shorter", "ABC", "AB", 3, 1},
        {"a byte below blank after the end", "AB", std::string("AB\t"), 3, 1},
        {"bound stops before the difference", "ABC", "ABD", 2, 0},
        {"bound of 0 compares nothing", "A", "B", 0, 0},
        {"negative bound compares nothing", "A", "B", -3, 0},
        {"bytes past a NUL do not count", std::string("AB\0X", 4), std::string("AB\0Y", 4), 4, 0},
        {"high bytes are negative", "\xE9", "A", 1, -1},
        {"high byte against the blank fill", "A\xE9", "A", 2, -1},
        {"blank fill against a high byte", "A", "A\xE9", 2, 1},
        {"first difference decides", "AZ", "BA", 2, -1},
        {"empty strings", "", "", 5, 0},
        {"empty against blanks", "", "   ", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a = c.a + std::string(8, '\0');
        std::string b = c.b + std::string(8, '\0');
        EXPECT_EQ(sign(velko::strbcmp(a.data(), b.data(), c.n)), c.want);
    }
    // The difference is the signed byte value, not just its sign.
    EXPECT_EQ(velko::strbcmp("AC", "AA", 2), 2);
    EXPECT_EQ(velko::strbcmp("A", "A!", 2), 0x20 - '!');
    EXPECT_EQ(velko::strbcmp("\x80", "\x7F", 1), -128 - 127);
}

TEST(EntryCompare, ValuesByType)
{
    struct Case {
        const char* what;
        std::vector<KeyPartDef> parts;
        Bytes a, b; // key bytes
        int want;   // sign of a against b, key comparison
    };
    auto one = [](std::int16_t type, std::int16_t len) {
        return std::vector<KeyPartDef>{{len, 0, type, 1, 0}};
    };
    const Case cases[] = {
        {"16-bit: -32768 before 32767", one(2, 2), fixture::le16(-32768), fixture::le16(32767), -1},
        {"16-bit: -1 before 1", one(2, 2), fixture::le16(-1), fixture::le16(1), -1},
        {"16-bit: equal", one(2, 2), fixture::le16(77), fixture::le16(77), 0},
        {"32-bit: most negative first", one(4, 4), fixture::le32(INT32_MIN),
         fixture::le32(INT32_MAX), -1},
        {"32-bit: -1 before 1", one(8, 4), fixture::le32(-1), fixture::le32(1), -1},
        {"32-bit type 9", one(9, 4), fixture::le32(70000), fixture::le32(65536), 1},
        {"type 2 of length 4 is 32-bit", one(2, 4), fixture::le32(65536), fixture::le32(1), 1},
        {"type 4 of length 2 is 16-bit", one(4, 2), fixture::le16(-2), fixture::le16(3), -1},
        {"integer of length 6 compares its first 4 bytes", one(2, 6),
         cat({fixture::le32(5), fixture::le16(9)}), cat({fixture::le32(5), fixture::le16(1)}), 0},
        {"blank-filled 'AB' equals 'AB  '", one(1, 4), fixture::text_data("AB", 4), text("AB  "),
         0},
        {"blank-filled 'AB' before 'ABC'", one(1, 4), fixture::text_data("AB", 4),
         fixture::text_data("ABC", 4), -1},
        {"0xE9 before 'A' as a string", one(1, 1), Bytes{0xE9}, text("A"), -1},
        {"0xE9 before 'A' as a byte", one(6, 1), Bytes{0xE9}, text("A"), -1},
        {"0xE9 after 'A' as a NUL-ended string", one(7, 1), Bytes{0xE9}, text("A"), 1},
        {"type 6 looks at the first byte only", one(6, 3), text("AZZ"), text("AAA"), 0},
        {"NUL-ended: bytes after the NUL ignored", one(7, 4), Bytes{'A', 0, 'x', 'x'},
         Bytes{'A', 0, 'y', 'z'}, 0},
        {"NUL-ended: no blank fill", one(7, 4), fixture::text_data("AB", 4), text("AB  "), -1},
        {"single real: 1.5 before 2.25", one(3, 4), fixture::lef32(1.5f), fixture::lef32(2.25f),
         -1},
        {"single real: -0 equals 0", one(3, 4), fixture::lef32(-0.0f), fixture::lef32(0.0f), 0},
        {"double of type 3", one(3, 8), fixture::lef64(0.1), fixture::lef64(0.2), -1},
        {"double of type 5", one(5, 8), fixture::lef64(1e300), fixture::lef64(-1e300), 1},
        {"double: infinity last", one(3, 8),
         fixture::lef64(std::numeric_limits<double>::infinity()), fixture::lef64(1e308), 1},
        {"unknown type 0 is always equal", one(0, 4), text("AAAA"), text("ZZZZ"), 0},
        {"unknown type 10 is always equal", one(10, 2), text("AA"), text("ZZ"), 0},
        {"count 3, first element differs",
         {{6, 0, 2, 3, 2}},
         cat({fixture::le16(1), fixture::le16(2), fixture::le16(3)}),
         cat({fixture::le16(2), fixture::le16(0), fixture::le16(0)}),
         -1},
        {"count 3, last element decides",
         {{6, 0, 2, 3, 2}},
         cat({fixture::le16(1), fixture::le16(2), fixture::le16(3)}),
         cat({fixture::le16(1), fixture::le16(2), fixture::le16(4)}),
         -1},
        {"count 2 of strings", {{4, 0, 1, 2, 2}}, text("ABCD"), text("ABCC"), 1},
        {"count 0 compares nothing", {{4, 0, 1, 0, 2}}, text("AAAA"), text("ZZZZ"), 0},
        {"count -1 compares nothing", {{4, 0, 2, -1, 4}}, fixture::le32(1), fixture::le32(2), 0},
        // A part of count 0 leaves the offset where it is: the next part is
        // compared over the bytes of the first.
        {"after count 0 the next part reads at the same offset",
         {{2, 0, 2, 0, 2}, {2, 2, 2, 1, 0}},
         cat({fixture::le16(1), fixture::le16(9)}),
         cat({fixture::le16(2), fixture::le16(0)}),
         -1},
        {"second part decides",
         {{2, 0, 1, 1, 0}, {2, 2, 2, 1, 0}},
         cat({text("AB"), fixture::le16(-5)}),
         cat({text("AB"), fixture::le16(3)}),
         -1},
        {"first part decides over the second",
         {{2, 0, 1, 1, 0}, {2, 2, 2, 1, 0}},
         cat({text("AC"), fixture::le16(-5)}),
         cat({text("AB"), fixture::le16(3)}),
         1},
        {"a part of length 0 ends the list",
         {{2, 0, 2, 1, 0}, {0, 0, 2, 1, 0}, {2, 2, 2, 1, 0}},
         cat({fixture::le16(4), fixture::le16(1)}),
         cat({fixture::le16(4), fixture::le16(2)}),
         0},
        // Element lengths that run past the key read zeros there.
        {"elements past the key read as zeros",
         {{4, 0, 2, 4, 2}},
         cat({fixture::le16(1), fixture::le16(2)}),
         cat({fixture::le16(1), fixture::le16(2)}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Keys k(c.parts);
        Bytes a = fixture::entry_bytes({11, c.a}, k.len());
        Bytes b = fixture::entry_bytes({3, c.b}, k.len());
        expect_signs(k, velko::dxcmp, a, b, c.want);
        // The fixture writer sorts by the same order.
        EXPECT_EQ(sign(fixture::compare_entry_bytes(c.parts, a, b, false)), c.want);
    }
}

// Reals that do not order: a NaN on either side, or on both, in a single or a
// double, as a whole part, an element of a part or an earlier part than the
// one that differs. The comparison takes the unordered pair as equal, as the
// index writer did, and goes on to the next part (then to the record
// pointer); the total order of the walk's guards puts a NaN after every
// number, as the fixture writer sorts.
TEST(EntryCompare, UnorderedRealsCountAsEqual)
{
    struct Case {
        const char* what;
        std::vector<KeyPartDef> parts;
        Bytes a, b; // key bytes
        int want;   // sign of a against b, key comparison (dxcmp)
        int total;  // the same in the total order (dxorder)
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto one = [](std::int16_t type, std::int16_t len) {
        return std::vector<KeyPartDef>{{len, 0, type, 1, 0}};
    };
    // A double of type 5, then a 16-bit integer.
    const std::vector<KeyPartDef> real_then_int = {{8, 0, 5, 1, 0}, {2, 8, 2, 1, 0}};
    // An integer, then a single of type 3.
    const std::vector<KeyPartDef> int_then_real = {{2, 0, 2, 1, 0}, {4, 2, 3, 1, 0}};
    // Three single reals of type 3 as the elements of one part.
    const std::vector<KeyPartDef> elements = {{12, 0, 3, 3, 4}};
    auto f3 = [](float x, float y, float z) {
        return cat({fixture::lef32(x), fixture::lef32(y), fixture::lef32(z)});
    };
    const Case cases[] = {
        {"single: NaN against a number", one(5, 4), fixture::lef32(nanf), fixture::lef32(1.0f), 0,
         1},
        {"single: a number against NaN", one(3, 4), fixture::lef32(-7.0f), fixture::lef32(nanf), 0,
         -1},
        {"single: two NaNs", one(3, 4), fixture::lef32(nanf), fixture::lef32(-nanf), 0, 0},
        {"double: NaN against a number", one(3, 8), fixture::lef64(nan), fixture::lef64(-1e300), 0,
         1},
        {"double: a number against NaN", one(5, 8), fixture::lef64(-1.0), fixture::lef64(nan), 0,
         -1},
        {"double: NaN against infinity", one(3, 8), fixture::lef64(nan), fixture::lef64(inf), 0, 1},
        {"double: two NaNs", one(5, 8), fixture::lef64(-nan), fixture::lef64(nan), 0, 0},
        {"first part NaN, the second decides", real_then_int,
         cat({fixture::lef64(nan), fixture::le16(1)}), cat({fixture::lef64(5.0), fixture::le16(2)}),
         -1, 1},
        {"first part NaN on the other side", real_then_int,
         cat({fixture::lef64(5.0), fixture::le16(9)}), cat({fixture::lef64(nan), fixture::le16(2)}),
         1, -1},
        {"first part NaN, the rest equal", real_then_int,
         cat({fixture::lef64(nan), fixture::le16(3)}), cat({fixture::lef64(2.0), fixture::le16(3)}),
         0, 1},
        {"an earlier part decides before a NaN", int_then_real,
         cat({fixture::le16(1), fixture::lef32(nanf)}), cat({fixture::le16(2), fixture::lef32(0)}),
         -1, -1},
        {"last part NaN after equal parts", int_then_real,
         cat({fixture::le16(4), fixture::lef32(3.0f)}),
         cat({fixture::le16(4), fixture::lef32(nanf)}), 0, -1},
        {"first element NaN, the second decides", elements, f3(nanf, 1, 0), f3(9, 2, 0), -1, 1},
        {"middle element NaN, the last decides", elements, f3(1, nanf, 8), f3(1, 0, 3), 1, 1},
        {"last element NaN", elements, f3(1, 2, 3), f3(1, 2, nanf), 0, -1},
        {"every element NaN against numbers", elements, f3(nanf, nanf, nanf), f3(1, 2, 3), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Keys k(c.parts);
        Bytes a = fixture::entry_bytes({11, c.a}, k.len());
        Bytes b = fixture::entry_bytes({3, c.b}, k.len());
        // Keys that count as equal leave the order to the record pointers.
        expect_signs(k, velko::dxcmp, a, b, c.want);
        expect_signs(k, velko::dxorder, a, b, c.total);
        EXPECT_EQ(sign(fixture::compare_entry_bytes(c.parts, a, b, false)), c.total);
    }
}

TEST(EntryCompare, RecordPointerIsSigned)
{
    Keys k({{2, 0, 1, 1, 0}});
    struct Case {
        std::int32_t a, b;
        int want;
    } cases[] = {{5, 9, -1}, {9, 5, 1}, {7, 7, 0}, {-1, 1, -1}, {INT32_MIN, INT32_MAX, -1}};
    for (const Case& c : cases) {
        Bytes a = fixture::entry_bytes({c.a, text("XY")}, k.len());
        Bytes b = fixture::entry_bytes({c.b, text("XY")}, k.len());
        EXPECT_EQ(k.cmp(a, b, true), c.want) << c.a << " against " << c.b;
        EXPECT_EQ(k.cmp(a, b, false), 0);
    }
    // The pointer counts only after the keys: a smaller key wins over any pointer.
    Bytes a = fixture::entry_bytes({INT32_MAX, text("XA")}, k.len());
    Bytes b = fixture::entry_bytes({INT32_MIN, text("XB")}, k.len());
    EXPECT_LT(k.cmp(a, b, true), 0);
}

// Random key lists and entries, many of them equal in part: the library's
// total order and the fixture writer's agree in sign on every pair, and the
// comparison with them wherever no real is a NaN, so the trees the fixture
// builds are sorted as the library reads them.
TEST(EntryCompare, AgreesWithTheFixtureOrder)
{
    std::mt19937 gen(4711);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const std::int16_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    for (int list = 0; list < 300; list++) {
        std::vector<KeyPartDef> parts;
        int nparts = pick(1, 4);
        for (int i = 0; i < nparts; i++) {
            KeyPartDef p;
            p.type = types[pick(0, 10)];
            p.length = static_cast<std::int16_t>(pick(0, 8) == 0 ? pick(1, 3) : pick(1, 3) * 2);
            if (p.type == 3 || p.type == 5)
                p.length = pick(0, 1) ? 4 : 8;
            p.count = static_cast<std::int16_t>(pick(0, 5) == 0 ? pick(-1, 3) : 1);
            p.elem_len = static_cast<std::int16_t>(pick(1, 4));
            parts.push_back(p);
        }
        Keys k(parts);
        // A few distinct byte values make equal parts common; 0x20, 0, and
        // high bytes exercise the string rules.
        const unsigned char alphabet[] = {0, ' ', 'A', 'B', 0xE9, 0x80, 0x7F, 1};
        auto random_entry = [&]() {
            Bytes e(static_cast<std::size_t>(k.len()));
            for (unsigned char& c : e)
                c = alphabet[pick(0, 7)];
            return e;
        };
        for (int pair = 0; pair < 60; pair++) {
            Bytes a = random_entry();
            Bytes b = pick(0, 2) == 0 ? a : random_entry();
            if (pick(0, 1))
                b[static_cast<std::size_t>(pick(0, k.len() - 1))] = alphabet[pick(0, 7)];
            for (bool with : {false, true}) {
                int lib = sign(velko::dxorder(&k.f, a.data(), b.data(), with ? 1 : 0));
                int fix = sign(fixture::compare_entry_bytes(parts, a, b, with));
                ASSERT_EQ(lib, fix) << "list " << list << " pair " << pair;
                ASSERT_EQ(sign(velko::dxorder(&k.f, b.data(), a.data(), with ? 1 : 0)), -lib);
                int cmp = sign(k.cmp(a, b, with));
                ASSERT_EQ(sign(k.cmp(b, a, with)), -cmp);
                if (!has_nan(parts, a) && !has_nan(parts, b)) {
                    ASSERT_EQ(cmp, fix) << "list " << list << " pair " << pair;
                }
            }
        }
    }
}

} // namespace
