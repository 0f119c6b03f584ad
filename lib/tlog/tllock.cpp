#include <cerrno>

#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// Take the log for one record and position it at its end, where the record
// goes; others may have appended since. The log is held under an exclusive
// lock from here to the commit (or from tlhold on), so that the records of
// processes that share the log never interleave, and a write that fails
// part way is cut back to the record's start before anyone else appends. An
// empty log first gets the identification words, which go out with the
// record that follows. With no log open, or when the lock or the seek fails,
// 1041 is recorded. Nothing while logging is off. A log that is a device
// keeps nothing to order and takes no lock (anyone may lock a device, and
// the record would wait on them). 1, or 0 with the error recorded.
int tllock()
{
    if (!state.logging)
        return 1;
    if (state.fd < 0) {
        dseterr(0, DE_LOGSEEK, nullptr, EBADF);
        return 0;
    }
    if (!state.device && !state.held && host::lock(state.fd, true) != 0) {
        dseterr(0, DE_LOGSEEK, nullptr, host::err());
        return 0;
    }
    std::int64_t end = host::seek(state.fd, 0, 2);
    if (end < 0) {
        dseterr(0, DE_LOGSEEK, nullptr, host::err());
        if (!state.device && !state.held)
            host::unlock(state.fd);
        return 0;
    }
    state.start = end;
    state.span_program = false;
    if (end == 0 && !(tlsize(LOG_WORD1) && tlsize(LOG_WORD2))) {
        tlog::abandon();
        return 0;
    }
    return 1;
}

// End a record: write it, then commit the log, so that its buffers and its
// size go to the disk and a record once written survives; then the log is
// free for others. Nothing while logging is off; a device has nothing to
// commit. 1, or 0 with 1040 recorded (a short write is committed too).
int tlunlock()
{
    if (!state.logging)
        return 1;
    if (state.fd < 0) {
        dseterr(0, DE_LOGWRITE, nullptr, EBADF);
        return 0;
    }
    int rc = tlog::flush(true) ? 0 : -1;
    if (!state.device && host::commit(state.fd) != 0 && rc == 0) {
        dseterr(0, DE_LOGWRITE, nullptr, host::err());
        rc = -1;
    }
    state.start = -1;
    if (!state.device && !state.held)
        host::unlock(state.fd);
    return rc == 0 ? 1 : 0;
}

// The commit after a failure inside a record. What was assembled goes out
// (a record padded whole by its writer); a write that failed part way was
// cut back to the record's start, so the log ends on a whole record. The
// error that failed the record is kept, whatever the commit gives.
void tlog::abandon()
{
    tlog::flush(false);
    state.start = -1;
    if (state.fd >= 0 && !state.device) {
        host::commit(state.fd);
        if (!state.held)
            host::unlock(state.fd);
    }
}

// Take the log's lock ahead of the records to come, for a program that must
// hold every lock before it changes anything and must not wait afterwards:
// the records it writes go under this lock, which stays until the log is
// closed. Waits at most the given seconds for another process to release
// it. With no log open there is nothing to hold. 1, or 0 with 1041 recorded
// (EWOULDBLOCK when the wait ran out).
int tlhold(int seconds)
{
    if (state.fd < 0 || state.held || state.device)
        return 1;
    if (host::lock_within(state.fd, seconds) != 0) {
        dseterr(0, DE_LOGSEEK, nullptr, host::err());
        return 0;
    }
    state.held = true;
    return 1;
}

// The path of the log of the process (remembered by tlopen), "" when none.
const char* tlname()
{
    return state.path;
}

} // namespace velko
