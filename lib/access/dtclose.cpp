#include "host.h"
#include "velko.h"

namespace velko {

// Free a dictionary with its fields and indexes; null is allowed.
void dtclose(Dictionary* d)
{
    if (!d)
        return;
    host::release(d->fields);
    host::release(d->indexes);
    host::release(d);
}

} // namespace velko
