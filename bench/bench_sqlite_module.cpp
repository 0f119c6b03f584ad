// The SQLite module side by side with a native SQLite table, in one run: the
// same 10^6 rows of 64 bytes (id, the primary key, a permutation of 1..N;
// name; city, a secondary index; code; qty; price; flag) written by the
// fixture writer as a keyed data file with its index file, and into an
// SQLite table (id INTEGER PRIMARY KEY, an index on city) in a data base
// file beside it. Both are queried through one connection with prepared
// statements, warm, and each iteration times the module's statement and the
// native one apart and checks that they gave the same answer:
//
//   point   SELECT qty FROM T WHERE id = ?                 (a batch of ids;
//           PointQueryMainSchema: the module's table in the file's schema)
//   range   SELECT id, qty FROM T WHERE id BETWEEN ? AND ?  (1000 rows;
//           their records lie scattered over the file, one slot each.
//           Range1000KeyOrder: the same records written in key order, as
//           the native table keeps them, into a second data file)
//   count   SELECT count(*) FROM T
//   sum     SELECT sum(qty) FROM T
//
// Counters: velko_us and sqlite_us per statement, ratio = velko_us / sqlite_us,
// and the system calls of a statement of each (velko_calls, sqlite_calls,
// counted where the program calls the C library, syscalls.h). The scans
// also run on "rows" (r), a virtual table of this program that delivers
// 10^6 rows of one integer n and reads nothing (SELECT count(*) FROM r,
// SELECT sum(n) FROM r): floor_us and floor_ratio are what SQLite's own work
// over a virtual table's rows costs, which no module can go below. Run with VELKO_NOMAP=1 for the
// module without mapped reads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "index.h"
#include "syscalls.h"

using fixture::Bytes;

namespace {

constexpr std::int64_t ROWS = 1000000;
constexpr int BATCH = 256;
constexpr int RANGE = 1000;

// The virtual table "rows": ROWS rows of one hidden column, no reads.
struct RowsCursor : sqlite3_vtab_cursor {
    sqlite3_int64 at = 1;
};

int rows_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**)
{
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(n INTEGER)");
    if (rc != SQLITE_OK)
        return rc;
    *out = new sqlite3_vtab{};
    return SQLITE_OK;
}
int rows_disconnect(sqlite3_vtab* vt)
{
    delete vt;
    return SQLITE_OK;
}
int rows_best(sqlite3_vtab*, sqlite3_index_info* info)
{
    info->estimatedCost = static_cast<double>(ROWS);
    info->estimatedRows = ROWS;
    return SQLITE_OK;
}
int rows_open(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    *out = new RowsCursor();
    return SQLITE_OK;
}
int rows_close(sqlite3_vtab_cursor* c)
{
    delete static_cast<RowsCursor*>(c);
    return SQLITE_OK;
}
int rows_filter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**)
{
    static_cast<RowsCursor*>(c)->at = 1;
    return SQLITE_OK;
}
int rows_next(sqlite3_vtab_cursor* c)
{
    static_cast<RowsCursor*>(c)->at++;
    return SQLITE_OK;
}
int rows_eof(sqlite3_vtab_cursor* c)
{
    return static_cast<RowsCursor*>(c)->at > ROWS;
}
int rows_column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int)
{
    sqlite3_result_int64(ctx, static_cast<RowsCursor*>(c)->at);
    return SQLITE_OK;
}
int rows_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out)
{
    *out = static_cast<RowsCursor*>(c)->at;
    return SQLITE_OK;
}
sqlite3_module rows_module = {
    0,          rows_connect, rows_connect, rows_best, rows_disconnect, rows_disconnect,
    rows_open,  rows_close,   rows_filter,  rows_next, rows_eof,        rows_column,
    rows_rowid, nullptr,      nullptr,      nullptr,   nullptr,         nullptr,
    nullptr,    nullptr,      nullptr,      nullptr,   nullptr,         nullptr};

struct Files {
    fixture::TempDir dir;
    sqlite3* db = nullptr;
    std::string error;

