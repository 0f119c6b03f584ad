// Test builds of the commands only: arm a fault from the environment before
// main runs, and report the call counts at exit.
//
//   HOST_FAULT="service:nth:errno[:short]"   e.g. "write:3:28" or "any:17:5"
//   HOST_COUNTS=path                           call counts written at exit
//   HOST_TRACE=path                            one line per host call, in order,
//                                              a faulted one marked (see trace)
//   HOST_STALL="service:nth[:signal]"          the keyboard interrupt (SIGINT),
//                                              or the signal of that number
//                                              (9 a kill, 19 a stop), raised at
//                                              the nth call of service
//
// HOST_FAULT may name several faults separated by ',', HOST_STALL a few
// stalls (each raised once, at its call). HOST_STALL makes an
// interrupt land at a known point of a run: the process sends SIGINT to
// itself as that call passes the gate, before the call does its work, and
// the call goes on only if the signal is ignored or its handler returns.
//
// The installed binaries do not link this file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "host.h"

namespace {

int trace_fd = -1;
struct Stall {
    int service = -1;
    long at = 0;
    int signal = SIGINT;
};
constexpr int max_stalls = 4;
Stall stalls[max_stalls];
int nstalls = 0;

// One line per call: the service, and what a fault made of it: "write" for
// a call that passed, "write fail 28" for one failed with error number 28,
// "read short" for a read that moved less than asked. Async-signal-safe: a
// host call may come from the interrupt path.
void trace(host::Service s, host::Gate g, int err)
{
    if (trace_fd < 0)
        return;
    char line[48];
    std::size_t n = 0;
    auto put = [&](const char* text) {
        while (*text != '\0' && n < sizeof line - 1)
            line[n++] = *text++;
    };
    put(host::service_name(s));
    if (g == host::Gate::Short)
        put(" short");
    if (g == host::Gate::Fail) {
        put(" fail ");
        char digits[12];
        int d = 0;
        unsigned v = err < 0 ? 0u : static_cast<unsigned>(err);
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && d < 11);
        while (d > 0 && n < sizeof line - 1)
            line[n++] = digits[--d];
    }
    line[n++] = '\n';
    if (::write(trace_fd, line, n) < 0)
        trace_fd = -1;
}

// Raise each armed signal once, at its call ("any": the nth host call).
void stall(host::Service s)
{
    for (Stall& one : stalls) {
        if (one.service < 0)
            continue;
        auto armed = static_cast<host::Service>(one.service);
        if (armed != host::Service::Count && armed != s)
            continue;
        if (host::calls(armed) != one.at)
            continue;
        one.service = -1;
        ::kill(::getpid(), one.signal);
    }
}

void watch(host::Service s, host::Gate g, int err)
{
    trace(s, g, err);
    stall(s);
}

void report()
{
    const char* path = std::getenv("HOST_COUNTS");
    if (path == nullptr)
        return;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr)
        return;
    for (int i = 0; i <= static_cast<int>(host::Service::Count); i++) {
        auto s = static_cast<host::Service>(i);
        std::fprintf(f, "%s %ld\n", host::service_name(s), host::calls(s));
    }
    // the system calls of the mapped reads, and the reads a mapping served
    std::fprintf(f, "mapped %ld\nsize %ld\nmap %ld\nsignal %ld\n",
                 host::sys_calls(host::Sys::Mapped), host::sys_calls(host::Sys::Size),
                 host::sys_calls(host::Sys::Map), host::sys_calls(host::Sys::Signal));
    std::fclose(f);
}

struct Arm {
    Arm()
    {
        std::atexit(report);
        const char* tpath = std::getenv("HOST_TRACE");
        if (tpath != nullptr && *tpath != '\0')
            trace_fd = ::open(tpath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        arm_stall(std::getenv("HOST_STALL"));
        if (trace_fd >= 0 || nstalls > 0)
            host::on_call(watch);
        const char* desc = std::getenv("HOST_FAULT");
        if (desc == nullptr || *desc == '\0')
            return;
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", desc);
        char* outer = nullptr;
        for (char* one = strtok_r(buf, ",", &outer); one != nullptr;
             one = strtok_r(nullptr, ",", &outer))
            arm(one);
    }

    static void arm_stall(const char* desc)
    {
        if (desc == nullptr || *desc == '\0')
            return;
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", desc);
        char* outer = nullptr;
        for (char* one = strtok_r(buf, ",", &outer); one != nullptr && nstalls < max_stalls;
             one = strtok_r(nullptr, ",", &outer)) {
            char* save = nullptr;
            char* name = strtok_r(one, ":", &save);
            char* nth = strtok_r(nullptr, ":", &save);
            char* sig = strtok_r(nullptr, ":", &save);
            if (name == nullptr || nth == nullptr || std::atol(nth) <= 0 ||
                host::service_by_name(name) < 0)
                continue;
            Stall& s = stalls[nstalls++];
            s.service = host::service_by_name(name);
            s.at = std::atol(nth);
            if (sig != nullptr && std::atoi(sig) > 0)
                s.signal = std::atoi(sig);
        }
    }

    static void arm(char* one)
    {
        char* save = nullptr;
        char* name = strtok_r(one, ":", &save);
        char* nth = strtok_r(nullptr, ":", &save);
        char* err = strtok_r(nullptr, ":", &save);
        char* shrt = strtok_r(nullptr, ":", &save);
        if (name == nullptr || nth == nullptr || err == nullptr)
            return;
        int s = host::service_by_name(name);
        if (s < 0)
            return;
        host::fault(static_cast<host::Service>(s), std::atol(nth), std::atoi(err),
                    shrt != nullptr && std::strcmp(shrt, "short") == 0);
    }
};

Arm arm;

} // namespace
