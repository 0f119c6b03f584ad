// Finding records: the time and the host calls (of every kind, and all
// together) of one find by primary key in each organization, and of each
// record of a full scan with dfind and dfindn, at 10^3, 10^5 and 10^6
// records. The files are
// built once per organization and size, by the fixture writers, in a
// temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "code_rows.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "host.h"
#include "velko.h"

using bench::CODE_LEN;
using bench::code_of;
using bench::DATA_OFF;
using fixture::Bytes;

namespace {

// Slots of 24 bytes: status, a zero byte, then code (8 bytes, the primary
// key) and 14 bytes of payload.
constexpr int REC_LEN = 24;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;

// The kinds of file measured.
enum Kind : int { SEQUENTIAL, HASHED_LINEAR, HASHED_QUADRATIC, KEYED, KINDS };
const char* const kind_names[KINDS] = {"sequential", "hashed linear", "hashed quadratic", "keyed"};

Bytes record(const std::string& code)
{
    Bytes d(DATA_LEN, 'p');
    for (int i = 0; i < CODE_LEN; i++)
        d[static_cast<std::size_t>(i)] =
            i < static_cast<int>(code.size()) ? static_cast<unsigned char>(code[i]) : 0;
    return d;
}

fixture::Dict dict_for(Kind kind, std::int64_t n)
{
    switch (kind) {
    case SEQUENTIAL:
        return bench::code_dict(REC_LEN, velko::ORG_SEQUENTIAL);
    case HASHED_LINEAR:
    case HASHED_QUADRATIC:
        return bench::code_dict(REC_LEN, velko::ORG_HASHED,
                                static_cast<std::int32_t>(2 * n), // half full
                                kind == HASHED_LINEAR ? 1 : 2);
    default:
        return bench::code_dict(REC_LEN, velko::ORG_KEYED);
    }
}

struct Built {
    std::unique_ptr<fixture::TempDir> dir;
    std::string path;
    std::vector<std::string> codes; // the codes of the records, in slot order or placed
};

void build(Built& b, Kind kind, std::int64_t n)
{
    b.dir = std::make_unique<fixture::TempDir>();
    b.path = *b.dir / "data";
    fixture::Dict d = dict_for(kind, n);
    if (kind == HASHED_LINEAR || kind == HASHED_QUADRATIC) {
        fixture::Hashed h(d);
        for (std::int64_t i = 1; i <= n; i++) {
            std::string code = code_of(i, n);
            if (h.place(record(code)) > 0)
                b.codes.push_back(code);
        }
        h.write(b.path);
        return;
    }
    for (std::int64_t i = 1; i <= n; i++)
        b.codes.push_back(code_of(i, n));
    bench::write_rows(
        b.path, d, n,
        [&b](std::int64_t i) { return record(b.codes[static_cast<std::size_t>(i - 1)]); },
        kind == KEYED);
}

const Built& files(Kind kind, std::int64_t n)
{
    static std::map<std::pair<int, std::int64_t>, Built> cache;
    Built& b = cache[{kind, n}];
    if (!b.dir)
        build(b, kind, n);
    return b;
}

// The benchmark's file of the organization and size its arguments name,
// opened for reading and named in the report; null (the run skipped) when
// it does not open.
velko::FileControlBlock* open_built(benchmark::State& state, const Built& b)
{
    velko::FileControlBlock* f = bench::open_or_skip(state, b.path);
    if (f)
        state.SetLabel(kind_names[state.range(0)]);
    return f;
}

// The host calls made since the last count_reset, per operation: one counter
// per kind of call that was made, and "calls" for all of them.
void count_calls(benchmark::State& state, double per)
{
    for (int i = 0; i < static_cast<int>(host::Service::Count); i++) {
        auto s = static_cast<host::Service>(i);
        if (host::calls(s) > 0)
            state.counters[host::service_name(s)] = benchmark::Counter(
                static_cast<double>(host::calls(s)) / per, benchmark::Counter::kAvgIterations);
    }
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(host::calls(host::Service::Count)) / per,
                           benchmark::Counter::kAvgIterations);
}

// One find by primary key per iteration, over keys spread across the file.
void BM_findk(benchmark::State& state)
{
    const Built& b = files(static_cast<Kind>(state.range(0)), state.range(1));
    velko::FileControlBlock* f = open_built(state, b);
    if (!f)
        return;
    std::uint64_t pick = 12345;
    // The search record, made once: each find puts its code in the key field
    // (nothing is allocated inside the timed loop).
    Bytes rec = record("");
    host::count_reset();
    for (auto _ : state) {
        pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string& code = b.codes[(pick >> 33) % b.codes.size()];
        const std::size_t n = std::min<std::size_t>(CODE_LEN, code.size());
        std::memcpy(rec.data(), code.data(), n);
        std::memset(rec.data() + n, 0, CODE_LEN - n);
        std::int32_t r = velko::dfindk(rec.data(), f);
        benchmark::DoNotOptimize(r);
        if (r == -1) {
            state.SkipWithError("a stored key was not found");
            break;
        }
    }
    count_calls(state, 1);
    velko::dclose(f);
}

// A whole scan per iteration: dfind, then dfindn until the end.
void BM_scan(benchmark::State& state)
{
    const Built& b = files(static_cast<Kind>(state.range(0)), state.range(1));
    velko::FileControlBlock* f = open_built(state, b);
    if (!f)
        return;
    Bytes rec(DATA_LEN, 0);
    std::int64_t delivered = 0;
    host::count_reset();
    for (auto _ : state) {
        for (std::int32_t r = velko::dfind(rec.data(), f); r != -1;
             r = velko::dfindn(rec.data(), f))
            delivered++;
    }
    if (delivered !=
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.codes.size()))
        state.SkipWithError("the scan missed records");
    double per_record = static_cast<double>(b.codes.size());
    count_calls(state, per_record); // per record
    state.counters["time/record"] = benchmark::Counter(
        per_record, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(b.codes.size()));
    velko::dclose(f);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "records"});
    for (int kind = 0; kind < KINDS; kind++)
        for (std::int64_t n : {1000, 100000, 1000000})
            b->Args({kind, n});
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_findk)->Apply(sizes);
BENCHMARK(BM_scan)->Apply(sizes);

BENCHMARK_MAIN();
