// Zero-fill: append n zero bytes at the current position as allocated blocks.
//
// The fast path reserves the range with fallocate, which allocates the blocks
// and makes them read as zeros without writing them. File systems that cannot
// do that get the zeros written in large blocks from a static zero area. Both
// paths leave real blocks behind, never a sparse file, so later record writes
// cannot fail for space the clearing was meant to hold.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

namespace host {
namespace {

constexpr std::size_t zero_block = 1 << 20;
const char zeros[zero_block] = {};

bool unsupported(int e)
{
    return e == EOPNOTSUPP || e == ENOSYS || e == EINVAL;
}

} // namespace

int zerofill(int fd, std::int64_t n)
{
    if (n <= 0)
        return 0;
    std::int64_t pos = seek(fd, 0, 1);
    if (pos < 0)
        return -1;
    int r = -1;
    if (detail::gate(Service::Zerofill) != detail::Gate::Fail) {
        do
            r = ::fallocate(fd, 0, static_cast<off_t>(pos), static_cast<off_t>(n));
        while (r != 0 && errno == EINTR);
    }
    if (r == 0)
        return seek(fd, pos + n, 0) < 0 ? -1 : 0;
    if (!unsupported(errno))
        return -1;
    while (n > 0) {
        std::size_t want =
            n > static_cast<std::int64_t>(zero_block) ? zero_block : static_cast<std::size_t>(n);
        long put = write(fd, zeros, want);
        if (put != static_cast<long>(want)) {
            if (put >= 0 && errno == 0)
                errno = ENOSPC;
            return -1;
        }
        n -= put;
    }
    return 0;
}

} // namespace host
