#include <cerrno>
#include <cstring>

#include "btree.h"
#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// One node on the path of the walk: its bytes and the next step in it. An
// inner node of n entries takes steps 0 .. 2n: step 2j descends to child
// c[j], step 2j + 1 hands out entry e[j]; a leaf hands out its entries.
struct Frame {
    std::int32_t node;
    int n;
    int step;
    bool leaf;
    unsigned char block[NODE_SIZE];
};

// The walk's fixed areas: the path from the root, and the entry handed out
// last, against which the next one is ordered.
Frame path[btree::MAX_DEPTH];
unsigned char previous[SEARCH_AREA];

struct Walk {
    FileControlBlock* f;
    std::int32_t blocks;
    std::int16_t* owner;
    const WalkVisitor* v;
    std::int64_t* problems;
    std::int64_t entries = 0;
    bool have_previous = false;
    bool failed = false; // the index file did not read

    void fault(int what, std::int32_t node, int entry, std::int64_t a, std::int64_t b) const
    {
        CheckProblem p{what, f->cur_index, node, entry, -1, a, b};
        ++*problems;
        if (v->sink && v->sink->report)
            v->sink->report(v->sink->ctx, p);
    }

    void hand_out(const Frame& fr, int pos)
    {
        const unsigned char* e = btree::entry_of(f, fr.block, pos);
        // Each entry against the one before it, by the comparison the index
        // writer placed them with and every search uses (a NaN equals any
        // number): a pair it does not order ascending is out of order. The
        // check of neighbours needs no total order.
        if (have_previous && dxcmp(f, previous, e, 1) >= 0)
            fault(CK_ORDER, fr.node, pos, -1, -1);
        std::memcpy(previous, e, static_cast<std::size_t>(f->entry_len));
        have_previous = true;
        ++entries;
        if (v->entry)
            v->entry(v->ctx, fr.node, pos, e);
    }

    // Reach node c from node `from` (its child j) at depth d: true with the
    // node read into path[d], false when it is not to be walked.
    bool reach(std::int32_t c, std::int32_t from, int j, int d)
    {
        if (c < 1 || c >= blocks) {
            if (from == 0)
                fault(CK_ROOT, -1, -1, c, blocks);
            else
                fault(CK_NODE_RANGE, from, j, c, blocks);
            return false;
        }
        if (owner[c] >= 0) {
            fault(CK_NODE_TWICE, from == 0 ? -1 : from, j, c, owner[c]);
            return false;
        }
        owner[c] = f->cur_index;
        if (d >= btree::MAX_DEPTH) {
            fault(CK_NODE_DEPTH, c, -1, d + 1, -1);
            return false;
        }
        Frame& fr = path[d];
        if (!dxrnode(f, fr.block, c)) {
            // The node lies whole within the file: a read that fails is an
            // i/o error, not damage.
            dseterr(4, DE_IO, f->path, host::err() != 0 ? host::err() : EIO);
            failed = true;
            return false;
        }
        if (!btree::node_sound(f, fr.block)) {
            fault(CK_NODE_COUNT, c, -1, btree::count_of(fr.block), f->keys_per_node);
            return false;
        }
        fr.node = c;
        fr.n = btree::count_of(fr.block);
        fr.step = 0;
        fr.leaf = btree::child_of(fr.block, 0) == 0;
        return true;
    }
};

} // namespace

// Walk the B-tree of the selected index in order with an explicit path of at
// most 32 nodes, so that no damage makes it recurse, read a node twice or
// come round again: each node is read once when it is first reached, and a
// pointer to a node already reached (a cycle, or a node shared by two
// subtrees or two indexes) is reported and not followed.
std::int64_t dxwalk(FileControlBlock* f, std::int32_t blocks, std::int16_t* owner,
                    const WalkVisitor* v, std::int64_t* problems)
{
    Walk w{f, blocks, owner, v, problems};
    // The root entry: a seek or read that fails is an i/o error.
    std::int32_t root = 0;
    if (!btree::read_root(f, f->cur_index, &root)) {
        dseterr(4, DE_IO, f->path, host::err());
        return -1;
    }
    if (root == 0)
        return 0;
    if (!btree::layout_fits(f)) {
        w.fault(CK_KEY_LAYOUT, -1, -1, f->entry_len, -1);
        return 0;
    }
    if (!w.reach(root, 0, -1, 0))
        return w.failed ? -1 : 0;
    int depth = 1;
    while (depth > 0 && !(v->sink && v->sink->stopped())) {
        Frame& fr = path[depth - 1];
        if (fr.leaf) {
            for (int i = 0; i < fr.n; i++)
                w.hand_out(fr, i);
            depth--;
            continue;
        }
        if (fr.step > 2 * fr.n) {
            depth--;
            continue;
        }
        int step = fr.step++;
        if (step % 2 == 1) {
            w.hand_out(fr, step / 2);
            continue;
        }
        int j = step / 2;
        std::int32_t c = btree::child_of(fr.block, j);
        if (c == 0) {
            w.fault(CK_NODE_CHILDREN, fr.node, j, -1, -1);
            continue;
        }
        if (w.reach(c, fr.node, j, depth))
            depth++;
        else if (w.failed)
            return -1;
    }
    return w.entries;
}

} // namespace velko
