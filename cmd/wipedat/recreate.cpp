#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>

#include "host.h"
#include "velko.h"
#include "wipedat.h"

namespace wipedat {
namespace {

// The replacement under way; the keyboard interrupt removes its new file.
host::Replacement replacement;

// The handle of the cleared file, once it is cleared: the new file, or the
// data file itself when it was cleared in place.
int cleared = -1;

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

// An interrupt that came while the new file was being made is taken now that
// the new file is known (and removed by the handler).
void take_deferred_interrupt()
{
    if (replacement.later) {
        replacement.later = 0;
        std::raise(SIGINT);
    }
}

// Clear the proven data file through its own locked handle: for a directory
// that refuses new files while the file itself may be written. Not atomic:
// from the truncation on, a crash leaves the file as far as it was filled.
int in_place(velko::FileControlBlock* f, std::int32_t bytes)
{
    commit_point();
    if (host::truncate(f->fd, 0) != 0 || host::seek(f->fd, 0, 0) != 0 ||
        (bytes > 0 && host::zerofill(f->fd, bytes) != 0) || host::commit(f->fd) != 0)
        return 1;
    cleared = f->fd;
    return 0;
}

} // namespace

// Clear the data file at path, the file that the open block f proved sound
// and locked, by atomic replacement. Its dictionary is the block's: a hashed
// file (organization 3) gets its full preset number of slots, n slots of the
// slot length, all bytes zero, any other file none. Every check that can
// refuse comes first. Then a new file is made beside the data file, in the
// directory proven to hold it (exclusively, without following links, the
// running user's with mode 0600), locked, filled through the host's
// zero-fill (reserved blocks where the file system can, else written zeros;
// never a sparse file), given the old file's owner, group, extended
// attributes and permission bits, committed, and renamed over the data
// file's name; the directory is committed last. So the name holds the old
// file whole until the rename and the cleared file after it; a name that is
// a symbolic link is replaced by the cleared file, its target never written.
// The keyboard interrupt is set to ignored just before the rename.
//
// A directory that refuses the new file (no write permission) while the
// data file has one link and its handle is open for writing gets the file
// cleared in place through that handle.
//
// The new file stays open and locked until the end of the run, so that a
// second clearing or a program that opens the new file meanwhile finds it
// busy or waits.
// 0; 2 when the file was cleared but the directory could not be committed;
// 1 when the slots' byte count does not fit 32 bits, the name no longer
// stands for the proven file, or the new file cannot be made, filled,
// committed or renamed; the old file is then untouched, and the new file
// removed.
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
    if (fd >= 0)
        hold(HELD_NEW, fd);
    take_deferred_interrupt();
    // The dictionary and the index file that the open read must be the
    // companions in the proven directory too: each was opened by its path,
    // and a directory swapped between those opens would have the clearing
    // work on a file the name never stood for.
    if (replacement.dir >= 0 && replacement.what[0] == '\0' && (fd >= 0 || replacement.refused)) {
        std::uint64_t dev = 0, ino = 0;
        bool known = f->dict != nullptr && f->dict->file_ino != 0 &&
                     (f->index_handle == nullptr || host::file_id(f->idx_fd, &dev, &ino) == 0);
        if (!known)
            errno = ESTALE;
        if (!known ||
            host::replace_check(&replacement, ".d", f->dict->file_dev, f->dict->file_ino) != 0 ||
            (f->index_handle != nullptr && host::replace_check(&replacement, ".i", dev, ino) != 0))
            return fd >= 0 ? fail(fd) : 1;
    }
    if (fd < 0) {
        if (replacement.refused && replacement.links == 1 && f->data_handle != nullptr &&
            f->data_handle->mode == 2 && replacement.what[0] == '\0')
            return in_place(f, bytes);
        return 1;
    }
    if (host::lock(fd, false) != 0 || host::lock_all(fd) != 0)
        return fail(fd);
    if (bytes > 0 && host::zerofill(fd, bytes) != 0)
        return fail(fd);
    if (host::replace_rights(&replacement, fd) != 0)
        return fail(fd);
    if (host::commit(fd) != 0)
        return fail(fd);
    commit_point();
    int rc = host::replace_commit(&replacement);
    if (rc < 0)
        return fail(fd);
    cleared = fd;
    return rc == 0 ? 0 : 2;
}

int remove_index(const char* suffix)
{
    return host::replace_companion(&replacement, suffix, cleared);
}

const char* refused_what()
{
    return replacement.what[0] != '\0' ? replacement.what : nullptr;
}

bool defer_interrupt()
{
    if (!replacement.busy)
        return false;
    replacement.later = 1;
    return true;
}

void abandon()
{
    host::replace_abandon(&replacement);
}

void finish()
{
    host::replace_end(&replacement);
}

} // namespace wipedat
