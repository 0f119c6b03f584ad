// Text as a terminal shows it: the control characters of names and texts
// that velko prints become '?', so that no byte of a table or a file moves
// the cursor, sets a title or starts a fake line.
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// The code point of the valid UTF-8 sequence of 2 bytes at p, or 0.
char32_t two_byte(const unsigned char* p, std::size_t n)
{
    if (n < 2 || p[0] < 0xC2 || p[0] > 0xDF || (p[1] & 0xC0) != 0x80)
        return 0;
    return static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
}

} // namespace

std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n; i++) {
        unsigned char b = p[i];
        if (b < 0x20 || b == 0x7F) {
            out += '?';
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (char32_t c = two_byte(p + i, n - i); c != 0) {
            if (c < 0xA0)
                out += '?'; // a C1 control
            else
                out.append(s, i, 2);
            i++;
        } else if (codepage == Codepage::RAW && b < 0xA0) {
            out += '?'; // a raw byte that is a C1 control as its own code point
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string shown_on(int fd, const std::string& s)
{
    static int terminal[3] = {-1, -1, -1};
    if (fd < 0 || fd > 2)
        return s;
    if (terminal[fd] < 0)
        terminal[fd] = host::is_terminal(fd);
    return terminal[fd] ? printable(s) : s;
}

} // namespace velkocmd
