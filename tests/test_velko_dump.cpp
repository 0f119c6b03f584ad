// velko dump: the real binary on files made by the fixture writer, every
// field type and length, arrays and code pages, each format read back by an
// independent reader (CSV and JSON parsed here, SQL loaded into sqlite3) and
// compared with the records written.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "index.h"
#include "json.h"
#include "table.h"

using namespace fixture;

namespace {

// Added to AREA this gives a record length of 70, while the field offsets in dict() count from the
// start of the data area, not of the slot.
constexpr int DATA_OFF = 2;
// The last field, tags, starts at 60 and takes 8 bytes, so 68 is the end of the fields. A field
// added to dict() must raise this too, as records() sizes its buffers by it.
constexpr int AREA = 68;

// The fields: every type, both lengths of the integers and reals, arrays.
Dict dict()
{
    Dict d;
    d.org = 5;
    d.rec_len = DATA_OFF + AREA;
    d.data_off = DATA_OFF;
    // Per field: name, type number, length in bytes and offset. The offsets leave no gaps, since
    // each is the previous offset plus its length. Arrays add an element count and element size
    // whose product is the length: arr is 3 * 2 = 6 bytes, tags 2 * 4 = 8.
    d.fields = {
        {"name", 1, 10, 0},       {"note", 7, 8, 10}, {"i16", 2, 2, 18},  {"i32", 4, 4, 20},
        {"i8t", 8, 4, 24},        {"i9", 9, 2, 28},   {"f32", 3, 4, 30},  {"f64", 5, 8, 34},
        {"r3d", 3, 8, 42},        {"b", 6, 1, 50},    {"raw", 12, 3, 51}, {"arr", 2, 6, 54, 3, 2},
        {"tags", 1, 8, 60, 2, 4},
    };
    // Key fields are numbered from 1, so 3 is the third entry of the list above.
    d.indexes = {{{3}}}; // primary key i16
    return d;
}

// Overwrites in place and never grows the buffer, so at + v.size() must not pass b.size().
void put(Bytes& b, int at, const Bytes& v)
{
    std::copy(v.begin(), v.end(), b.begin() + at);
}

// Copies s.size() bytes, embedded NULs included, and adds neither terminator nor padding. The rest
// of the field keeps the zeros the buffer was made with.
void put(Bytes& b, int at, const std::string& s)
{
    std::copy(s.begin(), s.end(), b.begin() + at);
}

Bytes bytes(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<unsigned char>(x));
    return b;
}

// One value as the reader must see it. `text` is the CSV field; a Real that
// is not finite is its word in CSV, that word as a string in JSON, and in SQL
// NULL (NaN) or a real infinity.
struct Val {
    // Picks the comparison in json_matches(). The CSV test looks at text alone, and the SQL test
    // at sql and type.
    enum Kind { Str, Int, Real, Hex, Arr } kind;
    std::string text;
    std::string sql;  // the SQL literal it must equal in sqlite3
    std::string type; // sqlite3's typeof()
};

// Doubles single quotes for the SQL literal, so it's becomes 'it''s'. The text member stays
// unescaped, because the readers have undone the CSV or JSON quoting before the comparison.
Val str(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("''") : std::string(1, c);
    return {Val::Str, s, q + "'", "text"};
}
Val num(const std::string& s)
{
    return {Val::Int, s, s, "integer"};
}
// CSV and JSON compare s character by character, so it must be the exact digits the dump prints.
// In SQL, 9e999 is beyond the range of a double and sqlite3 reads it as infinity. NaN has no SQL
// literal and is expected as NULL.
Val real(const std::string& s)
{
    if (s == "NaN")
        return {Val::Real, s, "NULL", "null"};
    if (s == "Infinity" || s == "-Infinity")
        return {Val::Real, s, s[0] == '-' ? "-9e999" : "9e999", "real"};
    return {Val::Real, s, s, "real"};
}
Val hex(const std::string& s)
{
    return {Val::Hex, s, "X'" + s + "'", "blob"};
}
// An array is one JSON text in CSV and SQL, so spacing counts there. It passes through str() to
// get its SQL quoting.
Val arr(const std::string& json)
{
    return {Val::Arr, json, str(json).sql, "text"};
}

struct Rec {
    unsigned char status;
    Bytes data;
    // When filled, it holds one Val per field in the order of dict().fields and NAMES. The tests
    // pair the three by position.
    std::vector<Val> want; // empty for a slot that is not dumped
};

