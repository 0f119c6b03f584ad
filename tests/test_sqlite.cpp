// The SQLite module: data files made by the fixture writer, loaded through
// the SQLite C API and the real sqlite3 shell, every query asked of the
// module and of a native table holding the same rows (inserted here from the
// values written, not through the module's decoder), with identical results;
// the plans the module chooses; writes refused; replaced and damaged files.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"

using namespace fixture;

namespace {

// The data area begins at byte 2, so a slot is 2 + 64 = 66 bytes. The damage functions below
// compute their byte offsets from these two constants.
constexpr int DATA_OFF = 2;
constexpr int AREA = 64;
constexpr int ROWS = 400;

// Every field type: texts of both kinds, integers of every type, reals of
// both lengths, a byte, bytes of no type, an array.
Dict items_dict(TableOrg org)
{
    Dict d;
    d.org = static_cast<std::int16_t>(org);
    d.rec_len = DATA_OFF + AREA;
    d.data_off = DATA_OFF;
    // Each entry is name, type, length and offset in the data area; the array adds its 3 elements
    // of 2 bytes. The fields fill the 64 bytes without a gap. area_of writes the same offsets as
    // plain numbers, so a field that moves here must move there too.
    d.fields = {
        {"code", 1, 8, 0}, {"note", 7, 10, 8}, {"qty", 2, 2, 18},       {"big", 4, 4, 20},
        {"t8", 8, 4, 24},  {"t9", 9, 2, 28},   {"f32", 3, 4, 30},       {"f64", 5, 8, 34},
        {"b", 6, 1, 42},   {"raw", 12, 3, 43}, {"arr", 2, 6, 46, 3, 2}, {"city", 1, 12, 52},
    };
    // Index 0: big (keyed) or code (hashed); 1: city then qty; 2: b.
    if (org == TableOrg::Hashed) {
        // The parts of an index are field numbers counted from 1: 12 and 3 are city and qty, 9 is
        // b. The number 1 is code, the hash key, and 4 in the other branch is big.
        d.indexes = {{{1}}, {{12, 3}}, {{9}}};
        // 400 * 2 + 11 = 811 slots for 400 rows, so the table is about half full and there is room
        // for every row.
        d.nrec = ROWS * 2 + 11;
        d.hash_method = 2;
        d.probe_method = 1;
    } else {
        d.indexes = {{{4}}, {{12, 3}}, {{9}}};
    }
    return d;
}

// The byte 0x81 is the one high byte in the rows, a letter of code page 437. It must reach SQL as
// UTF-8, which utf8 below does for the native side.
const char* const CITIES[] = {"Berlin", "Oslo", "Z\x81rich", "Lyon", "Gent", "Bern", "Ulm"};

// The one source of the values: area_of turns a row into stored bytes and native_insert into SQL.
// Neither passes through the module, so a decoding error there shows up as a difference between
// the two tables.
struct Row {
    std::string code, note, city;
    std::int16_t qty;
    std::int32_t big, t8;
    std::int16_t t9;
    float f32;
    double f64;
    signed char b;
    unsigned char raw[3];
    std::int16_t arr[3];
    unsigned char status = 'a';
};

// The values depend on the number alone, so a test can work out what to expect for a row without
// keeping it.
Row row_of(int i)
{
    Row r;
    r.code = "C" + std::to_string(i);
    r.note = i % 5 == 0 ? "" : "n" + std::to_string(i * 3);
    r.city = CITIES[i % 7];
    // Row 1 gives 131 - 15000 = -14869. The remainder is at most 30010, so the result lies between
    // -15000 and 15010 and fits 16 bits.
    r.qty = static_cast<std::int16_t>((i * 131) % 30011 - 15000);
    // Row 1 gives 7919 - 50000 = -42081 and row 2 gives -34162. 7919 and 100003 have no common
    // factor, so the rows get distinct values, as a primary key needs, and they do not rise with
    // the slot number.
    r.big = (i * 7919) % 100003 - 50000;
    r.t8 = i * -1000;
    r.t9 = static_cast<std::int16_t>(i - 200);
    // Halves are exact in a float. Row 7 holds 1.1f, which is not, to test how the module turns a
    // 4-byte real into an SQL value.
    r.f32 = i == 7 ? 1.1f : static_cast<float>(i) * 0.5f;
    r.f64 = i * 0.25 - 30;
    // Covers the whole range from -128 to 127 and then starts again: rows 1 and 257 both hold
    // -127, so index 2 has entries with equal keys.
    r.b = static_cast<signed char>(i % 256 - 128);
    // The zero in the middle and the 0xFF show that the bytes are handed over by length and not as
    // text.
    r.raw[0] = static_cast<unsigned char>(i);
    r.raw[1] = 0;
    r.raw[2] = 0xFF;
    // Row 1 holds -4, -3 and -2.
    for (int e = 0; e < 3; e++)
        r.arr[e] = static_cast<std::int16_t>(i * (e + 1) - 5);
    // Every ninth slot holds a deleted record, which no query shows.
    if (i % 9 == 4)
        r.status = 'd';
    return r;
}

Bytes area_of(const Row& r)
{
    Bytes a(AREA, 0);
    // Copies a value to its offset without checking the bounds, so offset plus length must stay
    // within AREA.
    auto put = [&](int at, const Bytes& v) { std::copy(v.begin(), v.end(), a.begin() + at); };
    Bytes code = text_data(r.code, 8);
    // Blank-filled texts as the application writes them.
    for (std::size_t i = r.code.size(); i < 8; i++)
        code[i] = ' ';
    put(0, code);
    put(8, text_data(r.note, 10));
    put(18, le16(r.qty));
    put(20, le32(r.big));
    put(24, le32(r.t8));
    put(28, le16(r.t9));
    put(30, lef32(r.f32));
    put(34, lef64(r.f64));
    a[42] = static_cast<unsigned char>(r.b);
    a[43] = r.raw[0];
    a[44] = r.raw[1];
    a[45] = r.raw[2];
    for (int e = 0; e < 3; e++)
        put(46 + 2 * e, le16(r.arr[e]));
    Bytes city = text_data(r.city, 12);
    for (std::size_t i = r.city.size(); i < 12; i++)
        city[i] = ' ';
    put(52, city);
    return a;
}

// The index file of the items of write_items at slots `placed`.
void write_items_index(const std::string& path, TableOrg org,
                       const std::vector<std::pair<std::int32_t, Bytes>>& placed)
{
    Dict d = items_dict(org);
    std::vector<IndexDef> defs;
    // Index 0 gets a tree only in a keyed file. For a hashed file it is the hash key, found
    // through the data file itself, and for a sequential one it is left out, which is why those
    // plans show a scan for conditions on big.
    for (int k = org == TableOrg::Keyed ? 0 : 1; k <= 2; k++) {
        IndexDef def;
        def.index = k;
        def.parts = key_parts(d, k);
        def.fill = 5; // a tree of several levels
        // The keys are taken from the same bytes that go into the data file, so an entry and its
        // record agree until a test damages one of them.
        for (const auto& [s, a] : placed)
            def.entries.push_back({s, key_of(d, a, k)});
        defs.push_back(def);
    }
    write_index(path, defs);
}

// The file `path` of ROWS records in organization org, with its index file,
// and the slot of each row written (0: none).
std::vector<int> write_items(const std::string& path, TableOrg org, int rows = ROWS)
{
    Dict d = items_dict(org);
    // Indexed by row number from 1, with element 0 unused. load_native needs it because the native
    // table stores the slot as a column.
    std::vector<int> slot_of(static_cast<std::size_t>(rows) + 1, 0);
    std::vector<std::pair<std::int32_t, Bytes>> placed;
    if (org == TableOrg::Hashed) {
        Hashed h(d);
        for (int i = 1; i <= rows; i++) {
            Row r = row_of(i);
            // The hashing chooses the slot, so it says nothing about the row number. Deleted rows
            // are placed as well and take up a slot, but get no index entry.
            int s = h.place(area_of(r), r.status);
            slot_of[static_cast<std::size_t>(i)] = s;
            if (r.status == 'a')
                placed.push_back({s, area_of(r)});
        }
        h.write(path);
    } else {
        write_dict(path, d);
        DataFile f;
        f.rec_len = d.rec_len;
        f.data_off = d.data_off;
        for (int i = 1; i <= rows; i++) {
            Row r = row_of(i);
            f.slots.push_back({r.status, area_of(r)});
            // Without hashing the rows are stored in order, so row i is slot i. The damage tests
            // and the walk over slots 1 to 50 depend on this.
            slot_of[static_cast<std::size_t>(i)] = i;
            if (r.status == 'a')
                placed.push_back({i, area_of(r)});
        }
        // A never-used slot between records, as a sequential file may have.
        if (org == TableOrg::Sequential)
            f.slots.push_back({0, Bytes(AREA, 0)});
        write_data(path, f);
    }
    write_items_index(path, org, placed);
    return slot_of;
}

// Upper-case digits serve both uses: the blob literal X'..' in native_insert and the text that
// rows() makes of a blob.
std::string hex(const unsigned char* p, int n)
{
    static const char h[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += h[p[i] >> 4];
        s += h[p[i] & 15];
    }
    return s;
}

// Makes an SQL string literal, doubling the quotes inside. It is used for values and for the paths
// given to the module.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// A text of the code page 437 in UTF-8 (the one high byte the rows use).
std::string utf8(const std::string& s)
{
    std::string out;
    // Other high bytes pass through unchanged, so a new text with a different one needs its own
    // case here.
    for (char c : s) {
        if (static_cast<unsigned char>(c) == 0x81)
            out += "\xC3\xBC"; // u with diaeresis
        else
            out += c;
    }
    return out;
}

// The INSERT of a row into the native table, the values as SQL must see them.
std::string native_insert(const Row& r, int slot)
{
    // Seventeen significant digits are enough to carry a double through its text form and back
    // unchanged.
    char f64[64];
    std::snprintf(f64, sizeof f64, "%.17g", r.f64);
    // Halves are exact; 1.1f shows as its shortest text, 1.1.
    std::string f32 = r.f32 == 1.1f ? "1.1" : std::to_string(static_cast<double>(r.f32));
    // The module shows an array as JSON text, so the native column holds the same text, without
    // blanks: row 1 gives [-4,-3,-2].
    std::string arr = "'[" + std::to_string(r.arr[0]) + "," + std::to_string(r.arr[1]) + "," +
                      std::to_string(r.arr[2]) + "]'";
    // The values have no column names and must follow the column order of NATIVE. The slot and the
    // word 'active' come last, as the module adds them to the fields of the record.
    return "INSERT INTO n VALUES(" + quoted(r.code) + "," + quoted(r.note) + "," +
           std::to_string(r.qty) + "," + std::to_string(r.big) + "," + std::to_string(r.t8) + "," +
           std::to_string(r.t9) + "," + f32 + "," + f64 + "," + std::to_string(r.b) + ",X'" +
           hex(r.raw, 3) + "'," + arr + "," + quoted(utf8(r.city)) + "," + std::to_string(slot) +
           ",'active');";
}

// One connection to a private in-memory database with the module loaded, so that a test's tables
// and statements do not reach into another's. Copying is ruled out because the destructor closes
// the connection.
class Db {
  public:
    Db()
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite refuses to load extensions until the connection allows it, so this has to come
        // before the load.
        sqlite3_enable_load_extension(db_, 1);
        char* err = nullptr;
        int rc = sqlite3_load_extension(db_, VELKO_SQLITE_MODULE, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    // sqlite3_close refuses while a statement is open. rows() therefore finalizes its statement,
    // and the test that steps one by hand must do so before its Db goes away.
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The rows of a query, each value as "type:value"; error set on failure.
    std::vector<std::string> rows(const std::string& sql, std::string* error = nullptr)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // Cleared first, so that after the call an empty text means success even when the caller
        // reuses the string.
        if (error)
            error->clear();
        // A failed prepare leaves the statement null, so there is nothing to finalize on this way
        // out.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            if (error)
                *error = sqlite3_errmsg(db_);
            else
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        int rc;
        // A statement may fail after some rows. Those rows are still returned, with the error set,
        // so a caller that expects damage must look at the error and not at the rows.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); i++) {
                if (i)
                    line += "|";
                // The type is part of the compared text: 1, 1.0 and '1' come out as i:1, r:1 and
                // t:1. A module that returned the right value with the wrong type would fail.
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    line += "null";
                    break;
                case SQLITE_INTEGER:
                    line += "i:" + std::to_string(sqlite3_column_int64(st, i));
                    break;
                case SQLITE_FLOAT: {
                    char b[64];
                    // With 17 digits two different doubles cannot look alike.
                    std::snprintf(b, sizeof b, "r:%.17g", sqlite3_column_double(st, i));
                    line += b;
                    break;
                }
                case SQLITE_BLOB:
                    line +=
                        "b:" + hex(static_cast<const unsigned char*>(sqlite3_column_blob(st, i)),
                                   sqlite3_column_bytes(st, i));
                    break;
                default:
                    line += "t:" +
                            std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
                }
            }
            out.push_back(line);
        }
        if (rc != SQLITE_DONE) {
            if (error)
                *error = sqlite3_errmsg(db_);
            else
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        }
        sqlite3_finalize(st);
        return out;
    }

    void exec(const std::string& sql)
    {
        char* err = nullptr;
        // sqlite3_exec runs all the statements in the text, unlike rows(), which prepares the
        // first one only. load_native relies on that.
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }

    // The error of a statement that must fail.
    std::string error_of(const std::string& sql)
    {
        // The failure may come from the prepare or from a later step; both end up in the same
        // text.
        std::string e;
        rows(sql, &e);
        EXPECT_FALSE(e.empty()) << sql << " did not fail";
        return e;
    }

    // EXPLAIN QUERY PLAN, its details joined.
    std::string plan(const std::string& sql)
    {
        std::string p;
        for (const std::string& r : rows("EXPLAIN QUERY PLAN " + sql)) {
            // The detail is the last column of a plan row and its only text, so it starts after
            // the last "|t:". A row such as i:2|i:0|i:0|t:SCAN v gives "SCAN v".
            std::size_t at = r.rfind("|t:");
            p += (p.empty() ? "" : "; ") + r.substr(at + 3);
        }
        return p;
    }

    // For the test that has to do something between two steps of one statement, which rows() does
    // not allow.
    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The column types matter as well as the values: they give the affinity by which a condition such
