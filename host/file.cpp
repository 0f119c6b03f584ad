// File services.
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host {

using detail::Gate;
using detail::gate;
using detail::map_path;

int err() { return errno; }

int open(const char* dospath, int flags)
{
    if (gate(Service::Open) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    int of = O_CLOEXEC;
    switch (flags & 3) {
    case WRONLY:
        of |= O_WRONLY;
        break;
    case RDWR:
        of |= O_RDWR;
        break;
    default:
        of |= O_RDONLY;
        break;
    }
    if (flags & CREATE)
        of |= O_CREAT;
    if (flags & TRUNCATE)
        of |= O_TRUNC;
    if (flags & EXCL)
        of |= O_EXCL;
    if (flags & NOFOLLOW)
        of |= O_NOFOLLOW;
    // Without waiting: a FIFO or a device would block the open or the reads
    // that follow. Only a regular file is kept.
    of |= O_NONBLOCK;
    int fd;
    do
        fd = ::open(path, of, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    int f = ::fstat(fd, &st);
    if (f != 0 || !S_ISREG(st.st_mode)) {
        int e = f != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int close(int fd)
{
    if (gate(Service::Close) == Gate::Fail) {
        ::close(fd); // the handle is gone whatever the result says
        return -1;
    }
    return ::close(fd);
}

long read(int fd, void* buf, std::size_t n)
{
    Gate g = gate(Service::Read);
    if (g == Gate::Fail)
        return -1;
    if (g == Gate::Short)
        n = n / 2;
    long got = 0;
    auto* p = static_cast<char*>(buf);
    while (static_cast<std::size_t>(got) < n) {
        ssize_t r = ::read(fd, p + got, n - static_cast<std::size_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return got > 0 ? got : -1;
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

long write(int fd, const void* buf, std::size_t n)
{
    Gate g = gate(Service::Write);
    if (g == Gate::Fail)
        return -1;
    if (g == Gate::Short) {
        n = n / 2;
        errno = ENOSPC;
    }
    long put = 0;
    const auto* p = static_cast<const char*>(buf);
    while (static_cast<std::size_t>(put) < n) {
        ssize_t w = ::write(fd, p + put, n - static_cast<std::size_t>(put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return put > 0 ? put : -1;
        put += w;
    }
    if (g == Gate::Short)
        errno = ENOSPC;
    return put;
}

std::int64_t seek(int fd, std::int64_t off, int whence)
{
    if (gate(Service::Seek) == Gate::Fail)
        return -1;
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return ::lseek(fd, static_cast<off_t>(off), w);
}

int unlink(const char* dospath)
{
    if (gate(Service::Unlink) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    return ::unlink(path);
}

int exists(const char* dospath)
{
    if (gate(Service::Stat) == Gate::Fail)
        return 0;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return 0;
    return ::access(path, F_OK) == 0 ? 1 : 0;
}

int fsize(const char* dospath, std::int64_t* size)
{
    if (gate(Service::Stat) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    struct stat st;
    if (::stat(path, &st) != 0)
        return -1;
    *size = st.st_size;
    return 0;
}

int same_file(const char* dospath, int fd)
{
    if (gate(Service::Stat) == Gate::Fail)
        return 0;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return 0;
    struct stat a, b;
    if (::stat(path, &a) != 0 || ::fstat(fd, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int commit(int fd)
{
    if (gate(Service::Commit) == Gate::Fail)
        return -1;
    return ::fsync(fd);
}

} // namespace host
