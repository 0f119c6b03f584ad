#include "host.h"
#include "velko.h"

namespace velko {

// The program keeps its SIGBUS disposition from now on: the bus error
// handler of the mapped reads is looked at once, not in every operation.
void dsigfix()
{
    host::bus_fixed();
}

} // namespace velko
