// Every value of velko dump read back by real readers: CSV by Python's csv
// module, JSON Lines by Python's json module, SQL by the sqlite3 shell. A
// table of hostile values (line ends, control and C1 bytes, NUL inside a
// text, trailing blanks, negative zero, the infinities and NaN, denormals,
// integer extremes, number fields of odd lengths), each row of one data file
// holding one of them; every value must come back byte for byte, or as the
// mapping velko(1) documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "table.h"

namespace {

using fixture::Bytes;

// The fields, and how the readers' values are shown: x text (its bytes in
// hex), d and f reals (the bits of the double or float read back), i an
// integer, s a text shown as it stands (the hex digits of a field shown as
// its bytes).
struct Col {
    const char* name;
    int type, length, offset;
    char kind;
};
const Col COLS[] = {
    {"t1", 1, 12, 0, 'x'},   {"t7", 7, 12, 12, 'x'},  {"f64", 5, 8, 24, 'd'},
    {"f32", 3, 4, 32, 'f'},  {"i32", 4, 4, 36, 'i'},  {"i16", 2, 2, 40, 'i'},
    {"b", 6, 1, 42, 'i'},    {"odd1", 4, 1, 43, 's'}, {"abc", 7, 3, 44, 'x'},
    {"odd3", 2, 3, 47, 's'}, {"odd6", 5, 6, 50, 's'},
};
constexpr int NCOLS = sizeof COLS / sizeof COLS[0];
constexpr int AREA = 56;

int col(const std::string& name)
{
    for (int i = 0; i < NCOLS; i++)
        if (name == COLS[i].name)
            return i;
    return -1;
}

// The reader: one line per row, the columns' values as "kind:value" split by
// '|'. Real columns read from CSV go through float(); a JSON string in a real
// column is shown as s:TEXT. Texts are their bytes: UTF-8 as written, or with
// --codepage raw in JSON the code points U+0000 to U+00FF as bytes.
const char* READER = R"PY(
import csv, json, struct, sys
mode, path, kinds, raw = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == 'raw'
def text(v):
    return 'x:' + (v.encode('latin-1') if raw and mode == 'json' else
                   v.encode('utf-8', 'surrogateescape')).hex()
def show(k, v):
    if v is None:
        return 'null'
    if k == 'x':
        return text(v)
    if k in 'df':
        if isinstance(v, str) and mode == 'json':
            return 's:' + v
        if isinstance(v, int):
            return 'int:' + str(v)
        return k + ':' + struct.pack('<d' if k == 'd' else '<f', float(v)).hex()
    if k == 'i':
        return ('i:' if isinstance(v, int) or mode == 'csv' else 'notint:') + str(v)
    return 's:' + str(v)
with open(path, newline='', encoding='utf-8', errors='surrogateescape') as f:
    if mode == 'csv':
        rows = list(csv.reader(f))[1:]
    else:
        rows = [list(json.loads(l).values()) for l in f]
for r in rows:
    print('|'.join(show(k, v) for k, v in zip(kinds, r)))
)PY";

struct Case {
    const char* what;
    std::string column;
    Bytes stored;
    std::string csv;  // the CSV reader's value
    std::string json; // the JSON reader's value
    std::string sql;  // an SQL expression the loaded value IS, and
    std::string type; // its typeof()
    bool raw = false; // with --codepage raw --raw
};

Bytes b(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes le(std::uint64_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return out;
}

std::string hex(const Bytes& v)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : v)
        s += std::string(1, d[c >> 4]) + d[c & 15];
    return s;
}

// A text case: the same bytes back from every reader.
Case text(const char* what, const std::string& column, const std::string& stored,
          const std::string& back, bool raw = false)
{
    Bytes v = b(back);
    return {
        what,   column, b(stored), "x:" + hex(v), "x:" + hex(v), "CAST(X'" + hex(v) + "' AS TEXT)",
        "text", raw};
}