    Files()
    {
        std::string path = dir / "stock";
        fixture::Dict d;
        d.org = 5;
        d.rec_len = 64;
        d.data_off = 1;
        d.fields = {{"id", 4, 4, 0},     {"name", 1, 20, 4}, {"city", 1, 16, 24},
                    {"code", 7, 12, 40}, {"qty", 2, 2, 52},  {"price", 5, 8, 54},
                    {"flag", 6, 1, 62}};
        d.indexes = {{{1}}, {{3}}};
        fixture::write_dict(path, d);
        fixture::DataFile f;
        f.rec_len = 64;
        fixture::IndexDef primary{0, fixture::key_parts(d, 0), {}};
        fixture::IndexDef cities{1, fixture::key_parts(d, 1), {}};
        if (sqlite3_open((dir / "native.db").c_str(), &db) != SQLITE_OK)
            return;
        exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
             "CREATE TABLE n(id INTEGER PRIMARY KEY, name TEXT, city TEXT, code TEXT, "
             "qty INTEGER, price REAL, flag INTEGER); BEGIN;");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO n VALUES(?,?,?,?,?,?,?)", -1, &ins, nullptr);
        std::uint32_t x = 12345;
        for (std::int64_t i = 0; i < ROWS; i++) {
            x = x * 1664525u + 1013904223u;
            auto id = static_cast<std::int32_t>((i * 7919) % ROWS + 1);
            std::string name = "Customer " + std::to_string(id);
            std::string city = "City" + std::to_string(x % 997);
            char code[16];
            std::snprintf(code, sizeof code, "C%08x", x);
            auto qty = static_cast<std::int16_t>(x >> 16);
            double price = (x % 100000) * 0.25;
            auto flag = static_cast<signed char>(x >> 8);
            Bytes a(63, 0);
            auto put = [&](int at, const Bytes& v) {
                std::copy(v.begin(), v.end(), a.begin() + at);
            };
            put(0, fixture::le32(id));
            put(4, fixture::text_data(name, 20));
            put(24, fixture::text_data(city, 16));
            put(40, fixture::text_data(code, 12));
            put(52, fixture::le16(qty));
            put(54, fixture::lef64(price));
            a[62] = static_cast<unsigned char>(flag);
            f.slots.push_back({'a', a});
            auto rec = static_cast<std::int32_t>(i + 1);
            primary.entries.push_back({rec, fixture::le32(id)});
            cities.entries.push_back({rec, fixture::text_data(city, 16)});
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, city.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, code, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 5, qty);
            sqlite3_bind_double(ins, 6, price);
            sqlite3_bind_int(ins, 7, flag);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT; CREATE INDEX n_city ON n(city);");
        fixture::write_data(path, f);
        fixture::write_index(path, {primary, cities});
        // The same records in key order (slot i holds id i), as a file
        // filled in the order of its keys lays them out.
        std::string sorted = dir / "sorted";
        fixture::write_dict(sorted, d);
        fixture::DataFile g;
        g.rec_len = 64;
        g.slots.resize(f.slots.size());
        fixture::IndexDef by_id{0, fixture::key_parts(d, 0), {}};
        for (const fixture::Slot& slot : f.slots) {
            std::int32_t id = static_cast<std::int32_t>(slot.data[0]) | slot.data[1] << 8 |
                              slot.data[2] << 16 | slot.data[3] << 24;
            g.slots[static_cast<std::size_t>(id - 1)] = slot;
            by_id.entries.push_back({id, fixture::le32(static_cast<std::uint32_t>(id))});
        }
        f.slots.clear();
        fixture::write_data(sorted, g);
        fixture::write_index(sorted, {by_id});
        sqlite3_enable_load_extension(db, 1);
        char* err = nullptr;
        if (sqlite3_load_extension(db, VELKO_SQLITE_MODULE, nullptr, &err) != SQLITE_OK) {
            error = err ? err : "the module does not load";
            sqlite3_free(err);
            return;
        }
        // The module's table is declared in the connection's temp schema, as
        // in a shell on an in-memory data base: a statement on it then takes
        // no read transaction on the native table's data base file, whose
        // locks and change counter are the native table's own cost.
        // BM_PointQueryMainSchema shows that cost on the table "m", the
        // same module table declared in the data base file's own schema.
        exec("CREATE VIRTUAL TABLE temp.v USING velko('" + path + "')");
        exec("DROP TABLE IF EXISTS m; CREATE VIRTUAL TABLE m USING velko('" + path + "')");
        exec("CREATE VIRTUAL TABLE temp.w USING velko('" + sorted + "')");
        sqlite3_create_module(db, "rows", &rows_module, nullptr);
        exec("CREATE VIRTUAL TABLE temp.r USING rows");
    }
    ~Files() { sqlite3_close(db); }

    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK && error.empty())
            error = sql + ": " + (err ? err : "");
        sqlite3_free(err);
    }
};

Files& files()
{
    static Files f;
    return f;
}

sqlite3_stmt* prepare(const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(files().db, sql.c_str(), -1, &st, nullptr);
    return st;
}

