#include <cstdint>

#include "btree.h"
#include "velko.h"

namespace velko {

namespace {

enum : int { UNLOCK = 0, LOCK = 1 };
constexpr std::int32_t ROOT_MARK = -1; // a kept lock on the root entry
constexpr int BUSY = -1;

// The lock list of the whole program: nodes, or ROOT_MARK for the root
// entry of the index selected when the list is released.
std::int32_t kept[MAX_KEPT_LOCKS];
int nkept = 0;

// Lock or unlock the region of the index file at pos. A busy region is
// asked for again at once. The region is named by its position, so the file
// is not positioned for it.
void region(FileControlBlock* f, std::int64_t pos, int mode, std::int32_t length)
{
    while (dlockrat(f, mode, pos, length) == BUSY) {
    }
}

std::int64_t root_position(const FileControlBlock* f)
{
    return std::int64_t{btree::ROOT_ENTRY_LEN} * f->cur_index;
}

} // namespace

// Lock and unlock the 512 bytes of node n.
void dxlknode(FileControlBlock* f, std::int32_t n)
{
    region(f, btree::node_position(n), LOCK, NODE_SIZE);
}

void dxulnode(FileControlBlock* f, std::int32_t n)
{
    region(f, btree::node_position(n), UNLOCK, NODE_SIZE);
}

// Lock and unlock the 4 bytes of the selected index's root entry.
void dxlkroot(FileControlBlock* f)
{
    region(f, root_position(f), LOCK, btree::ROOT_ENTRY_LEN);
}

void dxulroot(FileControlBlock* f)
{
    region(f, root_position(f), UNLOCK, btree::ROOT_ENTRY_LEN);
}

// Keep a lock (a node number, or -1 for the root entry) for a later release,
// while the list holds fewer than 35; otherwise nothing.
void dxkeep(std::int32_t n)
{
    if (nkept < MAX_KEPT_LOCKS)
        kept[nkept++] = n;
}

// Unlock every kept lock in list order, then empty the list.
void dxrelease(FileControlBlock* f)
{
    for (int i = 0; i < nkept; i++) {
        if (kept[i] == ROOT_MARK)
            dxulroot(f);
        else
            dxulnode(f, kept[i]);
    }
    nkept = 0;
}

int dxkept()
{
    return nkept;
}

void dxlock_reset()
{
    nkept = 0;
}

} // namespace velko
