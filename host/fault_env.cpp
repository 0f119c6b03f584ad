// Test builds of the commands only: arm a fault from the environment before
// main runs, and report the call counts at exit.
//
//   HOST_FAULT="service:nth:errno[:short]"   e.g. "write:3:28" or "any:17:5"
//   HOST_COUNTS=path                           call counts written at exit
//
// The installed binaries do not link this file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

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
    std::fclose(f);
}

struct Arm {
    Arm()
    {
        std::atexit(report);
        const char* spec = std::getenv("HOST_FAULT");
        if (spec == nullptr || *spec == '\0')
            return;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", spec);
        char* save = nullptr;
        char* name = strtok_r(buf, ":", &save);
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