// as big = '2' compares as a number, and the module's table has to behave the same.
const char NATIVE[] =
    "CREATE TABLE n(code TEXT, note TEXT, qty INTEGER, big INTEGER, t8 INTEGER, t9 INTEGER, "
    "f32 REAL, f64 REAL, b INTEGER, raw BLOB, arr TEXT, city TEXT, slot INTEGER, status TEXT);";

// Inserts the active rows among 1 to ROWS, so slot_of must come from a write_items call with the
// default number of rows. One transaction around the inserts keeps SQLite from committing after
// each.
void load_native(Db& db, const std::vector<int>& slot_of)
{
    db.exec(NATIVE);
    std::string sql = "BEGIN;";
    for (int i = 1; i <= ROWS; i++) {
        Row r = row_of(i);
        if (r.status == 'a')
            sql += native_insert(r, slot_of[static_cast<std::size_t>(i)]);
    }
    db.exec(sql + "COMMIT;");
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, or the loop would not end.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// One query: T stands for the table. The plan it must have, per
// organization: a text the plan holds ("scan" when nothing fits); one that
// says " order" delivers the order asked, with no sort after it.
struct Query {
    const char* sql;
    const char* keyed;
    const char* hashed;
    const char* sequential;
};

// Several conditions lie at the edge of what a key can hold: 10.5 between two integers, qty =
// 40000 beyond 16 bits, b > 1000 beyond a signed byte, and 'Oslo  ' with trailing blanks, which
// SQL holds to differ from 'Oslo'. Code C4 belongs to a deleted row, since 4 % 9 = 4, and C999 was
// not written. In the IN list -42081 and 7919 - 50000 are the same value, so row 1 must come once.
const Query QUERIES[] = {
    {"SELECT slot, code, note, qty, big, t8, t9, f32, f64, b, raw, arr, city, status FROM T "
     "ORDER BY slot",
     "scan order", "scan order", "scan order"},
    {"SELECT count(*), sum(qty), total(f64), min(big), max(t8) FROM T", "scan", "scan", "scan"},
    {"SELECT code, qty FROM T WHERE big = 17 * 7919 % 100003 - 50000", "primary key (big) big=?",
     "scan", "scan"},
    {"SELECT code FROM T WHERE big = 123456789", "primary key (big) big=?", "scan", "scan"},
    {"SELECT big, code FROM T WHERE big BETWEEN -20000 AND 20000 ORDER BY big",
     "primary key (big) big>=? AND big<=? order", "scan", "scan"},
    {"SELECT big FROM T WHERE big > 10.5 AND big < 40000.5 ORDER BY big DESC",
     "primary key (big) big>? AND big<? order desc", "scan", "scan"},
    // Bounds next to stored values (rows 1 and 2: big -42081 and -34162).
    {"SELECT big FROM T WHERE big > -42082 AND big < -34161 ORDER BY big",
     "primary key (big) big>? AND big<? order", "scan", "scan"},
    {"SELECT big FROM T WHERE big >= -42081 AND big <= -34162",
     "primary key (big) big>=? AND big<=?", "scan", "scan"},
    {"SELECT code FROM T WHERE b > -128 AND b < -125", "index 2 (b) b>? AND b<?",
     "index 2 (b) b>? AND b<?", "index 2 (b) b>? AND b<?"},
    {"SELECT big FROM T WHERE big >= 49990 OR big <= -49990 ORDER BY big", "", "", ""},
    {"SELECT big FROM T ORDER BY big LIMIT 7", "primary key (big) order", "scan", "scan"},
    {"SELECT big FROM T ORDER BY big DESC LIMIT 7", "primary key (big) order desc", "scan", "scan"},
    {"SELECT qty, code FROM T WHERE city = 'Berlin' ORDER BY qty",
     "index 1 (city,qty) city=? order", "index 1 (city,qty) city=? order",
     "index 1 (city,qty) city=? order"},
    {"SELECT qty FROM T WHERE city = 'Oslo' AND qty >= -5000 AND qty < 9000 ORDER BY qty DESC",
     "index 1 (city,qty) city=? AND qty>=? AND qty<? order desc",
     "index 1 (city,qty) city=? AND qty>=? AND qty<? order desc",
     "index 1 (city,qty) city=? AND qty>=? AND qty<? order desc"},
    {"SELECT code FROM T WHERE city = 'Z\xC3\xBCrich' ORDER BY code", "index 1", "index 1",
     "index 1"},
    {"SELECT code FROM T WHERE city = 'Oslo  '", "index 1", "index 1", "index 1"},
    {"SELECT code FROM T WHERE city = 'Zurich'", "index 1", "index 1", "index 1"},
    {"SELECT count(*) FROM T WHERE city = 'Berlin' AND qty = 40000", "index 1", "index 1",
     "index 1"},
    {"SELECT city, count(*), sum(qty) FROM T GROUP BY city ORDER BY city", "", "", ""},
    {"SELECT code FROM T WHERE b = -3", "index 2 (b) b=?", "index 2 (b) b=?", "index 2 (b) b=?"},
    {"SELECT b, code FROM T WHERE b > 100 ORDER BY b, code", "index 2", "index 2", "index 2"},
    {"SELECT count(*) FROM T WHERE b > 1000", "index 2", "index 2", "index 2"},
    {"SELECT qty FROM T WHERE code = 'C17'", "scan", "hashed key code=?", "scan"},
    {"SELECT qty FROM T WHERE code = 'C4'", "scan", "hashed key code=?", "scan"},
    {"SELECT qty FROM T WHERE code = 'C999'", "scan", "hashed key code=?", "scan"},
    {"SELECT code FROM T WHERE slot = 5", "slot=?", "slot=?", "slot=?"},
    {"SELECT code FROM T WHERE code LIKE 'C1%' ORDER BY code", "scan", "scan", "scan"},
    {"SELECT code FROM T WHERE big = '2'", "", "", ""},
    {"SELECT code FROM T WHERE big IN (-42081, 2, 7919 - 50000) ORDER BY code", "", "", ""},
    {"SELECT a.code, b.code FROM T a JOIN T b ON a.qty = b.big ORDER BY a.code, b.code", "", "",
     ""},
    {"SELECT a.code, b.city FROM T a JOIN T b ON b.city = a.city AND b.qty = a.qty "
     "WHERE a.b < -100 ORDER BY a.code",
     "", "", ""},
};

struct Org {
    TableOrg org;
    const char* name;
};

class Organizations : public ::testing::TestWithParam<Org> {};

// Each query runs once on the virtual table and once on the native one. The rows must agree, and
// the plan must contain the text noted for the organization, so a right answer by a needless scan
// fails too.
TEST_P(Organizations, EveryQueryGivesTheRowsOfTheNativeTableThroughTheFittingPlan)
{
    TempDir t;
    std::vector<int> slot_of = write_items(t / "items", GetParam().org);
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
    load_native(db, slot_of);
    for (const Query& q : QUERIES) {
        std::string sql = q.sql;
        SCOPED_TRACE(sql);
        // The table name is replaced together with the blank before it. A query must therefore
        // have no other word that starts with a capital T after a blank.
        std::vector<std::string> module = db.rows(replace_all(sql, " T", " v"));
        std::vector<std::string> native = db.rows(replace_all(sql, " T", " n"));
        // SQL promises no order without ORDER BY, so both results are sorted before the
        // comparison. With ORDER BY the order itself is compared, which checks a walk that claims
        // to deliver it.
        if (sql.find("ORDER BY") == std::string::npos) {
            std::sort(module.begin(), module.end());
            std::sort(native.begin(), native.end());
        }
        EXPECT_EQ(module, native);
        std::string plan = db.plan(replace_all(sql, " T", " v"));
        const char* want = GetParam().org == TableOrg::Keyed    ? q.keyed
                           : GetParam().org == TableOrg::Hashed ? q.hashed
                                                                : q.sequential;
        EXPECT_NE(plan.find(want), std::string::npos) << plan;
        // SQLite names a sort step TEMP B-TREE. Its absence shows that it accepted the order from
        // the module instead of sorting the rows again.
        if (std::string(want).find(" order") != std::string::npos) {
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        }
    }
    // The queries found rows, and the native table holds every active one.
    EXPECT_GT(db.rows("SELECT * FROM n").size(), static_cast<std::size_t>(ROWS / 2));
}

// The generator makes the organization's name part of the test's name, so a failure says which one
// it was.
INSTANTIATE_TEST_SUITE_P(Sqlite, Organizations,
                         ::testing::Values(Org{TableOrg::Keyed, "keyed"},
                                           Org{TableOrg::Hashed, "hashed"},
                                           Org{TableOrg::Sequential, "sequential"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sqlite, WritesAreRefusedAndTheFilesStayAsTheyWere)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed);
    // Both files are kept byte for byte before the attempts and compared after them, so a
    // statement that failed only after changing something would be caught.
    Bytes data = read_file(t / "items");
    Bytes index = read_file(t / "items.i");
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
    for (const char* sql : {"INSERT INTO v(code) VALUES('x')", "UPDATE v SET qty = 1",
                            "DELETE FROM v WHERE big > 0", "ALTER TABLE v RENAME TO w"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(db.error_of(sql).empty());
    }
    EXPECT_EQ(read_file(t / "items"), data);
    EXPECT_EQ(read_file(t / "items.i"), index);
}

TEST(Sqlite, AMissingIndexFileIsNotMadeAndTheFileIsScanned)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed);
    // Removed before the table is created, so the module meets a data file whose dictionary
    // describes indexes that have no file.
    std::remove((t / "items.i").c_str());
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
    // The plan text holds the number and the string the module chose for its plan; 0 with "scan"
    // is the full read.
    EXPECT_EQ(db.plan("SELECT * FROM v WHERE big = 5"), "SCAN v VIRTUAL TABLE INDEX 0:scan");
    // The expression big + 0 is no condition on a column, so SQLite does not offer it to the
    // module and filters the rows itself. Equal counts show that the condition on big works
    // without the index.
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE big > 0"),
              db.rows("SELECT count(*) FROM v WHERE big + 0 > 0"));
    EXPECT_FALSE(file_exists(t / "items.i"));
}

