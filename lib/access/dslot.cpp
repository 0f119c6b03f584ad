#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// The refusal of a record number that has no slot (for a read, none in the
// file): 1017, and the record buffer all zero.
int refuse_recno(FileControlBlock* f)
{
    dseterr(4, DE_RECNO, nullptr, 0);
    clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
    return 0;
}

} // namespace

// Read the slot of record r into the record buffer, in one read at the
// slot's position: a slot that begins at or after the end of the file gives
// no byte. 1, or 0 with the error recorded and the buffer all zero: 1017 when
// r is no record or its slot lies past the end of the file, 1018 when the
// slot cannot be read whole (with the system error number of a failed read;
// 0 when the file just ends).
int dgetslot(FileControlBlock* f, std::int32_t r)
{
    host::ReadOp op;
    auto len = static_cast<std::size_t>(f->rec_len);
    std::int64_t pos = dslotpos(f, r);
    if (pos < 0)
        return refuse_recno(f);
    long got = host::read_at(f->fd, f->rec_buf, len, pos);
    if (got == 0)
        return refuse_recno(f);
    if (got < f->rec_len) {
        dseterr(4, DE_IO, f->path, got < 0 ? host::err() : 0);
        clrb(f->rec_buf, len);
        return 0;
    }
    return 1;
}

// Write the record buffer to the slot of record r, growing the file when the
// slot lies beyond it. A slot beyond the records known is committed at once,
// so that the grown size is on the disk. 1, or 0 with the error recorded.
int dputslot(FileControlBlock* f, std::int32_t r)
{
    auto len = static_cast<std::size_t>(f->rec_len);
    std::int64_t pos = dslotpos(f, r);
    if (pos < 0)
        return refuse_recno(f);
    if (host::write_at(f->fd, f->rec_buf, len, pos) < f->rec_len) {
        dseterr(22, DE_IO, f->path, host::err());
        return 0;
    }
    if (r > f->nrec)
        host::commit(f->fd);
    return 1;
}

} // namespace velko
