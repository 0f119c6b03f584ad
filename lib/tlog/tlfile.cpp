// PLACEHOLDER until the transaction log lands.
#include "velko.h"

namespace velko {

int tlfile(FileControlBlock* f, int code)
{
    (void)f;
    (void)code;
    return 1;
}

} // namespace velko