// A file renamed over the old one between statements is the one read next.
TEST(Sqlite, AFileReplacedBetweenStatementsIsOpenedAgain)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed, 50);
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
    // Of 50 rows the six numbered 4, 13, 22, 31, 40 and 49 are deleted, which leaves 44.
    EXPECT_EQ(db.rows("SELECT count(*) FROM v"), std::vector<std::string>{"i:44"});
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE big = 7919 - 50000"),
              std::vector<std::string>{"i:1"});
    mkdirs(t / "new");
    // The index file alone, rebuilt without the entry of slot 1: the walks
    // read the new one (and trust it, as the application does).
    std::vector<std::pair<std::int32_t, Bytes>> placed;
    // Starts at 2 to leave out slot 1. The new index has 43 entries while the data file keeps its
    // 44 active records, so the count tells which file a statement read.
    for (int i = 2; i <= 50; i++)
        if (row_of(i).status == 'a')
            placed.push_back({i, area_of(row_of(i))});
    write_items_index(t / "new/items", TableOrg::Keyed, placed);
    // The rename puts another file under the old name. A descriptor opened earlier would still
    // read the old file, so the module has to notice the change before the next statement.
    ASSERT_EQ(std::rename((t / "new/items.i").c_str(), (t / "items.i").c_str()), 0);
    // The range takes in the key of every row written here, and the count of 43 shows that the
    // rows came through the new index.
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE big BETWEEN -50000 AND 50000"),
              std::vector<std::string>{"i:43"});
    EXPECT_EQ(db.rows("SELECT count(*) FROM v"), std::vector<std::string>{"i:44"});

    // With 20 rows, 4 and 13 are deleted and 18 remain. Both files are replaced before the next
    // query, so the scan and the index walk must agree again.
    write_items(t / "new/items", TableOrg::Keyed, 20);
    ASSERT_EQ(std::rename((t / "new/items").c_str(), (t / "items").c_str()), 0);
    ASSERT_EQ(std::rename((t / "new/items.i").c_str(), (t / "items.i").c_str()), 0);
    EXPECT_EQ(db.rows("SELECT count(*) FROM v"), std::vector<std::string>{"i:18"});
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE big BETWEEN -50000 AND 50000"),
              std::vector<std::string>{"i:18"});

    // Cleared: an empty data file and no index file give no rows, no error.
    write_file(t / "new/items", Bytes{});
    ASSERT_EQ(std::rename((t / "new/items").c_str(), (t / "items").c_str()), 0);
    std::remove((t / "items.i").c_str());
    // A missing index is no error while the data file holds no records. The damage test for the
    // roots shows the opposite case, where active records exist.
    EXPECT_EQ(db.rows("SELECT count(*) FROM v"), std::vector<std::string>{"i:0"});
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE big = 1"), std::vector<std::string>{"i:0"});
}

