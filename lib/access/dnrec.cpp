#include "host.h"
#include "velko.h"

namespace velko {

// Record count of an open data file. A hashed file has as many slots as its
// dictionary says; any other file has as many as its size holds, rounded up,
// less the header slot. The file position is left at the end.
std::int32_t dnrec(FileControlBlock* f)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_NONE))
        return -1;
    if (f->org == ORG_HASHED)
        return f->nrec;
    std::int64_t size = host::seek(f->fd, 0, 2);
    if (size < 0)
        size = 0;
    auto n = static_cast<std::int32_t>((size + f->rec_len - 1) / f->rec_len);
    if ((f->flags & 1) && n > 0)
        n--;
    f->nrec = n;
    return n;
}

} // namespace velko
