#include "velko.h"

namespace velko {

namespace {

constexpr int BLANK = ' ';

int sbyte(const char* p)
{
    return static_cast<signed char>(*p);
}

} // namespace

// Compare blank-filled strings over at most n bytes: a NUL ends a string and
// a string that ends early counts as filled with blanks to n bytes. Bytes
// are signed, so 0x80 to 0xFF sort before 0x00 to 0x7F. Negative, 0 or
// positive.
int strbcmp(const char* a, const char* b, int n)
{
    while (n > 0 && *a != 0 && *b != 0) {
        int ca = sbyte(a++);
        int cb = sbyte(b++);
        n--;
        if (ca != cb)
            return ca - cb;
    }
    if (n <= 0)
        return 0;
    if (*a != 0) {
        for (; n > 0 && *a != 0; a++, n--)
            if (*a != BLANK)
                return sbyte(a) - BLANK;
        return 0;
    }
    for (; n > 0 && *b != 0; b++, n--)
        if (*b != BLANK)
            return BLANK - sbyte(b);
    return 0;
}

} // namespace velko
