#include <cstdint>

#include "btree.h"
#include "coding.h"
#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// The position of the selected index's root entry, 4k; -1 without one.
std::int64_t root_position(const FileControlBlock* f)
{
    return f->cur_index < 0 ? -1 : std::int64_t{btree::ROOT_ENTRY_LEN} * f->cur_index;
}

bool valid_node(std::int32_t n)
{
    return n >= 1 && n <= btree::MAX_NODE;
}

} // namespace

// Read node n (block n of the index file) into buf, 512 bytes. 1 when all
// of them were read, else 0 with the bytes not read cleared. Node numbers
// below 1 name no node and are not read, nor are those whose block lies
// past a 32-bit position.
int dxrnode(FileControlBlock* f, unsigned char* buf, std::int32_t n)
{
    host::ReadOp op;
    long got = -1;
    if (valid_node(n))
        got = host::read_at(f->idx_fd, buf, NODE_SIZE, btree::node_position(n));
    if (got == NODE_SIZE)
        return 1;
    long from = got < 0 ? 0 : got;
    clrb(buf + from, static_cast<std::size_t>(NODE_SIZE - from));
    return 0;
}

// Write the 512 bytes of buf as node n. 1 when all were written, else 0.
int dxwnode(FileControlBlock* f, const unsigned char* buf, std::int32_t n)
{
    if (!valid_node(n))
        return 0;
    return host::write_at(f->idx_fd, buf, NODE_SIZE, btree::node_position(n)) == NODE_SIZE ? 1 : 0;
}

// The root node number of the selected index k, bytes 4k .. 4k+3 of the
// index file; 0 when they cannot all be read (the file ends before them).
std::int32_t dxrroot(FileControlBlock* f)
{
    host::ReadOp op;
    unsigned char b[btree::ROOT_ENTRY_LEN];
    std::int64_t pos = root_position(f);
    if (pos < 0 || host::read_at(f->idx_fd, b, sizeof b, pos) != static_cast<long>(sizeof b))
        return 0;
    return coding::get32(b);
}

// Write the root node number of the selected index at 4k: the count of
// bytes written, or -1.
long dxwroot(FileControlBlock* f, std::int32_t root)
{
    unsigned char b[btree::ROOT_ENTRY_LEN];
    coding::put32(b, static_cast<std::uint32_t>(root));
    std::int64_t pos = root_position(f);
    if (pos < 0)
        return -1;
    return host::write_at(f->idx_fd, b, sizeof b, pos);
}

} // namespace velko
