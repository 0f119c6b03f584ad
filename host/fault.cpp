// Call counting and fault injection for every host service.
#include <cerrno>
#include <cstring>

#include "internal.h"

namespace host {
namespace {

constexpr int nservices = static_cast<int>(Service::Count) + 1; // + "any"

long counts[nservices];

struct Fault {
    bool armed;
    Service service;
    long at; // the call count of the service at which it fires
    int err;
    bool short_io;
};

// A few faults may be armed at once (a failing reservation and then a short
// write of the fallback, say).
constexpr int max_faults = 4;
Fault injected[max_faults];

const char* const names[nservices] = {"open", "close",  "read",     "write", "seek",     "unlink",
                                      "stat", "commit", "curdir",   "alloc", "zerofill", "rename",
                                      "lock", "owner",  "truncate", "any"};

void (*watcher)(Service, Gate, int) = nullptr;

} // namespace

void on_call(void (*watch)(Service s, Gate g, int err))
{
    watcher = watch;
}

void fault(Service s, long nth, int err, bool short_io)
{
    if (nth <= 0)
        return;
    for (Fault& f : injected) {
        if (!f.armed) {
            f = Fault{true, s, calls(s) + nth, err, short_io};
            return;
        }
    }
}

void fault_clear()
{
    for (Fault& f : injected)
        f.armed = false;
}

long calls(Service s)
{
    return counts[static_cast<int>(s)];
}

void count_reset()
{
    for (long& c : counts)
        c = 0;
    detail::sys_reset();
    fault_clear();
}

const char* service_name(Service s)
{
    return names[static_cast<int>(s)];
}

int service_by_name(const char* name)
{
    for (int i = 0; i < nservices; i++)
        if (std::strcmp(names[i], name) == 0)
            return i;
    return -1;
}

namespace detail {

Gate gate(Service s)
{
    long own = ++counts[static_cast<int>(s)];
    long any = ++counts[static_cast<int>(Service::Count)];
    Gate g = Gate::Pass;
    int err = 0;
    for (Fault& f : injected) {
        if (!f.armed)
            continue;
        bool hit = f.service == Service::Count ? any == f.at : (f.service == s && own == f.at);
        if (!hit)
            continue;
        f.armed = false;
        if (f.short_io && (s == Service::Read || s == Service::Write)) {
            g = Gate::Short;
        } else {
            g = Gate::Fail;
            err = f.err;
        }
        break;
    }
    // The watcher learns what the gate did before the call does its work;
    // whatever it does leaves errno as the caller will see it.
    if (watcher != nullptr) {
        int saved = errno;
        watcher(s, g, err);
        errno = saved;
    }
    if (g == Gate::Fail)
        errno = err;
    return g;
}

} // namespace detail
} // namespace host
