// Finding records side by side with SQLite, in one run: the same rows, 10^6
// records of 61 bytes (status, a zero byte, an 8-byte code that is the
// primary key, 51 bytes of payload), are written by the fixture writer as a
// keyed file (a B-tree of depth 5) and as a hashed file (2 * 10^6 slots,
// quadratic probing), and into an SQLite table WITHOUT ROWID with the code
// as its primary key. SQLite reads the table in its three ways, each over a
// connection of its own, opened read-only:
//
//   auto   every statement its own (autocommit) transaction
//   txn    one read transaction held across the whole run
//   mmap   the same, the file mapped (PRAGMA mmap_size)
//
// A lookup iteration looks up one batch of codes with dfindk, then the same
// codes with a prepared SELECT in each way, and checks after the timing that
// every store found, for every lookup, the record the code was stored with.
// A scan iteration reads every record with dfind/dfindn and every row with a
// SELECT of all rows in each way, and checks the counts.
//
// Counters, per lookup or per record of a scan:
//   us                         velko's time in microseconds
//   auto_us, txn_us, mmap_us   SQLite's in each way
//   ratio_auto, ratio_txn, ratio_mmap   velko's time over SQLite's
//   calls                      velko's system calls, of them
//   reads, sizes, maps, others reads (pread), size queries (fstat, lseek),
//                              mapping calls (mmap, mremap, munmap) and the
//                              rest (locks, statfs, sigaction, ...)
//   host                       calls of the host layer's services
//   auto_calls, txn_calls, mmap_calls   SQLite's system calls
// System calls are counted exactly, where the program calls the C library
// (syscalls.h), for velko and for SQLite alike; the reads among them are
// checked against the kernel's own count of this process's reads, and a
// run whose counts differ fails.
//
// VELKO_BENCH_DIR=DIR keeps the files in DIR and takes them from there when
// a run before wrote them, so that runs of several builds read the same
// files (bench/vs_sqlite.sh); without it they are written afresh under
// TMPDIR and removed at the end. VELKO_NOMAP=1 takes the positioned reads;
// VELKO_BENCH_SIGFIX=1 makes the program promise, before its first read,
// to keep its SIGBUS disposition (dsigfix), so that the library looks at its
// bus error handler once, not in every operation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_rows.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "host.h"
#include "syscalls.h"
#include "velko.h"

using bench::CODE_LEN;
using bench::DATA_OFF;
using fixture::Bytes;