// The position in this list plus one is the slot number the tests expect, so inserting or moving a
// record renumbers those after it.
std::vector<Rec> records()
{
    std::vector<Rec> r;
    {
        Bytes b(AREA, 0);
        // Fills all 10 bytes of the field. The comma and quotes force CSV quoting, the byte 0x9B
        // depends on the code page, and the trailing space must be gone from the value read back.
        put(b, 0, std::string("Caf\x9b, \"x\" "));
        // The explicit length 6 keeps the NUL and the zz behind it. The value must end at the NUL,
        // so zz may not show up in the dump, while the line break before it must survive.
        put(b, 10, std::string("a\nb\0zz", 6));
        put(b, 18, le16(-32768));
        put(b, 20, le32(-123456789));
        put(b, 24, le32(2147483647));
        put(b, 28, le16(32767));
        // The expected text is 0.1, the short form that identifies the 4-byte value. Widened to a
        // double and printed in full it would be 0.10000000149011612.
        put(b, 30, lef32(0.1f));
        // This double needs all 17 significant digits; with fewer it would read back as 0.3.
        put(b, 34, lef64(0.30000000000000004));
        // The sign of zero is checked by the text in CSV and JSON. In SQL, -0.0 and 0.0 compare
        // equal.
        put(b, 42, lef64(-0.0));
        // Read as a signed byte: 0xFB is 251, and 251 - 256 = -5.
        put(b, 50, bytes({0xFB}));
        put(b, 51, bytes({0x00, 0xAB, 0xFF}));
        put(b, 54, le16(1));
        put(b, 56, le16(-2));
        put(b, 58, le16(3));
        // Split every 4 bytes this gives "ab  " and "c,d" plus a NUL, hence the elements ab and
        // c,d once the padding is dropped. The comma inside an element must not be taken for a
        // separator.
        put(b, 60, std::string("ab  c,d"));
        r.push_back(
            {'a',
             b,
             {str("Caf\u00a2, \"x\""), str("a\nb"), num("-32768"), num("-123456789"),
              num("2147483647"), num("32767"), real("0.1"), real("0.30000000000000004"),
              real("-0.0"), num("-5"), hex("00abff"), arr("[1,-2,3]"), arr("[\"ab\",\"c,d\"]")}});
    }
    {
        Bytes b(AREA, 0);
        put(b, 10, std::string("plain"));
        put(b, 18, le16(7));
        // All 32 bits set must read as -1, not as 4294967295.
        put(b, 24, le32(-1));
        put(b, 28, le16(-1));
        put(b, 30, lef32(std::numeric_limits<float>::infinity()));
        put(b, 34, lef64(1e-300));
        put(b, 42, lef64(std::nan("")));
        put(b, 50, bytes({0x7F}));
        put(b, 51, bytes({1, 2, 3}));
        // The leading space belongs to the value and stays, while the trailing ones go. The second
        // element is all NULs and reads as an empty text, so the array still has two elements.
        put(b, 60, std::string(" x  "));
        r.push_back({'a',
                     b,
                     {str(""), str("plain"), num("7"), num("0"), num("-1"), num("-1"),
                      real("Infinity"), real("1e-300"), real("NaN"), num("127"), hex("010203"),
                      arr("[0,0,0]"), arr("[\" x\",\"\"]")}});
    }
    {
        Bytes b(AREA, 0);
        put(b, 0, std::string("gone"));
        put(b, 18, le16(8));
        // Deleted records have their values listed as well, because runs with --deleted must show
        // them. Fields left at zero bytes read as empty texts, 0 and 0.0.
        r.push_back({'d',
                     b,
                     {str("gone"), str(""), num("8"), num("0"), num("0"), num("0"), real("0.0"),
                      real("0.0"), real("0.0"), num("0"), hex("000000"), arr("[0,0,0]"),
                      arr("[\"\",\"\"]")}});
    }
    // A slot that is neither active nor deleted must not appear in any dump, yet it still counts.
    // The record after it therefore has to be shown as slot 5, not 4.
    r.push_back({0, Bytes(AREA, 0), {}});
    {
        Bytes b(AREA, 0);
        put(b, 0, std::string("Z"));
        put(b, 18, le16(9));
        put(b, 30, lef32(-std::numeric_limits<float>::infinity()));
        put(b, 34, lef64(-1.5));
        put(b, 42, lef64(12345.678));
        r.push_back({'a',
                     b,
                     {str("Z"), str(""), num("9"), num("0"), num("0"), num("0"), real("-Infinity"),
                      real("-1.5"), real("12345.678"), num("0"), hex("000000"), arr("[0,0,0]"),
                      arr("[\"\",\"\"]")}});
    }
    return r;
}

