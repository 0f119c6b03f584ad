#include <cstring>

#include "velko.h"

namespace velko {

// Set count bytes to zero.
void clrb(void* area, std::size_t count)
{
    if (count > 0)
        std::memset(area, 0, count);
}

} // namespace velko
