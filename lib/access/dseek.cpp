#include "host.h"
#include "velko.h"

namespace velko {

// The slots of a data file. Record r lies in slot r - 1 (records from 1), or
// in slot r when flags bit 0 makes slot 0 a header slot (records from 0);
// slot s begins at byte s * rec_len:
//
//   byte            content
//   0               status: 'a' active, 0 never written, other not active
//   1..data_off-1   unused, zero bytes
//   data_off..      the data area
//
// A hashed file has no record above nrec.

// The byte position of the slot of record r, or -1 when r is no record of
// the file (for a hashed file, none above nrec).
std::int64_t dslotpos(const FileControlBlock* f, std::int32_t r)
{
    if (f->org == ORG_HASHED && r > f->nrec)
        return -1;
    std::int32_t slot;
    if (f->flags & 1) {
        if (r < 0)
            return -1;
        slot = r;
    } else {
        if (r < 1)
            return -1;
        slot = r - 1;
    }
    return static_cast<std::int64_t>(slot) * f->rec_len;
}

// Position the data file at the slot of record r. With must_exist the slot
// must begin before the end of the file, and only then is the file's size
// asked for. The slot's number plus one, or -1 when r is no record of the
// file.
std::int32_t dseek(FileControlBlock* f, std::int32_t r, int must_exist)
{
    std::int64_t pos = dslotpos(f, r);
    if (pos < 0)
        return -1;
    std::int64_t size = must_exist ? host::seek(f->fd, 0, 2) : 0;
    host::seek(f->fd, pos, 0);
    if (must_exist && pos >= size)
        return -1;
    auto slot = static_cast<std::uint32_t>(pos / f->rec_len);
    return static_cast<std::int32_t>(slot + 1);
}

} // namespace velko
