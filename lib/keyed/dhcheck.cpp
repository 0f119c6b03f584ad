#include <algorithm>
#include <cstring>

#include "host.h"
#include "keys.h"
#include "velko.h"

namespace velko {

namespace {

constexpr int LINEAR = 1;
constexpr int QUADRATIC = 2;
constexpr std::int32_t NONE = -1;
constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ULL;
constexpr std::uint64_t FNV_PRIME = 1099511628211ULL;

// The state of one check, in the fixed area the sort's comparison reads.
struct Hashed {
    FileControlBlock* f;
    const SlotImage* img;
    const CheckSink* sink;
    std::int64_t* problems;
    std::int32_t n;      // the preset slot count
    std::int32_t limit;  // slots of a sequence that can deliver the key
    std::uint64_t* fp;   // per record: a fingerprint of its key
    std::int32_t* stop;  // per slot: the first never-used slot at or after it
    std::int32_t* first; // per record: the slot its key's search meets first
    int m;               // the key's length
    unsigned char ka[KEY_AREA];
    unsigned char kb[KEY_AREA];
};

Hashed h;

void report(int what, std::int32_t slot, std::int64_t a, std::int64_t b)
{
    CheckProblem p{what, -1, -1, -1, slot, a, b};
    ++*h.problems;
    if (h.sink && h.sink->report)
        h.sink->report(h.sink->ctx, p);
}

unsigned char status(std::int32_t r)
{
    return h.img->record(h.f, r)[0];
}

// A slot the find driver compares by key: neither never used nor deleted.
bool holds(std::int32_t r)
{
    unsigned char st = status(r);
    return st != SLOT_UNUSED && st != SLOT_DELETED;
}

// A slot that ends a search as not found: never used, or not in the file.
bool stops(std::int32_t t)
{
    return t > h.img->records || status(t) == SLOT_UNUSED;
}

int key(std::int32_t r, unsigned char* out)
{
    return keyget(h.f, 0, h.img->record(h.f, r), out);
}

// Two slots hold the same key: the fingerprints first, the bytes when they
// agree.
bool same_key(std::int32_t a, std::int32_t b)
{
    if (h.fp[a] != h.fp[b])
        return false;
    key(a, h.ka);
    key(b, h.kb);
    return std::memcmp(h.ka, h.kb, static_cast<std::size_t>(h.m)) == 0;
}

// Fingerprint, then key bytes, then slot: equal keys end up side by side, in
// slot order.
bool before(std::int32_t a, std::int32_t b)
{
    if (h.fp[a] != h.fp[b])
        return h.fp[a] < h.fp[b];
    key(a, h.ka);
    key(b, h.kb);
    int c = std::memcmp(h.ka, h.kb, static_cast<std::size_t>(h.m));
    return c != 0 ? c < 0 : a < b;
}

std::int32_t home(std::int32_t r)
{
    key(r, h.ka);
    std::int32_t v = dhash(h.ka, h.m, h.f->hash_method);
    return h.n < 1 || v < 0 ? NONE : v % h.n + 1;
}

// Distance along a linear sequence from slot `from` to slot `to`.
std::int64_t distance(std::int32_t from, std::int32_t to)
{
    return (static_cast<std::int64_t>(to) - from + h.n) % h.n;
}

// The first slot that ends a search in from .. n, or none.
std::int32_t first_stop(std::int32_t from)
{
    if (from > h.img->records)
        return from <= h.n ? from : NONE;
    return h.stop[from];
}

// A record of a linearly probed file: found when no slot between its home
// and itself ends the search, it lies within the probe limit, and no slot
// nearer its home holds its key.
void linear(std::int32_t r, std::int32_t h0)
{
    std::int64_t d = distance(h0, r);
    std::int32_t s = first_stop(h0);
    if (s == NONE && r < h0)
        s = first_stop(1);
    if (s != NONE && s != r && distance(h0, s) < std::min<std::int64_t>(d, h.limit)) {
        report(CK_PROBE_STOP, r, s, h0);
        return;
    }
    if (d >= h.limit) {
        report(CK_PROBE_LIMIT, r, h0, h.limit);
        return;
    }
    std::int32_t t = h.first[r];
    if (t != r && status(t) != SLOT_ACTIVE)
        report(CK_PROBE_OTHER, r, t, -1);
}

// Any other sequence: followed slot by slot as the find driver follows it;
// a probe method of no sequence has the home slot alone.
void walk(std::int32_t r, std::int32_t h0)
{
    std::int64_t steps = h.f->probe_method == QUADRATIC ? h.limit : 1;
    for (std::int64_t j = 0; j < steps; j++) {
        auto t = static_cast<std::int32_t>((h0 - 1 + j * j) % h.n + 1);
        if (stops(t)) {
            report(CK_PROBE_STOP, r, t, h0);
            return;
        }
        if (t == r)
            return;
        if (holds(t) && same_key(t, r)) {
            if (status(t) != SLOT_ACTIVE)
                report(CK_PROBE_OTHER, r, t, -1);
            return;
        }
    }
    report(CK_PROBE_LIMIT, r, h0, steps);
}

std::uint64_t fingerprint(const unsigned char* k, int m)
{
    std::uint64_t v = FNV_OFFSET;
    for (int i = 0; i < m; i++)
        v = (v ^ k[i]) * FNV_PRIME;
    return v;
}

} // namespace

// Check a hashed file as dfindk would search it. Every slot that the driver
// compares by key gets a fingerprint of its key; sorting them brings equal
// keys together, which gives the duplicates and, for linear probing, the
// slot of each key that its search meets first. A linear sequence is then
// checked in constant time per record (the first never-used slot after each
// slot is known); a quadratic one is followed probe by probe, to the first
// never-used slot or the probe limit at most.
int dhcheck(FileControlBlock* f, const SlotImage* img, const CheckSink* sink,
            std::int64_t* problems)
{
    std::int32_t recs = img->records;
    auto cells = static_cast<std::size_t>(recs) + 2;
    h = Hashed{f,       img,     sink,    problems, f->nrec, f->probe_limit,
               nullptr, nullptr, nullptr, 0,        {},      {}};
    h.fp = static_cast<std::uint64_t*>(host::zalloc(cells * sizeof(std::uint64_t)));
    h.stop = static_cast<std::int32_t*>(host::zalloc(cells * sizeof(std::int32_t)));
    h.first = static_cast<std::int32_t*>(host::zalloc(cells * sizeof(std::int32_t)));
    auto* order = static_cast<std::int32_t*>(host::zalloc(cells * sizeof(std::int32_t)));
    int result = 1;
    if (!h.fp || !h.stop || !h.first || !order) {
        dseterr(15, DE_OPENMEM, f->path, 0);
        result = 0;
    } else {
        if (recs >= 1)
            h.m = key(1, h.ka);
        std::int32_t count = 0;
        for (std::int32_t r = 1; r <= recs; r++) {
            if (!holds(r))
                continue;
            key(r, h.ka);
            h.fp[r] = fingerprint(h.ka, h.m);
            order[count++] = r;
        }
        h.stop[recs + 1] = recs < h.n ? recs + 1 : NONE;
        for (std::int32_t r = recs; r >= 1; r--)
            h.stop[r] = status(r) == SLOT_UNUSED ? r : h.stop[r + 1];

        std::sort(order, order + count, before);
        for (std::int32_t i = 0; i < count;) {
            std::int32_t j = i + 1;
            while (j < count && same_key(order[i], order[j]))
                j++;
            // One key, slots order[i .. j) in slot order.
            std::int32_t active = NONE;
            std::int32_t nearest = order[i];
            std::int32_t h0 = home(order[i]);
            for (std::int32_t g = i; g < j; g++) {
                std::int32_t r = order[g];
                if (status(r) == SLOT_ACTIVE) {
                    if (active == NONE)
                        active = r;
                    else
                        report(CK_DUP_KEY, r, active, -1);
                }
                if (h0 != NONE && distance(h0, r) < distance(h0, nearest))
                    nearest = r;
            }
            for (std::int32_t g = i; g < j; g++)
                h.first[order[g]] = nearest;
            i = j;
        }

        for (std::int32_t r = 1; r <= recs; r++) {
            if (status(r) != SLOT_ACTIVE)
                continue;
            std::int32_t h0 = home(r);
            if (h0 == NONE)
                report(CK_NO_HOME, r, -1, -1);
            else if (f->probe_method == LINEAR)
                linear(r, h0);
            else
                walk(r, h0);
        }
    }
    host::release(order);
    host::release(h.first);
    host::release(h.stop);
    host::release(h.fp);
    return result;
}

} // namespace velko
