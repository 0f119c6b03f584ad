#include <algorithm>
#include <cstring>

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

// The index file is read through a few large windows rather than one read
// per node: a walk depth first through a tree whose levels lie in runs of
// blocks (as a bulk-built or grown tree's do) moves onward in each level, so
// a window per level serves most nodes from memory.
constexpr int WINDOWS = 8;
constexpr std::int64_t WINDOW = 64 * 1024;
struct Window {
    std::int64_t start; // file position of bytes[0]; -1: empty
    std::int64_t len;   // bytes read
    std::uint64_t used; // when it last served a node
    unsigned char bytes[WINDOW];
};
Window windows[WINDOWS];
std::uint64_t ticks = 0;

void forget_windows()
{
    for (Window& w : windows) {
        w.start = -1;
        w.len = 0;
        w.used = 0;
    }
}

// Node n into buf through the windows: 1, 0 when the file ends before its
// 512 bytes, -1 when a read fails (1018 recorded).
int read_node(FileControlBlock* f, std::int32_t n, unsigned char* buf)
{
    const std::int64_t pos = static_cast<std::int64_t>(n) * NODE_SIZE;
    Window* w = nullptr;
    for (Window& x : windows)
        if (x.start >= 0 && pos >= x.start && pos + NODE_SIZE <= x.start + x.len)
            w = &x;
    if (w == nullptr) {
        w = &windows[0];
        for (Window& x : windows)
            if (x.used < w->used)
                w = &x;
        w->start = -1;
        w->len = 0;
        std::int64_t start = pos - pos % WINDOW;
        long got = -1;
        if (host::seek(f->idx_fd, start, 0) == start)
            got = host::read(f->idx_fd, w->bytes, WINDOW);
        if (got < 0) {
            dseterr(15, DE_IO, f->path, host::err());
            return -1;
        }
        w->start = start;
        w->len = got;
        if (pos + NODE_SIZE > w->start + w->len)
            return 0;
    }
    w->used = ++ticks;
    std::memcpy(buf, w->bytes + (pos - w->start), NODE_SIZE);
    return 1;
}

bool on_path(int depth, std::int32_t n)
{
    for (int i = 0; i < depth; i++)
        if (path[i].n == n)
            return true;
    return false;
}

} // namespace

// Walk the B-tree of index k of an open data file, reading each node once,
// depth first, the file through large windows: the entries it holds (the
// sum of the nodes' entry counts), its depth (0 for an empty index), the
// nodes read, and the index file's size. A damaged tree stops the walk with
// `damaged` set and the counts so far: a node that does not read whole, an
// entry count outside 1..K, a child pointer below 1 or past the file's end,
// a node already on the path, a path deeper than any sound tree, or more
// nodes than the file holds. Reads nothing but the index file; the block's
// selected index becomes k. 1 when the walk ended soundly; 0 when the tree
// is damaged, or with the error recorded when it cannot be walked: 1026 for
// k outside 0..nindex, 1022 for a block without an index file, 1018 when a
// read of the index file fails.
int dxcount(FileControlBlock* f, int k, IndexCounts* c, const CheckSink* sink)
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
    if (size < 0) {
        dseterr(15, DE_IO, f->path, host::err());
        return 0;
    }
    c->file_size = size;
    // No node lies past 2 GiB (32-bit positions), however large the file.
    const std::int64_t blocks =
        std::min<std::int64_t>(c->file_size / NODE_SIZE, MAX_INDEX_NODE + 1);
    forget_windows();
    std::int32_t root = 0;
    if (!btree::read_root(f, k, &root)) {
        dseterr(15, DE_IO, f->path, host::err());
        return 0;
    }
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
        if (sink != nullptr && sink->progress != nullptr && (c->nodes & 0x3ff) == 0)
            sink->progress(sink->ctx, CS_INDEX, c->nodes, blocks);
        int got = read_node(f, n, l.node);
        if (got < 0)
            return 0;
        if (got == 0 || !btree::node_sound(f, l.node)) {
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
