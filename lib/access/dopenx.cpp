#include <cerrno>
#include <cstring>

#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// An empty index file: two zero blocks.
constexpr int EMPTY_INDEX_BLOCKS = 2;
const unsigned char zero_block[NODE_SIZE] = {};

// The index file's path, the data file's path followed by ".i", in ipath
// (INDEX_PATH bytes). False when it does not fit.
bool index_path(const char* path, char* ipath)
{
    std::size_t n = std::strlen(path);
    if (n + 3 > static_cast<std::size_t>(INDEX_PATH))
        return false;
    std::memcpy(ipath, path, n);
    std::memcpy(ipath + n, ".i", 3);
    return true;
}

// The index file's open handle h attached to the block, with the cursor's
// node copy. When there is no memory for the copy the handle is closed and
// the open fails: -1. Else the index file's OS handle.
int attach_index(FileControlBlock* f, SharedHandle* h)
{
    f->node_copy = static_cast<unsigned char*>(host::zalloc(NODE_SIZE));
    if (!f->node_copy) {
        hclose(h->fd);
        dseterr(15, DE_OPENMEM, f->path, 0);
        return -1;
    }
    f->index_handle = h;
    f->idx_fd = h->fd;
    return f->idx_fd;
}

} // namespace

// Create the index file, empty: two blocks of 512 zero bytes. A missing
// index file is created exclusively, so that nothing under its name (a link
// that points elsewhere, a file put there meanwhile) is followed or
// emptied; anew (mode w) an existing one is emptied, as the data file is,
// also the file a symbolic link names, while a link to nothing is refused.
int dmakex(const char* ipath, bool anew)
{
    int fd = -1;
    if (anew)
        fd = host::open(ipath, host::WRONLY | host::TRUNCATE);
    if (!anew || (fd < 0 && host::err() == ENOENT))
        fd = host::open(ipath, host::WRONLY | host::CREATE | host::EXCL);
    if (fd < 0) {
        dseterr(15, DE_CREATE, ipath, host::err());
        return -1;
    }
    int result = 1;
    for (int i = 0; i < EMPTY_INDEX_BLOCKS; i++) {
        if (host::write(fd, zero_block, NODE_SIZE) < NODE_SIZE) {
            dseterr(15, DE_MAKEIDX, ipath, host::err());
            result = -1;
            break;
        }
    }
    host::close(fd);
    // A file made here and left half written would pass for an index file:
    // it goes again, so that the next open makes it whole.
    if (result < 0 && !anew)
        host::unlink(ipath);
    return result;
}

// Open the index file of a block: recreated for mode w, created when it is
// missing, attached to its SharedHandle, with the cursor's node copy. An
// index file that exists but cannot be opened as wanted is left as it is and
// the open fails, so that no index is lost. The index file's OS handle, or
// -1.
int dopenx(FileControlBlock* f, const char* mode)
{
    char ipath[INDEX_PATH];
    if (!index_path(f->path, ipath)) {
        dseterr(15, DE_OPEN, f->path, ENAMETOOLONG);
        return -1;
    }
    int want = mode[0] == 'r' ? 0 : 2;
    if (mode[0] == 'w' && dmakex(ipath, true) < 0)
        return -1;
    SharedHandle* h = hopen(ipath, want);
    if (!h) {
        if (host::exists(ipath) || dmakex(ipath) < 0)
            return -1;
        h = hopen(ipath, want);
        if (!h)
            return -1;
    }
    if (attach_index(f, h) < 0)
        return -1;
    f->cursor_pos = -1;
    f->cur_keys = nullptr;
    f->cur_index = -1;
    return f->idx_fd;
}

// The index file of a block opened for reading by dopenr: opened read-only
// when it exists, never created. A missing index file leaves the block
// without one (no handle, idx_fd -1, no node copy) and is no failure; one
// that exists but does not open, or whose existence cannot be told, fails
// the open (1002). 0 when missing, else the
// index file's OS handle, or -1.
int dopenxr(FileControlBlock* f)
{
    char ipath[INDEX_PATH];
    if (!index_path(f->path, ipath)) {
        dseterr(15, DE_OPEN, f->path, ENAMETOOLONG);
        return -1;
    }
    f->idx_fd = -1;
    f->cursor_pos = -1;
    f->cur_keys = nullptr;
    f->cur_index = -1;
    if (!host::exists(ipath)) {
        int e = host::err();
        if (e == ENOENT)
            return 0;
        dseterr(15, DE_OPEN, ipath, e); // not known to be missing
        return -1;
    }
    // Read-only, as the comment above says: the handle list would open it
    // read-write when it can.
    OpenedAhead ahead{host::open(ipath, host::RDONLY), 0, 0};
    if (ahead.fd < 0)
        ahead.error = host::err();
    SharedHandle* h = hopen(ipath, 0, &ahead);
    if (!h)
        return -1;
    return attach_index(f, h);
}

} // namespace velko
