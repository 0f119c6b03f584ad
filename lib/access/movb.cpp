#include <cstdint>
#include <cstring>

#include "velko.h"

namespace velko {

// Copy count bytes front to back. Where the destination lies after the
// source and the two overlap, a front-to-back copy repeats the first bytes
// it wrote, and that is kept; every other copy gives what memmove gives.
void movb(void* dst, const void* src, std::size_t count)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    auto da = reinterpret_cast<std::uintptr_t>(d);
    auto sa = reinterpret_cast<std::uintptr_t>(s);
    if (da <= sa || da - sa >= count) {
        if (count > 0)
            std::memmove(d, s, count);
        return;
    }
    for (std::size_t i = 0; i < count; i++)
        d[i] = s[i];
}

} // namespace velko