TEST(Sqlite, ADictionaryChangedUnderATableIsAnError)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed, 20);
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
    Dict d = items_dict(TableOrg::Keyed);
    // Element 2 is qty, whose type changes while its length and place stay the same. The record
    // layout still fits, so the difference can only be found by comparing the dictionaries.
    d.fields[2].type = 4;
    mkdirs(t / "new");
    write_items(t / "new/items", TableOrg::Keyed, 20);
    // This must follow write_items, which writes the unchanged dictionary under the same name.
    write_dict(t / "new/items", d);
    ASSERT_EQ(std::rename((t / "new/items").c_str(), (t / "items").c_str()), 0);
    ASSERT_EQ(std::rename((t / "new/items.d").c_str(), (t / "items.d").c_str()), 0);
    // The table was created under the old dictionary, so the change has to be found when a
    // statement reads it.
    EXPECT_NE(db.error_of("SELECT * FROM v").find("the dictionary changed"), std::string::npos);
}

// A walk reads the records of a leaf's entries with the leaf, as many as
// its batch holds; records of 20000 bytes fill it with three. Another
// program deletes the record of the entry after a batch, and the entry,
// before the walk reaches it: the walk goes on with the rows the file holds
// now, and takes the entry (still in the leaf as the walk read it) for no
// damage.
TEST(Sqlite, ARecordDeletedDuringAWalkIsPassedOverWithoutError)
{
    const int rows = 40;
    const int len = 20000;
    Dict d;
    d.org = 5;
    d.rec_len = len;
    d.data_off = 1;
    d.fields = {{"id", 4, 4, 0}, {"pad", 12, 16, 4}};
    d.indexes = {{{1}}};
    // Writes the index without the entry of slot `gone`; 0 leaves out none, as the slots count
    // from 1. The keys are ten times the slot number, from 10 to 400.
    auto write_tree = [&](const std::string& path, int gone) {
        IndexDef def{0, key_parts(d, 0), {}};
        def.fill = 5;
        for (int i = 1; i <= rows; i++)
            if (i != gone)
                def.entries.push_back({i, le32(static_cast<std::uint32_t>(i * 10))});
        write_index(path, {def});
    };
    for (int dir : {1, -1}) {
        // Eight neighbouring starting points in both directions move the deleted entry through
        // different places within a leaf, including its ends.
        for (int from = 1; from <= 8; from++) {
            SCOPED_TRACE(std::to_string(dir) + " from " + std::to_string(from));
            // Downward the start counts from the other end: 1 gives slot 40, 8 gives slot 33.
            int start = dir > 0 ? from : rows + 1 - from;
            TempDir t;
            write_dict(t / "big", d);
            DataFile f;
            f.rec_len = len;
            for (int i = 1; i <= rows; i++) {
                // One byte less than the slot, because the data area begins at byte 1, after the
                // status.
                Bytes a(len - 1, 0);
                Bytes id = le32(static_cast<std::uint32_t>(i * 10));
                std::copy(id.begin(), id.end(), a.begin());
                f.slots.push_back({'a', a});
            }
            write_data(t / "big", f);
            write_tree(t / "big", 0);
            Db db;
            db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "big") + ")");
            sqlite3_stmt* st = nullptr;
            const char* sql = dir > 0 ? "SELECT id FROM v WHERE id >= ? ORDER BY id"
                                      : "SELECT id FROM v WHERE id <= ? ORDER BY id DESC";
            ASSERT_EQ(sqlite3_prepare_v2(db.handle(), sql, -1, &st, nullptr), SQLITE_OK);
            sqlite3_bind_int(st, 1, start * 10);
            // The first step reads the leaf and the first batch of records. What is changed after
            // this meets a walk already under way.
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(st, 0), start * 10);

            // The batch holds the records of the start and the two after it, so this is the first
            // one not yet read: slot 4 when starting upward from 1, slot 37 when starting downward
            // from 40.
            int gone = start + 3 * dir;
            Bytes b = read_file(t / "big");
            // The status is the first byte of the slot, for slot 4 at byte 3 * 20000 = 60000.
            b[static_cast<std::size_t>(gone - 1) * len] = 'd';
            write_file(t / "big", b);
            write_tree(t / "big", gone);

            std::vector<int> seen;
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                seen.push_back(sqlite3_column_int(st, 0));
            // The loop also ends on an error, and the rows seen up to then could look plausible.
            // The return code tells the two apart.
            EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db.handle());
            sqlite3_finalize(st);
            std::vector<int> want;
            // Begins one past the start, whose row was taken by the first step. Upward from slot 1
            // this expects 20, 30, 50 and so on to 400, without 40.
            for (int i = start + dir; i >= 1 && i <= rows; i += dir)
                if (i != gone)
                    want.push_back(i * 10);
            EXPECT_EQ(seen, want);
        }
    }
}