// Same order as the fields in dict(). It serves as the expected CSV header, the JSON member names
// and the SQL columns.
const std::vector<std::string> NAMES = {"name", "note", "i16", "i32", "i8t", "i9",  "f32",
                                        "f64",  "r3d",  "b",   "raw", "arr", "tags"};

std::string write_sample(const TempDir& t)
{
    // The SQL test queries a table named stock, which comes from this file name.
    std::string p = t / "stock";
    std::vector<Slot> slots;
    for (const Rec& r : records())
        slots.push_back({r.status, r.data});
    write_table(p, dict(), slots);
    return p;
}

fixture::Run dump(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {VELKO_BIN, "dump"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// RFC 4180: records end with CRLF; a quoted field may hold commas, quotes
// (doubled) and line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& s, bool* ok)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    *ok = true;
    std::size_t i = 0;
    // Each pass reads one field and the separator behind it, so a pass that starts right at a
    // separator yields an empty field.
    while (i < s.size()) {
        if (s[i] == '"') {
            for (i++;; i++) {
                // The input ended inside a quoted field, so its closing quote is missing.
                if (i >= s.size()) {
                    *ok = false;
                    return rows;
                }
                if (s[i] == '"') {
                    // A doubled quote stands for one quote, and a single one closes the field. In
                    // a field ending with """ the first two add a quote and the third closes.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        field += '"';
                        i++;
                    } else {
                        i++;
                        break;
                    }
                } else {
                    field += s[i];
                }
            }
        }
        while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n')
            field += s[i++];
        if (i < s.size() && s[i] == ',') {
            row.push_back(field);
            field.clear();
            i++;
        } else if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') {
            // CRLF ends both the field and the row, so a CRLF straight after a comma still adds an
            // empty last field.
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            i += 2;
        } else if (i < s.size()) {
            *ok = false; // a bare CR or LF outside quotes
            return rows;
        }
    }
    if (!field.empty() || !row.empty())
        *ok = false; // the last record lacks its CRLF
    return rows;
}

// A small JSON reader that keeps what the strict one (json.h) does not: the
// order of an object's members and a number's text as written.
struct J {
    // Bad is the default, so a value that is never reached counts as a failure. There is no kind
    // for true or false; value() turns them into Bad.
    enum Kind { Null, Str, Num, Arr, Obj, Bad } kind = Bad;
    std::string s; // a string's text, a number's token
    std::vector<J> a;
    // A list of pairs instead of a map, as the JSON test checks the members by position.
    std::vector<std::pair<std::string, J>> o;
};

