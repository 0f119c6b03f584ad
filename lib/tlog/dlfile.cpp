// PLACEHOLDER until the transaction log lands.
#include "velko.h"

namespace velko {

int dlfclear(const char* name)
{
    (void)name;
    return 1;
}

} // namespace velko
