#include "host.h"
#include "velko.h"

namespace velko {

// Read up to n whole slots from record r on into buf with one read: the bulk
// read of a whole file, where dgetslot costs a positioning and a read per
// slot. Record r lies in slot r - 1, or in slot r with a header slot; a hashed
// file has no record above nrec. The count of whole slots read, 0 when r lies
// at or past the end of the file; -1 with 1017 for a record number below the
// first, 1018 (path, system error number) when the read fails.
std::int32_t dslots(FileControlBlock* f, std::int32_t r, unsigned char* buf, std::int32_t n)
{
    if (!dvalid(f, WANT_READ))
        return -1;
    int header = f->flags & 1;
    if (r < 1 - header) {
        dseterr(4, DE_RECNO, nullptr, 0);
        return -1;
    }
    if (f->org == ORG_HASHED) {
        if (r > f->nrec)
            return 0;
        if (static_cast<std::int64_t>(r) + n - 1 > f->nrec)
            n = f->nrec - r + 1;
    }
    if (n < 1)
        return 0;
    std::int64_t pos = (static_cast<std::int64_t>(r) - 1 + header) * f->rec_len;
    if (host::seek(f->fd, pos, 0) < 0) {
        dseterr(4, DE_IO, f->path, host::err());
        return -1;
    }
    long want = static_cast<long>(n) * f->rec_len;
    long got = host::read(f->fd, buf, static_cast<std::size_t>(want));
    if (got < 0) {
        dseterr(4, DE_IO, f->path, host::err());
        return -1;
    }
    return static_cast<std::int32_t>(got / f->rec_len);
}

} // namespace velko