std::vector<Case> cases()
{
    std::string whole_nul("ab\0cd\0\0\0\0\0\0\0", 12);
    return {
        text("CR LF", "t7", "a\r\nb", "a\r\nb"),
        text("lone CR", "t7", "a\rb", "a\rb"),
        text("lone LF", "t7", "x\ny", "x\ny"),
        text("CR LF after the shell's own markers", "t7", "\\n\\r\\012\r\n", "\\n\\r\\012\r\n"),
        text("ESC and BEL", "t7", "\x1b[1m\x07", "\x1b[1m\x07"),
        text("a comma and quotes", "t1", "a,\"b\"'c", "a,\"b\"'c"),
        text("code page 437", "t7", "caf\x82", "caf\xc3\xa9"),
        text("NUL inside a text ends it", "t7", std::string("ab\0cd", 5), "ab"),
        text("trailing blanks go", "t1", "ab  ", "ab"),
        text("leading blanks stay", "t1", "  ab", "  ab"),
        text("C1 bytes raw", "t7", "a\x85\x9b", std::string("a\x85\x9b\0\0\0\0\0\0\0\0\0", 12),
             true),
        text("raw bytes that look like UTF-8", "t7", "\xc3\xa9",
             std::string("\xc3\xa9\0\0\0\0\0\0\0\0\0\0", 12), true),
        text("NUL inside a text, raw", "t7", std::string("ab\0cd", 5), whole_nul, true),
        text("trailing blanks, raw", "t1", "ab          ", "ab          ", true),
        {"-0.0", "f64", le(0x8000000000000000, 8), "d:0000000000000080", "d:0000000000000080",
         "0.0", "real"}, // SQLite keeps no negative zero
        {"1.0 stays a real", "f64", le(0x3ff0000000000000, 8), "d:000000000000f03f",
         "d:000000000000f03f", "1.0", "real"},
        {"+Infinity", "f64", le(0x7ff0000000000000, 8), "d:000000000000f07f", "s:Infinity", "9e999",
         "real"},
        {"-Infinity", "f64", le(0xfff0000000000000, 8), "d:000000000000f0ff", "s:-Infinity",
         "-9e999", "real"},
        {"NaN", "f64", le(0x7ff8000000000000, 8), "d:000000000000f87f", "s:NaN", "NULL", "null"},
        {"the smallest denormal", "f64", le(1, 8), "d:0100000000000000", "d:0100000000000000",
         "4.9406564584124654e-324", "real"},
        {"the largest double", "f64", le(0x7fefffffffffffff, 8), "d:ffffffffffffef7f",
         "d:ffffffffffffef7f", "1.7976931348623157e308", "real"},
        {"a single-precision denormal", "f32", le(1, 4), "f:01000000", "f:01000000", "1e-45",
         "real"},
        {"0.1 in single precision", "f32", le(0x3dcccccd, 4), "f:cdcccc3d", "f:cdcccc3d", "0.1",
         "real"},
        {"single-precision -Infinity", "f32", le(0xff800000, 4), "f:000080ff", "s:-Infinity",
         "-9e999", "real"},
        {"the least 32-bit integer", "i32", le(0x80000000, 4), "i:-2147483648", "i:-2147483648",
         "-2147483648", "integer"},
        {"the greatest 32-bit integer", "i32", le(0x7fffffff, 4), "i:2147483647", "i:2147483647",
         "2147483647", "integer"},
        {"the least 16-bit integer", "i16", le(0x8000, 2), "i:-32768", "i:-32768", "-32768",
         "integer"},
        {"the least signed byte", "b", le(0x80, 1), "i:-128", "i:-128", "-128", "integer"},
        {"an integer of 1 byte before a text", "odd1", le(5, 1), "s:05", "s:05", "X'05'", "blob"},
        {"an integer of 3 bytes", "odd3", le(0x030201, 3), "s:010203", "s:010203", "X'010203'",
         "blob"},
        {"a real of 6 bytes", "odd6", le(0x060504030201, 6), "s:010203040506", "s:010203040506",
         "X'010203040506'", "blob"},
    };
}

