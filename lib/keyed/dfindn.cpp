#include <cstdint>

#include "host.h"
#include "velko.h"

namespace velko {

// Go on with a scan: deliver the next active record after the one delivered
// last (or at the current record when none was delivered since). The
// records are counted when the scan reaches the end it counted (and when
// it begins past it), so records that another user appends during a scan
// are delivered too, and a scan costs no count per record. The scan also
// ends at the first record whose slot lies past the end of the data file
// (1017 for a number from 1 up; the count is then taken again): so do all
// after it, however many slots the dictionary of a damaged or cut hashed
// file gives. The record number, or -1: 1033 when an earlier failure
// cancelled the sequence, 1011 at the end (cur_rec -1).
std::int32_t dfindn(void* rec, FileControlBlock* f)
{
    host::ReadOp op;
    if (!dvalid(f, WANT_READ))
        return -1;
    if (!dseqchk(f))
        return -1;
    std::int64_t a = static_cast<std::int64_t>(f->cur_rec) + (f->delivered ? 1 : 0);
    f->delivered = 0;
    bool got = false;
    bool recounted = false;
    for (;;) {
        if (a > f->nrec) {
            // Counted out: count again once, for records appended meanwhile.
            if (recounted || dnrec(f) < a)
                break;
            recounted = true;
        }
        if (dread(rec, static_cast<std::int32_t>(a), f) != -1) {
            got = true;
            break;
        }
        if (a >= 1 && derrstate()->code == DE_RECNO) {
            // The file ends before the records counted: it was cut.
            if (!recounted)
                dnrec(f);
            break;
        }
        a++;
    }
    if (got) {
        derror();
        return f->cur_rec;
    }
    dseterr(8, DE_EOF, nullptr, 0);
    f->cur_rec = -1;
    return -1;
}

} // namespace velko