// One run of a prepared statement with its parameters: the sum of the
// first column over its rows (the answer compared between the two tables).
std::int64_t answer(sqlite3_stmt* st, const std::vector<std::int64_t>& params)
{
    sqlite3_reset(st);
    for (std::size_t i = 0; i < params.size(); i++)
        sqlite3_bind_int64(st, static_cast<int>(i) + 1, params[i]);
    std::int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        sum += sqlite3_column_int64(st, sqlite3_column_count(st) - 1);
    return sum;
}

using Clock = std::chrono::steady_clock;

// The statement of `sql` (T the table) on the module and on the native
// table, `runs` runs an iteration with the parameters params(run); and the
// statement `floor` on the virtual table "rows" (r) when there is one.
template <class Params>
void side_by_side(benchmark::State& state, const char* sql, int runs, Params params,
                  const char* floor = nullptr, const char* module = " v")
{
    Files& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::string text = sql;
    std::string mod = text, nat = text;
    mod.replace(mod.find(" T"), 2, module);
    nat.replace(nat.find(" T"), 2, " n");
    sqlite3_stmt* a = prepare(mod);
    sqlite3_stmt* b = prepare(nat);
    sqlite3_stmt* c = floor ? prepare(floor) : nullptr;
    double ta = 0, tb = 0, tc = 0;
    long ca = 0, cb = 0;
    std::int64_t statements = 0;
    for (auto _ : state) {
        for (int r = 0; r < runs; r++) {
            std::vector<std::int64_t> p = params(statements + r);
            bench::sys::reset();
            auto t0 = Clock::now();
            std::int64_t va = answer(a, p);
            auto t1 = Clock::now();
            ca += bench::sys::total();
            bench::sys::reset();
            auto t2 = Clock::now();
            std::int64_t vb = answer(b, p);
            auto t3 = Clock::now();
            cb += bench::sys::total();
            ta += std::chrono::duration<double, std::micro>(t1 - t0).count();
            tb += std::chrono::duration<double, std::micro>(t3 - t2).count();
            if (c != nullptr) {
                auto t4 = Clock::now();
                answer(c, p);
                tc += std::chrono::duration<double, std::micro>(Clock::now() - t4).count();
            }
            if (va != vb) {
                state.SkipWithError("the module and the native table differ");
                break;
            }
        }
        statements += runs;
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    sqlite3_finalize(c);
    if (statements > 0) {
        auto per = static_cast<double>(statements);
        state.counters["velko_us"] = ta / per;
        state.counters["sqlite_us"] = tb / per;
        state.counters["ratio"] = ta / tb;
        state.counters["velko_calls"] = static_cast<double>(ca) / per;
        state.counters["sqlite_calls"] = static_cast<double>(cb) / per;
        if (c != nullptr) {
            state.counters["floor_us"] = tc / per;
            state.counters["floor_ratio"] = tc / tb;
        }
    }
}

std::int64_t spread(std::int64_t i)
{
    return (i * 104729) % ROWS + 1;
}

void BM_PointQuery(benchmark::State& state)
{
    side_by_side(state, "SELECT qty FROM T WHERE id = ?", BATCH,
                 [](std::int64_t i) { return std::vector<std::int64_t>{spread(i)}; });
}

void BM_PointQueryMainSchema(benchmark::State& state)
{
    side_by_side(
        state, "SELECT qty FROM T WHERE id = ?", BATCH,
        [](std::int64_t i) { return std::vector<std::int64_t>{spread(i)}; }, nullptr, " m");
}

void BM_Range1000(benchmark::State& state)
{
    side_by_side(state, "SELECT id, qty FROM T WHERE id BETWEEN ? AND ?", 8, [](std::int64_t i) {
        std::int64_t lo = spread(i) % (ROWS - RANGE) + 1;
        return std::vector<std::int64_t>{lo, lo + RANGE - 1};
    });
}

void BM_Range1000KeyOrder(benchmark::State& state)
{
    side_by_side(
        state, "SELECT id, qty FROM T WHERE id BETWEEN ? AND ?", 8,
        [](std::int64_t i) {
            std::int64_t lo = spread(i) % (ROWS - RANGE) + 1;
            return std::vector<std::int64_t>{lo, lo + RANGE - 1};
        },
        nullptr, " w");
}

void BM_ScanCount(benchmark::State& state)
{
    side_by_side(
        state, "SELECT count(*) FROM T", 1,
        [](std::int64_t) { return std::vector<std::int64_t>{}; }, "SELECT count(*) FROM r");
}

void BM_ScanSum(benchmark::State& state)
{
    side_by_side(
        state, "SELECT sum(qty) FROM T", 1,
        [](std::int64_t) { return std::vector<std::int64_t>{}; }, "SELECT sum(n) FROM r");
}

BENCHMARK(BM_PointQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointQueryMainSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range1000KeyOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
