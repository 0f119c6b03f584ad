#include "velko.h"

namespace velko {

// The organization of a dictionary's file (1, 3 or 5); 0 for none.
int dtacces(const Dictionary* d)
{
    return d ? d->org() : 0;
}

} // namespace velko
