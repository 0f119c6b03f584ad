// Names that do not exist as spelled: the time of host::exists on a name
// found in another case, by its 8.3 form, or not at all, in a directory of
// 10^4 entries (as a DOS copy holds them, in upper case), beside the same
// name spelled exactly and beside the C library's directory reading
// (opendir, readdir, strcasecmp over the same directory) as the peer. The
// directory is made once, with the fixture writer, in a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>
#include <strings.h>

#include "files.h"
#include "host.h"

namespace {

constexpr int ENTRIES = 10000;

struct Dir {
    fixture::TempDir t;
    std::string dir;
    Dir() : dir(t / "DATA")
    {
        fixture::mkdirs(dir);
        for (int i = 0; i < ENTRIES - 1; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.DAT", i);
            fixture::write_file(dir + "/" + name, fixture::Bytes{});
        }
        fixture::write_file(dir + "/CUSTOMER", fixture::Bytes{});
    }
};

Dir& shared()
{
    static std::unique_ptr<Dir> d = std::make_unique<Dir>();
    return *d;
}

// A name and whether host::exists must find it.
void run(benchmark::State& state, const std::string& name, int want)
{
    const std::string path = shared().dir + "/" + name;
    for (auto _ : state) {
        int r = host::exists(path.c_str());
        if (r != want) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

void BM_Exact(benchmark::State& s)
{
    run(s, "F05000.DAT", 1);
}
void BM_OtherCase(benchmark::State& s)
{
    run(s, "f05000.dat", 1);
}
void BM_ShortForm(benchmark::State& s)
{
    run(s, "customers", 1);
}
void BM_NoMatch(benchmark::State& s)
{
    run(s, "nothing.dat", 0);
}

// The peer: the same search for another case through the C library.
void BM_ReaddirPeer(benchmark::State& state)
{
    const std::string dir = shared().dir;
    for (auto _ : state) {
        DIR* d = ::opendir(dir.c_str());
        int found = 0;
        while (struct dirent* e = ::readdir(d))
            found += ::strcasecmp(e->d_name, "f05000.dat") == 0;
        ::closedir(d);
        if (found != 1) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_Exact)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OtherCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortForm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaddirPeer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
