// Output files: a new file beside the target, renamed over it when whole.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host {

namespace {

// The file being written, for the signal handler.
OutFile* volatile current = nullptr;

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[sizeof SIGNALS / sizeof SIGNALS[0]];
bool guarded = false;

// Remove the new file, then end as the signal would have ended the process.
void on_signal(int sig)
{
    if (OutFile* o = current)
        outfile_abandon(o);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The handler for each signal that is not ignored, once per process.
void guard()
{
    if (guarded)
        return;
    guarded = true;
    for (std::size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; i++) {
        if (::sigaction(SIGNALS[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int s : SIGNALS)
            sigaddset(&sa.sa_mask, s);
        ::sigaction(SIGNALS[i], &sa, nullptr);
    }
}

// Six characters of [0-9a-z] for a new file's name.
void random_tag(char* out)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char r[6] = {};
    if (::getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        // No random bytes yet: the process, the time and a count differ
        // enough for a name that is created exclusively and tried again.
        static unsigned long count = 0;
        unsigned long x = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                          static_cast<unsigned long>(::time(nullptr)) ^ ++count * 40503u;
        for (unsigned char& b : r) {
            b = static_cast<unsigned char>(x);
            x = x * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    for (int i = 0; i < 6; i++)
        out[i] = digits[r[i] % 36];
    out[6] = '\0';
}

} // namespace

int outdir_open(const char* path, bool create)
{
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    if (create && ::mkdir(path, 0777) != 0 && errno != EEXIST)
        return -1;
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void outdir_close(int dir)
{
    if (dir >= 0)
        ::close(dir);
}

int outfile_at(const char* path, int* dir, char* name, std::size_t cap)
{
    *dir = -1;
    std::size_t n = std::strlen(path);
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    std::size_t blen = n - static_cast<std::size_t>(base - path);
    if (blen == 0 || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        errno = EISDIR;
        return -1;
    }
    if (blen + 1 > cap || n + 1 > HOST_PATH) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char dpath[HOST_PATH];
    if (slash == nullptr) {
        std::memcpy(dpath, ".", 2);
    } else {
        std::size_t d = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        std::memcpy(dpath, path, d);
        dpath[d] = '\0';
    }
    std::memcpy(name, base, blen + 1);
    *dir = outdir_open(dpath, false);
    return *dir < 0 ? -1 : 0;
}

int outfile_begin(OutFile* o, int dir, const char* name)
{
    o->dir = dir;
    o->fd = -1;
    o->made = 0;
    std::size_t n = std::strlen(name);
    std::size_t k = std::strlen(OUTFILE_SUFFIX);
    if (n + k + 7 > sizeof o->temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(o->name, name, n + 1);
    // A directory of that name would take the file inside it at the rename:
    // it is refused before anything is written.
    if (detail::gate(Service::Stat) == detail::Gate::Fail)
        return -1;
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    guard();
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    std::memcpy(o->temp, name, n);
    std::memcpy(o->temp + n, OUTFILE_SUFFIX, k);
    for (int tries = 0; tries < 100; tries++) {
        random_tag(o->temp + n + k);
        int fd;
        do
            fd = ::openat(dir, o->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            o->fd = fd;
            o->made = 1;
            current = o;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int outfile_commit(OutFile* o)
{
    int rc = 0;
    if (detail::gate(Service::Commit) == detail::Gate::Fail || ::fsync(o->fd) != 0)
        rc = -1;
    if (rc == 0 && ::close(o->fd) != 0)
        rc = -1;
    else if (rc != 0)
        ::close(o->fd);
    o->fd = -1;
    if (rc == 0 && (detail::gate(Service::Rename) == detail::Gate::Fail ||
                    ::renameat(o->dir, o->temp, o->dir, o->name) != 0))
        rc = -1;
    if (rc != 0) {
        outfile_abandon(o);
        return -1;
    }
    o->made = 0;
    current = nullptr;
    // The directory entry itself goes to the disk; a file system that cannot
    // commit a directory says EINVAL.
    if (detail::gate(Service::Commit) == detail::Gate::Fail)
        return -1;
    if (::fsync(o->dir) != 0 && errno != EINVAL)
        return -1;
    return 0;
}

void outfile_abandon(OutFile* o)
{
    int e = errno;
    if (o->fd >= 0) {
        ::close(o->fd);
        o->fd = -1;
    }
    if (o->made) {
        ::unlinkat(o->dir, o->temp, 0);
        o->made = 0;
    }
    if (current == o)
        current = nullptr;
    errno = e;
}

} // namespace host
