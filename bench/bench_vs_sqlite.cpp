// Finding records side by side with SQLite, in one run: the same rows, 10^6
// records of 61 bytes (status, a zero byte, an 8-byte code that is the
// primary key, 51 bytes of payload), are written by the fixture writer as a
// keyed file (a B-tree of depth 5) and as a hashed file (2 * 10^6 slots,
// quadratic probing), and into an SQLite table WITHOUT ROWID with the code
// as its primary key. Each iteration looks up one batch of codes with
// dfindk and the same codes with a prepared SELECT, each lookup its own
// autocommit transaction, and checks after the timing that both found, for
// every lookup, the record the code was stored with; the two are timed
// apart and their ratio reported. A scan of all records with
// dfind/dfindn is set against a SELECT of all rows the same way.
//
// Counters: velko_us and sqlite_us per lookup (or per record of a scan),
// ratio = velko_us / sqlite_us, calls = host calls per lookup.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_rows.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "host.h"
#include "velko.h"

using bench::CODE_LEN;
using bench::DATA_OFF;
using fixture::Bytes;

namespace {

constexpr int REC_LEN = 61;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;
constexpr std::int64_t ROWS = 1000000;
constexpr int BATCH = 512;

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

// The rows in both stores, built once.
struct Stores {
    fixture::TempDir dir;
    std::vector<std::string> codes; // of the rows, in slot order
    std::string path[2];            // the keyed and the hashed file
    int depth = 0;                  // of the keyed file's B-tree
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* all = nullptr;

    Stores()
    {
        for (std::int64_t i = 1; i <= ROWS; i++)
            codes.push_back(bench::code_of(i, ROWS));
        path[KEYED] = dir / "keyed";
        depth = bench::write_rows(
            path[KEYED], dict_for(KEYED), ROWS,
            [this](std::int64_t i) { return record(codes[static_cast<std::size_t>(i - 1)]); },
            true);

        path[HASHED] = dir / "hashed";
        fixture::Hashed h(dict_for(HASHED));
        for (const std::string& code : codes)
            h.place(record(code));
        h.write(path[HASHED]);

        std::string file = dir / "rows.db";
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
        sqlite3_prepare_v2(db, "SELECT payload FROM rows WHERE code = ?", -1, &find, nullptr);
        sqlite3_prepare_v2(db, "SELECT code, payload FROM rows", -1, &all, nullptr);
    }

    ~Stores()
    {
        sqlite3_finalize(find);
        sqlite3_finalize(all);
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

// The counters of a run: the times per operation, their ratio and the host
// calls per operation.
void report(benchmark::State& state, double velko_us, double sqlite_us, double per, long calls)
{
    state.counters["velko_us"] = velko_us / per;
    state.counters["sqlite_us"] = sqlite_us / per;
    state.counters["ratio"] = sqlite_us > 0 ? velko_us / sqlite_us : 0;
    state.counters["calls"] = static_cast<double>(calls) / per;
}

// One batch of lookups per iteration in each store, the same codes.
void BM_lookup(benchmark::State& state)
{
    auto kind = static_cast<Kind>(state.range(0));
    Stores& s = stores();
    velko::FileControlBlock* f = bench::open_or_skip(state, s.path[kind]);
    if (f == nullptr)
        return;
    state.SetLabel(std::string(kind_names[kind]) +
                   (kind == KEYED ? ", depth " + std::to_string(s.depth) : ""));
    std::uint64_t pick = 12345;
    std::vector<const std::string*> batch(BATCH);
    // What each store found for each lookup of the batch, in room made
    // before the timing: each side copies a record into its own row.
    std::vector<Bytes> found(BATCH, Bytes(DATA_LEN, 0)), selected(BATCH, Bytes(DATA_LEN, 0));
    std::vector<int> payload_len(BATCH, 0);
    double velko_us = 0, sqlite_us = 0;
    long lookups = 0, calls = 0;
    for (auto _ : state) {
        for (auto& code : batch) {
            pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
            code = &s.codes[(pick >> 33) % s.codes.size()];
        }
        host::count_reset();
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < BATCH; i++) {
            unsigned char* rec = found[static_cast<std::size_t>(i)].data();
            std::memcpy(rec, batch[static_cast<std::size_t>(i)]->data(), CODE_LEN);
            if (velko::dfindk(rec, f) == -1)
                state.SkipWithError("a stored code was not found");
        }
        Clock::time_point t1 = Clock::now();
        calls += host::calls(host::Service::Count);
        for (int i = 0; i < BATCH; i++) {
            const std::string* code = batch[static_cast<std::size_t>(i)];
            sqlite3_bind_blob(s.find, 1, code->data(), CODE_LEN, SQLITE_STATIC);
            if (sqlite3_step(s.find) != SQLITE_ROW)
                state.SkipWithError("SQLite did not find a stored code");
            int n = sqlite3_column_bytes(s.find, 0);
            payload_len[static_cast<std::size_t>(i)] = n;
            unsigned char* row = selected[static_cast<std::size_t>(i)].data();
            std::memcpy(row, code->data(), CODE_LEN);
            std::memcpy(row + CODE_LEN, sqlite3_column_blob(s.find, 0),
                        static_cast<std::size_t>(std::min(n, DATA_LEN - CODE_LEN)));
            sqlite3_reset(s.find);
        }
        Clock::time_point t2 = Clock::now();
        // Every lookup, outside the timing: both stores gave the record
        // that the code was stored with.
        for (int i = 0; i < BATCH; i++) {
            const auto at = static_cast<std::size_t>(i);
            const Bytes want = record(*batch[at]);
            if (payload_len[at] != DATA_LEN - CODE_LEN || selected[at] != want)
                state.SkipWithError("SQLite gave another row than was stored");
            if (found[at] != want)
                state.SkipWithError("velko gave another row than was stored");
        }
        velko_us += micros(t1 - t0);
        sqlite_us += micros(t2 - t1);
        lookups += BATCH;
    }
    report(state, velko_us, sqlite_us, static_cast<double>(lookups), calls);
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
    state.SetLabel(kind_names[kind]);
    Bytes rec(DATA_LEN, 0);
    double velko_us = 0, sqlite_us = 0;
    long rows = 0, calls = 0;
    for (auto _ : state) {
        host::count_reset();
        Clock::time_point t0 = Clock::now();
        long seen = 0;
        for (std::int32_t r = velko::dfind(rec.data(), f); r != -1;
             r = velko::dfindn(rec.data(), f))
            seen++;
        Clock::time_point t1 = Clock::now();
        calls += host::calls(host::Service::Count);
        long selected = 0;
        while (sqlite3_step(s.all) == SQLITE_ROW) {
            std::memcpy(rec.data(), sqlite3_column_blob(s.all, 0), CODE_LEN);
            std::memcpy(rec.data() + CODE_LEN, sqlite3_column_blob(s.all, 1),
                        static_cast<std::size_t>(sqlite3_column_bytes(s.all, 1)));
            selected++;
        }
        sqlite3_reset(s.all);
        Clock::time_point t2 = Clock::now();
        if (seen != ROWS || selected != ROWS)
            state.SkipWithError("a scan missed rows");
        velko_us += micros(t1 - t0);
        sqlite_us += micros(t2 - t1);
        rows += ROWS;
    }
    report(state, velko_us, sqlite_us, static_cast<double>(rows), calls);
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
