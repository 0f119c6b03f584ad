#include <cerrno>
#include <cstdint>
#include <limits>

#include "host.h"
#include "velko.h"
#include "wipedat.h"

namespace wipedat {
namespace {

// The replacement under way; the keyboard interrupt removes its new file.
host::Replacement replacement;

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

// A failure before the rename: the new file goes, the old one stays whole.
// The failing call's error number stays for the command's message.
int fail(int fd)
{
    int e = errno;
    hold(HELD_NEW, -1);
    host::close(fd);
    host::replace_abandon(&replacement);
    errno = e;
    return 1;
}

} // namespace

// Clear the data file at path, the file that the open block f proved sound,
// by atomic replacement. Its dictionary is the block's: a hashed file
// (organization 3) gets its full preset number of slots, n slots of the slot
// length, all bytes zero, any other file none. Every check that can refuse
// comes first. Then a new file is made beside the data file (exclusively,
// without following links, with the old file's owner, group and permission
// bits), filled through the host's zero-fill (reserved blocks where the
// file system can, else written zeros; never a sparse file), committed,
// and renamed over the data file's name; the directory is committed last.
// So the name holds the old file whole until the rename and the cleared
// file after it; a name that is a symbolic link is replaced by the cleared
// file, its target never written. The keyboard interrupt is set to ignored
// just before the rename.
//
// The new file stays open and locked until the end of the run, so that a
// second clearing that opens the new file meanwhile finds it busy.
// 0, or 1 when the slots' byte count does not fit 32 bits, the name no
// longer stands for the proven file, or the new file cannot be made,
// filled, committed or renamed; the old file is then untouched (unless the
// directory's commit after the rename failed), and the new file removed.
int recreate(const char* path, velko::FileControlBlock* f)
{
    std::int32_t bytes = 0;
    if (f->org == velko::ORG_HASHED) {
        bytes = slot_bytes(velko::dnrec(f), f->rec_len);
        if (bytes < 0) {
            errno = EFBIG; // the reason the command shows
            return 1;
        }
    }
    int fd = host::replace_begin(&replacement, path, f->fd);
    if (fd < 0)
        return 1;
    hold(HELD_NEW, fd);
    if (host::lock(fd, false) != 0)
        return fail(fd);
    if (bytes > 0 && host::zerofill(fd, bytes) != 0)
        return fail(fd);
    if (host::commit(fd) != 0)
        return fail(fd);
    commit_point();
    if (host::replace_commit(&replacement) != 0) {
        if (replacement.made)
            return fail(fd);
        return 1;
    }
    return 0;
}

void abandon()
{
    host::replace_abandon(&replacement);
}

} // namespace wipedat
