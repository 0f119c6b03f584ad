#include <cstdint>
#include <cstring>

#include "coding.h"
#include "host.h"
#include "keys.h"
#include "velko.h"

namespace velko {

namespace {

// Search types of the find driver.
enum : int { FIRST = 1, NEXT = 2, PREVIOUS = 3, LAST = 4 };
// Probe methods of a hashed file.
enum : int { LINEAR = 1, QUADRATIC = 2 };
// Search modes of dxloc and directions of dxstep.
enum : int { AT_OR_AFTER = 1, LAST_EQUAL = 4, STEP_NEXT = 2, STEP_BACK = 3 };

constexpr std::int32_t NONE = -1;

// How index k of a file is probed.
enum class Way { Hashed, Sequential, Btree, Nothing };

// The driver's fixed work areas: the key sought, the key of the slot just
// read, and the search entry of the B-tree probes (record pointer, key).
unsigned char wanted[KEY_AREA];
unsigned char seen[KEY_AREA];
unsigned char search[SEARCH_AREA];

Way way_of(const FileControlBlock* f, int k)
{
    if (k >= 1)
        return Way::Btree;
    switch (f->org) {
    case ORG_HASHED:
        return Way::Hashed;
    case ORG_SEQUENTIAL:
        return Way::Sequential;
    case ORG_KEYED:
        return Way::Btree;
    default:
        return Way::Nothing;
    }
}

// The remainder of t by n in 0 ... n - 1 (n >= 1).
std::int64_t wrap(std::int64_t t, std::int32_t n)
{
    std::int64_t r = t % n;
    return r < 0 ? r + n : r;
}

// Without a selected key list or an index file the B-tree cannot be searched:
// nothing is found.
bool btree_ready(const FileControlBlock* f)
{
    return f->cur_keys != nullptr && f->node_copy != nullptr;
}

// The home slot of the key sought, (h mod n) + 1. A file without slots has
// none, and neither has the one hash value that negation leaves negative,
// whose remainder would give a slot of 1 or below.
std::int32_t home_slot(const FileControlBlock* f, int m)
{
    std::int32_t n = f->nrec;
    if (n < 1)
        return NONE;
    std::int32_t h = dhash(wanted, m, f->hash_method);
    if (h < 0)
        return NONE;
    return h % n + 1;
}

// The slot (t mod n) + 1 that a forward probe from slot at reaches, with
// step moved on as the probe method asks; false when the method gives no
// next probe. The remainder is the plain one, so a position below 0 leads to
// no valid slot.
bool probe_after(const FileControlBlock* f, std::int64_t at, std::int32_t& step, std::int64_t& slot)
{
    std::int32_t n = f->nrec;
    if (n < 1)
        return false;
    std::int64_t t;
    if (f->probe_method == LINEAR) {
        t = at;
    } else if (f->probe_method == QUADRATIC) {
        if (step > INT32_MAX - 2)
            return false;
        t = at + step - 1;
        step += 2;
    } else {
        return false;
    }
    slot = t % n + 1;
    return true;
}

// The next forward probe from the current record, counted: its slot, or NONE.
std::int32_t hashed_forward(FileControlBlock* f)
{
    std::int64_t slot;
    if (!probe_after(f, f->cur_rec, f->probe_step, slot))
        return NONE;
    f->probe_count++;
    return static_cast<std::int32_t>(slot);
}

// The probe sequence of a forward hashed search, run a few probes ahead of
// the search to tell the host which slots it is likely to read next, so that
// their bytes are on their way while the slots before them are compared. It
// takes hashed_forward's steps on its own copy of the position and the step
// and changes nothing: a hint is no read and records nothing.
struct Ahead {
    std::int64_t slot; // the slot of the probe, or NONE past the sequence
    std::int32_t step;
};

constexpr int AHEAD = 8; // probes hinted ahead of the one read

void hint(const FileControlBlock* f, std::int64_t slot)
{
    if (slot < 1 || slot > f->nrec)
        return;
    std::int64_t pos = dslotpos(f, static_cast<std::int32_t>(slot));
    if (pos >= 0)
        host::read_soon(f->fd, pos, static_cast<std::size_t>(f->rec_len));
}

void hint_next(const FileControlBlock* f, Ahead& a)
{
    if (a.slot == NONE || !probe_after(f, a.slot, a.step, a.slot)) {
        a.slot = NONE;
        return;
    }
    hint(f, a.slot);
}

// A backward probe retraces the sequence one step: slot 1 is followed by
// slot n, and a quadratic sequence stops at its home slot.
std::int32_t hashed_back(FileControlBlock* f)
{
    std::int32_t n = f->nrec;
    if (n < 1)
        return NONE;
    std::int64_t t;
    if (f->probe_method == LINEAR) {
        t = static_cast<std::int64_t>(f->cur_rec) - 2;
    } else if (f->probe_method == QUADRATIC) {
        if (f->probe_step <= 1)
            return NONE;
        f->probe_step -= 2;
        t = static_cast<std::int64_t>(f->cur_rec) - f->probe_step - 1;
    } else {
        return NONE;
    }
    f->probe_count++;
    return static_cast<std::int32_t>(wrap(t, n) + 1);
}

std::int32_t first(FileControlBlock* f, Way w, int m)
{
    f->probe_count = 0;
    f->probe_step = 1;
    switch (w) {
    case Way::Hashed:
        return home_slot(f, m);
    case Way::Sequential:
        return 1;
    case Way::Btree:
        return btree_ready(f) ? dxloc(f, search, AT_OR_AFTER) : NONE;
    default:
        return NONE;
    }
}

std::int32_t last(FileControlBlock* f, Way w)
{
    f->probe_count = 0;
    f->probe_step = 1;
    switch (w) {
    case Way::Sequential:
        dnrec(f);
        return f->nrec;
    case Way::Btree:
        return btree_ready(f) ? dxloc(f, search, LAST_EQUAL) : NONE;
    default:
        return NONE;
    }
}

std::int32_t forward(FileControlBlock* f, Way w)
{
    switch (w) {
    case Way::Hashed:
        return hashed_forward(f);
    case Way::Sequential:
        return f->cur_rec < INT32_MAX ? f->cur_rec + 1 : NONE;
    case Way::Btree:
        return btree_ready(f) ? dxstep(f, STEP_NEXT) : NONE;
    default:
        return NONE;
    }
}

std::int32_t backward(FileControlBlock* f, Way w)
{
    switch (w) {
    case Way::Hashed:
        return hashed_back(f);
    case Way::Sequential:
        return f->cur_rec <= 1 ? NONE : f->cur_rec - 1;
    case Way::Btree:
        return btree_ready(f) ? dxstep(f, STEP_BACK) : NONE;
    default:
        return NONE;
    }
}

// Every probe that yields a slot or a B-tree result makes it the current
// record; a hashed or sequential probe that yields none leaves it.
std::int32_t reached(FileControlBlock* f, Way w, std::int32_t r)
{
    if (r != NONE || w == Way::Btree || w == Way::Nothing)
        f->cur_rec = r;
    return r;
}

// The slot read of the driver. No slot below 1 is read, not even the header
// slot 0 of a file that has one: such a number fails as an invalid record
// number, like every other slot that cannot be read.
int read_slot(FileControlBlock* f, std::int32_t r)
{
    if (r < 1) {
        dseterr(4, DE_RECNO, nullptr, 0);
        clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
        return 0;
    }
    return dgetslot(f, r);
}

// The most entries the index file of f can hold: a B-tree search that steps
// more often than this has come round to entries it has passed (a damaged
// index) and ends as not found.
std::int64_t btree_capacity(FileControlBlock* f)
{
    std::int64_t size = host::seek(f->idx_fd, 0, 2);
    if (size < 2 * NODE_SIZE)
        return 0;
    return (size / NODE_SIZE - 1) * f->keys_per_node;
}

bool limit_reached(const FileControlBlock* f)
{
    return f->probe_limit > 0 && f->probe_count >= f->probe_limit;
}

} // namespace

// The find driver: find in index k a record whose key equals the key of the
// record now in rec_buf, starting a new search (type 1 first, 4 last) or
// going on from the current position (2 next, 3 previous). A sequential file
// is scanned, a hashed file probed from the home slot of the key, a keyed
// file and every secondary index searched through the B-tree. Deleted slots
// are passed, a never-used slot ends the search, and so does, in a keyed
// file, the first record with another key. A hashed search that spends its
// probe limit fails with "file full". The slot or record number found, whose
// slot stays in rec_buf, or -1.
std::int32_t dloc(FileControlBlock* f, std::int16_t k, int type)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_READ))
        return -1;
    int m = keyget(f, k, f->rec_buf, wanted);
    if (m < 0) {
        dseterr(20, DE_INDEXNO, nullptr, 0);
        return -1;
    }
    Way w = way_of(f, k);
    clrb(search, sizeof search);
    coding::put32(search, 0);
    movb(search + 4, wanted, static_cast<std::size_t>(m));

    std::int32_t r;
    if (type == FIRST)
        r = first(f, w, m);
    else if (type == PREVIOUS)
        r = backward(f, w);
    else if (type == LAST)
        r = last(f, w);
    else
        r = forward(f, w);
    reached(f, w, r);
    bool back = type == PREVIOUS || type == LAST;
    bool hinted = w == Way::Hashed && !back && r != NONE && host::mapped(f->fd) == 1;
    Ahead ahead{r, f->probe_step};
    if (hinted) {
        hint(f, r);
        for (int i = 1; i < AHEAD; i++)
            hint_next(f, ahead);
    }

    derror();
    std::int32_t result = -1;
    // The bound on the B-tree's steps is worked out at the first step: most
    // searches end at the entry they started on.
    std::int64_t steps_left = -1;
    bool bounded = false;
    for (;;) {
        if (!read_slot(f, r))
            break;
        unsigned char status = f->rec_buf[0];
        if (status == SLOT_UNUSED)
            break;
        if (status != SLOT_DELETED) {
            keyget(f, k, f->rec_buf, seen);
            if (std::memcmp(seen, wanted, static_cast<std::size_t>(m)) == 0) {
                result = r;
                break;
            }
            if (f->org == ORG_KEYED)
                break;
        }
        if (limit_reached(f))
            break;
        if (w == Way::Btree) {
            if (!bounded) {
                steps_left = btree_capacity(f);
                bounded = true;
            }
            if (--steps_left < 0)
                break;
        }
        r = reached(f, w, back ? backward(f, w) : forward(f, w));
        if (hinted)
            hint_next(f, ahead);
    }
    if (limit_reached(f)) {
        dseterr(14, DE_FULL, nullptr, 0);
        return -1;
    }
    return result;
}

} // namespace velko