struct Reader {
    // A reference, so the text must outlive the Reader. The cursor i is shared by all the methods,
    // and each continues where the last one stopped.
    const std::string& t;
    std::size_t i = 0;
    void ws()
    {
        // Line breaks are not skipped, as a JSON Lines record has to fit on one line.
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
            i++;
    }
    bool string(std::string& out)
    {
        // At the end of the text t[i] is the string's terminating NUL, so the test fails there
        // instead of reading past the end. The checks for brackets and commas below use the same
        // property.
        if (t[i] != '"')
            return false;
        for (i++; i < t.size(); i++) {
            char c = t[i];
            if (c == '"') {
                i++;
                return true;
            }
            // JSON forbids raw control characters in strings, so the line break in the first
            // record's note must arrive as an escape.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = t[++i];
            if (e == 'u') {
                put_utf8(out, static_cast<unsigned>(std::stoul(t.substr(i + 1, 4), nullptr, 16)));
                // Leaves i on the last of the four hex digits; the loop's own i++ then steps past
                // it.
                i += 4;
            } else if (int u = json_unescape(e); u >= 0) {
                out += static_cast<char>(u);
            } else {
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    J value()
    {
        J v;
        ws();
        if (i >= t.size())
            return v;
        char c = t[i];
        if (c == '"') {
            v.kind = string(v.s) ? J::Str : J::Bad;
        } else if (c == '[') {
            i++;
            ws();
            v.kind = J::Arr;
            // An empty array has to be caught before the loop, which would otherwise read the
            // bracket as a value and store a Bad element.
            if (t[i] == ']') {
                i++;
                return v;
            }
            for (;;) {
                v.a.push_back(value());
                ws();
                if (t[i] == ',') {
                    i++;
                    continue;
                }
                if (t[i] == ']') {
                    i++;
                    break;
                }
                v.kind = J::Bad;
                return v;
            }
        } else if (c == '{') {
            i++;
            v.kind = J::Obj;
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) {
                    v.kind = J::Bad;
                    return v;
                }
                ws();
                if (t[i++] != ':') {
                    v.kind = J::Bad;
                    return v;
                }
                v.o.push_back({k, value()});
                ws();
                if (t[i] == ',') {
                    i++;
                    continue;
                }
                if (t[i] == '}') {
                    i++;
                    break;
                }
                v.kind = J::Bad;
                return v;
            }
        } else if (t.compare(i, 4, "null") == 0) {
            v.kind = J::Null;
            i += 4;
        } else {
            // Takes the token as written, without converting it, so that 1e-300 or -0.0 can be
            // compared digit for digit. The number grammar is left to the strict parser that the
            // JSON test also runs.
            std::size_t s = i;
            while (i < t.size() && std::strchr("+-0123456789.eE", t[i]))
                i++;
            v.s = t.substr(s, i - s);
            // Nothing consumed means the character starts no value known here, as with true or
            // false.
            v.kind = i > s ? J::Num : J::Bad;
        }
        return v;
    }
};

J read_json(const std::string& line)
{
    Reader r{line};
    J v = r.value();
    r.ws();
    // Text left over after the value makes the whole line Bad, even if the value itself was well
    // formed.
    if (r.i != line.size())
        v.kind = J::Bad;
    return v;
}

// The JSON value a Val must be.
bool json_matches(const J& j, const Val& v)
{
    switch (v.kind) {
    case Val::Str:
    case Val::Hex:
        return j.kind == J::Str && j.s == v.text;
    case Val::Int:
        // Compares tokens, not values: 7.0 would not pass for 7.
        return j.kind == J::Num && j.s == v.text;
    case Val::Real:
        // JSON has no number for NaN or the infinities, so a string is required here and a bare
        // word fails.
        if (v.text == "NaN" || v.text.find("Infinity") != std::string::npos)
            return j.kind == J::Str && j.s == v.text;
        return j.kind == J::Num && j.s == v.text;
    case Val::Arr: {
        // Reads the expected array with the same reader, then compares kind and text per element,
        // so that 1 and "1" differ. This goes one level deep, which is enough for the flat arrays
        // here.
        J want = read_json(v.text);
        if (j.kind != J::Arr || j.a.size() != want.a.size())
            return false;
        for (std::size_t i = 0; i < j.a.size(); i++)
            if (j.a[i].kind != want.a[i].kind || j.a[i].s != want.a[i].s)
                return false;
        return true;
    }
    }
    return false;
}

TEST(VelkoDump, CsvReadsBackAsTheRecordsWritten)
{
    TempDir t;
    std::string p = write_sample(t);
    struct Case {
        std::vector<std::string> args;
        // Which extra columns the arguments call for in front of the fields.
        bool slots, deleted;
    };
    // The case without arguments shows that CSV is the default format. The one with --deleted
    // before --slots shows that the column order does not follow the order of the options.
    for (const Case& c :
         {Case{{}, false, false}, Case{{"--format", "csv", "--slots"}, true, false},
          Case{{"--deleted", "--slots"}, true, true}, Case{{"--deleted"}, false, true}}) {
        std::vector<std::string> args = c.args;
        args.push_back(p);
        fixture::Run r = dump(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        bool ok = false;
        auto rows = parse_csv(r.out, &ok);
        ASSERT_TRUE(ok) << r.out;
        std::vector<std::string> header;
        if (c.slots)
            header.push_back("slot");
        if (c.deleted)
            header.push_back("status");
        header.insert(header.end(), NAMES.begin(), NAMES.end());
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], header);
        // Row 0 is the header. From here at moves on only for records that must be dumped, while i
        // counts all slots.
        std::size_t at = 1;
        std::vector<Rec> recs = records();
        for (std::size_t i = 0; i < recs.size(); i++) {
            const Rec& rec = recs[i];
            if (rec.status != 'a' && !(c.deleted && rec.status == 'd'))
                continue;
            ASSERT_LT(at, rows.size());
            std::vector<std::string> want;
            if (c.slots)
                want.push_back(std::to_string(i + 1));
            if (c.deleted)
                want.push_back(rec.status == 'a' ? "active" : "deleted");
            for (const Val& v : rec.want)
                want.push_back(v.text);
            EXPECT_EQ(rows[at], want) << "record " << i + 1;
            at++;
        }
        // Catches surplus rows, which the loop above would not notice.
        EXPECT_EQ(at, rows.size());
    }
}

