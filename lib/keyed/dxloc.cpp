#include <cstdint>

#include "btree.h"
#include "coding.h"
#include "host.h"
#include "velko.h"

namespace velko {

using namespace btree;

namespace {

// The fixed work areas of the B-tree searches: the node being searched, the
// node of the best candidate of a locate, the search entry of a locate and
// that of a step.
unsigned char work[NODE_SIZE];
unsigned char best[NODE_SIZE];
unsigned char wanted[SEARCH_AREA];
unsigned char stepkey[SEARCH_AREA];
unsigned char here[SEARCH_AREA]; // the entry a step starts from
unsigned char saved[NODE_SIZE];  // the cursor's node copy, while a step re-descends

// The nodes of one descent from the root, to refuse a child pointer that
// leads back up the tree.
struct Descent {
    std::int32_t node[MAX_DEPTH];
    int depth = 0;

    // Take a child onto the descent: false when it cannot be a node of a
    // sound tree (below 1, past any file, already on the way down, or deeper
    // than any tree can go).
    bool enter(std::int32_t n)
    {
        if (n < 1 || n > MAX_NODE || depth == MAX_DEPTH)
            return false;
        for (int i = 0; i < depth; i++)
            if (node[i] == n)
                return false;
        node[depth++] = n;
        return true;
    }
};

// Read node n (held locked by the caller) into the work block: false when the read falls short
// or the node's entry count lies outside 1 .. K (a damaged index).
bool read_sound(FileControlBlock* f, std::int32_t n)
{
    return dxrnode(f, work, n) == 1 && node_sound(f, work);
}

void set_cursor(FileControlBlock* f, const unsigned char* node, std::int32_t at, int pos)
{
    movb(f->node_copy, node, NODE_SIZE);
    f->cursor_pos = static_cast<std::int16_t>(pos);
    f->cursor_node = at;
}

} // namespace

// Binary search of the search entry s among the n entries of a node under
// the full comparison, halving from lo = 1, hi = n until hi < lo: *pos
// becomes hi, and the result is 1 (found, e[hi] equals s) when lo - hi > 1,
// else 0. In a node in order *pos is the number of entries that sort before
// s; where the node holds s more than once, it is whichever of them the
// halving meets first, and in a node out of order wherever the halving
// leads. Stored indexes were searched this way by every program that reads
// them, so the positions are kept exactly, and the steps deal with twins. A
// node without entries, or with more than the layout holds, yields 0 and
// position 0.
int dxsearch(FileControlBlock* f, const unsigned char* s, const unsigned char* node, int* pos)
{
    if (!node_sound(f, node)) {
        *pos = 0;
        return 0;
    }
    int lo = 1;
    int hi = count_of(node);
    while (hi >= lo) {
        int mid = (lo + hi) / 2;
        int c = dxcmp(f, s, entry_of(f, node, mid - 1), 1);
        if (c <= 0)
            hi = mid - 1;
        if (c >= 0)
            lo = mid + 1;
    }
    *pos = hi;
    return lo - hi > 1 ? 1 : 0;
}

namespace {

// The node search of a locate: dxsearch, or the step's own lower bound.
using NodeSearch = int (*)(FileControlBlock*, const unsigned char*, const unsigned char*, int*);

// The number of entries of a sound node that sort before s under the full
// comparison, into *pos, found by halving as if the node were in order; 1
// when the entry there equals s. Of entries that equal s it finds the first.
// Only the step uses it, to find the entry before a run of identical
// entries, where dxsearch may land inside the run.
int lower_bound(FileControlBlock* f, const unsigned char* s, const unsigned char* node, int* pos)
{
    int n = count_of(node);
    int lo = 0;
    int hi = n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (dxcmp(f, s, entry_of(f, node, mid), 1) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *pos = lo;
    return lo < n && dxcmp(f, s, entry_of(f, node, lo), 1) == 0 ? 1 : 0;
}

// The descent of dxloc with the given node search.
std::int32_t descend(FileControlBlock* f, const unsigned char* s, int mode, NodeSearch search)
{
    if (f->node_copy == nullptr || (mode != AT_OR_AFTER && mode != BEFORE && mode != LAST_EQUAL))
        return -1;
    int len = f->entry_len;
    if (len < POINTER_LEN || len > SEARCH_AREA)
        return -1;
    movb(wanted, s, static_cast<std::size_t>(len));
    // Mode 4 searches from the first entry of the key: below every pointer.
    if (mode == LAST_EQUAL)
        coding::put32(wanted, static_cast<std::uint32_t>(INT32_MIN));

    dxlkroot(f);
    std::int32_t cur = dxrroot(f);
    Descent way;
    if (!way.enter(cur)) {
        dxulroot(f);
        return -1;
    }
    dxlknode(f, cur);
    dxulroot(f);

    bool have = false;
    std::int32_t at = 0;
    int at_pos = -1;
    std::int32_t result = -1;
    for (;;) {
        if (!read_sound(f, cur)) {
            dxulnode(f, cur);
            return -1;
        }
        int n = count_of(work);
        int i = 0;
        int found = search(f, wanted, work, &i);
        int p = -1;
        if (mode == AT_OR_AFTER) {
            p = i;
        } else if (mode == BEFORE) {
            p = i - 1;
        } else if (i < n && dxcmp(f, entry_of(f, work, i), wanted, 0) == 0) {
            p = i;
            while (i + 1 < n && dxcmp(f, entry_of(f, work, i + 1), wanted, 0) == 0)
                p = ++i;
            i++;
        }
        if (p >= 0 && p < n) {
            movb(best, work, NODE_SIZE);
            have = true;
            at = cur;
            at_pos = p;
            result = pointer_of(entry_of(f, work, p));
        }
        if (mode == AT_OR_AFTER && found)
            break;
        std::int32_t child = child_of(work, i);
        if (child == 0)
            break;
        if (!way.enter(child)) {
            dxulnode(f, cur);
            return -1;
        }
        dxlknode(f, child);
        dxulnode(f, cur);
        cur = child;
    }
    dxulnode(f, cur);
    if (have)
        set_cursor(f, best, at, at_pos);
    return result;
}

} // namespace

// Locate in the selected index, descending from its root with lock coupling:
// mode 1 the first entry at or after s, mode 3 the last entry before s, mode
// 4 the last entry whose key equals that of s (whatever the record pointer
// of s). The record pointer found, with the index cursor set on its entry,
// or -1 with the cursor as it was: for an empty index, when no entry
// qualifies, and when the descent meets a damaged node (a short read, an
// entry count outside 1 .. K, a child pointer back up the tree or past the
// file), so a candidate seen higher up counts for nothing then.
std::int32_t dxloc(FileControlBlock* f, const unsigned char* s, int mode)
{
    host::ReadOp op;
    return descend(f, s, mode, dxsearch);
}

namespace {

// In a sound index every step lands strictly after (forward) or before the
// entry it started from. Entries out of order, or keys that do not order at
// all (a NaN equals every number), would otherwise let a walk come round to
// entries it has passed and never end; so the guard orders in the total
// order of dxorder, which is the full comparison wherever keys order.
bool beyond(FileControlBlock* f, const unsigned char* e, bool forward)
{
    int c = dxorder(f, e, here, 1);
    return forward ? c > 0 : c < 0;
}

// Move the cursor to entry pos of its own leaf (block at), from position p,
// when the entry lies beyond the one the step started from. An identical
// entry (the same key and pointer twice) is taken as well when pos lies
// further in the step's direction than p: the walk passes it, and still
// ends, since identical entries only ever move it along one leaf. The record
// pointer, or -1 with the cursor left as it was.
std::int32_t land(FileControlBlock* f, const unsigned char* node, std::int32_t at, int pos, int p,
                  bool forward)
{
    const unsigned char* e = entry_of(f, node, pos);
    bool along = forward ? pos > p : pos < p;
    if (!beyond(f, e, forward) && !(along && dxorder(f, e, here, 1) == 0))
        return -1;
    set_cursor(f, node, at, pos);
    return pointer_of(e);
}

// A forward search from the root stops at the entry that its node search
// met, which in a run of identical entries of one leaf need not be the
// first: the cursor goes back to the first of the run that still lies
// beyond the step's start, so that the walk delivers every one of them.
void first_of_run(FileControlBlock* f)
{
    const unsigned char* node = f->node_copy;
    if (child_of(node, 0) != 0)
        return;
    int q = f->cursor_pos;
    while (q > 0 && dxorder(f, entry_of(f, node, q - 1), entry_of(f, node, q), 1) == 0 &&
           beyond(f, entry_of(f, node, q - 1), true))
        q--;
    f->cursor_pos = static_cast<std::int16_t>(q);
}

} // namespace

// Step the index cursor to the next (direction 2) or previous (3) entry. The
// cursor node is read afresh; while it still holds the cursor's entry at its
// place, a step within a leaf needs no other read. Otherwise the cursor's
// entry is looked for in the fresh node, and failing that the step searches
// from the root (forward: the first entry after it; back: the last before).
// A cursor node that is no longer sound (emptied by another writer, or with
// more entries than a node holds) sends the step straight to the search from
// the root. The record pointer reached, or -1 with the cursor as it was (no
// cursor, at the end of the index, or a damaged index).
std::int32_t dxstep(FileControlBlock* f, int direction)
{
    host::ReadOp op;
    if (f->node_copy == nullptr || f->cursor_node < 1 || f->cursor_node > MAX_NODE ||
        (direction != NEXT && direction != BEFORE))
        return -1;
    int p = f->cursor_pos;
    if (p < -1 || p >= f->keys_per_node || !layout_fits(f))
        return -1;
    std::int32_t at = f->cursor_node;
    dxlknode(f, at);
    bool read = dxrnode(f, work, at) == 1;
    dxulnode(f, at);
    bool sound = read && node_sound(f, work);
    if (!read || (!sound && p == -1))
        return -1;
    bool forward = direction == NEXT;
    int len = f->entry_len;
    if (p != -1) {
        movb(here, entry_of(f, f->node_copy, p), static_cast<std::size_t>(len));
        movb(stepkey, here, static_cast<std::size_t>(len));
    }

    if (sound) {
        int n = count_of(work);
        bool leaf = child_of(work, 0) == 0;
        int target = forward ? p + 1 : (p < 0 ? n - 1 : p - 1);
        // An entry at p only counts when the fresh node still has one there.
        if (p == -1 ||
            (p < n && dxcmp(f, entry_of(f, work, p), entry_of(f, f->node_copy, p), 1) == 0)) {
            if (target >= 0 && target < n && leaf) {
                if (p == -1) {
                    set_cursor(f, work, at, target);
                    return pointer_of(entry_of(f, work, target));
                }
                if (std::int32_t r = land(f, work, at, target, p, forward); r != -1)
                    return r;
            }
        }
        if (p == -1)
            return -1;

        // A landing refused here (the search found the entry's twin, or the
        // leaf is out of order) is left to the search from the root, which
        // lands strictly beyond the entry or nowhere.
        int i = 0;
        if (dxsearch(f, stepkey, work, &i)) {
            target = forward ? i + 1 : i - 1;
            if (target >= 0 && target < n && leaf) {
                if (std::int32_t r = land(f, work, at, target, p, forward); r != -1)
                    return r;
            }
        }
    }
    // Search again from the root; a result that does not lie beyond the
    // entry the step started from puts the cursor back where it was.
    std::int32_t was_node = f->cursor_node;
    std::int16_t was_pos = f->cursor_pos;
    movb(saved, f->node_copy, NODE_SIZE);
    std::int32_t r;
    if (forward) {
        std::uint32_t next = static_cast<std::uint32_t>(pointer_of(stepkey)) + 1;
        coding::put32(stepkey, next);
        r = dxloc(f, stepkey, AT_OR_AFTER);
        if (r != -1)
            first_of_run(f);
    } else {
        r = dxloc(f, stepkey, BEFORE);
        // Where the entry is held more than once, the node search may meet
        // one of its twins, and the last entry "before" it is then a twin
        // too: the entry before the whole run is found by the lower bound.
        if (r != -1 && dxcmp(f, entry_of(f, f->node_copy, f->cursor_pos), here, 1) == 0)
            r = descend(f, stepkey, BEFORE, lower_bound);
    }
    if (r == -1 || !beyond(f, entry_of(f, f->node_copy, f->cursor_pos), forward)) {
        f->cursor_node = was_node;
        f->cursor_pos = was_pos;
        movb(f->node_copy, saved, NODE_SIZE);
        return -1;
    }
    return r;
}

// Put the index cursor before the first entry of the selected index, or
// with end 4 after the last: on the leftmost or rightmost leaf, position -1.
// The cursor node, or 0: for an empty index with the cursor cleared (node
// 0, position -1, an all-zero node copy), for a damaged index with the
// cursor as it was.
std::int32_t dxrewind(FileControlBlock* f, int end)
{
    host::ReadOp op;
    if (f->node_copy == nullptr)
        return 0;
    dxlkroot(f);
    std::int32_t cur = dxrroot(f);
    clrb(work, NODE_SIZE);
    if (cur < 1) {
        dxulroot(f);
        set_cursor(f, work, 0, -1);
        return 0;
    }
    Descent way;
    if (!way.enter(cur)) {
        dxulroot(f);
        return 0;
    }
    dxlknode(f, cur);
    dxulroot(f);
    for (;;) {
        if (!read_sound(f, cur)) {
            dxulnode(f, cur);
            return 0;
        }
        std::int32_t child = child_of(work, end == LAST_END ? count_of(work) : 0);
        if (child == 0)
            break;
        if (!way.enter(child)) {
            dxulnode(f, cur);
            return 0;
        }
        dxlknode(f, child);
        dxulnode(f, cur);
        cur = child;
    }
    dxulnode(f, cur);
    set_cursor(f, work, cur, -1);
    return cur;
}

} // namespace velko
