#include "velko.h"

namespace velko {

// Set count bytes to zero.
void clrb(void* area, std::size_t count)
{
    auto* a = static_cast<unsigned char*>(area);
    for (std::size_t i = 0; i < count; i++)
        a[i] = 0;
}

} // namespace velko
