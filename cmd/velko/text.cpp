/*
 * Turns stored bytes into UTF-8 by the chosen code page, and lays the results out as JSON strings
 * or aligned columns. The text and field_text functions convert; json_string and columns take
 * strings already converted. The page is shared state: under RAW the bytes pass through unchanged,
 * so json_string looks at the same variable to know whether high bytes are UTF-8 or single
 * characters.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "velko_cmd.h"

namespace velkocmd {

// Read at each call by json_string and by the conversions that are given no page, so it has to be
// set before the first text is converted; a change between converting and quoting would make
// json_string misread the bytes.
Codepage codepage = Codepage::CP437;

namespace {

// The code points of bytes 0x80 to 0xFF.
const char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Laid out as CP437_HIGH: entry 0 belongs to byte 0x80, so both tables need all 128 entries in
// order.
const char16_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Writes three bytes at most, enough for code points below 0x10000; the callers pass a single byte
// or an entry of the 16-bit tables. 0x2592 becomes E2 96 92.
void put_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at p (n bytes left), or 0.
std::size_t utf8_length(const unsigned char* p, std::size_t n)
{
    // Reads the first byte before looking at n, so at least one byte must be left.
    unsigned char b = p[0];
    std::size_t len;
    char32_t c;
    if (b < 0x80)
        return 1;
    // C0 and C1 are left out because they could only start a two-byte form of an ASCII character.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (std::size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Refuses forms longer than needed, surrogates and values past the end of Unicode: E0 9F BF
    // gives 0x7FF, which fits two bytes, and F4 90 80 80 gives 0x110000.
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return 0;
    return len;
}

// The code point of the valid UTF-8 sequence of len bytes at p.
char32_t code_point(const unsigned char* p, std::size_t len)
{
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t c = p[0] & (0x7F >> len);
    for (std::size_t i = 1; i < len; i++)
        c = (c << 6) | (p[i] & 0x3F);
    return c;
}

void put_escape(std::string& out, char32_t c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(c >> shift) & 15];
}

} // namespace

// On an unknown name *out keeps its value.
bool parse_codepage(const char* s, Codepage* out)
{
    if (std::strcmp(s, "437") == 0)
        *out = Codepage::CP437;
    else if (std::strcmp(s, "850") == 0)
        *out = Codepage::CP850;
    else if (std::strcmp(s, "raw") == 0)
        *out = Codepage::RAW;
    else
        return false;
    return true;
}

std::string text(const char* bytes, std::size_t n, Codepage cp)
{
    if (cp == Codepage::RAW)
        return std::string(bytes, n);
    const char16_t* high = cp == Codepage::CP850 ? CP850_HIGH : CP437_HIGH;
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        // ASCII stays as it is, and a high byte is looked up from 0x80 on: under code page 437,
        // 0x82 takes entry 2, 0x00E9, and becomes C3 A9.
        put_utf8(out, b < 0x80 ? b : high[b - 0x80]);
    }
    return out;
}

std::string text(const char* bytes, std::size_t n)
{
    return text(bytes, n, codepage);
}

std::string text(const char* s)
{
    return s == nullptr ? std::string() : text(s, std::strlen(s), codepage);
}

std::string field_text(const char* field, std::size_t width)
{
    const void* nul = std::memchr(field, '\0', width);
    // A field filled to its last byte has no zero byte, and then the whole width is the text.
    std::size_t n =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
    return text(field, n, codepage);
}

// Unlike field_text this converts nothing, so the result can still serve as a path.
std::string field_bytes(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

std::string json_string(const std::string& s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    // No step in the loop head: each branch moves i by the bytes it used, one or a whole sequence.
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            i++;
        } else if (b < 0x20 || b == 0x7F) {
            switch (b) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i++;
        } else if (b >= 0x80 && codepage == Codepage::RAW) {
            // A raw code page's byte is the character of its own code point.
            if (b < 0xA0)
                put_escape(out, b);
            else
                put_utf8(out, b);
            i++;
        } else {
            // ASCII comes here too, with length 1, and is copied at the end. Under RAW nothing
            // else does, as the branch before takes the high bytes.
            std::size_t len = utf8_length(p + i, n - i);
            char32_t c = len >= 2 ? code_point(p + i, len) : b;
            if (len == 0) {
                // Not UTF-8: the byte's own code point.
                if (b < 0xA0)
                    put_escape(out, b);
                else
                    put_utf8(out, b);
                // Passes over one byte only, so a valid sequence right after a stray byte is still
                // found.
                i++;
            } else if ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
                put_escape(out, c); // C1 controls and the line and paragraph separators
                i += len;
            } else {
                out.append(s, i, len);
                i += len;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace velkocmd

namespace velkocmd {

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a sequence.
std::size_t width(const std::string& s)
{
    // Counts code points, not bytes: C3 A9 counts as one, so accented names do not shift the
    // columns.
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

std::string columns(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> w;
    std::vector<std::vector<std::string>> shown;
    for (const auto& row : rows) {
        // Cells are made printable before they are measured, because a two-byte C1 control shrinks
        // to one '?' and the padding must fit what is printed.
        shown.emplace_back();
        for (const std::string& cell : row)
            shown.back().push_back(shown_on(1, cell));
    }
    for (const auto& row : shown)
        for (std::size_t i = 0; i < row.size(); i++) {
            // Rows may differ in length; a column gets its width entry when the first row reaches
            // it.
            if (w.size() <= i)
                w.push_back(0);
            w[i] = std::max(w[i], width(row[i]));
        }
    std::string out;
    for (const auto& row : shown) {
        for (std::size_t i = 0; i < row.size(); i++) {
            out += row[i];
            // The last cell of a row gets no padding, so no line ends in filler. In a column 5
            // wide, "ab" gets 3 + 2 spaces, and the next cell starts 7 characters on.
            if (i + 1 < row.size())
                out.append(w[i] - width(row[i]) + 2, ' ');
        }
        out += '\n';
    }
    return out;
}

} // namespace velkocmd
