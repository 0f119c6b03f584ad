#include "openlists.h"

namespace velko {

// The OS handle of a SharedHandle, or -1 when it is no longer in the list.
int hfd(SharedHandle* h)
{
    for (SharedHandle* p = detail::handles; p; p = p->next)
        if (p == h)
            return p->fd;
    return -1;
}

} // namespace velko
