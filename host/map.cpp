// Files mapped for reading: the system's cache serves the pages, and the
// memory they take is not the process's own.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "internal.h"

namespace host {

namespace {

// What a fault on a mapped page that the file no longer has writes, and the
// status it ends the process with (see map_guard).
const char* guard_line = nullptr;
std::size_t guard_len = 0;
int guard_status = 1;

void on_bus(int)
{
    if (guard_line != nullptr && ::write(2, guard_line, guard_len) < 0)
        guard_len = 0;
    exit_now(guard_status);
}

} // namespace

const unsigned char* map(int fd, std::size_t n)
{
    if (detail::gate(Service::Read) == detail::Gate::Fail)
        return nullptr;
    static const unsigned char none[1] = {0};
    if (n == 0)
        return none;
    void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return nullptr;
    return static_cast<const unsigned char*>(p);
}

void unmap(const unsigned char* p, std::size_t n)
{
    if (p != nullptr && n != 0)
        ::munmap(const_cast<unsigned char*>(p), n);
}

void map_guard(const char* line, int status)
{
    guard_line = line;
    guard_len = std::strlen(line);
    guard_status = status;
    detail::bus_behind(on_bus);
}

} // namespace host
