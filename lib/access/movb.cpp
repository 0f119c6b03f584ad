#include "velko.h"

namespace velko {

// Copy count bytes front to back.
void movb(void* dst, const void* src, std::size_t count)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (std::size_t i = 0; i < count; i++)
        d[i] = s[i];
}

} // namespace velko
