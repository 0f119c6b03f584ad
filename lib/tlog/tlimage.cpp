#include "coding.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// A record image (or, for operation 2, the close record) of a logged block:
// an ImageBody with the operation, the block's open-file identifier and its
// current record number (0 for operation 2), then as data the data part of
// the record buffer, rec_len - data_off bytes from data_off (none for
// operation 2). Written only while logging is on and the block's logging flag
// is set. 1, or 0 with the error recorded (1008 for a block that is not
// open).
int tlimage(FileControlBlock* f, int op, int code)
{
    if (!dvalid(f, WANT_NONE))
        return 0;
    if (!state.logging || !f->logging)
        return 1;
    static unsigned char body[tlog::IMAGE_BODY];
    clrb(body, sizeof body);
    body[0] = static_cast<unsigned char>(op);
    coding::put32(body + 2, f->ident);
    coding::put32(body + 6, static_cast<std::uint32_t>(op == tlog::OP_NOIMAGE ? 0 : f->cur_rec));
    int n = op == tlog::OP_NOIMAGE ? 0 : f->rec_len - f->data_off;
    if (!tllock())
        return 0;
    if (!(tlhead(code) && tlsize(tlog::IMAGE_BODY) && tlog::put(body, sizeof body) && tlsize(n) &&
          (n <= 0 || tlog::put(f->rec_buf + f->data_off, static_cast<std::size_t>(n))))) {
        tlog::abandon();
        return 0;
    }
    return tlunlock();
}

// Record images of code 5 and 6.
int tlimage5(FileControlBlock* f, int op)
{
    return tlimage(f, op, LOG_IMAGE5);
}
int tlimage6(FileControlBlock* f, int op)
{
    return tlimage(f, op, LOG_IMAGE6);
}

// The close record (code 8) of a logged block open for writing; dclose
// writes it.
int tlclosefile(FileControlBlock* f)
{
    return tlimage(f, tlog::OP_NOIMAGE, LOG_FILECLOSE);
}

} // namespace velko