// Damage found while reading ends the statement with what is wrong, never
// a wrong row.
struct Damage {
    const char* name;
    void (*harm)(const std::string& path);
    const char* sql;
    const char* error;
};

void cut_last_slot(const std::string& path)
{
    Bytes b = read_file(path);
    // Takes 10 of the last slot's 66 bytes. With 50 rows the file shrinks from 3300 to 3290 bytes
    // and ends inside slot 50.
    b.resize(b.size() - 10);
    write_file(path, b);
}

void bad_status(const std::string& path)
{
    Bytes b = read_file(path);
    b[static_cast<std::size_t>(6 * (DATA_OFF + AREA))] = 'x'; // slot 7
    write_file(path, b);
}

void delete_in_place(const std::string& path)
{
    Bytes b = read_file(path);
    // The record at byte 132 is marked deleted while the index keeps its entry, a state that a
    // walk can notice and a scan cannot.
    b[static_cast<std::size_t>(2 * (DATA_OFF + AREA))] = 'd'; // slot 3, still indexed
    write_file(path, b);
}

void change_key(const std::string& path)
{
    Bytes b = read_file(path);
    // Byte 2 * 66 + 2 + 20 = 154 is the low byte of big, as integers are stored low byte first.
    // Row 3 holds -26243 with the low byte 0x7D; it becomes 0x3D and the value -26307, while the
    // index still has the old key.
    b[static_cast<std::size_t>(2 * (DATA_OFF + AREA) + DATA_OFF + 20)] ^= 0x40; // big of slot 3
    write_file(path, b);
}