TEST(VelkoDump, JsonLinesReadBackAsTheRecordsWritten)
{
    TempDir t;
    std::string p = write_sample(t);
    fixture::Run r = dump({"--format=json", "--slots", "--deleted", p});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    std::vector<Rec> recs = records();
    std::size_t at = 0;
    for (std::size_t i = 0; i < recs.size(); i++) {
        if (recs[i].want.empty())
            continue;
        SCOPED_TRACE("record " + std::to_string(i + 1));
        ASSERT_LT(at, lines.size());
        // The strict parser proves the line is valid JSON; the reader below then supplies member
        // order and number texts.
        EXPECT_NO_THROW(fixture::parse_json(lines[at])) << lines[at];
        J obj = read_json(lines[at++]);
        ASSERT_EQ(obj.kind, J::Obj) << lines[at - 1];
        // Two more than the fields, for slot and status. As an ASSERT it also keeps the indexing
        // by f + 2 below in range.
        ASSERT_EQ(obj.o.size(), NAMES.size() + 2);
        EXPECT_EQ(obj.o[0].first, "slot");
        EXPECT_EQ(obj.o[0].second.s, std::to_string(i + 1));
        EXPECT_EQ(obj.o[1].first, "status");
        EXPECT_EQ(obj.o[1].second.s, recs[i].status == 'a' ? "active" : "deleted");
        for (std::size_t f = 0; f < NAMES.size(); f++) {
            EXPECT_EQ(obj.o[f + 2].first, NAMES[f]);
            EXPECT_TRUE(json_matches(obj.o[f + 2].second, recs[i].want[f]))
                << NAMES[f] << " in " << lines[at - 1];
        }
    }
    EXPECT_EQ(at, lines.size());
}

TEST(VelkoDump, SqlLoadsIntoSqlite3AsTheRecordsWritten)
{
    TempDir t;
    std::string p = write_sample(t);
    fixture::Run r = dump({"--format", "sql", "--slots", p});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(t / "dump.sql", r.out);
    fixture::Run load = run({SQLITE3_BIN, t / "db", ".read " + t / "dump.sql"});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "");

    // The comparison is done inside sqlite3: the query returns the slot and then 1 or 0 per field.
    // Slot 1 must come back as 1 followed by thirteen times |1.
    std::string query = "SELECT slot";
    std::vector<Rec> recs = records();
    // Per record, one 1 per field when value and type are as written.
    std::string want;
    for (std::size_t i = 0; i < recs.size(); i++) {
        if (recs[i].status != 'a')
            continue;
        // Without --deleted the dump holds slots 1, 2 and 5, and these are the lines expected.
        want += std::to_string(i + 1);
        for (std::size_t f = 0; f < NAMES.size(); f++)
            want += "|1";
        want += "\n";
    }
    std::string cases = "CASE slot";
    for (std::size_t f = 0; f < NAMES.size(); f++) {
        std::string col = "\"" + NAMES[f] + "\"";
        // Builds one CASE per column that picks the expected literal by slot. IS is used because
        // NULL = NULL gives NULL, which would fail the NaN field. The typeof() test is needed as
        // sqlite3 treats 7 and 7.0 as equal.
        std::string expr = "CASE slot";
        for (std::size_t i = 0; i < recs.size(); i++)
            if (recs[i].status == 'a')
                expr += " WHEN " + std::to_string(i + 1) + " THEN (" + col + " IS " +
                        recs[i].want[f].sql + " AND typeof(" + col + ") = '" +
                        recs[i].want[f].type + "')";
        query += ", " + expr + " END";
    }
    query += " FROM stock ORDER BY slot";
    fixture::Run q = run({SQLITE3_BIN, t / "db", query});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, want);

    fixture::Run cols =
        run({SQLITE3_BIN, t / "db", "SELECT name || ' ' || type FROM pragma_table_info('stock')"});
    EXPECT_EQ(cols.out,
              "slot INTEGER\nname TEXT\nnote TEXT\ni16 INTEGER\ni32 INTEGER\ni8t INTEGER\n"
              "i9 INTEGER\nf32 REAL\nf64 REAL\nr3d REAL\nb INTEGER\nraw BLOB\narr TEXT\n"
              "tags TEXT\n");
}

