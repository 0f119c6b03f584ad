#include "velko.h"

namespace velko {

// Move a record between the record buffer and the caller's record: direction
// 'f' out of the buffer, 'i' into it. Without a field list the data area
// moves whole; with one, each entry moves its bytes between its slot offset
// and its record offset. An entry that does not lie within the slot is
// skipped, so the record buffer is never passed.
void dxfer(FileControlBlock* f, void* rec, char direction)
{
    auto* user = static_cast<unsigned char*>(rec);
    bool in = direction == 'i';
    if (!f->field_list) {
        unsigned char* area = f->rec_buf + f->data_off;
        auto n = static_cast<std::size_t>(f->rec_len - f->data_off);
        if (in)
            movb(area, user, n);
        else
            movb(user, area, n);
        return;
    }
    for (FieldTransfer** p = f->field_list; *p; p++) {
        const FieldTransfer& t = **p;
        if (t.length < 0 || t.slot_off < 0 || t.rec_off < 0 || t.slot_off + t.length > f->rec_len)
            continue;
        auto n = static_cast<std::size_t>(t.length);
        if (in)
            movb(f->rec_buf + t.slot_off, user + t.rec_off, n);
        else
            movb(user + t.rec_off, f->rec_buf + t.slot_off, n);
    }
}

} // namespace velko
