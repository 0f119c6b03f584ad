#include "fields.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "coding.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// How a field of a type and length is read: a number type whose length is
// not one it is read from is read as its bytes, so that no value takes a
// neighbour's bytes.
Kind kind_of(int type, int length)
{
    switch (type) {
    case 1:
        return Kind::TEXT_BLANK;
    case 7:
        return Kind::TEXT_NUL;
    default:
        break;
    }
    if (unreadable(type, length) != nullptr)
        return Kind::BYTES;
    switch (type) {
    case 2:
    case 4:
    case 8:
    case 9:
        return Kind::INTEGER;
    case 3:
    case 5:
        return Kind::REAL;
    case 6:
        return Kind::BYTE;
    default:
        return Kind::BYTES;
    }
}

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

// ---------------------------------------------------------------------------
// Reals: the shortest text that reads back to the same value, always with a
// '.' or an exponent, so that no reader takes it for an integer (-0.0 stays
// -0.0). The three non-numbers: in CSV the words NaN, Infinity, -Infinity;
// in JSON those words as strings; in SQL NaN is NULL and the infinities are
// 9e999 and -9e999, which SQLite reads as real infinities.
// ---------------------------------------------------------------------------

void put_nonnumber(std::string& out, bool nan, bool negative, Format fmt)
{
    const char* word = nan ? "NaN" : (negative ? "-Infinity" : "Infinity");
    switch (fmt) {
    case Format::CSV:
        out += word;
        break;
    case Format::JSON:
        (out += '"', out += word, out += '"');
        break;
    case Format::SQL:
        out += nan ? "NULL" : (negative ? "-9e999" : "9e999");
        break;
    }
}

template <typename T> void put_real(std::string& out, T v, Format fmt)
{
    if (std::isnan(v) || std::isinf(v)) {
        put_nonnumber(out, std::isnan(v), std::signbit(v), fmt);
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    bool integral = true;
    for (const char* p = buf; p < r.ptr; p++)
        if (*p == '.' || *p == 'e')
            integral = false;
    put_chars(out, buf, r.ptr);
    if (integral)
        out += ".0";
}

bool plain_ascii(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        if (p[i] >= 0x80)
            return false;
    return true;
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

// What the forms do with a byte of a text, as bits: or-ed over a text's
// bytes in one pass, they tell whether it goes out as it is.
enum : unsigned char {
    HIGH = 1,      // not ASCII: the code page applies
    CSV_QUOTE = 2, // a comma, a quote, CR or LF: a quoted CSV field
    SQL_MARK = 4,  // CR, LF or NUL: markers or a cast in SQL
    SQL_QUOTE = 8, // a quote, doubled in an SQL literal
    JSON_ESC = 16, // escaped in a JSON string (or not ASCII)
};

struct ByteClasses {
    unsigned char of[256] = {};
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; c++) {
            unsigned char b = 0;
            if (c >= 0x80)
                b |= HIGH;
            if (c == ',' || c == '"' || c == '\r' || c == '\n')
                b |= CSV_QUOTE;
            if (c == '\r' || c == '\n' || c == 0)
                b |= SQL_MARK;
            if (c == '\'')
                b |= SQL_QUOTE;
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F)
                b |= JSON_ESC;
            of[c] = b;
        }
    }
};
constexpr ByteClasses BYTE_CLASSES;

// A text value as stored (n bytes at p) in the format's form: the code page
// applied, then the format's rules; a text that needs neither (the common
// case) is copied as it is.
void put_stored_text(std::string& out, const unsigned char* p, int n, Format fmt)
{
    unsigned char classes = 0;
    for (int i = 0; i < n; i++)
        classes |= BYTE_CLASSES.of[p[i]];
    const char* c = reinterpret_cast<const char*>(p);
    auto len = static_cast<std::size_t>(n);
    if ((classes & HIGH) && codepage != Codepage::RAW) {
        put_text(out, text(c, len), fmt);
        return;
    }
    switch (fmt) {
    case Format::CSV:
        if (!(classes & CSV_QUOTE))
            return (void)out.append(c, len);
        break;
    case Format::JSON:
        if (!(classes & JSON_ESC)) {
            out += '"';
            out.append(c, len);
            out += '"';
            return;
        }
        break;
    case Format::SQL:
        if (!(classes & (SQL_MARK | SQL_QUOTE))) {
            out += '\'';
            out.append(c, len);
            out += '\'';
            return;
        }
        break;
    }
    put_text(out, std::string(c, len), fmt);
}

