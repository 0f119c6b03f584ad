#include "fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "coding.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

enum Kind { TEXT_BLANK, TEXT_NUL, INTEGER, REAL, BYTE, HEX };

Kind kind_of(int type)
{
    switch (type) {
    case 1:
        return TEXT_BLANK;
    case 7:
        return TEXT_NUL;
    case 2:
    case 4:
    case 8:
    case 9:
        return INTEGER;
    case 3:
    case 5:
        return REAL;
    case 6:
        return BYTE;
    default:
        return HEX;
    }
}

// The longest value a field can have (its length is 16-bit).
constexpr int VALUE_MAX = 32768;

// The n bytes of a value at slot offset `at`; those outside the slot read as
// 0, in tmp.
const unsigned char* bytes_at(const unsigned char* slot, int rec_len, long at, int n,
                              unsigned char* tmp, int cap)
{
    if (at >= 0 && at + n <= rec_len)
        return slot + at;
    for (int i = 0; i < n && i < cap; i++)
        tmp[i] = at + i >= 0 && at + i < rec_len ? slot[at + i] : 0;
    return tmp;
}

void put_chars(std::string& out, const char* b, const char* e)
{
    out.append(b, static_cast<std::size_t>(e - b));
}

template <typename T> void put_number(std::string& out, T v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    put_chars(out, buf, r.ptr);
}

template <typename T> void put_real(std::string& out, T v, Format fmt)
{
    if (std::isnan(v) || std::isinf(v)) {
        const char* word = std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
        if (fmt == Format::JSON)
            out += "null";
        else if (fmt == Format::SQL)
            (out += '\'', out += word, out += '\'');
        else
            out += word;
        return;
    }
    put_number(out, v);
}

bool plain_ascii(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        if (p[i] >= 0x80)
            return false;
    return true;
}

// A text value: the bytes up to the first NUL, for type 1 without trailing
// blanks, in UTF-8.
std::string text_of(const unsigned char* p, int n, bool blank_filled)
{
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(n));
    auto len = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p)
                   : static_cast<std::size_t>(n);
    if (blank_filled)
        while (len > 0 && p[len - 1] == ' ')
            len--;
    const char* c = reinterpret_cast<const char*>(p);
    if (codepage == Codepage::RAW || plain_ascii(p, len))
        return std::string(c, len);
    return text(c, len);
}

bool json_plain(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F)
            return false;
    return true;
}

void put_json_text(std::string& out, const std::string& s)
{
    if (json_plain(s)) {
        out += '"';
        out += s;
        out += '"';
    } else {
        out += json_string(s);
    }
}

void put_text(std::string& out, const std::string& s, Format fmt)
{
    switch (fmt) {
    case Format::CSV:
        put_csv_text(out, s);
        break;
    case Format::JSON:
        put_json_text(out, s);
        break;
    case Format::SQL:
        put_sql_text(out, s);
        break;
    }
}

const char HEXDIGITS[] = "0123456789abcdef";

void put_hex(std::string& out, const unsigned char* p, int n)
{
    for (int i = 0; i < n; i++) {
        out += HEXDIGITS[p[i] >> 4];
        out += HEXDIGITS[p[i] & 15];
    }
}

// One value of a column: an element of an array or the single value. In an
// array (inner) every value is written as JSON.
void put_one(std::string& out, Kind k, const unsigned char* p, int n, Format fmt)
{
    switch (k) {
    case TEXT_BLANK:
    case TEXT_NUL:
        put_text(out, text_of(p, n, k == TEXT_BLANK), fmt);
        break;
    case INTEGER:
        if (n == 2)
            put_number(out, coding::get16(p));
        else
            put_number(out, coding::get32(p));
        break;
    case REAL:
        if (n == 4)
            put_real(out, coding::getf32(p), fmt);
        else
            put_real(out, coding::getf64(p), fmt);
        break;
    case BYTE:
        put_number(out, static_cast<int>(static_cast<signed char>(p[0])));
        break;
    case HEX:
        if (fmt == Format::SQL) {
            out += "X'";
            put_hex(out, p, n);
            out += '\'';
        } else {
            if (fmt == Format::JSON)
                out += '"';
            put_hex(out, p, n);
            if (fmt == Format::JSON)
                out += '"';
        }
        break;
    }
}

// The bytes a value takes: the length, at least what its type reads.
int width_of(Kind k, int length)
{
    switch (k) {
    case INTEGER:
        return length == 2 ? 2 : 4;
    case REAL:
        return length == 4 ? 4 : 8;
    case BYTE:
        return 1;
    default:
        return length < 0 ? 0 : length;
    }
}

} // namespace

std::vector<Column> columns_of(const velko::Dictionary* d, std::vector<std::string> taken)
{
    std::set<std::string> used(taken.begin(), taken.end());
    std::vector<Column> cols;
    for (int i = 0; i < d->nfield(); i++) {
        const velko::FieldDescriptor& fd = d->fields[i];
        Column c;
        c.name = field_text(fd.name, sizeof fd.name);
        if (c.name.empty())
            c.name = "field" + std::to_string(i + 1);
        std::string base = c.name;
        for (int n = 2; used.count(c.name); n++)
            c.name = base + "_" + std::to_string(n);
        used.insert(c.name);
        c.type = fd.type;
        c.offset = fd.offset;
        c.count = fd.count > 1 ? fd.count : 1;
        if (c.count > 1)
            c.length = fd.elem_len >= 1 ? fd.elem_len : fd.length / c.count;
        else
            c.length = fd.length;
        if (c.length < 0)
            c.length = 0;
        cols.push_back(c);
    }
    return cols;
}

const char* sql_type(const Column& c)
{
    if (c.count > 1)
        return "TEXT";
    switch (kind_of(c.type)) {
    case INTEGER:
    case BYTE:
        return "INTEGER";
    case REAL:
        return "REAL";
    case HEX:
        return "BLOB";
    default:
        return "TEXT";
    }
}

void put_value(std::string& out, const Column& c, const unsigned char* slot, int rec_len,
               int data_off, Format fmt)
{
    Kind k = kind_of(c.type);
    int w = width_of(k, c.length);
    static unsigned char tmp[VALUE_MAX];
    if (w > VALUE_MAX)
        w = VALUE_MAX;
    long at = static_cast<long>(data_off) + c.offset;
    if (c.count == 1) {
        put_one(out, k, bytes_at(slot, rec_len, at, w, tmp, sizeof tmp), w, fmt);
        return;
    }
    // An array: its JSON text, as a CSV field or an SQL text in those formats.
    std::string json = "[";
    for (int e = 0; e < c.count; e++) {
        if (e)
            json += ',';
        long ea = at + static_cast<long>(e) * c.length;
        put_one(json, k, bytes_at(slot, rec_len, ea, w, tmp, sizeof tmp), w, Format::JSON);
    }
    json += ']';
    if (fmt == Format::JSON)
        out += json;
    else
        put_text(out, json, fmt);
}

void put_csv_text(std::string& out, const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
        out += s;
        return;
    }
    out += '"';
    for (char ch : s) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}

void put_sql_text(std::string& out, const std::string& s)
{
    out += '\'';
    for (char ch : s) {
        if (ch == '\'')
            out += '\'';
        out += ch;
    }
    out += '\'';
}

std::string sql_name(const std::string& s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + '"';
}

} // namespace velkocmd