TEST(VelkoDump, CodePagesConvertTexts)
{
    TempDir t;
    std::string p = write_sample(t);
    struct Case {
        std::vector<std::string> args;
        std::string name; // the first record's name field as CSV shows it
    };
    // The names are in raw CSV form, outer and doubled quotes included, because the output is
    // compared here without parse_csv(). Byte 0x9B is a cent sign in code page 437 and an o with
    // stroke in 850; with raw it passes through unchanged.
    for (const Case& c : {Case{{}, "\"Caf\u00a2, \"\"x\"\"\""},
                          Case{{"--codepage", "437"}, "\"Caf\u00a2, \"\"x\"\"\""},
                          Case{{"--codepage=850"}, "\"Caf\u00f8, \"\"x\"\"\""},
                          Case{{"--codepage", "raw"}, "\"Caf\x9b, \"\"x\"\"\""}}) {
        std::vector<std::string> args = c.args;
        args.push_back(p);
        fixture::Run r = dump(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The header names hold no line break, so the first CRLF ends the header. The first record
        // follows, and name is its first column.
        std::size_t eol = r.out.find("\r\n");
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(r.out.substr(eol + 2, c.name.size()), c.name);
    }
}

TEST(VelkoDump, HashedFilesAndHeaderSlotsDumpTheirRecordsOnly)
{
    TempDir t;
    // A sequential file with a header slot: record 1 is the slot after it.
    Dict d;
    d.org = 1;
    d.rec_len = 1 + 6;
    d.flags = 1;
    d.fields = {{"word", 7, 6, 0}};
    write_table(
        t / "seq", d,
        {{'a', text_data("one", 6)}, {'d', text_data("two", 6)}, {'a', text_data("three", 6)}});
    fixture::Run r = dump({"--slots", t / "seq"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The deleted record is not shown but keeps its number, so three is slot 3. The header slot is
    // not counted.
    EXPECT_EQ(r.out, "slot,word\r\n1,one\r\n3,three\r\n");

    // A hashed file: its records where their keys placed them, in slot order;
    // slots past the preset count are no records, and are told as damage.
    Dict h = d;
    h.org = 3;
    h.flags = 0;
    h.nrec = 11;
    h.hash_method = 2;
    h.probe_method = 1;
    h.indexes = {{{1}}};
    Hashed file(h);
    // Keyed by slot number, so walking the map gives the records in the slot order the dump must
    // follow, whatever order they were placed in.
    std::map<std::int32_t, std::string> at;
    for (const char* w : {"alpha", "beta", "gamma", "delta"})
        at[file.place(text_data(w, 6))] = w;
    file.write(t / "hash");
    Bytes data = read_file(t / "hash");
    // An active record in slot 12 of a file preset to 11. Being active, it would be dumped if the
    // reader went by the file's length alone.
    Bytes extra = slot_bytes(h.rec_len, h.data_off, {'a', text_data("extra", 6)});
    data.insert(data.end(), extra.begin(), extra.end());
    write_file(t / "hash", data);
    std::string want = "slot,word\r\n";
    for (const auto& [slot, w] : at)
        want += std::to_string(slot) + "," + w + "\r\n";
    r = dump({"--slots", t / "hash"});
    // Status 1 reports the surplus slot, yet the 11 preset slots must still be dumped in full, as
    // the check of the output below shows.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "velko: " + t / "hash" + ": 1 slot past the 11 the dictionary presets left out\n");
    EXPECT_EQ(r.out, want);
}

TEST(VelkoDump, UsageErrorsAndNamesThatDoNotOpen)
{
    TempDir t;
    std::string p = write_sample(t);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    // Wrong arguments end with status 2, and a name that does not open with 1. The sample file
    // exists, so the cases that pass it can fail on their arguments alone.
    for (const Case& c : {Case{{"--format", "xml", p}, 2, "unknown value 'xml' for --format"},
                          Case{{"--format"}, 2, "--format needs a value"},
                          Case{{"--bogus", p}, 2, "unknown option '--bogus'"},
                          Case{{}, 2, "NAME or DB missing"}, Case{{p, p}, 2, "one NAME or DB only"},
                          Case{{t / "nothing"}, 1, "velko: " + t / "nothing" + ": "}}) {
        fixture::Run r = dump(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        // A refused run must leave standard output empty, without even a header.
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