// One decoded value in the format's form.
[[gnu::always_inline]] inline void put_one(std::string& out, const Value& v, Format fmt)
{
    switch (v.kind) {
    case Kind::TEXT_BLANK:
    case Kind::TEXT_NUL:
        put_stored_text(out, v.bytes, v.len, fmt);
        break;
    case Kind::INTEGER:
    case Kind::BYTE:
        put_number(out, v.integer);
        break;
    case Kind::REAL:
        if (v.single)
            put_real(out, static_cast<float>(v.real), fmt);
        else
            put_real(out, v.real, fmt);
        break;
    case Kind::BYTES:
        if (fmt == Format::SQL) {
            out += "X'";
            put_hex(out, v.bytes, v.len);
            out += '\'';
        } else {
            if (fmt == Format::JSON)
                out += '"';
            put_hex(out, v.bytes, v.len);
            if (fmt == Format::JSON)
                out += '"';
        }
        break;
    }
}

// A marker for a line-end byte in an SQL text, as the SQLite shell's own dump
// picks one: "\n" (or "\r"), else the octal form, else "(\nN)" for the
// first N that the text does not hold.
std::string marker(const std::string& s, char which)
{
    const char* plain = which == '\n' ? "\\n" : "\\r";
    const char* octal = which == '\n' ? "\\012" : "\\015";
    if (s.find(plain) == std::string::npos)
        return plain;
    if (s.find(octal) == std::string::npos)
        return octal;
    for (int i = 0;; i++) {
        std::string m = std::string("(") + plain + std::to_string(i) + ")";
        if (s.find(m) == std::string::npos)
            return m;
    }
}

// s between two quote characters q, each q within it doubled: an SQL string
// literal with '\'', a quoted CSV field with '"'.
void put_quoted(std::string& out, const std::string& s, char q)
{
    out += q;
    for (char ch : s) {
        if (ch == q)
            out += q;
        out += ch;
    }
    out += q;
}

} // namespace

const char* unreadable(int type, int length)
{
    switch (type) {
    case 2:
    case 4:
    case 8:
    case 9:
        return length == 2 || length == 4 ? nullptr : "an integer is read from 2 or 4 bytes";
    case 3:
    case 5:
        return length == 4 || length == 8 ? nullptr : "a real is read from 4 or 8 bytes";
    case 6:
        return length == 1 ? nullptr : "a signed byte is read from 1 byte";
    default:
        return nullptr;
    }
}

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
        c.kind = kind_of(c.type, c.length);
        c.width = c.length;
        if (c.width > VALUE_MAX)
            c.width = VALUE_MAX;
        cols.push_back(c);
    }
    return cols;
}

const char* sql_type(const Column& c)
{
    if (c.count > 1)
        return "TEXT";
    switch (c.kind) {
    case Kind::INTEGER:
    case Kind::BYTE:
        return "INTEGER";
    case Kind::REAL:
        return "REAL";
    case Kind::BYTES:
        return "BLOB";
    default:
        return "TEXT";
    }
}

