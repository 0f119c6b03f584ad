// Advisory locks of whole files.
#include <cerrno>
#include <sys/file.h>

#include "internal.h"

namespace host {

namespace {

// A file system that keeps no locks answers with one of these: the lock is
// then granted, as it was before locks were kept.
bool no_locks(int e)
{
    return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL;
}

} // namespace

int lock(int fd, bool wait)
{
    int r = -1;
    if (detail::gate(Service::Lock) != detail::Gate::Fail) {
        do
            r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (r != 0 && errno == EINTR);
    }
    if (r != 0 && no_locks(errno))
        return 0;
    return r == 0 ? 0 : -1;
}

void unlock(int fd)
{
    int e = errno;
    ::flock(fd, LOCK_UN);
    errno = e;
}

} // namespace host
