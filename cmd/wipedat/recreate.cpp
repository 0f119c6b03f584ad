#include <cerrno>
#include <cstdint>
#include <limits>

#include "host.h"
#include "velko.h"
#include "wipedat.h"

namespace wipedat {
namespace {

// Close the re-creation's new handle and return result, keeping the error
// number of a failure for the command's message.
int finish(int fd, int result)
{
    int e = errno;
    hold(HELD_NEW, -1);
    host::close(fd);
    errno = e;
    return result;
}

// The byte count of n slots of length r, a 32-bit count as the system has
// always kept it. -1 when n is negative or the product passes 2^31 - 1: the
// count cannot hold it, so the slots cannot be written.
std::int32_t slot_bytes(std::int32_t n, std::int32_t r)
{
    std::int64_t bytes = static_cast<std::int64_t>(n) * r;
    if (bytes < 0 || bytes > std::numeric_limits<std::int32_t>::max())
        return -1;
    return static_cast<std::int32_t>(bytes);
}

} // namespace

// Delete the data file at path (no data file is no error) and create it
// anew, empty. A hashed file gets its full preset number of slots at once,
// n slots of the slot length, all bytes zero, put through the new handle by
// the host's zero-fill (reserved blocks where the file system can, else
// written zeros; never a sparse file). The command's open block stays open
// all the while. 0, or 1 when the file cannot be created, its dictionary or
// slot count cannot be read, the slots' byte count does not fit 32 bits, or
// the space of the slots cannot be had; the data file is then left empty or
// partly filled.
int recreate(const char* path)
{
    host::unlink(path);
    int fd = host::open(path, host::WRONLY | host::CREATE | host::TRUNCATE);
    if (fd < 0)
        return 1;
    hold(HELD_NEW, fd);

    velko::Dictionary* d = velko::dtopen(path, "r");
    if (d == nullptr)
        return finish(fd, 1);
    int org = velko::dtacces(d);
    velko::dtclose(d);
    if (org != velko::ORG_HASHED)
        return finish(fd, 0);

    velko::FileControlBlock* f = velko::dopen(path, "r");
    if (f == nullptr)
        return finish(fd, 1);
    hold(HELD_CHECK, f->fd);
    std::int32_t n = velko::dnrec(f);
    std::int32_t r = f->rec_len;
    hold(HELD_CHECK, -1);
    velko::dclose(f);
    velko::derror(); // what the opens recorded in passing is no failure

    std::int32_t bytes = slot_bytes(n, r);
    if (bytes < 0) {
        errno = EFBIG; // the reason the command shows
        return finish(fd, 1);
    }
    if (bytes > 0 && host::zerofill(fd, bytes) != 0)
        return finish(fd, 1);
    return finish(fd, 0);
}

} // namespace wipedat
