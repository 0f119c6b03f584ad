#include <cerrno>
#include <cstring>

#include "host.h"
#include "openlists.h"

namespace velko {

// A new SharedHandle for the file, at the head of the handle list. The file is
// opened read-write whenever it can be, so that later opens for writing can
// share the handle; read-only only when that fails and reading is all that is
// wanted. The caller's open made so ahead stands for that open.
SharedHandle* hmake(const char* path, int want, const char* canon, const OpenedAhead* ahead)
{
    if (std::strlen(canon) >= static_cast<std::size_t>(CANON_PATH)) {
        if (ahead && ahead->fd >= 0)
            host::close(ahead->fd);
        dseterr(15, DE_OPEN, path, ENAMETOOLONG);
        return nullptr;
    }
    int fd;
    std::int16_t mode;
    int e;
    if (ahead) {
        fd = ahead->fd;
        mode = ahead->mode;
        e = ahead->error;
    } else {
        fd = host::open(path, host::RDWR);
        mode = 2;
        if (fd < 0 && want == 0) {
            fd = host::open(path, host::RDONLY);
            mode = 0;
        }
        e = host::err();
    }
    if (fd < 0) {
        dseterr(15, DE_OPEN, path, e);
        return nullptr;
    }
    auto* h = static_cast<SharedHandle*>(host::zalloc(sizeof(SharedHandle)));
    if (!h) {
        dseterr(15, DE_OPENMEM, path, 0);
        host::close(fd);
        return nullptr;
    }
    h->fd = fd;
    std::strcpy(h->path, canon);
    h->mode = mode;
    h->uses = 1;
    h->next = detail::handles;
    detail::handles = h;
    detail::lists_changed++;
    return h;
}

} // namespace velko