void zero_roots(const std::string& path)
{
    Bytes b = read_file(path + ".i");
    // After the first 12 bytes of the index file are cleared, the module takes the index for
    // empty. That is damage here because the data file holds active records; returning no rows
    // would be a wrong answer.
    std::fill(b.begin(), b.begin() + 12, 0);
    write_file(path + ".i", b);
}

// The first two harms are found by reading the slots in order, so a plain count is enough. The
// other three lie between index and data, and their queries have a condition on big so that the
// index is used.
const Damage DAMAGES[] = {
    {"cut", cut_last_slot, "SELECT count(*) FROM v", "the data file ends inside slot 50"},
    {"status", bad_status, "SELECT count(*) FROM v", "slot 7 has the status byte 0x78"},
    {"deleted", delete_in_place, "SELECT * FROM v WHERE big < 50000 ORDER BY big",
     "points at slot 3, which is deleted"},
    {"key", change_key, "SELECT * FROM v WHERE big > -50000 ORDER BY big",
     "its key differs from the key of slot 3"},
    {"roots", zero_roots, "SELECT * FROM v WHERE big = 5",
     "is empty or missing, yet the data file holds active records"},
};

TEST(Sqlite, DamageIsAnErrorThatSaysWhatIsWrong)
{
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.name);
        TempDir t;
        // The 50 rows are fixed by the table of cases: the cut is expected inside slot 50, the
        // last one.
        write_items(t / "items", TableOrg::Keyed, 50);
        Db db;
        db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ")");
        // The harm comes after the table is created, so the error must arise from the query and
        // not from the CREATE.
        d.harm(t / "items");
        std::string e = db.error_of(d.sql);
        EXPECT_NE(e.find(d.error), std::string::npos) << e;
        EXPECT_NE(e.find("velko: "), std::string::npos) << e;
    }
}

