#include "velko.h"

namespace velko {

namespace {

constexpr std::uint32_t LOW7 = 0x7F; // the top bit of every key byte is ignored
constexpr int ROTATE = 5;            // the rotation of method 2

} // namespace

// The key hash of a hashed file over the m bytes of its primary key. Method
// 0 doubles and adds, method 2 rotates left by 5 and mixes by exclusive or;
// every other method leaves the hash at 0, so all keys share one home slot.
// A negative result is negated, which leaves only the most negative value
// negative.
std::int32_t dhash(const unsigned char* key, int m, int method)
{
    std::uint32_t h = 0;
    if (method == 0 || method == 2) {
        for (int i = 0; i < m; i++) {
            std::uint32_t c7 = key[i] & LOW7;
            if (method == 0)
                h = 2 * h + c7;
            else
                h = ((h << ROTATE) | (h >> (32 - ROTATE))) ^ c7;
        }
    }
    if (static_cast<std::int32_t>(h) < 0)
        h = 0U - h;
    return static_cast<std::int32_t>(h);
}

} // namespace velko
