// Private to the B-tree reader: the node layout of an index file and the
// checks that keep a damaged index from leading a search astray.
#pragma once

#include <cstdint>

#include "coding.h"
#include "host.h"
#include "velko.h"

namespace velko::btree {

// Index file: 512-byte blocks. Block 0 holds the root entries, the 32-bit
// root node number of index k at bytes 4k .. 4k+3 (below 1: empty index).
// Block n (n >= 1) is node n. Node of an index with entry length L and K
// keys per node:
//
//   bytes                 width    field
//   0                     16-bit   entry count n, 1 .. K
//   2 + 4j, j = 0 .. K    32-bit   child pointer c[j] (0: none; c[0] = 0 in a leaf)
//   6 + 4K + L j          L bytes  entry e[j], j = 0 .. K-1: 32-bit record
//                                  pointer, then the L - 4 key bytes
//   6 + K (L + 4) .. 511  rest     no meaning
constexpr int COUNT_AT = 0;
constexpr int CHILDREN_AT = 2;
constexpr int POINTER_LEN = 4;
constexpr int ROOT_ENTRY_LEN = 4;

constexpr std::int32_t MAX_NODE = MAX_INDEX_NODE;
// Deeper than any sound tree of MAX_NODE nodes can be: every inner node has
// two children at least.
constexpr int MAX_DEPTH = 32;

// Directions of dxstep, modes of dxloc, ends of dxrewind.
enum : int { AT_OR_AFTER = 1, NEXT = 2, BEFORE = 3, LAST_EQUAL = 4, LAST_END = 4 };

inline int count_of(const unsigned char* node)
{
    return coding::get16(node + COUNT_AT);
}

inline std::int32_t child_of(const unsigned char* node, int j)
{
    return coding::get32(node + CHILDREN_AT + 4 * j);
}

inline const unsigned char* entry_of(const FileControlBlock* f, const unsigned char* node, int j)
{
    return node + CHILDREN_AT + 4 * (f->keys_per_node + 1) + f->entry_len * j;
}

inline std::int32_t pointer_of(const unsigned char* entry)
{
    return coding::get32(entry);
}

// The selected index's layout fits a node and its entries the search area.
inline bool layout_fits(const FileControlBlock* f)
{
    int k = f->keys_per_node;
    int len = f->entry_len;
    return k >= 1 && len >= POINTER_LEN && len <= SEARCH_AREA &&
           CHILDREN_AT + 4 * (k + 1) + len * k <= NODE_SIZE;
}

// A node that a root or child pointer may reach: 1 .. K entries.
inline bool node_sound(const FileControlBlock* f, const unsigned char* node)
{
    int n = count_of(node);
    return layout_fits(f) && n >= 1 && n <= f->keys_per_node;
}

// The root node number of index k into *root, read with a seek and a read;
// what the file lacks of the entry reads as 0 (an empty index). false when
// the seek or the read fails, its system error number in host::err().
inline bool read_root(FileControlBlock* f, int k, std::int32_t* root)
{
    unsigned char b[ROOT_ENTRY_LEN];
    std::int64_t pos = std::int64_t{ROOT_ENTRY_LEN} * k;
    long got = -1;
    if (host::seek(f->idx_fd, pos, 0) == pos)
        got = host::read(f->idx_fd, b, sizeof b);
    if (got < 0)
        return false;
    *root = got == static_cast<long>(sizeof b) ? coding::get32(b) : 0;
    return true;
}

// The byte position of node n, n * 512 taken as a 32-bit value.
inline std::int32_t node_position(std::int32_t n)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) * NODE_SIZE);
}

} // namespace velko::btree
