#include <cstdarg>

#include "velko.h"

namespace velko {
namespace {

// The decimal converter's text storage: 31 characters and the NUL. A width
// beyond it is capped to it; ftnirps fills the rest of such a field with
// spaces in front, so the number still ends at the field's right edge (only
// the zero fill stops at 31 characters).
constexpr int DCVT_AREA = 32;
constexpr int DCVT_WIDTH = DCVT_AREA - 1;
char dcvt_text[DCVT_AREA];

// A field width is a 16-bit count: more digits than that saturate.
constexpr int WIDTH_MAX = 65535;

// The decimal text of value, at least one digit, filled to width: with the
// zero-fill flag zeros go between the sign and the digits, without it spaces
// go in front of the sign. A width smaller than the text has no effect. The
// text lives in the converter's storage until its next call.
const char* dcvt(std::int32_t value, int width, bool zero)
{
    if (width > DCVT_WIDTH)
        width = DCVT_WIDTH;
    bool negative = value < 0;
    // The magnitude in unsigned arithmetic: the most negative value too.
    std::uint32_t mag =
        negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    char digits[10];
    int ndigits = 0;
    do {
        digits[ndigits++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    int length = ndigits + (negative ? 1 : 0);
    int fill = width > length ? width - length : 0;
    int p = 0;
    if (!zero)
        for (int i = 0; i < fill; i++)
            dcvt_text[p++] = ' ';
    if (negative)
        dcvt_text[p++] = '-';
    if (zero)
        for (int i = 0; i < fill; i++)
            dcvt_text[p++] = '0';
    while (ndigits > 0)
        dcvt_text[p++] = digits[--ndigits];
    dcvt_text[p] = '\0';
    return dcvt_text;
}

// The caller's buffer: characters past its end are dropped, and one byte is
// always kept for the terminating NUL.
struct Sink {
    char* buf;
    std::size_t size;
    std::size_t pos;

    void put(char c)
    {
        if (pos + 1 < size)
            buf[pos++] = c;
    }
    void spaces(int n)
    {
        for (int i = 0; i < n && pos + 1 < size; i++)
            buf[pos++] = ' ';
    }
};

int textlen(const char* t)
{
    int n = 0;
    while (t[n] != '\0')
        n++;
    return n;
}

// Write a conversion's text in its field: spaces in front up to the width
// unless left-justified, the whole text, then spaces after up to the width
// when left-justified.
void field(Sink& out, const char* text, int width, bool left)
{
    int length = textlen(text);
    if (!left && width > length)
        out.spaces(width - length);
    for (int i = 0; i < length; i++)
        out.put(text[i]);
    if (left && width > length)
        out.spaces(width - length);
}

} // namespace

// The library's formatted print into out, at most size bytes with the NUL.
// Conversions: %c (an int, its low byte written; flags and width do not
// apply), %s (a const char*, a null one writes as empty), %d (an int, its low
// 16 bits as a signed value) and %ld (a std::int32_t), each with an optional
// "-" flag, then an optional "0" flag, then a decimal width. Any other
// character after the "%" (and its flags, width and "l") is copied and takes
// no value, so "%%" writes "%". A format that ends inside a conversion ("%",
// "%l", "%-05" as its last characters) writes nothing for it and ends there.
// A null format gives the empty text. The output is cut at the buffer's end
// and always NUL-terminated (nothing is written when size is 0).
void ftnirps(char* out, std::size_t size, const char* fmt, ...)
{
    if (size == 0)
        return;
    Sink sink{out, size, 0};
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        const char* p = fmt;
        while (*p != '\0') {
            if (*p != '%') {
                sink.put(*p++);
                continue;
            }
            p++;
            bool left = false, zero = false, lng = false;
            int width = 0;
            if (*p == '-') {
                left = true;
                p++;
            }
            if (*p == '0') {
                zero = true;
                p++;
            }
            for (; *p >= '0' && *p <= '9'; p++) {
                width = width * 10 + (*p - '0');
                if (width > WIDTH_MAX)
                    width = WIDTH_MAX;
            }
            if (*p == 'c') {
                sink.put(static_cast<char>(static_cast<unsigned char>(va_arg(ap, int) & 0xFF)));
                p++;
                continue;
            }
            if (*p == 'l') {
                lng = true;
                p++;
            }
            if (*p == '\0')
                break;
            if (*p == 's') {
                const char* text = va_arg(ap, const char*);
                field(sink, text != nullptr ? text : "", width, left);
            } else if (*p == 'd') {
                std::int32_t v =
                    lng ? va_arg(ap, std::int32_t) : static_cast<std::int16_t>(va_arg(ap, int));
                // A number always ends at the right edge of its field.
                field(sink, dcvt(v, width, zero), width, false);
            } else {
                sink.put(*p);
            }
            p++;
        }
        va_end(ap);
    }
    out[sink.pos] = '\0';
}

} // namespace velko
