#include "velko.h"

namespace velko {

// Store the caller's record as active record r, in a slot built afresh
// (bytes no transfer covers are zero), and make it the current record. r, or
// -1 with the error recorded.
std::int32_t dwrite(const void* rec, std::int32_t r, FileControlBlock* f)
{
    if (!dvalid(f, WANT_WRITE))
        return -1;
    clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
    dxfer(f, const_cast<void*>(rec), 'i');
    f->rec_buf[0] = SLOT_ACTIVE;
    f->delivered = 0;
    if (!dputslot(f, r))
        return -1;
    f->delivered = 1;
    f->cur_rec = r;
    return r;
}

} // namespace velko
