// B-tree search of an index file: time and block reads per locate and per
// step, for trees of 10^3, 10^5 and 10^6 entries. Each tree is written once
// per size by the fixture writer into a temporary directory (a 4-byte
// integer key, 42 entries per node, nodes full) and searched through a
// block made by hand, as the find driver would search it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "host.h"
#include "index.h"
#include "velko.h"

namespace {

constexpr int FORWARD = 2;
constexpr int AT_OR_AFTER = 1;
constexpr int LAST_EQUAL = 4;

const std::vector<fixture::KeyPartDef> KEY = {{4, 0, 4, 1, 0}};

// One index file of n entries (keys 0 .. n-1, record k + 1), open.
struct Tree {
    fixture::TempDir dir;
    velko::FileControlBlock f{};
    velko::KeyPart parts[velko::MAX_KEY_PARTS] = {};
    velko::KeyPart* lists[1] = {parts};
    unsigned char copy[velko::NODE_SIZE] = {};
    int depth = 0;

    explicit Tree(int n)
    {
        std::vector<fixture::IndexEntry> e;
        e.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; k++)
            e.push_back({k + 1, fixture::le32(k)});
        fixture::IndexDef s;
        s.parts = KEY;
        s.entries = std::move(e);
        s.shuffle = 1; // nodes spread over the file
        std::string path = dir / "data";
        fixture::IndexImage img = fixture::write_index(path, {s});
        depth = img.trees.front().depth;
        parts[0] = {4, 0, 4, 1, 0};
        f.key_lists = lists;
        f.idx_fd = host::open((path + ".i").c_str(), host::RDONLY);
        f.node_copy = copy;
        f.cursor_pos = -1;
        velko::dseticore(0, &f);
    }
    ~Tree() { host::close(f.idx_fd); }
};

Tree& tree(int n)
{
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& t = trees[n];
    if (!t)
        t = std::make_unique<Tree>(n);
    return *t;
}

// Search entries for random keys within the tree (record pointer 0).
std::vector<std::vector<unsigned char>> searches(int n, int count)
{
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> key(0, n - 1);
    std::vector<std::vector<unsigned char>> out;
    for (int i = 0; i < count; i++) {
        std::vector<unsigned char> s(velko::SEARCH_AREA, 0);
        fixture::Bytes e = fixture::entry_bytes({0, fixture::le32(key(gen))}, 8);
        std::copy(e.begin(), e.end(), s.begin());
        out.push_back(std::move(s));
    }
    return out;
}

void report(benchmark::State& state, long reads, const Tree& t)
{
    state.counters["reads"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
    state.counters["depth"] = t.depth;
}

void locate(benchmark::State& state, int mode)
{
    int n = static_cast<int>(state.range(0));
    Tree& t = tree(n);
    auto keys = searches(n, 4096);
    std::size_t i = 0;
    host::count_reset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velko::dxloc(&t.f, keys[i].data(), mode));
        i = (i + 1) % keys.size();
    }
    report(state, host::calls(host::Service::Read), t);
}

void BM_Locate(benchmark::State& state)
{
    locate(state, AT_OR_AFTER);
}
void BM_LocateLastOfKey(benchmark::State& state)
{
    locate(state, LAST_EQUAL);
}

// Forward steps through the whole index, rewinding at its end.
void BM_Step(benchmark::State& state)
{
    Tree& t = tree(static_cast<int>(state.range(0)));
    velko::dxrewind(&t.f, 1);
    host::count_reset();
    for (auto _ : state) {
        std::int32_t r = velko::dxstep(&t.f, FORWARD);
        if (r == -1)
            velko::dxrewind(&t.f, 1);
        benchmark::DoNotOptimize(r);
    }
    report(state, host::calls(host::Service::Read), t);
}

BENCHMARK(BM_Locate)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_LocateLastOfKey)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_Step)->Arg(1000)->Arg(100000)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