// A hashed file finds a text key by its stored bytes: blank-filled as the
// rows here write it, or NUL-filled as another writer may have.
TEST(Sqlite, AHashedTextKeyIsFoundBlankOrNulFilled)
{
    TempDir t;
    Dict d = items_dict(TableOrg::Hashed);
    d.nrec = 23;
    Hashed h(d);
    for (int i = 1; i <= 6; i++) {
        Bytes a = area_of(row_of(i));
        // Clears bytes 2 to 7 of the code, which is right only while the code has two characters,
        // so the row numbers here must stay below 10.
        if (i % 2 == 0)
            std::fill(a.begin() + 2, a.begin() + 8, 0); // "C2" and NUL bytes
        // The row's own status is not passed on, so row 4, deleted elsewhere, can be found here
        // like the others.
        h.place(a);
    }
    h.write(t / "h");
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "h") + ")");
    for (int i = 1; i <= 6; i++) {
        // The SQL value is the same for both fillings, while the stored bytes differ. The module
        // has to look for both forms, and still through the hashed key instead of a scan.
        std::string sql = "SELECT qty FROM v WHERE code = 'C" + std::to_string(i) + "'";
        SCOPED_TRACE(sql);
        EXPECT_NE(db.plan(sql).find("hashed key"), std::string::npos);
        EXPECT_EQ(db.rows(sql), std::vector<std::string>{"i:" + std::to_string(row_of(i).qty)});
    }
}

TEST(Sqlite, TheDeletedOptionShowsDeletedSlotsWithTheirStatus)
{
    TempDir t;
    write_items(t / "items", TableOrg::Sequential, 20);
    Db db;
    db.exec("CREATE VIRTUAL TABLE v USING velko(" + quoted(t / "items") + ", deleted)");
    // Of 20 rows, 4 and 13 are deleted. The sequential file also holds a slot that was never used,
    // and the result shows that the option does not bring that one out.
    EXPECT_EQ(db.rows("SELECT slot, status FROM v WHERE status <> 'active'"),
              (std::vector<std::string>{"i:4|t:deleted", "i:13|t:deleted"}));
    // The index holds no deleted record, so it is not used.
    EXPECT_NE(db.plan("SELECT * FROM v WHERE b = 1").find("scan"), std::string::npos);
    // Among 20 rows only row 1 has b = -127, as 1 - 128 = -127.
    EXPECT_EQ(db.rows("SELECT count(*) FROM v WHERE b = -127"), std::vector<std::string>{"i:1"});
}

