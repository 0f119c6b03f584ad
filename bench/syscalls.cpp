// The counted services of syscalls.h. No header of the C library that
// declares these functions is included (the standard C++ ones declare none
// of them): some of them are inline wrappers there in a hardened build. Each definition looks the C
// library's function up once, counts the call and hands it on unchanged.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "syscalls.h"

namespace bench::sys {

namespace {

// One slot per Kind: KINDS stands last in the enum, so it gives the size, and a new kind placed
// before it gets its slot without a change here. Static storage is zero before any constructor
// runs, so calls made during startup are counted too.
long counts[KINDS];

// Each wrapper calls this before the real function, so a call that fails is counted like one that
// succeeds, and nothing runs between the real function's return and the caller that could alter
// errno.
void counted(Kind k)
{
    counts[k]++;
}

// RTLD_NEXT starts the search after the object that holds this code. An ordinary lookup of "read"
// could find the wrapper defined below, which would then call itself without end. The cast checks
// nothing, so F has to match the real function's signature.
template <class F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// k indexes the array directly, so it must be a real kind and not KINDS.
long count(Kind k)
{
    return counts[k];
}

long total()
{
    long n = 0;
    for (long c : counts)
        n += c;
    return n;
}

void reset()
{
    // The loop variable is a reference, as a copy would leave the array unchanged. The kernel's
    // own count and the statics of kernel_reads are not touched, so a comparison of the two needs
    // a kernel_reads result from the same moment as the reset.
    for (long& c : counts)
        c = 0;
}

namespace {

// syscr as the kernel shows it, or -1.
long syscr()
{
    // The file is opened anew for each query, so the text is fresh, but reading it is itself a
    // read that the kernel counts. That is the cost kernel_reads takes off.
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr)
        return -1;
    char line[128];
    long n = -1;
    // n turns non-negative at the syscr line, which ends the loop; without such a line it stays
    // -1. atol skips the blank after the six-character prefix, so "syscr: 17" gives 17.
    while (n < 0 && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "syscr:", 6) == 0)
            n = std::atol(line + 6);
    std::fclose(f);
    return n;
}

} // namespace

// Only the difference between two results is meaningful. Say a query costs 2 reads and the first
// call sees 104: it returns 104 - 2 * 0 = 104. If the program then makes 10 reads, the next call
// sees 116 and returns 116 - 2 * 1 = 114, which is 10 more. The cost of the two measuring queries
// stays in every result and cancels out.
long kernel_reads()
{
    // The reads of one query, from two queries in a row; each query is
    // taken off all later ones.
    static const long per_query = [] {
        // The first query has its own statement because the operands of a minus may be evaluated
        // in either order. Where there is no count both give -1, and the cost becomes 0.
        long a = syscr();
        return syscr() - a;
    }();
    // The number of successful queries before this one, not counting the two that measured the
    // cost.
    static long queries = 0;
    long n = syscr();
    // Tested before the subtraction, so that a missing count comes back as exactly -1 and does not
    // raise queries.
    if (n < 0)
        return -1;
    return n - per_query * queries++;
}

} // namespace bench::sys

