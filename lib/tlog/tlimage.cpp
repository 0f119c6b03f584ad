// PLACEHOLDER until the transaction log lands: nothing is logged.
#include "velko.h"

namespace velko {

int tlclosefile(FileControlBlock* f)
{
    (void)f;
    return 1;
}

} // namespace velko
