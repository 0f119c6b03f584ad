// Advisory locks of whole files, and the presence lock of open handles.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include "internal.h"

namespace host {

namespace {

// A file system that keeps no locks answers with one of these: the lock is
// then granted, as it was before locks were kept.
bool no_locks(int e)
{
    return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL;
}

// A bounded wait is asked again at this interval.
constexpr long RETRY_NS = 20L * 1000 * 1000;
constexpr int RETRIES_PER_SECOND = 50;

void pause_a_little()
{
    struct timespec ts {
        0, RETRY_NS
    };
    ::nanosleep(&ts, nullptr);
}

// The byte of the presence lock: far beyond any data file and beyond the
// 32-bit positions that record locks of DOS programs use.
constexpr off_t PRESENCE_AT = static_cast<off_t>(1) << 62;

// One POSIX lock of the open file, without waiting. 0, or -1 with errno
// EWOULDBLOCK when another holder refuses it.
int ofd_lock(int fd, short type, off_t start, off_t len)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    int r;
    do
        r = ::fcntl(fd, F_OFD_SETLK, &fl);
    while (r != 0 && errno == EINTR);
    if (r != 0 && (errno == EAGAIN || errno == EACCES))
        errno = EWOULDBLOCK;
    return r;
}

// The flock of lock and lock_within, without waiting (wait set: waiting).
int flock_once(int fd, bool wait)
{
    int r;
    do
        r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (r != 0 && errno == EINTR);
    return r;
}

int granted(int fd, int r)
{
    if (r == 0)
        detail::note_lock(fd, true);
    if (r != 0 && no_locks(errno))
        return 0;
    return r == 0 ? 0 : -1;
}

} // namespace

int lock(int fd, bool wait)
{
    if (detail::gate(Service::Lock) == detail::Gate::Fail)
        return granted(fd, -1);
    return granted(fd, flock_once(fd, wait));
}

int lock_within(int fd, int seconds)
{
    if (detail::gate(Service::Lock) == detail::Gate::Fail)
        return granted(fd, -1);
    int r = flock_once(fd, false);
    for (int i = 0; r != 0 && errno == EWOULDBLOCK && i < seconds * RETRIES_PER_SECOND; i++) {
        pause_a_little();
        r = flock_once(fd, false);
    }
    return granted(fd, r);
}

void unlock(int fd)
{
    int e = errno;
    detail::note_lock(fd, false);
    ::flock(fd, LOCK_UN);
    errno = e;
}

int share(int fd, int seconds)
{
    if (detail::gate(Service::Lock) == detail::Gate::Fail)
        return no_locks(errno) ? 0 : -1;
    int r = ofd_lock(fd, F_RDLCK, PRESENCE_AT, 1);
    for (int i = 0; r != 0 && errno == EWOULDBLOCK && i < seconds * RETRIES_PER_SECOND; i++) {
        pause_a_little();
        r = ofd_lock(fd, F_RDLCK, PRESENCE_AT, 1);
    }
    if (r != 0 && no_locks(errno))
        return 0;
    return r;
}

int lock_all(int fd)
{
    if (detail::gate(Service::Lock) == detail::Gate::Fail)
        return no_locks(errno) ? 0 : -1;
    int r = ofd_lock(fd, F_WRLCK, 0, 0);
    if (r != 0 && no_locks(errno))
        return 0;
    return r;
}

} // namespace host
