// PLACEHOLDER until the transaction log lands.
#include "velko.h"

namespace velko {

int dlon(const char* tag)
{
    (void)tag;
    return 0;
}

int dloff() { return 0; }

} // namespace velko
