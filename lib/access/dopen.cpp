#include <cerrno>
#include <cstring>

#include "host.h"
#include "openlists.h"
#include "velko.h"

namespace velko {

namespace {

// A failed open leaves nothing open: the data file's handle opened ahead
// and the index file's handle use go back before the block is freed.
FileControlBlock* fail(FileControlBlock* f, int ahead)
{
    if (ahead >= 0)
        host::close(ahead);
    if (f->index_handle)
        hclose(f->index_handle->fd);
    dfree(f);
    return nullptr;
}

// The presence lock of an open for writing (see dlockall), on the handle
// opened ahead: while another process replaces the file it waits, as long as
// dsetwait allows in all. Then the name must still stand for the file; when
// the file was replaced meanwhile, the name is opened again, so that the open
// gets the new file and never the one replaced. False, the handle closed and
// 1002 recorded (EWOULDBLOCK when the time ran out), when that fails.
bool present(const char* path, int* fd)
{
    const std::int64_t until = host::now() + detail::open_wait;
    int e = EWOULDBLOCK;
    for (;;) {
        std::int64_t left = until - host::now();
        if (host::share(*fd, left > 0 ? static_cast<int>(left) : 0) != 0) {
            e = host::err();
            break;
        }
        if (host::same_file(path, *fd))
            return true;
        if (host::now() > until)
            break;
        host::close(*fd);
        *fd = host::open(path, host::RDWR);
        if (*fd < 0) {
            dseterr(15, DE_OPEN, path, host::err());
            return false;
        }
    }
    host::close(*fd);
    *fd = -1;
    dseterr(15, DE_OPEN, path, e);
    return false;
}

// The open of dopen and dopenr; `create` says whether a missing index file
// is created (dopen) or stays missing (dopenr).
FileControlBlock* openfile(const char* path, const char* mode, bool create)
{
    std::uint8_t access;
    int want = 2;
    switch (mode[0]) {
    case 'r':
        access = ACC_READ;
        want = 0;
        break;
    case 'a':
        access = ACC_APPEND;
        break;
    case 'u':
        access = ACC_UPDATE;
        break;
    case 'w': {
        // The data file is emptied: an existing file, also one a symbolic
        // link names, is truncated; a missing one is created exclusively,
        // so that a link to nothing cannot make a file where it points.
        access = ACC_WRITE;
        int fd = host::open(path, host::WRONLY | host::TRUNCATE);
        if (fd < 0 && host::err() == ENOENT)
            fd = host::open(path, host::WRONLY | host::CREATE | host::EXCL);
        if (fd < 0) {
            dseterr(15, DE_CREATE, path, host::err());
            return nullptr;
        }
        host::close(fd);
        break;
    }
    default:
        dseterr(15, DE_MODE, mode, 0);
        return nullptr;
    }
    // The data file must exist. Its handle is opened here, ahead of the
    // dictionary, as the handle list would open it (read-write whenever it
    // can be): an open that succeeds has found the file. One that fails
    // leaves the question to the test of existence itself. A file that
    // exists but cannot be opened fails when the block's handle is attached,
    // with the error of this open, after everything that comes before it; a
    // handle of the file that is open already is shared then, as always.
    // A reader that creates nothing (dopenr) opens read-only: it never
    // holds a handle it could write through.
    OpenedAhead ahead = create ? OpenedAhead{host::open(path, host::RDWR), 2, 0}
                               : OpenedAhead{host::open(path, host::RDONLY), 0, 0};
    if (ahead.fd < 0 && want == 0 && create)
        ahead = OpenedAhead{host::open(path, host::RDONLY), 0, 0};
    if (ahead.fd < 0) {
        ahead.error = host::err();
        if (host::exists(path) != 1) {
            dseterr(15, DE_OPEN, path, host::err());
            return nullptr;
        }
    } else if (want == 2 && !present(path, &ahead.fd)) {
        return nullptr;
    }

    FileControlBlock* f = dalloc();
    if (!f) {
        if (ahead.fd >= 0)
            host::close(ahead.fd);
        return nullptr;
    }
    std::size_t n = std::strlen(path);
    f->path = static_cast<char*>(host::zalloc(n + 1));
    if (!f->path) {
        dseterr(15, DE_OPENMEM, path, 0);
        return fail(f, ahead.fd);
    }
    std::memcpy(f->path, path, n + 1);
    if (!dtload(f))
        return fail(f, ahead.fd);
    if (has_indexes(f) && (create ? dopenx(f, mode) : dopenxr(f)) < 0)
        return fail(f, ahead.fd);

    // The count is an int: a 16-bit one would wrap past nindex 32767.
    int longest = 0;
    for (int i = 0; i <= f->nindex; i++) {
        int len = dseticore(static_cast<std::int16_t>(i), f);
        if (len > longest)
            longest = len;
    }
    f->key_buf = static_cast<unsigned char*>(host::zalloc(static_cast<std::size_t>(longest)));
    f->rec_buf = static_cast<unsigned char*>(host::zalloc(static_cast<std::size_t>(f->rec_len)));
    if (!f->key_buf || !f->rec_buf) {
        dseterr(15, DE_OPENMEM, path, 0);
        return fail(f, ahead.fd);
    }
    f->data_handle = hopen(path, want, &ahead);
    if (!f->data_handle)
        return fail(f, -1);
    f->fd = f->data_handle->fd;
    // A handle of the file that was open already is shared: it takes the
    // presence lock too (it holds it already when it was opened for writing).
    if (want == 2 && f->fd != ahead.fd && host::share(f->fd, 0) != 0) {
        dseterr(15, DE_OPEN, path, host::err());
        hclose(f->fd);
        return fail(f, -1);
    }
    f->access = access;
    f->cur_rec = 1;
    f->delivered = 0;
    return f;
}

} // namespace

// Open a data file by its path (without extension) and an access mode letter:
// r read, w write from scratch (the data file is emptied first), u update,
// a append. Reads the dictionary, opens the index file of a file with
// indexes (creating it when it is missing), allocates the buffers and
// attaches the file to its SharedHandle.
FileControlBlock* dopen(const char* path, const char* mode)
{
    return openfile(path, mode, true);
}

// Open a data file for reading and create nothing: dopen with mode "r",
// except that a missing index file stays missing. Such a block has no index
// file (no index handle, no node copy), so its indexes read as empty: a
// search through one finds nothing and reads nothing.
FileControlBlock* dopenr(const char* path)
{
    return openfile(path, "r", false);
}

} // namespace velko
