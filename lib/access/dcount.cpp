#include "coding.h"
#include "host.h"
#include "velko.h"

namespace velko {

namespace {

// The data file is read through this area, one read call per block, so that
// a count costs about what a plain sequential read of the file does.
constexpr std::size_t COUNT_BLOCK = 256 * 1024;
unsigned char area[COUNT_BLOCK];

} // namespace

// Count the slots of an open data file by their status bytes: active ('a'),
// deleted ('d'), never used (0) and any other value. The file is read from
// its first byte to its end in large blocks; the header slot (slot 0 of a
// file with flags bit 0) is not counted, and a last slot cut short counts by
// its status byte, its length kept in `tail`. The file position is left at
// the end. 1, or 0 with the error recorded (1018 when a read fails).
int dcount(FileControlBlock* f, SlotCounts* c)
{
    *c = SlotCounts{};
    if (!dvalid(f, WANT_READ))
        return 0;
    const std::int64_t r = f->rec_len;
    if (host::seek(f->fd, 0, 0) < 0) {
        dseterr(15, DE_IO, f->path, host::err());
        return 0;
    }
    std::int64_t at = 0;                         // file position of area[0]
    std::int64_t next = 0;                       // position of the next status byte
    std::int64_t first = (f->flags & 1) ? r : 0; // the header slot is skipped
    for (;;) {
        long got = host::read(f->fd, area, sizeof area);
        if (got < 0) {
            dseterr(15, DE_IO, f->path, host::err());
            return 0;
        }
        if (got == 0)
            break;
        std::int64_t end = at + got;
        for (; next < end; next += r) {
            if (next < first)
                continue;
            switch (area[next - at]) {
            case SLOT_ACTIVE:
                c->active++;
                break;
            case SLOT_DELETED:
                c->deleted++;
                break;
            case SLOT_UNUSED:
                c->unused++;
                break;
            default:
                c->other++;
            }
        }
        at = end;
    }
    c->size = at;
    c->slots = c->active + c->deleted + c->unused + c->other;
    c->tail = static_cast<std::int32_t>(at % r);
    return 1;
}

} // namespace velko
