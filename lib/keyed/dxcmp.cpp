#include <cmath>
#include <cstdint>
#include <cstring>

#include "btree.h"
#include "coding.h"
#include "velko.h"

namespace velko {

namespace {

// Field type codes of the dictionary, as the comparison groups them.
enum : int {
    T_STRING = 1,
    T_INT = 2,
    T_REAL = 3,
    T_INT4 = 4,
    T_REAL5 = 5,
    T_BYTE = 6,
    T_CSTRING = 7,
    T_INT8 = 8,
    T_INT9 = 9,
};

constexpr int SHORT_LEN = 2;  // a 16-bit integer
constexpr int LONG_LEN = 4;   // a 32-bit integer, a single real
constexpr int DOUBLE_LEN = 8; // a double real

template <typename T> int order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Two reals: -1, 0 or 1. An unordered pair (a NaN on either side) counts as
// equal, as the index writer compared them when it placed the entries. In
// the total order a NaN instead sorts after every number and equals another
// NaN; see dxorder.
int real_order(double a, double b, bool total)
{
    bool na = std::isnan(a), nb = std::isnan(b);
    if (total && (na || nb))
        return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// One entry of the selected index: its L bytes. A value that would take
// bytes from outside them (a key list whose element lengths run past the
// key) reads those bytes as 0, so a comparison never leaves the entry.
struct Entry {
    const unsigned char* p;
    long len;

    const unsigned char* value(long off, int width, unsigned char* tmp) const
    {
        if (off >= 0 && off + width <= len)
            return p + off;
        for (int i = 0; i < width; i++)
            tmp[i] = off + i >= 0 && off + i < len ? p[off + i] : 0;
        return tmp;
    }
    // The bytes of a string of at most n bytes at off that lie in the entry.
    int span(long off, int n) const
    {
        if (off < 0 || off >= len || n < 1)
            return 0;
        return n < len - off ? n : static_cast<int>(len - off);
    }
};

// The value comparison for a field type over values of the given length.
int valcmp(int type, const Entry& a, const Entry& b, long off, int len, bool total)
{
    unsigned char ta[DOUBLE_LEN];
    unsigned char tb[DOUBLE_LEN];
    switch (type) {
    case T_STRING: {
        int n = a.span(off, len);
        return strbcmp(reinterpret_cast<const char*>(a.p + off),
                       reinterpret_cast<const char*>(b.p + off), n);
    }
    case T_INT:
    case T_INT4:
    case T_INT8:
    case T_INT9:
        if (len == SHORT_LEN)
            return order(coding::get16(a.value(off, SHORT_LEN, ta)),
                         coding::get16(b.value(off, SHORT_LEN, tb)));
        return order(coding::get32(a.value(off, LONG_LEN, ta)),
                     coding::get32(b.value(off, LONG_LEN, tb)));
    case T_REAL:
    case T_REAL5:
        if (len == LONG_LEN)
            return real_order(coding::getf32(a.value(off, LONG_LEN, ta)),
                              coding::getf32(b.value(off, LONG_LEN, tb)), total);
        return real_order(coding::getf64(a.value(off, DOUBLE_LEN, ta)),
                          coding::getf64(b.value(off, DOUBLE_LEN, tb)), total);
    case T_BYTE:
        return static_cast<signed char>(*a.value(off, 1, ta)) -
               static_cast<signed char>(*b.value(off, 1, tb));
    case T_CSTRING: {
        int n = a.span(off, len);
        if (n < 1)
            return 0;
        int r = std::strncmp(reinterpret_cast<const char*>(a.p + off),
                             reinterpret_cast<const char*>(b.p + off), static_cast<std::size_t>(n));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    default:
        return 0;
    }
}

// Entry a against entry b under the key list of the selected index, part by
// part; with_pointer orders equal keys by record pointer.
int compare(FileControlBlock* f, const unsigned char* a, const unsigned char* b, bool with_pointer,
            bool total)
{
    Entry ea{a, f->entry_len};
    Entry eb{b, f->entry_len};
    const KeyPart* parts = f->cur_keys;
    long off = btree::POINTER_LEN;
    for (int i = 0; parts != nullptr && i < MAX_KEY_PARTS && parts[i].length >= 1; i++) {
        const KeyPart& kp = parts[i];
        if (kp.count == 1) {
            if (int r = valcmp(kp.type, ea, eb, off, kp.length, total))
                return r;
            off += kp.length;
            continue;
        }
        for (int e = 0; e < kp.count; e++) {
            if (int r = valcmp(kp.type, ea, eb, off, kp.elem_len, total))
                return r;
            off += kp.elem_len;
        }
    }
    if (!with_pointer)
        return 0;
    return order(btree::pointer_of(a), btree::pointer_of(b));
}

} // namespace

// Compare entry a with entry b (record pointer, then key bytes) under the
// key list of the selected index: part by part in list order, a part of
// count 1 as one value of its length, any other count element by element
// (count below 1: nothing); the first difference decides. With the
// with-pointer flag equal keys are then ordered by record pointer (the full
// comparison), without it they are equal (the key comparison). Reals that
// do not order (a NaN) are equal, so with such keys the comparison is no
// order at all (1 < 2, both equal to a NaN); it is still the one every
// search uses, since the index writer placed its entries by it.
int dxcmp(FileControlBlock* f, const unsigned char* a, const unsigned char* b, int with_pointer)
{
    return compare(f, a, b, with_pointer != 0, false);
}

// The comparison of dxcmp made a total order: a NaN sorts after every
// number and equals another NaN; everything else compares as in dxcmp. Only
// for guards that need an order without cycles (a walk of steps that must
// end), never for a search.
int dxorder(FileControlBlock* f, const unsigned char* a, const unsigned char* b, int with_pointer)
{
    return compare(f, a, b, with_pointer != 0, true);
}

} // namespace velko
