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
// Side memory the check may take besides the data file: the per-slot tables
// (20 bytes a slot) while they fit, else one buffer of this size.
constexpr std::size_t SIDE_BUDGET = std::size_t{48} << 20;
constexpr std::size_t PER_SLOT = sizeof(std::uint64_t) + 3 * sizeof(std::int32_t);

std::size_t budget = SIDE_BUDGET;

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

bool stopped()
{
    return h.sink != nullptr && h.sink->stopped();
}

void step(int stage, std::int64_t done, std::int64_t total)
{
    if (h.sink != nullptr)
        h.sink->step(stage, done, total);
}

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

// Two slots hold the same key: the fingerprints first (when they are kept),
// the bytes when they agree.
bool same_key(std::int32_t a, std::int32_t b)
{
    if (h.fp && h.fp[a] != h.fp[b])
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

// One bit a slot (slots 1 .. n), with one bit a word of it that says the
// word is not zero, for the first set bit of a range.
struct Bits {
    std::uint64_t* word;
    std::uint64_t* some;
    std::int64_t words;
};

Bits unused; // never-used slots and slots past the file: they end a search
Bits odd;    // slots of a status byte of no meaning: they are compared

std::size_t bits_bytes(std::int64_t n)
{
    std::int64_t words = n / 64 + 1;
    return static_cast<std::size_t>(words + words / 64 + 1) * sizeof(std::uint64_t);
}

bool bits_make(Bits& b, std::int64_t n)
{
    b.words = n / 64 + 1;
    b.word = static_cast<std::uint64_t*>(host::zalloc(bits_bytes(n)));
    b.some = b.word ? b.word + b.words : nullptr;
    return b.word != nullptr;
}

void bits_set(Bits& b, std::int64_t i)
{
    b.word[i / 64] |= std::uint64_t{1} << (i % 64);
    b.some[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
}

// The first set bit in from .. to - 1, or -1.
std::int64_t bits_first(const Bits& b, std::int64_t from, std::int64_t to)
{
    std::int64_t w = from / 64;
    std::uint64_t cur = b.word[w] & (~std::uint64_t{0} << (from % 64));
    for (;;) {
        if (cur) {
            std::int64_t i = w * 64 + __builtin_ctzll(cur);
            return i < to ? i : -1;
        }
        if (++w * 64 >= to)
            return -1;
        // Skip zero words through the summary, a summary word at a time.
        std::uint64_t sm = b.some[w / 64] & (~std::uint64_t{0} << (w % 64));
        while (!sm) {
            std::int64_t next = (w / 64 + 1) * 64;
            if (next * 64 >= to || next >= b.words)
                return -1;
            w = next;
            sm = b.some[w / 64];
        }
        w = (w / 64) * 64 + __builtin_ctzll(sm);
        if (w * 64 >= to)
            return -1;
        cur = b.word[w];
    }
}

// The first set slot of the sequence from slot h0 on, within `len` slots
// (wrapping past n), or NONE.
std::int32_t seq_first(const Bits& b, std::int32_t h0, std::int64_t len)
{
    std::int64_t end = h0 + len; // one past, before wrapping
    std::int64_t i = bits_first(b, h0, std::min<std::int64_t>(end, std::int64_t{h.n} + 1));
    if (i < 0 && end > std::int64_t{h.n} + 1)
        i = bits_first(b, 1, end - h.n);
    return i < 0 ? NONE : static_cast<std::int32_t>(i);
}

bool have_bits = false;

// A record of a linearly probed file without the per-slot tables: its
// sequence is followed from its home to itself, which gives the same answers
// as linear() (the first slot that ends the search, the limit, the first slot
// that holds its key) in time proportional to its distance from home.
void linear_walk(std::int32_t r, std::int32_t h0)
{
    std::int64_t d = distance(h0, r);
    std::int64_t upto = std::min<std::int64_t>(d, h.limit);
    std::int32_t holder = r;
    if (have_bits) {
        // Only a slot of no meaning can be the first holder of the key and not
        // be active (nor r): the sequence is followed when one comes first.
        std::int32_t s = seq_first(unused, h0, upto);
        if (s != NONE) {
            report(CK_PROBE_STOP, r, s, h0);
            return;
        }
        if (d >= h.limit) {
            report(CK_PROBE_LIMIT, r, h0, h.limit);
            return;
        }
        if (seq_first(odd, h0, d) == NONE)
            return;
    }
    for (std::int64_t j = 0; j < upto; j++) {
        auto t = static_cast<std::int32_t>((h0 - 1 + j) % h.n + 1);
        if (stops(t)) {
            report(CK_PROBE_STOP, r, t, h0);
            return;
        }
        if (holder == r && holds(t) && same_key(t, r))
            holder = t;
    }
    if (d >= h.limit) {
        report(CK_PROBE_LIMIT, r, h0, h.limit);
        return;
    }
    if (holder != r && status(holder) != SLOT_ACTIVE)
        report(CK_PROBE_OTHER, r, holder, -1);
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

// A slot that the driver compares, with the fingerprint of its key.
struct Entry {
    std::uint64_t fp;
    std::int32_t slot;
};

// Fingerprint, then key bytes, then slot: a total order of the entries.
bool entry_before(const Entry& a, const Entry& b)
{
    if (a.fp != b.fp)
        return a.fp < b.fp;
    key(a.slot, h.ka);
    key(b.slot, h.kb);
    int c = std::memcmp(h.ka, h.kb, static_cast<std::size_t>(h.m));
    return c != 0 ? c < 0 : a.slot < b.slot;
}

// The duplicates, in the order the per-slot sort gives them, with a buffer
// of `cap` entries (at least 2) in place of the per-slot tables. Each pass
// over the slots keeps the smallest entries past the last one handled (the
// buffer is cut to its smaller half whenever it fills); a key whose slots
// span two passes carries its first active slot over.
void duplicates_bounded(Entry* buf, std::size_t cap)
{
    Entry last{};
    bool started = false;
    Entry group{};
    bool in_group = false;
    std::int32_t active = NONE;
    for (;;) {
        std::size_t k = 0;
        bool cut = false;
        Entry bound{};
        for (std::int32_t r = 1; r <= h.img->records; r++) {
            if (stopped())
                return;
            step(CS_KEYS, r, h.img->records);
            if (!holds(r))
                continue;
            key(r, h.ka);
            Entry e{fingerprint(h.ka, h.m), r};
            if (started && !entry_before(last, e))
                continue;
            if (cut && !entry_before(e, bound))
                continue;
            buf[k++] = e;
            if (k == cap) {
                std::size_t keep = cap / 2;
                std::nth_element(buf, buf + keep - 1, buf + k, entry_before);
                bound = buf[keep - 1];
                k = keep;
                cut = true;
            }
        }
        if (k == 0)
            return;
        std::sort(buf, buf + k, entry_before);
        for (std::size_t i = 0; i < k; i++) {
            const Entry& e = buf[i];
            bool same = in_group && e.fp == group.fp;
            if (same) {
                key(group.slot, h.ka);
                key(e.slot, h.kb);
                same = std::memcmp(h.ka, h.kb, static_cast<std::size_t>(h.m)) == 0;
            }
            if (!same) {
                group = e;
                in_group = true;
                active = NONE;
            }
            if (status(e.slot) == SLOT_ACTIVE) {
                if (active == NONE)
                    active = e.slot;
                else
                    report(CK_DUP_KEY, e.slot, active, -1);
            }
        }
        if (!cut)
            return;
        last = buf[k - 1];
        started = true;
    }
}

void probes(std::int32_t recs, bool tables)
{
    for (std::int32_t r = 1; r <= recs && !stopped(); r++) {
        step(CS_PROBES, r, recs);
        if (status(r) != SLOT_ACTIVE)
            continue;
        std::int32_t h0 = home(r);
        if (h0 == NONE)
            report(CK_NO_HOME, r, -1, -1);
        else if (h.f->probe_method == LINEAR && tables)
            linear(r, h0);
        else if (h.f->probe_method == LINEAR)
            linear_walk(r, h0);
        else
            walk(r, h0);
    }
}

// Without the per-slot tables: side memory of one buffer within the budget.
// A quick check leaves out the duplicates.
int dhcheck_bounded(std::int32_t recs, bool quick)
{
    if (recs >= 1)
        h.m = key(1, h.ka);
    if (!quick) {
        std::size_t held = 0;
        for (std::int32_t r = 1; r <= recs; r++)
            held += holds(r);
        std::size_t cap = budget / sizeof(Entry);
        cap = std::min(cap, held + 2);
        cap = std::max<std::size_t>(cap, 2);
        auto* buf = static_cast<Entry*>(host::zalloc(cap * sizeof(Entry)));
        if (!buf) {
            dseterr(15, DE_OPENMEM, h.f->path, 0);
            return 0;
        }
        duplicates_bounded(buf, cap);
        host::release(buf);
    }
    // Linear probing: bitmaps of the slots that end a search and of the slots
    // of no meaning, when they fit the budget; else each sequence is walked.
    have_bits = false;
    unused = Bits{};
    odd = Bits{};
    if (h.f->probe_method == LINEAR && h.n >= 1 && 2 * bits_bytes(h.n) <= budget) {
        if (!bits_make(unused, h.n) || !bits_make(odd, h.n)) {
            host::release(unused.word);
            host::release(odd.word);
            dseterr(15, DE_OPENMEM, h.f->path, 0);
            return 0;
        }
        for (std::int32_t t = 1; t <= h.n; t++) {
            if (stops(t))
                bits_set(unused, t);
            else if (holds(t) && status(t) != SLOT_ACTIVE)
                bits_set(odd, t);
        }
        have_bits = true;
    }
    probes(recs, false);
    if (have_bits) {
        host::release(unused.word);
        host::release(odd.word);
        have_bits = false;
    }
    return 1;
}

} // namespace

void dhbudget(std::size_t bytes)
{
    budget = bytes ? bytes : SIDE_BUDGET;
}

// Check a hashed file as dfindk would search it. Every slot that the driver
// compares by key gets a fingerprint of its key; sorting them brings equal
// keys together, which gives the duplicates and, for linear probing, the
// slot of each key that its search meets first. A linear sequence is then
// checked in constant time per record (the first never-used slot after each
// slot is known); a quadratic one is followed probe by probe, to the first
// never-used slot or the probe limit at most. Those tables take 20 bytes a
// slot; when that passes the side budget (a file of many short slots), the
// duplicates come from passes over the slots with one buffer of the budget's
// size, and each linear record's sequence is followed from its home, within
// the probe limit, as a quadratic one is.
int dhcheck(FileControlBlock* f, const SlotImage* img, const CheckSink* sink,
            std::int64_t* problems)
{
    std::int32_t recs = img->records;
    auto cells = static_cast<std::size_t>(recs) + 2;
    h = Hashed{f,       img,     sink,    problems, f->nrec, f->probe_limit,
               nullptr, nullptr, nullptr, 0,        {},      {}};
    bool quick = sink != nullptr && sink->quick;
    if (quick || cells > budget / PER_SLOT)
        return dhcheck_bounded(recs, quick);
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
            step(CS_KEYS, r, recs);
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
        for (std::int32_t i = 0; i < count && !stopped();) {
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

        probes(recs, true);
    }
    host::release(order);
    host::release(h.first);
    host::release(h.stop);
    host::release(h.fp);
    return result;
}

} // namespace velko