namespace {

// decode(), inlined where the dump formats the value at once.
[[gnu::always_inline]] inline Value decode_value(const Column& c, const unsigned char* slot,
                                                 int rec_len, int data_off, int e,
                                                 unsigned char* tmp)
{
    long at = static_cast<long>(data_off) + c.offset + static_cast<long>(e) * c.length;
    int n = c.width;
    const unsigned char* p = bytes_at(slot, rec_len, at, n, tmp, VALUE_MAX);
    Value v;
    v.kind = c.kind;
    switch (c.kind) {
    case Kind::TEXT_BLANK:
    case Kind::TEXT_NUL: {
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(n));
        int len =
            nul && !c.whole ? static_cast<int>(static_cast<const unsigned char*>(nul) - p) : n;
        if (c.kind == Kind::TEXT_BLANK && !c.whole)
            while (len > 0 && p[len - 1] == ' ')
                len--;
        v.bytes = p;
        v.len = len;
        break;
    }
    case Kind::INTEGER:
        v.integer = n == 2 ? coding::get16(p) : coding::get32(p);
        break;
    case Kind::REAL:
        v.single = n == 4;
        v.real = v.single ? coding::getf32(p) : coding::getf64(p);
        break;
    case Kind::BYTE:
        v.integer = static_cast<signed char>(p[0]);
        break;
    case Kind::BYTES:
        v.bytes = p;
        v.len = n;
        break;
    }
    return v;
}

} // namespace

Value decode(const Column& c, const unsigned char* slot, int rec_len, int data_off, int e,
             unsigned char* tmp)
{
    return decode_value(c, slot, rec_len, data_off, e, tmp);
}

std::string_view utf8(const Value& v, std::string& scratch)
{
    const char* c = reinterpret_cast<const char*>(v.bytes);
    auto len = static_cast<std::size_t>(v.len);
    if (codepage == Codepage::RAW || plain_ascii(v.bytes, len))
        return std::string_view(c, len);
    scratch = text(c, len);
    return scratch;
}

double real_shown(const Value& v)
{
    if (!v.single || !std::isfinite(v.real))
        return v.real;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.real));
    double d = v.real;
    std::from_chars(buf, r.ptr, d);
    return d;
}

void put_value(std::string& out, const Column& c, const unsigned char* slot, int rec_len,
               int data_off, Format fmt)
{
    static unsigned char tmp[VALUE_MAX];
    if (c.count == 1) {
        put_one(out, decode_value(c, slot, rec_len, data_off, 0, tmp), fmt);
        return;
    }
    // An array: its JSON text, as a CSV field or an SQL text in those formats.
    std::string json = "[";
    for (int e = 0; e < c.count; e++) {
        if (e)
            json += ',';
        put_one(json, decode_value(c, slot, rec_len, data_off, e, tmp), Format::JSON);
    }
    json += ']';
    if (fmt == Format::JSON)
        out += json;
    else
        put_text(out, json, fmt);
}

// True when s holds none of the bytes a, b, c, d: one pass over s, where
// find_first_of searches the set once per byte of s.
static bool none_of(const std::string& s, char a, char b, char c, char d)
{
    for (char ch : s)
        if (ch == a || ch == b || ch == c || ch == d)
            return false;
    return true;
}

void put_csv_text(std::string& out, const std::string& s)
{
    if (none_of(s, ',', '"', '\r', '\n')) {
        out += s;
        return;
    }
    put_quoted(out, s, '"');
}

void put_sql_text(std::string& out, const std::string& s)
{
    if (none_of(s, '\r', '\n', '\0', '\0')) {
        put_quoted(out, s, '\'');
        return;
    }
    if (s.find('\0') != std::string::npos) {
        // No SQL literal holds a NUL: the text's bytes, cast to a text.
        out += "CAST(X'";
        put_hex(out, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
        out += "' AS TEXT)";
        return;
    }
    // CR and LF as the SQLite shell's dump writes them: each replaced by a
    // marker the text does not hold, and put back with replace().
    bool cr = s.find('\r') != std::string::npos;
    bool lf = s.find('\n') != std::string::npos;
    std::string mcr = cr ? marker(s, '\r') : "";
    std::string mlf = lf ? marker(s, '\n') : "";
    std::string body;
    for (char ch : s) {
        if (ch == '\r')
            body += mcr;
        else if (ch == '\n')
            body += mlf;
        else
            body += ch;
    }
    if (lf)
        out += "replace(";
    if (cr)
        out += "replace(";
    put_quoted(out, body, '\'');
    if (cr) {
        out += ",";
        put_quoted(out, mcr, '\'');
        out += ",char(13))";
    }
    if (lf) {
        out += ",";
        put_quoted(out, mlf, '\'');
        out += ",char(10))";
    }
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
