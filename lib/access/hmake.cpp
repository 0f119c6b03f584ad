#include <cerrno>
#include <cstring>

#include "host.h"
#include "openlists.h"

namespace velko {

// A new SharedHandle for the file, at the head of the handle list. The file is
// opened read-write whenever it can be, so that later opens for writing can
// share the handle; read-only only when that fails and reading is all that is
// wanted.
SharedHandle* hmake(const char* path, int want, const char* canon)
{
    if (std::strlen(canon) >= static_cast<std::size_t>(CANON_PATH)) {
        dseterr(15, DE_OPEN, path, ENAMETOOLONG);
        return nullptr;
    }
    int fd = host::open(path, host::RDWR);
    std::int16_t mode = 2;
    if (fd < 0 && want == 0) {
        fd = host::open(path, host::RDONLY);
        mode = 0;
    }
    if (fd < 0) {
        dseterr(15, DE_OPEN, path, host::err());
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
    return h;
}

} // namespace velko