TEST(Sqlite, ArgumentsAndNamesThatDoNotResolveAreErrors)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed, 5);
    struct Case {
        std::string args;
        const char* error;
    };
    const Case cases[] = {
        {quoted(t / "items.d"), "no extension allowed"},
        {quoted(t / "none"), "none"},
        {quoted(t / "items") + ", codepage=1252", "no code page '1252'"},
        {quoted(t / "items") + ", fast", "unknown argument 'fast'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A new connection for each case, so an earlier CREATE cannot affect the next one under
        // the same name v.
        Db db;
        std::string e = db.error_of("CREATE VIRTUAL TABLE v USING velko(" + c.args + ")");
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
}

TEST(Sqlite, TheTableValuedFormGivesEachRecordAsJson)
{
    TempDir t;
    write_items(t / "items", TableOrg::Keyed, 3);
    Db db;
    // The expected values follow from row_of: qty is 131 * i - 15000, and the cities start at the
    // second name of the list. The city of row 2 has to arrive in UTF-8 inside the JSON as well.
    EXPECT_EQ(db.rows("SELECT slot, status, json_extract(record, '$.qty'), "
                      "json_extract(record, '$.city') FROM velko(" +
                      quoted(t / "items") + ")"),
              (std::vector<std::string>{"i:1|t:active|i:-14869|t:Oslo",
                                        "i:2|t:active|i:-14738|t:Z\xC3\xBCrich",
                                        "i:3|t:active|i:-14607|t:Lyon"}));
    // Without an argument the name velko still resolves to a table, so it is the module that has
    // to ask for the file's name.
    EXPECT_NE(db.error_of("SELECT * FROM velko").find("needs the name"), std::string::npos);
}

// The real shell, with a library home: logical names, velko_files, a copy
// into a native table, and a DOS copy through the drive map.
fixture::Run shell(const std::string& dir, const std::vector<std::string>& env,
                   const std::vector<std::string>& sql)
{
    // The shell takes each argument after the database name as a command and ends after the last,
    // so the module is loaded first and the statements follow in order within one session.
    std::vector<std::string> argv = {SQLITE3_BIN, "-batch",
                                     ":memory:", std::string(".load ") + VELKO_SQLITE_MODULE};
    argv.insert(argv.end(), sql.begin(), sql.end());
    std::vector<std::string> all;
    // The shell is an ordinary program, so a module built with a sanitizer needs the sanitizer's
    // runtime loaded before it. Leak detection is off because it would also judge the shell's own
    // memory.
    if (std::strlen(SANITIZER_PRELOAD) > 0)
        all = {std::string("LD_PRELOAD=") + SANITIZER_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"};
    all.insert(all.end(), env.begin(), env.end());
    return run(argv, dir, all);
}

TEST(SqliteShell, LogicalFilesOfADataBase)
{
    TempDir t;
    Home home(t / "home");
    home.db({"sales", t / "db", ""});
    home.lfile({"sales", "items", "items", 0});
    // This entry has no file behind it: "gone" is not written below. Its row in velko_files must
    // still appear, with an empty count of active records.
    home.lfile({"sales", "gone", "gone", 1});
    home.write();
    mkdirs(t / "db");
    write_items(t / "db/items", TableOrg::Keyed, 30);
    // DBASE names the data base used when a logical name gives none, as '~items' does in the last
    // table created.
    std::vector<std::string> env = {"VELKO=" + home.dir(), "DBASE=sales"};
    fixture::Run r = shell(t.path(), env,
                           {"CREATE VIRTUAL TABLE items USING velko('sales~items');",
                            "SELECT count(*), sum(qty) FROM items;",
                            "SELECT logical, logged, path, active FROM velko_files('sales');",
                            "CREATE TABLE copy AS SELECT * FROM items;",
                            "SELECT count(*) FROM copy JOIN items USING (big);",
                            "CREATE VIRTUAL TABLE again USING velko('~items');",
                            "SELECT count(*) FROM again WHERE big > 0;"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The expected sum and count are computed from row_of, over the 27 active ones of 30 rows.
    long sum = 0, positive = 0;
    for (int i = 1; i <= 30; i++)
        if (row_of(i).status == 'a') {
            sum += row_of(i).qty;
            positive += row_of(i).big > 0;
        }
    // The entries come out as gone, then items, although they were added the other way round. The
    // join of the copy with its source gives 27 because the values of big are distinct.
    EXPECT_EQ(r.out, "27|" + std::to_string(sum) +
                         "\n"
                         "gone|1|gone|\n"
                         "items|0|items|27\n"
                         "27\n" +
                         std::to_string(positive) + "\n");

    r = shell(t.path(), env, {"CREATE VIRTUAL TABLE x USING velko('sales~none');"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sales~none: no table entry for the logical file none"), std::string::npos)
        << r.err;
    r = shell(t.path(), env, {"UPDATE items SET qty = 0;"});
    EXPECT_EQ(r.status, 1);
}

// A logical file table whose last slot is cut part way: the record there does
// not read, which velko list reports; a scan by position would take the
// failed read for the end of the table and list the others as if whole.
TEST(SqliteShell, ALogicalFileTableThatDoesNotReadIsAnErrorNotItsEnd)
{
    TempDir t;
    Home home(t / "home");
    home.db({"sales", t / "db", ""});
    home.lfile({"sales", "items", "items", 0});
    home.lfile({"sales", "gone", "gone", 1});
    home.write();
    std::vector<std::string> env = {"VELKO=" + home.dir()};
    const std::vector<std::string> sql = {"SELECT logical FROM velko_files('sales');"};
    // First the undamaged table, to show that both entries are listed and that the later failure
    // comes from the added bytes.
    fixture::Run whole = shell(t.path(), env, sql);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out, "gone\nitems\n");

    Bytes lf = read_file(home.table());
    // The cut record starts with the active status and the data base that is asked for, so it
    // looks like an entry that belongs in the list.
    Bytes cut = {'a'};
    addtext(cut, "sales", 8);
    addbytes(lf, cut);
    write_file(home.table(), lf);
    fixture::Run r = shell(t.path(), env, sql);
    EXPECT_EQ(r.status, 1);
    // Nothing may be printed, though the two entries before the cut are whole: the table has to be
    // read to its end before the first row goes out.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("velko: the logical file table does not read: "), std::string::npos)
        << r.err;
}

TEST(SqliteShell, ADosCopyThroughTheDriveMap)
{
    TempDir t;
    // Directory and file have upper-case names here and are asked for in lower case, as a DOS
    // program may do, so the lookup must match them without regard to case.
    mkdirs(t / "c/DATA");
    write_items(t / "c/DATA/ITEMS", TableOrg::Keyed, 30);
    // Maps the drive letter C to a directory of the host, below which the rest of the DOS path is
    // looked up.
    std::vector<std::string> env = {"VELKO_DRIVES=C=" + t / "c"};
    fixture::Run r = shell(t.path(), env,
                           {"CREATE VIRTUAL TABLE items USING velko('C:\\data\\items');",
                            "SELECT count(*) FROM items;",
                            "EXPLAIN QUERY PLAN SELECT code FROM items WHERE big = 3;",
                            "SELECT code FROM items WHERE big = 3 * 7919 - 50000;"});
    EXPECT_EQ(r.err, "");
    // The plan shows that the index file is found through the drive map as well. EXPLAIN runs no
    // query, so big = 3 gives a plan and no rows; the last line is row 3, looked up by its own
    // key.
    EXPECT_EQ(r.out, "27\n"
                     "QUERY PLAN\n"
                     "`--SCAN items VIRTUAL TABLE INDEX 1:primary key (big) big=?\n"
                     "C3\n");
}

} // namespace
