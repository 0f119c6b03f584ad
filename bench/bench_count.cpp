// Counting the slots of a data file, side by side with a plain sequential
// read of the same file: `velko info FILE` against `cat FILE > /dev/null`,
// both run as processes, and in-process the library's dcount against a loop
// of 128 KiB reads. The keyed file of 10^6 records of 64 bytes (with its
// B-tree, which info walks too) is built once by the fixture writer in a
// temporary directory; the page cache holds it after the first run. The
// ratios (velko / cat, dcount / read) are the figures that count.
//
//   build/bench/bench_count [--benchmark_repetitions=5]
//   VELKO_BIN=path   the velko to run (default: the one of this build tree)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "index.h"
#include "velko.h"

extern char** environ;

namespace {

constexpr int RECORDS = 1000000;
constexpr int REC_LEN = 64;

struct File {
    fixture::TempDir dir;
    std::string path;

    File()
    {
        path = dir / "big";
        fixture::Dict d;
        d.org = 5;
        d.rec_len = REC_LEN;
        d.data_off = 2;
        d.fields = {{"code", 7, 8, 0}, {"value", 2, 4, 8}, {"rest", 1, 50, 12}};
        d.indexes = {{{1}}};
        fixture::write_dict(path, d);
        fixture::Bytes data(static_cast<std::size_t>(RECORDS) * REC_LEN, 'x');
        std::vector<fixture::IndexEntry> entries;
        entries.reserve(RECORDS);
        for (int i = 0; i < RECORDS; i++) {
            unsigned char* s = data.data() + static_cast<std::size_t>(i) * REC_LEN;
            s[0] = i % 10 == 9 ? 'd' : 'a';
            s[1] = 0;
            std::string code = std::to_string(10000000 + i);
            std::copy(code.begin(), code.end(), s + 2);
            if (s[0] == 'a')
                entries.push_back({i + 1, fixture::text_data(code, 8)});
        }
        fixture::write_file(path, data);
        fixture::IndexDef def{0, fixture::key_parts(d, 0), entries};
        fixture::write_index(path, {def});
    }
};

File& file()
{
    static auto f = std::make_unique<File>();
    return *f;
}

// Run argv with its standard output and error on /dev/null; its status.
int spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string velko_bin()
{
    const char* env = std::getenv("VELKO_BIN");
    return env != nullptr ? env : VELKO_BUILT_BIN;
}

void velko_info(benchmark::State& state)
{
    const std::string& path = file().path;
    std::string bin = velko_bin();
    for (auto _ : state)
        if (spawn({bin, "info", path}) != 0)
            state.SkipWithError("velko info failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS) * REC_LEN);
}
BENCHMARK(velko_info)->Unit(benchmark::kMillisecond)->UseRealTime();

void cat_file(benchmark::State& state)
{
    const std::string& path = file().path;
    for (auto _ : state)
        if (spawn({"cat", path}) != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS) * REC_LEN);
}
BENCHMARK(cat_file)->Unit(benchmark::kMillisecond)->UseRealTime();

void dcount_slots(benchmark::State& state)
{
    velko::FileControlBlock* f = velko::dopenr(file().path.c_str());
    if (f == nullptr) {
        state.SkipWithError("the file does not open");
        return;
    }
    for (auto _ : state) {
        velko::SlotCounts c;
        if (!velko::dcount(f, &c) || c.active != RECORDS - RECORDS / 10)
            state.SkipWithError("dcount failed");
    }
    velko::dclose(f);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS) * REC_LEN);
}
BENCHMARK(dcount_slots)->Unit(benchmark::kMillisecond);

void read_loop(benchmark::State& state)
{
    static char buf[128 * 1024];
    for (auto _ : state) {
        int fd = ::open(file().path.c_str(), O_RDONLY);
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS) * REC_LEN);
}
BENCHMARK(read_loop)->Unit(benchmark::kMillisecond);

void dxcount_tree(benchmark::State& state)
{
    velko::FileControlBlock* f = velko::dopenr(file().path.c_str());
    if (f == nullptr) {
        state.SkipWithError("the file does not open");
        return;
    }
    std::int64_t nodes = 0;
    for (auto _ : state) {
        velko::IndexCounts c;
        if (!velko::dxcount(f, 0, &c) || c.entries != RECORDS - RECORDS / 10)
            state.SkipWithError("dxcount failed");
        nodes = c.nodes;
    }
    velko::dclose(f);
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(dxcount_tree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
