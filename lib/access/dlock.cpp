#include "host.h"
#include "velko.h"

namespace velko {

namespace {

LockObserver observer = nullptr;

} // namespace

// The lock layer. Nothing is shared between processes on this system, so
// every lock is granted at once.

// Lock the data file for the caller: 1, granted.
int dlockf(FileControlBlock* f)
{
    (void)f;
    return 1;
}

// Release the lock of the data file: 1.
int dunlockf(FileControlBlock* f)
{
    (void)f;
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
