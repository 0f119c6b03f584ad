#include "btree.h"
#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// The walk's path from the root: each level's node and the next child to go
// down to. A sound tree is never deeper than MAX_DEPTH.
struct Level {
    unsigned char node[NODE_SIZE];
    std::int32_t n;
    int next;
};
Level path[btree::MAX_DEPTH];

bool on_path(int depth, std::int32_t n)
{
    for (int i = 0; i < depth; i++)
        if (path[i].n == n)
            return true;
    return false;
}

} // namespace

// Walk the B-tree of index k of an open data file, reading each node once,
// depth first: the entries it holds (the sum of the nodes' entry counts), its
// depth (0 for an empty index), the nodes read, and the index file's size.
// A damaged tree stops the walk with `damaged` set and the counts so far: a
// node that does not read whole, an entry count outside 1..K, a child
// pointer below 1 or past the file's end, a node already on the path, a path
// deeper than any sound tree, or more nodes than the file holds. Reads
// nothing but the index file, and moves no cursor a caller relies on (the
// block's selected index becomes k). 1 when the walk ended soundly, 0 when
// the tree is damaged or cannot be walked (with the error recorded: 1026 for
// k outside 0..nindex, 1022 for a block without an index file).
int dxcount(FileControlBlock* f, int k, IndexCounts* c)
{
    *c = IndexCounts{};
    if (!dvalid(f, WANT_INDEX))
        return 0;
    if (k < 0 || k > f->nindex) {
        dseterr(0, DE_INDEXNO, nullptr, k);
        return 0;
    }
    if (f->index_handle == nullptr) {
        dseterr(0, DE_NOIDX, f->path, 0);
        return 0;
    }
    dseticore(static_cast<std::int16_t>(k), f);
    std::int64_t size = host::seek(f->idx_fd, 0, 2);
    c->file_size = size < 0 ? 0 : size;
    const std::int64_t blocks = c->file_size / NODE_SIZE;
    std::int32_t root = dxrroot(f);
    if (root == 0)
        return 1;
    if (!btree::layout_fits(f)) {
        c->damaged = 1;
        return 0;
    }
    int depth = 0;
    std::int32_t n = root;
    for (;;) {
        // Go down to node n at level `depth`.
        if (n < 1 || n >= blocks || depth >= btree::MAX_DEPTH || on_path(depth, n) ||
            c->nodes >= blocks - 1) {
            c->damaged = 1;
            return 0;
        }
        Level& l = path[depth];
        l.n = n;
        l.next = 0;
        c->nodes++;
        if (!dxrnode(f, l.node, n) || !btree::node_sound(f, l.node)) {
            c->damaged = 1;
            return 0;
        }
        c->entries += btree::count_of(l.node);
        if (depth + 1 > c->depth)
            c->depth = depth + 1;
        depth++;
        // Up until a level has a child left to visit.
        std::int32_t child = 0;
        while (depth > 0) {
            Level& up = path[depth - 1];
            if (btree::child_of(up.node, 0) != 0 && up.next <= btree::count_of(up.node)) {
                child = btree::child_of(up.node, up.next++);
                break;
            }
            depth--;
        }
        if (depth == 0)
            return 1;
        n = child;
    }
}

} // namespace velko
