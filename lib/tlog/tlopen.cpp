// PLACEHOLDER until the transaction log lands.
#include "velko.h"

namespace velko {

int tlopen(const char* path)
{
    (void)path;
    return 1;
}

} // namespace velko
