#include <cerrno>
#include <cstring>

#include "host.h"
#include "tlog.h"

namespace velko {

tlog::State tlog::state;

using tlog::state;

// Open the transaction log of the process. One log per process: once a path
// is remembered, another path is refused with 1039, and the same path opens
// the log again only when it is not open. The log is opened for writing and
// never created. A failed open keeps its path remembered. A path longer than
// the remembered path holds is refused (1002, ENAMETOOLONG) rather than cut
// to the name of some other file. The log may be a character device, as an
// administrator turns a log off by making it /dev/null: its records go
// where the device sends them. 1, or 0 with the error recorded.
int tlopen(const char* path)
{
    if (path == nullptr)
        path = "";
    if (state.remembered) {
        if (std::strcmp(state.path, path) != 0) {
            dseterr(0, DE_MULTILOG, nullptr, 0);
            return 0;
        }
        if (state.fd >= 0)
            return 1;
    } else {
        if (std::strlen(path) > static_cast<std::size_t>(tlog::LOGPATH_MAX)) {
            dseterr(0, DE_OPEN, path, ENAMETOOLONG);
            return 0;
        }
        std::strcpy(state.path, path);
        state.remembered = true;
    }
    clrb(state.header, sizeof state.header);
    clrb(state.program, sizeof state.program);
    int fd = host::open(state.path, host::WRONLY | host::DEVICE);
    if (fd < 0) {
        dseterr(0, DE_OPEN, state.path, host::err());
        return 0;
    }
    state.fd = fd;
    state.device = host::is_device(fd) == 1;
    return 1;
}

// Close the log and forget its path. With no log open it fails. A failed
// close counts the handle as closed but keeps the path remembered, and fails.
int tlclose()
{
    if (state.fd < 0)
        return 0;
    int rc = host::close(state.fd);
    state.fd = -1;
    state.held = false;
    if (rc != 0)
        return 0;
    state.remembered = false;
    clrb(state.path, sizeof state.path);
    return 1;
}

// Back to the state at program start: logging on, empty tag, mark clear, no
// log open (an open one is closed) and no path remembered, areas zero.
void tlog_reset()
{
    if (state.fd >= 0)
        host::close(state.fd);
    state = tlog::State{};
}

} // namespace velko
