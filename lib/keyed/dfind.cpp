#include "host.h"
#include "velko.h"

namespace velko {

// Start a scan: deliver the first active record into the caller's record.
// Its record number, or -1 (1011 when the file holds no active record).
std::int32_t dfind(void* rec, FileControlBlock* f)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_READ))
        return -1;
    f->cur_rec = 1;
    f->delivered = 0;
    return dfindn(rec, f);
}

} // namespace velko
