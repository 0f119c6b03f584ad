// The start of usrzero side by side with /bin/true, in one run: each
// iteration starts /bin/true, then usrzero, and waits for each; the two are
// timed apart and their ratio reported, with the peak memory of each. The
// peak memory is the program's own high-water mark of resident memory
// (VmHWM), read as it exits under ptrace, once per run: the maximum resident
// set that wait reports would also hold the memory of the parent that
// started it. usrzero runs twice over: without an argument
// (its usage line, the start alone) and on a lock registry of three entries
// written by the fixture writer (the start and the whole repair). USRZERO in
// the environment names another usrzero to measure.
//
// Counters: true_us and usrzero_us per start, ratio = usrzero_us / true_us,
// true_kb and usrzero_kb the largest resident set seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "lockreg.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> argv_of(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Start args with its output going to /dev/null and wait for it: the time
// from the start to the end, in microseconds.
double start(const std::vector<std::string>& args)
{
    std::vector<char*> argv = argv_of(args);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    Clock::time_point t0 = Clock::now();
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    Clock::time_point t1 = Clock::now();
    posix_spawn_file_actions_destroy(&io);
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// The peak resident memory of a run of args in kB (VmHWM as it exits), or
// -1 when it cannot be had.
long peak_kb(const std::vector<std::string>& args)
{
    std::vector<char*> argv = argv_of(args);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    long kb = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
            char line[256];
            while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    kb = std::atol(line + 6);
            if (f != nullptr)
                std::fclose(f);
        }
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    return kb;
}

void BM_start(benchmark::State& state)
{
    fixture::TempDir dir;
    // The built usrzero, or another one named by the environment.
    const char* other = std::getenv("USRZERO");
    std::vector<std::string> usrzero = {other != nullptr && *other != '\0' ? other : USRZERO};
    if (state.range(0) == 1) {
        usrzero.push_back(dir.path());
        state.SetLabel("usrzero on a registry of three entries");
    } else {
        state.SetLabel("usrzero without an argument");
    }
    const fixture::Bytes reg =
        fixture::lock_registry(3, 2, {{"CUST", 1, 0, 7}, {"ORDERS", 3, 0, 9}, {"STOCK", 0, 0, 11}});
    double true_us = 0, usrzero_us = 0;
    for (auto _ : state) {
        if (state.range(0) == 1)
            fixture::write_file(dir / "KESTRON.LOK", reg);
        true_us += start({"/bin/true"});
        usrzero_us += start(usrzero);
    }
    if (state.range(0) == 1)
        fixture::write_file(dir / "KESTRON.LOK", reg);
    auto n = static_cast<double>(state.iterations());
    state.counters["true_us"] = true_us / n;
    state.counters["usrzero_us"] = usrzero_us / n;
    state.counters["ratio"] = true_us > 0 ? usrzero_us / true_us : 0;
    state.counters["true_kb"] = static_cast<double>(peak_kb({"/bin/true"}));
    state.counters["usrzero_kb"] = static_cast<double>(peak_kb(usrzero));
}

} // namespace

BENCHMARK(BM_start)->ArgName("registry")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
