// Drives and directories, environment, time, heap, keyboard interrupt,
// error texts, output and exit.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include "internal.h"

namespace host {

int curdrive()
{
    return 3;
}

// The current directory of a drive. Every drive that is not mapped has the
// host's; a mapped drive has the host's below its directory when the host's
// lies inside it, so that paths read as DOS wrote them (C:\DB\SALES), and
// else its root, except that drive C then keeps the host's, as relative
// paths without a drive lie there.
int curdir(int drive, char* buf, std::size_t cap)
{
    if (detail::gate(Service::Curdir) == detail::Gate::Fail)
        return -1;
    detail::Drive map[detail::NDRIVES];
    if (!detail::drives(map, nullptr))
        return -1;
    const char* p = nullptr;
    if (drive >= 1 && drive <= detail::NDRIVES && map[drive - 1].dir != nullptr) {
        p = detail::inside(map[drive - 1]);
        if (p == nullptr && drive != curdrive())
            p = "";
    }
    char cwd[PATH_MAX];
    if (p == nullptr) {
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return -1;
        p = cwd;
        while (*p == '/')
            p++;
    }
    std::size_t n = std::strlen(p);
    if (n + 1 > cap) {
        errno = ERANGE;
        return -1;
    }
    for (std::size_t i = 0; i <= n; i++)
        buf[i] = p[i] == '/' ? '\\' : p[i];
    return 0;
}

const char* env(const char* name)
{
    return std::getenv(name);
}

std::int64_t now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t ticks()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Small blocks come from a static area first, front to back, and the area is
// never handed out twice: a command's few blocks then cost the system's heap
// nothing (its first use alone takes three system calls), and every block of
// the area is still zero when it is handed out. A block of the area that is
// released stays unused; what does not fit comes from the heap. Under the
// address sanitizer every block comes from the heap, where it is checked.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_HEAP_ONLY 1
#endif
#endif
#ifndef HOST_HEAP_ONLY
constexpr std::size_t AREA = 32 * 1024;
constexpr std::size_t SMALL = 4096; // larger blocks always come from the heap
constexpr std::size_t ALIGN = alignof(std::max_align_t);
alignas(ALIGN) unsigned char area[AREA];
std::size_t area_used = 0;

void* from_area(std::size_t n)
{
    if (n > SMALL)
        return nullptr;
    std::size_t need = (n + ALIGN - 1) / ALIGN * ALIGN;
    std::size_t at = __atomic_load_n(&area_used, __ATOMIC_RELAXED);
    do {
        if (need > AREA - at)
            return nullptr;
    } while (!__atomic_compare_exchange_n(&area_used, &at, at + need, true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return area + at;
}

bool in_area(const void* p)
{
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto base = reinterpret_cast<std::uintptr_t>(area);
    return a >= base && a < base + AREA;
}
#endif

} // namespace

namespace {
void (*alloc_watcher)(std::size_t) = nullptr;
} // namespace

void on_alloc(void (*watch)(std::size_t n))
{
    alloc_watcher = watch;
}

void* zalloc(std::size_t n)
{
    if (alloc_watcher != nullptr)
        alloc_watcher(n);
    if (detail::gate(Service::Alloc) == detail::Gate::Fail)
        return nullptr;
    if (n == 0)
        n = 1;
#ifndef HOST_HEAP_ONLY
    if (void* p = from_area(n))
        return p;
#endif
    return std::calloc(n, 1);
}

void release(void* p)
{
#ifndef HOST_HEAP_ONLY
    if (in_area(p))
        return;
#endif
    std::free(p);
}

int intr_ignored()
{
    struct sigaction old;
    if (sigaction(SIGINT, nullptr, &old) != 0)
        return 0;
    return old.sa_handler == SIG_IGN ? 1 : 0;
}

int intr_catch(void (*handler)(int))
{
    // The disposition is asked first and left alone when it is "ignored":
    // set and then put back, an interrupt in between would end the run.
    struct sigaction sa, old;
    if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return 1;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    return 0;
}

void intr_ignore()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

int nerr()
{
    static int count = 0;
    if (count == 0) {
        int last = 0;
        for (int e = 1; e < 4096; e++)
            if (strerrorname_np(e) != nullptr)
                last = e;
        count = last + 1;
    }
    return count;
}

const char* strerror(int e)
{
    return ::strerror(e);
}

int is_terminal(int fd)
{
    return ::isatty(fd) == 1 ? 1 : 0;
}

namespace {

// The error number of the first failed write to the standard output.
int out_error = 0;

void note_out_error()
{
    if (out_error == 0)
        out_error = errno != 0 ? errno : EIO;
}

} // namespace

// What waits for the standard output goes out first: a message follows the
// output it is about also when both streams go to one pipe or file.
void eprint(const char* fmt, ...)
{
    oflush();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void oprint(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    errno = 0;
    if (std::vfprintf(stdout, fmt, ap) < 0)
        note_out_error();
    va_end(ap);
}

int oflush()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        note_out_error();
    return out_error;
}

namespace {

// Whether one of descriptors 0, 1 and 2 is closed, asked in one call: a poll
// that waits for nothing marks a closed descriptor as invalid. When the poll
// itself fails, the answer is yes, and the null device finds out.
bool standard_closed()
{
    struct pollfd p[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int n;
    do
        n = ::poll(p, 3, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return true;
    for (const auto& q : p)
        if (q.revents & POLLNVAL)
            return true;
    return false;
}

} // namespace

int start()
{
    int fd = 3;
    if (standard_closed()) {
        // The null device takes the lowest free number: while that is one
        // of the three, a standard descriptor was closed and is now open.
        do
            fd = ::open("/dev/null", O_RDWR);
        while (fd >= 0 && fd <= 2);
        if (fd > 2)
            ::close(fd);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    if (fd < 0)
        for (int std = 0; std <= 2; std++)
            if (::fcntl(std, F_GETFD) < 0)
                return -1;
    return 0;
}

void pipe_ignore()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void perror(const char* prefix)
{
    int e = errno;
    oflush();
    std::fprintf(stderr, "%s: %s\n", prefix, ::strerror(e));
}

void exit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void exit_now(int status)
{
    ::_exit(status);
}

} // namespace host
