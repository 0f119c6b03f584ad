// File services.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host {

using detail::Gate;
using detail::gate;
using detail::map_path;

int err()
{
    return errno;
}

int file_id(int fd, std::uint64_t* dev, std::uint64_t* ino)
{
    dev_t d;
    ino_t i;
    if (!detail::identity(fd, &d, &i))
        return -1;
    *dev = static_cast<std::uint64_t>(d);
    *ino = static_cast<std::uint64_t>(i);
    return 0;
}

namespace {

// The file position of every handle opened here is kept in this table, and
// reads and writes go to the file at that position (positioned I/O). Setting
// or reporting a position is then no system call; only a seek from the end
// asks the file system, for the size. Open gives regular files only, which
// all have positions; a handle above the table uses the system's position.
using detail::TRACKED;
std::int64_t position[TRACKED];
bool tracked[TRACKED];
// The file each tracked handle is open on, as the open's check found it: a
// handle stays on its file, so whether a name is that file needs only the
// name looked up.
dev_t device[TRACKED];
ino_t inode[TRACKED];
// Whether this process holds the lock of a tracked handle's file.
bool lock_held[TRACKED];

// The last name check of a locked file: same_file found that a path names
// the file open on fd while fd's lock was held, and st is the status of the
// file that the check read. A lock released or the handle closed spends it. While
// the lock is held, no process that keeps to the locks can put another file
// under the name (it would need the lock of the file named), so the answer
// stays true for the one who asks next.
struct Proven {
    int fd = -1;
    char asked[PATH_MAX]; // the host path as mapped
    char found[PATH_MAX]; // its host spelling that named the file
    struct stat st;
} proven;

void forget_proven(int fd)
{
    if (proven.fd == fd)
        proven.fd = -1;
}

bool is_tracked(int fd)
{
    return fd >= 0 && fd < TRACKED && tracked[fd];
}

void track(int fd, const struct stat& st)
{
    if (fd >= 0 && fd < TRACKED) {
        position[fd] = 0;
        device[fd] = st.st_dev;
        inode[fd] = st.st_ino;
        lock_held[fd] = false;
        tracked[fd] = true;
        detail::mapped_open(fd);
    }
}

// Forget the position of a handle that is closed (async-signal-safe: the
// interrupt path closes handles).
void untrack(int fd)
{
    if (fd >= 0 && fd < TRACKED) {
        tracked[fd] = false;
        lock_held[fd] = false;
        detail::mapped_close(fd);
    }
    forget_proven(fd);
}

// Read n bytes at off (-1: at the system's position). A stream is read on
// after short pieces until it ends; a positioned read of a file that gives
// fewer bytes than asked has met the file's end and is not repeated.
long read_from(int fd, char* p, std::size_t n, std::int64_t off)
{
    long got = 0;
    while (static_cast<std::size_t>(got) < n) {
        std::size_t want = n - static_cast<std::size_t>(got);
        ssize_t r = off < 0 ? ::read(fd, p + got, want)
                            : ::pread(fd, p + got, want, static_cast<off_t>(off + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return got > 0 ? got : -1;
        if (r == 0)
            break;
        got += r;
        if (off >= 0 && static_cast<std::size_t>(r) < want)
            break;
    }
    return got;
}

long write_to(int fd, const char* p, std::size_t n, std::int64_t off)
{
    long put = 0;
    while (static_cast<std::size_t>(put) < n) {
        ssize_t w = off < 0 ? ::write(fd, p + put, n - static_cast<std::size_t>(put))
                            : ::pwrite(fd, p + put, n - static_cast<std::size_t>(put),
                                       static_cast<off_t>(off + put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return put > 0 ? put : -1;
        put += w;
    }
    return put;
}

// The byte count a read or write of n bytes moves under the gate's
// decision: half of it for a short one.
std::size_t gated_count(Gate g, std::size_t n)
{
    return g == Gate::Short ? n / 2 : n;
}

// The gate of a read or write at offset off: the call is counted (and a
// fault injected) first, then a negative offset fails it with EINVAL.
Gate gate_at(Service s, std::int64_t off)
{
    Gate g = gate(s);
    if (g != Gate::Fail && off < 0) {
        errno = EINVAL;
        return Gate::Fail;
    }
    return g;
}

// The host spelling of a mapped path that a service found missing as
// spelled (errno ENOENT): true with it in alt when the lookup finds the
// entry; false with errno set when it finds none (ENOENT) or cannot tell.
bool respell(const char* path, char* alt, std::size_t cap)
{
    if (errno != ENOENT)
        return false;
    return detail::lookup(path, alt, cap, false) == 1;
}

// Open without waiting: a FIFO or a device would block the open or the
// reads that follow. Only a regular file is kept, and its position tracked;
// with devices set also a character device, left non-blocking and with the
// system's position. A terminal does not become the process's own.
int open_as(const char* path, int of, bool devices)
{
    int fd;
    do
        fd = ::open(path, of | O_NONBLOCK | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    int f = ::fstat(fd, &st);
    if (f == 0 && devices && S_ISCHR(st.st_mode))
        return fd;
    if (f != 0 || !S_ISREG(st.st_mode)) {
        int e = f != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = e;
        return -1;
    }
    track(fd, st);
    return fd;
}

} // namespace

namespace detail {

bool identity(int fd, dev_t* dev, ino_t* ino)
{
    if (!is_tracked(fd))
        return false;
    *dev = device[fd];
    *ino = inode[fd];
    return true;
}

void note_lock(int fd, bool held)
{
    if (is_tracked(fd))
        lock_held[fd] = held;
    if (!held)
        forget_proven(fd);
}

bool take_proven(int fd, char* path, std::size_t cap, struct stat* st)
{
    if (fd < 0 || proven.fd != fd || !is_tracked(fd) || !lock_held[fd] ||
        std::strcmp(proven.asked, path) != 0 || std::strlen(proven.found) + 1 > cap)
        return false;
    std::memcpy(path, proven.found, std::strlen(proven.found) + 1);
    *st = proven.st;
    proven.fd = -1;
    return true;
}

} // namespace detail

int hostpath(const char* dospath, char* out, std::size_t cap)
{
    if (gate(Service::Stat) == Gate::Fail)
        return -1;
    if (!map_path(dospath, out, cap))
        return -1;
    struct stat st;
    if (::lstat(out, &st) == 0)
        return 1;
    if (errno != ENOENT)
        return -1;
    char path[PATH_MAX];
    std::size_t n = std::strlen(out);
    if (n + 1 > sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(path, out, n + 1);
    return detail::lookup(path, out, cap, true);
}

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
    if (flags & NOFOLLOW)
        of |= O_NOFOLLOW;
    bool devices = (flags & DEVICE) != 0;
    char alt[PATH_MAX];
    if (flags & EXCL) {
        // A new file, and no other spelling of its name there either: the
        // directory is read first, and the name made in the style of the
        // file it belongs to (STOCK.I beside STOCK).
        int found = detail::lookup(path, alt, sizeof alt, (of & O_CREAT) != 0);
        if (found == 1)
            errno = EEXIST;
        if (found != 0)
            return -1;
        return open_as(alt, of | O_EXCL, devices);
    }
    // A create first opens what is there, so that a name that resolves to a
    // file of another spelling opens that file; only a name that matches
    // nothing is created, as spelled, inside the host spelling of its
    // directories.
    int fd = open_as(path, of & ~O_CREAT, devices);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    int found = detail::lookup(path, alt, sizeof alt, (of & O_CREAT) != 0);
    if (found == 1)
        return open_as(alt, of & ~O_CREAT, devices);
    if (found == 0 && (of & O_CREAT))
        return open_as(alt, of, devices);
    return -1;
}

int is_device(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

int close(int fd)
{
    untrack(fd);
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
    n = gated_count(g, n);
    auto* p = static_cast<char*>(buf);
    if (!is_tracked(fd))
        return read_from(fd, p, n, -1);
    std::int64_t at = position[fd];
    long got = read_from(fd, p, n, at);
    detail::mapped_saw(fd, at, n, got);
    if (got > 0 && is_tracked(fd))
        position[fd] += got;
    return got;
}

long read_at(int fd, void* buf, std::size_t n, std::int64_t off)
{
    Gate g = gate_at(Service::Read, off);
    if (g == Gate::Fail)
        return -1;
    n = gated_count(g, n);
    auto* p = static_cast<char*>(buf);
    if (!is_tracked(fd)) {
        if (::lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0)
            return -1;
        return read_from(fd, p, n, -1);
    }
    position[fd] = off;
    long got = detail::mapped_read(fd, p, n, off);
    if (got == detail::NOT_MAPPED) {
        got = read_from(fd, p, n, off);
        detail::mapped_saw(fd, off, n, got);
    }
    if (got > 0 && is_tracked(fd))
        position[fd] += got;
    return got;
}

long write(int fd, const void* buf, std::size_t n)
{
    Gate g = gate(Service::Write);
    if (g == Gate::Fail)
        return -1;
    n = gated_count(g, n);
    const auto* p = static_cast<const char*>(buf);
    long put;
    if (!is_tracked(fd)) {
        put = write_to(fd, p, n, -1);
    } else {
        std::int64_t at = position[fd];
        put = write_to(fd, p, n, at);
        detail::mapped_wrote(fd, at, put);
        if (put > 0 && is_tracked(fd))
            position[fd] += put;
    }
    if (g == Gate::Short)
        errno = ENOSPC;
    return put;
}

long write_at(int fd, const void* buf, std::size_t n, std::int64_t off)
{
    Gate g = gate_at(Service::Write, off);
    if (g == Gate::Fail)
        return -1;
    n = gated_count(g, n);
    const auto* p = static_cast<const char*>(buf);
    long put;
    if (!is_tracked(fd)) {
        put = ::lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0 ? -1 : write_to(fd, p, n, -1);
    } else {
        position[fd] = off;
        put = write_to(fd, p, n, off);
        detail::mapped_wrote(fd, off, put);
        if (put > 0 && is_tracked(fd))
            position[fd] += put;
    }
    if (g == Gate::Short)
        errno = ENOSPC;
    return put;
}

std::int64_t seek(int fd, std::int64_t off, int whence)
{
    if (gate(Service::Seek) == Gate::Fail)
        return -1;
    if (!is_tracked(fd) || whence == 2) {
        int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
        std::int64_t at = ::lseek(fd, static_cast<off_t>(off), w);
        if (at >= 0 && is_tracked(fd))
            position[fd] = at;
        if (at >= 0 && whence == 2 && off == 0)
            detail::mapped_size(fd, at);
        return at;
    }
    std::int64_t at = whence == 1 ? position[fd] + off : off;
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    position[fd] = at;
    return at;
}

int unlink(const char* dospath)
{
    if (gate(Service::Unlink) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    if (::unlink(path) == 0)
        return 0;
    char alt[PATH_MAX];
    return respell(path, alt, sizeof alt) ? ::unlink(alt) : -1;
}

int exists(const char* dospath)
{
    // A failure made by the fault hook is told as the system's would be.
    if (gate(Service::Stat) == Gate::Fail)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    if (::access(path, F_OK) == 0)
        return 1;
    char alt[PATH_MAX];
    if (respell(path, alt, sizeof alt) && ::access(alt, F_OK) == 0)
        return 1;
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

int fsize(const char* dospath, std::int64_t* size)
{
    if (gate(Service::Stat) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!map_path(dospath, path, sizeof path))
        return -1;
    struct stat st;
    char alt[PATH_MAX];
    if (::stat(path, &st) != 0 && !(respell(path, alt, sizeof alt) && ::stat(alt, &st) == 0))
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
    forget_proven(fd);
    struct stat a, b;
    char alt[PATH_MAX];
    const char* found = path;
    if (::stat(path, &a) != 0) {
        if (!(respell(path, alt, sizeof alt) && ::stat(alt, &a) == 0))
            return 0;
        found = alt;
    }
    if (is_tracked(fd)) {
        if (a.st_dev != device[fd] || a.st_ino != inode[fd])
            return 0;
        if (lock_held[fd]) {
            proven.fd = fd;
            std::memcpy(proven.asked, path, std::strlen(path) + 1);
            std::memcpy(proven.found, found, std::strlen(found) + 1);
            proven.st = a;
        }
        return 1;
    }
    if (::fstat(fd, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int truncate(int fd, std::int64_t len)
{
    if (gate(Service::Truncate) == Gate::Fail)
        return -1;
    int r;
    do
        r = ::ftruncate(fd, static_cast<off_t>(len));
    while (r != 0 && errno == EINTR);
    if (r == 0 && is_tracked(fd) && position[fd] > len)
        position[fd] = len;
    if (r == 0 && is_tracked(fd))
        detail::mapped_size(fd, len);
    return r;
}

int commit(int fd)
{
    if (gate(Service::Commit) == Gate::Fail)
        return -1;
    return ::fsync(fd);
}

} // namespace host
