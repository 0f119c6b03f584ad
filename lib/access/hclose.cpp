#include "host.h"
#include "openlists.h"

namespace velko {

// Release one use of the SharedHandle that holds the OS handle fd; the last
// use closes the handle and frees the entry. The handle, or -1 when no entry
// holds it.
int hclose(int fd)
{
    SharedHandle** link = &detail::handles;
    while (*link && (*link)->fd != fd)
        link = &(*link)->next;
    SharedHandle* h = *link;
    if (!h)
        return -1;
    if (--h->uses <= 0) {
        host::close(h->fd);
        *link = h->next;
        detail::lists_changed++;
        host::release(h);
    }
    return fd;
}

} // namespace velko
