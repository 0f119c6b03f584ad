#include <cerrno>

#include "host.h"
#include "openlists.h"
#include "velko.h"

namespace velko {

namespace {

LockObserver observer = nullptr;

} // namespace

int detail::open_wait = 5;

void dsetwait(int seconds)
{
    detail::open_wait = seconds < 0 ? 0 : seconds;
}

// The lock layer. The lock of a data file is an exclusive advisory lock of
// the whole file, taken without waiting; index regions are not locked.

// Lock the data file for the caller: 1 when granted, 0 when another process
// holds it (the system error number says so). A file that was replaced by
// a new one after it was opened (a clearing by another process renames the
// cleared file over the name) is no longer the file under its name, and its
// lock would guard nothing: that is refused as busy too. On a file system
// that keeps no locks the lock is granted.
int dlockf(FileControlBlock* f)
{
    if (!dvalid(f, 0))
        return 0;
    if (host::lock(f->fd, false) != 0)
        return 0;
    errno = EWOULDBLOCK;
    if (!host::same_file(f->path, f->fd)) {
        host::unlock(f->fd);
        return 0;
    }
    return 1;
}

// Lock the data file against every other user, for a program that replaces
// the file's whole content: dlockf's lock, and a POSIX write lock of the
// whole file, which no other process's presence lock (every open for update,
// writing or appending through this library, see dopen) and no POSIX record
// lock (other programs', DOS region locks among them) can share. Neither
// waits. 1 when granted, 0 when any other holder refuses it (EWOULDBLOCK) or
// the name no longer stands for the file. The write lock stays until the
// handle is closed.
int dlockall(FileControlBlock* f)
{
    if (!dvalid(f, 0))
        return 0;
    if (host::lock(f->fd, false) != 0)
        return 0;
    if (host::lock_all(f->fd) != 0) {
        host::unlock(f->fd);
        return 0;
    }
    errno = EWOULDBLOCK;
    if (!host::same_file(f->path, f->fd)) {
        host::unlock(f->fd);
        return 0;
    }
    return 1;
}

// Release the lock of the data file: 1.
int dunlockf(FileControlBlock* f)
{
    if (dvalid(f, 0))
        host::unlock(f->fd);
    return 1;
}

// Lock (mode 1) or unlock (mode 0) the region of the given length at the
// current position of the block's index file: 0, done.
int dlockr(FileControlBlock* f, int mode, std::int32_t length)
{
    return dlockrat(f, mode, observer ? host::seek(f->idx_fd, 0, 1) : 0, length);
}

// The same for the region at byte position pos, which the index locks name
// directly: nothing is positioned for a lock that is granted at once. An
// observer installed by a test sees every call with the position.
int dlockrat(FileControlBlock* f, int mode, std::int64_t pos, std::int32_t length)
{
    if (observer)
        observer(f, mode, pos, length);
    return 0;
}

// Install (or, with null, remove) the observer of dlockr.
void dlockr_observe(LockObserver o)
{
    observer = o;
}

} // namespace velko
