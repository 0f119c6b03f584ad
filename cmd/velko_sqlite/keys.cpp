// SQL values as the bytes of key parts: what a search entry holds for a
// constraint. The comparisons follow SQL's: an integer column holds no text
// or blob value and sorts before them; a text column compares a number as
// its text.
#include <cmath>
#include <cstring>
#include <map>

#include "coding.h"
#include "velko_sqlite.h"

namespace velkosql {

namespace {

// The code page byte of each UTF-8 character above 0x7F.
const std::map<std::string, unsigned char>& reverse(Codepage cp)
{
    // One map for each code page, filled on first use; RAW never gets here, as to_codepage returns
    // before the lookup. The filling takes no lock of its own: filter holds the library lock when
    // its calls reach this.
    static std::map<std::string, unsigned char> maps[2];
    std::map<std::string, unsigned char>& m = maps[cp == Codepage::CP850 ? 1 : 0];
    if (m.empty())
        for (int b = 0x80; b <= 0xFF; b++) {
            char c = static_cast<char>(b);
            m[velkocmd::text(&c, 1, cp)] = static_cast<unsigned char>(b);
        }
    return m;
}

// UTF-8 text as the code page's bytes; false when a character has none.
bool to_codepage(const std::string& s, Codepage cp, std::string* out)
{
    // Raw bytes have no table to go through, so the text is sought byte for byte.
    if (cp == Codepage::RAW) {
        *out = s;
        return true;
    }
    const auto& m = reverse(cp);
    out->clear();
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            *out += s[i++];
            continue;
        }
        // The lead byte gives the character's length: 0xC3 means 2 bytes, 0xE2 means 3. In code
        // page 437, C3 A9 (é) becomes the single byte 0x82. substr clips a sequence cut off at the
        // end, which then counts as not found.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        auto it = m.find(s.substr(i, len));
        if (it == m.end())
            return false;
        *out += static_cast<char>(it->second);
        i += len;
    }
    return true;
}

void limits(const Part& p, std::int64_t* lo, std::int64_t* hi)
{
    // put_int picks the width by the same tests, so the two must change together.
    if (p.key.length == 1) {
        *lo = INT8_MIN;
        *hi = INT8_MAX;
    } else if (p.key.length == 2) {
        *lo = INT16_MIN;
        *hi = INT16_MAX;
    } else {
        *lo = INT32_MIN;
        *hi = INT32_MAX;
    }
}

} // namespace

// v must lie within limits(p), as the casts drop higher bits without notice: 300 in a one-byte
// part would be stored as 44.
void put_int(const Part& p, std::int64_t v, unsigned char* out)
{
    if (p.key.length == 1)
        out[0] = static_cast<unsigned char>(static_cast<std::int8_t>(v));
    else if (p.key.length == 2)
        coding::put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    else
        coding::put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
}

// Returns 1 with the key in out, 0 when no row can equal v, and -1 when v gives no key;
// start_index then ends its equal prefix there and start_hash scans instead. out needs room for
// p.key.length bytes.
int key_bytes(const Table* t, const Part& p, sqlite3_value* v, unsigned char* out)
{
    auto len = static_cast<std::size_t>(p.key.length);
    // Zeros stay behind a short text; start_hash finds the fill by them.
    std::memset(out, 0, len);
    if (!is_text(t, p)) {
        std::int64_t lo, hi;
        limits(p, &lo, &hi);
        int type = sqlite3_value_numeric_type(v);
        std::int64_t i;
        if (type == SQLITE_INTEGER) {
            i = sqlite3_value_int64(v);
        } else if (type == SQLITE_FLOAT) {
            double d = sqlite3_value_double(v);
            // Written as a negation so that NaN fails too. The range is tested before the cast,
            // which is undefined for a double that does not fit. 2.5 equals no integer, so it
            // matches nothing.
            if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) ||
                d != std::floor(d))
                return 0;
            i = static_cast<std::int64_t>(d);
        } else {
            return type == SQLITE_NULL || type == SQLITE_TEXT || type == SQLITE_BLOB ? 0 : -1;
        }
        if (i < lo || i > hi)
            return 0;
        put_int(p, i, out);
        return 1;
    }
    int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL || type == SQLITE_BLOB)
        return 0;
    const unsigned char* s = sqlite3_value_text(v);
    if (s == nullptr)
        return -1;
    // The length is asked after sqlite3_value_text, so it counts the bytes of the UTF-8 form.
    std::string utf(reinterpret_cast<const char*>(s),
                    static_cast<std::size_t>(sqlite3_value_bytes(v)));
    std::string bytes;
    if (!to_codepage(utf, t->cp, &bytes))
        return 0;
    // No stored text shows a NUL, more bytes than its field, or (blank-filled)
    // a blank at its end.
    if (bytes.find('\0') != std::string::npos || bytes.size() > len)
        return 0;
    if (t->cols[static_cast<std::size_t>(p.column)].kind == velkocmd::Kind::TEXT_BLANK &&
        !bytes.empty() && bytes.back() == ' ')
        return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return 1;
}

// Turns a comparison into an inclusive bound. Returns 1 with the bound in *out, 0 when no row can
// match, 2 when the comparison excludes no value of the part, -1 for an unknown type; *out is set
// only with 1. op must not be EQ, which would be taken as an upper bound.
int int_bound(const Part& p, Op op, sqlite3_value* v, std::int64_t* out)
{
    std::int64_t lo, hi;
    limits(p, &lo, &hi);
    bool lower = op == GE || op == GT;
    int type = sqlite3_value_numeric_type(v);
    std::int64_t b;
    if (type == SQLITE_INTEGER) {
        std::int64_t i = sqlite3_value_int64(v);
        // Nothing lies beyond these extremes, and the step by one below would overflow.
        if (op == GT && i == INT64_MAX)
            return 0;
        if (op == LT && i == INT64_MIN)
            return 0;
        b = op == GT ? i + 1 : op == LT ? i - 1 : i;
    } else if (type == SQLITE_FLOAT) {
        double d = sqlite3_value_double(v);
        // NaN would pass both range tests below and reach the cast.
        if (std::isnan(d))
            return 0;
        // With 2.5, GE and GT give 3, LE and LT give 2; with 3.0, GT gives 4 and LT gives 2.
        double e = op == GE   ? std::ceil(d)
                   : op == GT ? std::floor(d) + 1
                   : op == LE ? std::floor(d)
                              : std::ceil(d) - 1;
        if (e > static_cast<double>(hi))
            return lower ? 0 : 2;
        if (e < static_cast<double>(lo))
            return lower ? 2 : 0;
        b = static_cast<std::int64_t>(e);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        // Every number sorts before every text and blob.
        return lower ? 0 : 2;
    } else {
        return type == SQLITE_NULL ? 0 : -1;
    }
    // For a one-byte part, > 127 gives b = 128 and no row, while >= -128 and <= 200 limit nothing.
    if (lower) {
        if (b > hi)
            return 0;
        if (b <= lo)
            return 2;
    } else {
        if (b < lo)
            return 0;
        if (b >= hi)
            return 2;
    }
    *out = b;
    return 1;
}

} // namespace velkosql
