#include "velko.h"

namespace velko {

// Close an open data file: the close record of a logged file open for
// writing, the release of its handle uses, and the block with all it owns.
// 1, or -1 when the block is not open.
int dclose(FileControlBlock* f)
{
    if (!dvalid(f, WANT_NONE))
        return -1;
    if ((f->access & (ACC_WRITE | ACC_UPDATE | ACC_APPEND)) && f->logging)
        tlclosefile(f);
    hclose(f->fd);
    if (has_indexes(f))
        hclose(f->idx_fd);
    dfree(f);
    return 1;
}

} // namespace velko
