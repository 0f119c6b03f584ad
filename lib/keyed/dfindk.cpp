#include "keys.h"
#include "host.h"
#include "velko.h"

namespace velko {

// Find a record by its primary key: the key is taken from the caller's
// record, sought in index 0 with the find driver, and the record found is
// delivered into the caller's record and becomes the current record. A keyed
// file searches index 0, so it is selected again when another index, or
// none (after a refused dseti), is selected. The record number, or -1 with
// 1009 recorded and cur_rec -1.
std::int32_t dfindk(void* rec, FileControlBlock* f)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_READ))
        return -1;
    if (f->org == ORG_KEYED && (f->cur_index != 0 || f->cur_keys == nullptr))
        dseticore(0, f);
    clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
    dxfer(f, rec, 'i');
    if (f->key_buf != nullptr)
        keyget(f, 0, f->rec_buf, f->key_buf);
    f->delivered = 0;
    std::int32_t r = dloc(f, 0, 1);
    if (r == -1) {
        dseterr(7, DE_NOTFOUND, nullptr, 0);
        f->cur_rec = -1;
        return -1;
    }
    // The driver leaves the slot it found in rec_buf: it is delivered from
    // there, not read again.
    return ddeliver(rec, r, f);
}

} // namespace velko
