#include "host.h"
#include "velko.h"

namespace velko {

// Deliver record r, whose slot is in the record buffer, into the caller's
// record and make it the current record, when it is active. r, or -1 with
// 1016 recorded; delivered is set only on success.
std::int32_t ddeliver(void* rec, std::int32_t r, FileControlBlock* f)
{
    if (f->rec_buf[0] != SLOT_ACTIVE) {
        dseterr(16, DE_INACTIVE, nullptr, r);
        return -1;
    }
    dxfer(f, rec, 'f');
    f->delivered = 1;
    f->cur_rec = r;
    return r;
}

// Read active record r into the caller's record and make it the current
// record. r, or -1 with the error recorded (1016 when the slot is not
// active); delivered is set only on success.
std::int32_t dread(void* rec, std::int32_t r, FileControlBlock* f)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_READ))
        return -1;
    clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
    f->delivered = 0;
    if (!dgetslot(f, r))
        return -1;
    return ddeliver(rec, r, f);
}

} // namespace velko