// A counted function of fixed arguments: its kind, result, name, parameter
// list and the arguments passed on.
#define COUNTED(kind, ret, name, params, args)                                                     \
    extern "C" ret name params                                                                     \
    {                                                                                              \
        using F = ret(*) params;                                                                   \
        static F real = bench::sys::next<F>(#name);                                                \
        bench::sys::counted(bench::sys::kind);                                                     \
        return real args;                                                                          \
    }

// C linkage binds by name alone, so the structure pointers can be void* here: they are only passed
// through. The real function is looked up on the first call of each wrapper, not by a constructor
// of this file, so a call from another object's startup code works too. The parentheses around
// each parameter list keep its commas from splitting the macro's arguments.
COUNTED(READ, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
COUNTED(READ, ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
COUNTED(READ, ssize_t, pread64, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
COUNTED(SIZE, off_t, lseek, (int fd, off_t at, int whence), (fd, at, whence))
COUNTED(SIZE, off_t, lseek64, (int fd, off_t at, int whence), (fd, at, whence))
COUNTED(SIZE, int, fstat, (int fd, void* st), (fd, st))
COUNTED(SIZE, int, fstat64, (int fd, void* st), (fd, st))
COUNTED(SIZE, int, stat, (const char* p, void* st), (p, st))
COUNTED(SIZE, int, stat64, (const char* p, void* st), (p, st))
COUNTED(SIZE, int, lstat, (const char* p, void* st), (p, st))
COUNTED(SIZE, int, lstat64, (const char* p, void* st), (p, st))
COUNTED(SIZE, int, fstatat, (int d, const char* p, void* st, int fl), (d, p, st, fl))
COUNTED(SIZE, int, fstatat64, (int d, const char* p, void* st, int fl), (d, p, st, fl))
COUNTED(SIZE, int, statx, (int d, const char* p, int fl, unsigned m, void* st), (d, p, fl, m, st))
COUNTED(MAP, void*, mmap, (void* a, size_t n, int prot, int fl, int fd, off_t at),
        (a, n, prot, fl, fd, at))
COUNTED(MAP, void*, mmap64, (void* a, size_t n, int prot, int fl, int fd, off_t at),
        (a, n, prot, fl, fd, at))
COUNTED(MAP, int, munmap, (void* a, size_t n), (a, n))
COUNTED(MAP, int, madvise, (void* a, size_t n, int advice), (a, n, advice))
COUNTED(OTHER, int, fstatfs, (int fd, void* st), (fd, st))
COUNTED(OTHER, int, fstatfs64, (int fd, void* st), (fd, st))
COUNTED(OTHER, int, statfs, (const char* p, void* st), (p, st))
COUNTED(OTHER, int, statfs64, (const char* p, void* st), (p, st))
COUNTED(OTHER, int, sigprocmask, (int how, const void* set, void* old), (how, set, old))
COUNTED(OTHER, int, pthread_sigmask, (int how, const void* set, void* old), (how, set, old))
COUNTED(LOCK, int, flock, (int fd, int op), (fd, op))
COUNTED(OTHER, int, close, (int fd), (fd))
COUNTED(OTHER, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
COUNTED(OTHER, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
COUNTED(OTHER, ssize_t, pwrite64, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
COUNTED(OTHER, int, ftruncate, (int fd, off_t n), (fd, n))
COUNTED(OTHER, int, ftruncate64, (int fd, off_t n), (fd, n))
COUNTED(OTHER, int, fsync, (int fd), (fd))
COUNTED(OTHER, int, fdatasync, (int fd), (fd))
COUNTED(OTHER, int, access, (const char* p, int m), (p, m))
COUNTED(OTHER, int, unlink, (const char* p), (p))
COUNTED(OTHER, int, sigaction, (int s, const void* act, void* old), (s, act, old))

// The functions of variable arguments: the optional one is taken as the C
// library takes it (a mode when the flags create a file, a pointer-sized
// word for fcntl, the new address of a fixed mremap). Linux's flag values.
namespace {
constexpr int CREATE_FLAGS = 0100;       // O_CREAT
// Two bits, 020000000 and 0200000, which count only when both are set.
constexpr int TMPFILE_FLAGS = 020200000; // O_TMPFILE
constexpr int REMAP_FIXED = 2;           // MREMAP_FIXED

// The second test compares with the whole mask. Flags holding just 0200000 would pass a plain
// non-zero test, and the wrapper would then fetch a mode the caller never passed.
bool takes_mode(int flags)
{
    return (flags & CREATE_FLAGS) != 0 || (flags & TMPFILE_FLAGS) == TMPFILE_FLAGS;
}
} // namespace

// Fetching a variable argument that was not passed is undefined, so va_arg runs only when the
// flags call for a mode; otherwise 0 is handed on. The type is unsigned because that is what a
// mode arrives as through the variable arguments.
#define COUNTED_OPEN(name)                                                                         \
    extern "C" int name(const char* p, int flags, ...)                                             \
    {                                                                                              \
        using F = int (*)(const char*, int, ...);                                                  \
        static F real = bench::sys::next<F>(#name);                                                \
        bench::sys::counted(bench::sys::OTHER);                                                    \
        unsigned mode = 0;                                                                         \
        if (takes_mode(flags)) {                                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            mode = va_arg(ap, unsigned);                                                           \
            va_end(ap);                                                                            \
        }                                                                                          \
        return real(p, flags, mode);                                                               \
    }
COUNTED_OPEN(open)
COUNTED_OPEN(open64)

#define COUNTED_OPENAT(name)                                                                       \
    extern "C" int name(int d, const char* p, int flags, ...)                                      \
    {                                                                                              \
        using F = int (*)(int, const char*, int, ...);                                             \
        static F real = bench::sys::next<F>(#name);                                                \
        bench::sys::counted(bench::sys::OTHER);                                                    \
        unsigned mode = 0;                                                                         \
        if (takes_mode(flags)) {                                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            mode = va_arg(ap, unsigned);                                                           \
            va_end(ap);                                                                            \
        }                                                                                          \
        return real(d, p, flags, mode);                                                            \
    }
COUNTED_OPENAT(openat)
COUNTED_OPENAT(openat64)

#define COUNTED_FCNTL(name)                                                                        \
    extern "C" int name(int fd, int cmd, ...)                                                      \
    {                                                                                              \
        using F = int (*)(int, int, ...);                                                          \
        static F real = bench::sys::next<F>(#name);                                                \
        bench::sys::counted(bench::sys::LOCK);                                                     \
        va_list ap;                                                                                \
        va_start(ap, cmd);                                                                         \
        void* arg = va_arg(ap, void*);                                                             \
        va_end(ap);                                                                                \
        return real(fd, cmd, arg);                                                                 \
    }
COUNTED_FCNTL(fcntl)
COUNTED_FCNTL(fcntl64)

extern "C" void* mremap(void* a, size_t n, size_t to, int flags, ...)
{
    using F = void* (*)(void*, size_t, size_t, int, ...);
    // Written out because its parameters and its optional argument fit none of the macros; lookup,
    // count and call keep the same order as there.
    static F real = bench::sys::next<F>("mremap");
    bench::sys::counted(bench::sys::MAP);
    void* at = nullptr;
    // With flags 3 the test gives 3 & 2 = 2 and the address is fetched; with flags 1 it gives 0
    // and null is handed on.
    if ((flags & REMAP_FIXED) != 0) {
        va_list ap;
        va_start(ap, flags);
        at = va_arg(ap, void*);
        va_end(ap);
    }
    return real(a, n, to, flags, at);
}
