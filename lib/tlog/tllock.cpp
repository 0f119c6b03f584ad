#include <cerrno>

#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// Position the log at its end, where the next record goes; others may have
// appended since. An empty log first gets the identification words, which
// go out with the record that follows. With no
// log open, or when the seek fails, 1041 is recorded. Nothing while logging
// is off. 1, or 0 with the error recorded.
int tllock()
{
    if (!state.logging)
        return 1;
    if (state.fd < 0) {
        dseterr(0, DE_LOGSEEK, nullptr, EBADF);
        return 0;
    }
    std::int64_t end = host::seek(state.fd, 0, 2);
    if (end < 0) {
        dseterr(0, DE_LOGSEEK, nullptr, host::err());
        return 0;
    }
    if (end == 0 && !(tlsize(LOG_WORD1) && tlsize(LOG_WORD2))) {
        tlog::abandon();
        return 0;
    }
    return 1;
}

// End a record: write it, then commit the log, so that its buffers and its
// size go to the disk and a record once written survives. Nothing while
// logging is off. 1, or 0 with 1040 recorded (a short write is committed
// too).
int tlunlock()
{
    if (!state.logging)
        return 1;
    if (state.fd < 0) {
        dseterr(0, DE_LOGWRITE, nullptr, EBADF);
        return 0;
    }
    if (!tlog::flush(true)) {
        host::commit(state.fd);
        return 0;
    }
    if (host::commit(state.fd) != 0) {
        dseterr(0, DE_LOGWRITE, nullptr, host::err());
        return 0;
    }
    return 1;
}

// The commit after a failure inside a record. The bytes already written stay
// and the next record is appended after them; the error that failed the
// record is kept, whatever the commit gives.
void tlog::abandon()
{
    tlog::flush(false);
    if (state.fd >= 0)
        host::commit(state.fd);
}

} // namespace velko