// One data file of one row per case, the other fields zero, "ABC" after the
// 1-byte integer in every row.
std::string write(const fixture::TempDir& t, const std::vector<const Case*>& rows)
{
    fixture::Dict d;
    d.org = 1;
    d.rec_len = 1 + AREA;
    for (const Col& c : COLS)
        d.fields.push_back({c.name, static_cast<std::int16_t>(c.type),
                            static_cast<std::int16_t>(c.length),
                            static_cast<std::int16_t>(c.offset)});
    std::vector<fixture::Slot> slots;
    for (const Case* c : rows) {
        Bytes area(AREA, 0);
        const Col& k = COLS[col(c->column)];
        std::copy(c->stored.begin(), c->stored.end(), area.begin() + k.offset);
        std::memcpy(area.data() + COLS[col("abc")].offset, "ABC", 3);
        slots.push_back({'a', area});
    }
    std::string p = t / "hostile";
    fixture::write_table(p, d, slots);
    return p;
}

std::vector<std::vector<std::string>> split(const std::string& out)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : fixture::lines_of(out)) {
        std::vector<std::string> r;
        std::size_t at = 0;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            r.push_back(line.substr(at, bar - at));
        r.push_back(line.substr(at));
        rows.push_back(r);
    }
    return rows;
}

TEST(VelkoRoundTrip, EveryValueComesBackThroughRealReaders)
{
    std::vector<Case> all = cases();
    std::string kinds;
    for (const Col& c : COLS)
        kinds += c.kind;
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "--codepage raw --raw" : "code page 437");
        std::vector<const Case*> rows;
        for (const Case& c : all)
            if (c.raw == raw)
                rows.push_back(&c);
        fixture::TempDir t;
        std::string p = write(t, rows);
        std::vector<std::string> opts;
        if (raw)
            opts = {"--codepage", "raw", "--raw"};

        for (const char* fmt : {"csv", "json"}) {
            SCOPED_TRACE(fmt);
            std::vector<std::string> args = {VELKO_BIN, "dump", "--format", fmt};
            args.insert(args.end(), opts.begin(), opts.end());
            args.push_back(p);
            fixture::Run dump = fixture::run(args);
            ASSERT_EQ(dump.status, 0) << dump.err;
            fixture::write_file(t / "out", dump.out);
            fixture::write_file(t / "reader.py", std::string(READER));
            fixture::Run read = fixture::run(
                {PYTHON3_BIN, t / "reader.py", fmt, t / "out", kinds, raw ? "raw" : "437"});
            ASSERT_EQ(read.status, 0) << read.err;
            auto got = split(read.out);
            ASSERT_EQ(got.size(), rows.size()) << read.out;
            for (std::size_t r = 0; r < rows.size(); r++) {
                const Case& c = *rows[r];
                ASSERT_EQ(got[r].size(), static_cast<std::size_t>(NCOLS)) << read.out;
                EXPECT_EQ(got[r][static_cast<std::size_t>(col(c.column))],
                          std::string(fmt) == "csv" ? c.csv : c.json)
                    << c.what;
                EXPECT_EQ(got[r][static_cast<std::size_t>(col("abc"))], "x:414243") << c.what;
            }
        }

        // SQL through the shell's own reader, as a pipe would feed it.
        std::vector<std::string> args = {VELKO_BIN, "dump", "--format", "sql", "--slots"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(p);
        fixture::Run dump = fixture::run(args);
        ASSERT_EQ(dump.status, 0) << dump.err;
        fixture::write_file(t / "dump.sql", dump.out);
        fixture::Run load = fixture::run({SQLITE3_BIN, t / "db", ".read " + t / "dump.sql"});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.err, "");
        for (std::size_t r = 0; r < rows.size(); r++) {
            const Case& c = *rows[r];
            std::string q = "SELECT \"" + c.column + "\" IS " + c.sql + " AND typeof(\"" +
                            c.column + "\") = '" + c.type + "' AND abc IS 'ABC' FROM hostile " +
                            "WHERE slot = " + std::to_string(r + 1);
            fixture::Run v = fixture::run({SQLITE3_BIN, t / "db", q});
            EXPECT_EQ(v.out, "1\n") << c.what << ": " << q << v.err;
        }
    }
}

} // namespace