namespace {

constexpr int REC_LEN = 61;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;
constexpr std::int64_t ROWS = 1000000;
constexpr int BATCH = 512;
constexpr long long MMAP_SIZE = 1LL << 30; // the whole table and more

enum Kind : int { KEYED, HASHED };
const char* const kind_names[] = {"keyed", "hashed quadratic"};

// The data area of the record of a code: the code, then a payload made from it.
Bytes record(const std::string& code)
{
    Bytes d(DATA_LEN, 0);
    for (int i = 0; i < CODE_LEN && i < static_cast<int>(code.size()); i++)
        d[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(code[static_cast<std::size_t>(i)]);
    for (int i = CODE_LEN; i < DATA_LEN; i++)
        d[static_cast<std::size_t>(i)] = static_cast<unsigned char>('a' + (code[7] + i) % 26);
    return d;
}

fixture::Dict dict_for(Kind kind)
{
    if (kind == HASHED)
        return bench::code_dict(REC_LEN, velko::ORG_HASHED, static_cast<std::int32_t>(2 * ROWS), 2);
    return bench::code_dict(REC_LEN, velko::ORG_KEYED);
}

// SQLite's ways of reading.
enum Way : int { AUTO, TXN, MMAP, WAYS };
const char* const way_names[] = {"auto", "txn", "mmap"};

// One connection to the table, read in one way.
struct Sql {
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* all = nullptr;
    long long mmap_size = 0; // as SQLite took it

    Sql(const std::string& file, Way way)
    {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (way == MMAP) {
            std::string pragma = "PRAGMA mmap_size=" + std::to_string(MMAP_SIZE);
            sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
            sqlite3_stmt* ask = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA mmap_size", -1, &ask, nullptr);
            if (sqlite3_step(ask) == SQLITE_ROW)
                mmap_size = sqlite3_column_int64(ask, 0);
            sqlite3_finalize(ask);
        }
        sqlite3_prepare_v2(db, "SELECT payload FROM rows WHERE code = ?", -1, &find, nullptr);
        sqlite3_prepare_v2(db, "SELECT code, payload FROM rows", -1, &all, nullptr);
        if (way != AUTO) {
            // The read transaction begins with the first read and lasts
            // until the connection closes.
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "SELECT count(*) FROM rows", nullptr, nullptr, nullptr);
        }
    }

    ~Sql()
    {
        sqlite3_finalize(find);
        sqlite3_finalize(all);
        sqlite3_close(db);
    }

    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
};

// Whether the environment variable is set to something other than "" and "0".
bool set(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The rows in both stores, built once (or found in VELKO_BENCH_DIR).
struct Stores {
    std::unique_ptr<fixture::TempDir> temp;
    std::string dir;
    std::vector<std::string> codes; // of the rows, in slot order
    std::string path[2];            // the keyed and the hashed file
    int depth = 0;                  // of the keyed file's B-tree
    std::unique_ptr<Sql> sql[WAYS];

    Stores()
    {
        if (set("VELKO_BENCH_SIGFIX"))
            velko::dsigfix();
        const char* keep = std::getenv("VELKO_BENCH_DIR");
        if (keep != nullptr && *keep != '\0') {
            dir = keep;
            fixture::mkdirs(dir);
        } else {
            temp = std::make_unique<fixture::TempDir>();
            dir = temp->path();
        }
        for (std::int64_t i = 1; i <= ROWS; i++)
            codes.push_back(bench::code_of(i, ROWS));
        path[KEYED] = dir + "/keyed";
        path[HASHED] = dir + "/hashed";
        std::string file = dir + "/rows.db";
        std::string done = dir + "/complete";
        if (!fixture::file_exists(done)) {
            write(file);
            fixture::write_file(done, std::to_string(depth));
        }
        Bytes kept = fixture::read_file(done);
        depth = std::stoi(std::string(kept.begin(), kept.end()));
        for (int w = 0; w < WAYS; w++)
            sql[w] = std::make_unique<Sql>(file, static_cast<Way>(w));
    }

    void write(const std::string& file)
    {
        depth = bench::write_rows(
            path[KEYED], dict_for(KEYED), ROWS,
            [this](std::int64_t i) { return record(codes[static_cast<std::size_t>(i - 1)]); },
            true);

        fixture::Hashed h(dict_for(HASHED));
        for (const std::string& code : codes)
            h.place(record(code));
        h.write(path[HASHED]);

        std::remove(file.c_str());
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE rows(code BLOB PRIMARY KEY, payload BLOB) WITHOUT ROWID",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* put = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?, ?)", -1, &put, nullptr);
        for (const std::string& code : codes) {
            Bytes data = record(code);
            sqlite3_bind_blob(put, 1, data.data(), CODE_LEN, SQLITE_TRANSIENT);
            sqlite3_bind_blob(put, 2, data.data() + CODE_LEN, DATA_LEN - CODE_LEN,
                              SQLITE_TRANSIENT);
            sqlite3_step(put);
            sqlite3_reset(put);
        }
        sqlite3_finalize(put);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

Stores& stores()
{
    static auto s = std::make_unique<Stores>();
    return *s;
}

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// What one side spent over a run: time, and system calls by kind; and
// whether the reads counted are the reads the kernel counted.
struct Spent {
    double us = 0;
    long calls = 0;
    long kinds[bench::sys::KINDS] = {};
    long host = 0;
    bool reads_agree = true;

    // Time and calls of what runs between begin() and end().
    Clock::time_point t0;
    long kernel0 = -1;
    void begin()
    {
        kernel0 = bench::sys::kernel_reads();
        host::count_reset();
        bench::sys::reset();
        t0 = Clock::now();
    }
    void end()
    {
        Clock::time_point t1 = Clock::now();
        us += micros(t1 - t0);
        long reads = bench::sys::count(bench::sys::READ);
        calls += bench::sys::total();
        for (int k = 0; k < bench::sys::KINDS; k++)
            kinds[k] += bench::sys::count(static_cast<bench::sys::Kind>(k));
        host += host::calls(host::Service::Count);
        long kernel1 = bench::sys::kernel_reads();
        if (kernel0 >= 0 && kernel1 >= 0 && kernel1 - kernel0 != reads)
            reads_agree = false;
    }
};

// The counters of a run, per operation.
void report(benchmark::State& state, const Spent& velko, const Spent* sql, double per)
{
    state.counters["us"] = velko.us / per;
    state.counters["calls"] = static_cast<double>(velko.calls) / per;
    state.counters["reads"] = static_cast<double>(velko.kinds[bench::sys::READ]) / per;
    state.counters["sizes"] = static_cast<double>(velko.kinds[bench::sys::SIZE]) / per;
    state.counters["maps"] = static_cast<double>(velko.kinds[bench::sys::MAP]) / per;
    state.counters["others"] =
        static_cast<double>(velko.kinds[bench::sys::LOCK] + velko.kinds[bench::sys::OTHER]) / per;
    state.counters["host"] = static_cast<double>(velko.host) / per;
    if (!velko.reads_agree)
        state.SkipWithError("velko's reads counted are not the kernel's count");
    for (int w = 0; w < WAYS; w++) {
        std::string way = way_names[w];
        if (!sql[w].reads_agree)
            state.SkipWithError("SQLite's reads counted are not the kernel's count");
        state.counters[way + "_us"] = sql[w].us / per;
        state.counters["ratio_" + way] = sql[w].us > 0 ? velko.us / sql[w].us : 0;
        state.counters[way + "_calls"] = static_cast<double>(sql[w].calls) / per;
    }
}

std::string label(Kind kind, const Stores& s)
{
    std::string l = kind_names[kind];
    if (kind == KEYED)
        l += ", depth " + std::to_string(s.depth);
    if (set("VELKO_NOMAP"))
        l += ", VELKO_NOMAP";
    if (set("VELKO_BENCH_SIGFIX"))
        l += ", dsigfix";
    if (s.sql[MMAP]->mmap_size < MMAP_SIZE)
        l += ", SQLite mmap_size " + std::to_string(s.sql[MMAP]->mmap_size);
    return l;
}

// One batch of lookups per iteration in each store, the same codes.
void BM_lookup(benchmark::State& state)
{
    auto kind = static_cast<Kind>(state.range(0));
    Stores& s = stores();
    velko::FileControlBlock* f = bench::open_or_skip(state, s.path[kind]);
    if (f == nullptr)
        return;
    state.SetLabel(label(kind, s));
    std::uint64_t pick = 12345;
    std::vector<const std::string*> batch(BATCH);
    // What each store found for each lookup of the batch, in room made
    // before the timing: each side copies a record into its own row.
    std::vector<Bytes> found(BATCH, Bytes(DATA_LEN, 0));
    std::vector<Bytes> selected[WAYS];
    std::vector<int> payload_len[WAYS];
    for (int w = 0; w < WAYS; w++) {
        selected[w].assign(BATCH, Bytes(DATA_LEN, 0));
        payload_len[w].assign(BATCH, 0);
    }
    Spent velko_spent, sql_spent[WAYS];
    long lookups = 0;
    for (auto _ : state) {
        for (auto& code : batch) {
            pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
            code = &s.codes[(pick >> 33) % s.codes.size()];
        }
        velko_spent.begin();
        for (int i = 0; i < BATCH; i++) {
            unsigned char* rec = found[static_cast<std::size_t>(i)].data();
            std::memcpy(rec, batch[static_cast<std::size_t>(i)]->data(), CODE_LEN);
            if (velko::dfindk(rec, f) == -1)
                state.SkipWithError("a stored code was not found");
        }
        velko_spent.end();
        for (int w = 0; w < WAYS; w++) {
            sqlite3_stmt* find = s.sql[w]->find;
            sql_spent[w].begin();
            for (int i = 0; i < BATCH; i++) {
                const auto at = static_cast<std::size_t>(i);
                const std::string* code = batch[at];
                sqlite3_bind_blob(find, 1, code->data(), CODE_LEN, SQLITE_STATIC);
                if (sqlite3_step(find) != SQLITE_ROW)
                    state.SkipWithError("SQLite did not find a stored code");
                int n = sqlite3_column_bytes(find, 0);
                payload_len[w][at] = n;
                unsigned char* row = selected[w][at].data();
                std::memcpy(row, code->data(), CODE_LEN);
                std::memcpy(row + CODE_LEN, sqlite3_column_blob(find, 0),
                            static_cast<std::size_t>(std::min(n, DATA_LEN - CODE_LEN)));
                sqlite3_reset(find);
            }
            sql_spent[w].end();
        }
        // Every lookup, outside the timing: every store gave the record
        // that the code was stored with.
        for (int i = 0; i < BATCH; i++) {
            const auto at = static_cast<std::size_t>(i);
            const Bytes want = record(*batch[at]);
            for (int w = 0; w < WAYS; w++)
                if (payload_len[w][at] != DATA_LEN - CODE_LEN || selected[w][at] != want)
                    state.SkipWithError("SQLite gave another row than was stored");
            if (found[at] != want)
                state.SkipWithError("velko gave another row than was stored");
        }
        lookups += BATCH;
    }
    report(state, velko_spent, sql_spent, static_cast<double>(lookups));
    velko::dclose(f);
}

// A scan of every record per iteration in each store.
void BM_scan(benchmark::State& state)
{
    auto kind = static_cast<Kind>(state.range(0));
    Stores& s = stores();
    velko::FileControlBlock* f = bench::open_or_skip(state, s.path[kind]);
    if (f == nullptr)
        return;
    state.SetLabel(label(kind, s));
    Bytes rec(DATA_LEN, 0);
    Spent velko_spent, sql_spent[WAYS];
    long rows = 0;
    std::uint64_t sum = 0, sql_sum[WAYS] = {};
    for (auto _ : state) {
        velko_spent.begin();
        long seen = 0;
        for (std::int32_t r = velko::dfind(rec.data(), f); r != -1;
             r = velko::dfindn(rec.data(), f)) {
            sum += rec[7];
            seen++;
        }
        velko_spent.end();
        for (int w = 0; w < WAYS; w++) {
            sqlite3_stmt* all = s.sql[w]->all;
            sql_spent[w].begin();
            long selected = 0;
            while (sqlite3_step(all) == SQLITE_ROW) {
                std::memcpy(rec.data(), sqlite3_column_blob(all, 0), CODE_LEN);
                std::memcpy(rec.data() + CODE_LEN, sqlite3_column_blob(all, 1),
                            static_cast<std::size_t>(sqlite3_column_bytes(all, 1)));
                sql_sum[w] += rec[7];
                selected++;
            }
            sqlite3_reset(all);
            sql_spent[w].end();
            if (selected != ROWS)
                state.SkipWithError("an SQLite scan missed rows");
        }
        if (seen != ROWS)
            state.SkipWithError("a scan missed records");
        rows += ROWS;
    }
    // The same records seen: the last bytes of their codes add up alike.
    for (std::uint64_t other : sql_sum)
        if (other != sum)
            state.SkipWithError("the scans read other bytes");
    report(state, velko_spent, sql_spent, static_cast<double>(rows));
    velko::dclose(f);
}

} // namespace

BENCHMARK(BM_lookup)->ArgName("kind")->Arg(KEYED)->Arg(HASHED)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scan)
    ->ArgName("kind")
    ->Arg(KEYED)
    ->Arg(HASHED)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
