#include "velko.h"

namespace velko {

namespace {

bool is_open(const FileControlBlock* f)
{
    for (const FileControlBlock* p = dopenlist(); p; p = p->next)
        if (p == f)
            return true;
    return false;
}

} // namespace

// The gate of every operation on an open data file: the block must be open
// and its access mode must allow what is wanted (WANT_READ, WANT_WRITE,
// WANT_INDEX). Refreshes the block's OS handles from its SharedHandles. A
// refusal cancels the current record (cur_rec -1). 1, or 0 with the error
// recorded.
int dvalid(FileControlBlock* f, int want)
{
    if (!is_open(f)) {
        dseterr(0, DE_NOTOPEN, nullptr, 0);
        return 0;
    }
    std::int32_t saved = f->cur_rec;
    f->cur_rec = -1;
    if ((want & WANT_READ) && !(f->access & (ACC_READ | ACC_UPDATE))) {
        dseterr(0, DE_NOREAD, f->path, 0);
        return 0;
    }
    if ((want & WANT_WRITE) && !(f->access & (ACC_WRITE | ACC_UPDATE | ACC_APPEND))) {
        dseterr(0, DE_NOWRITE, f->path, 0);
        return 0;
    }
    if ((want & WANT_INDEX) && !has_indexes(f)) {
        dseterr(0, DE_NOTINDEXED, f->path, 0);
        return 0;
    }
    int fd = hfd(f->data_handle);
    if (fd == -1) {
        dseterr(0, DE_NOTOPEN, nullptr, 0);
        return 0;
    }
    f->fd = fd;
    if (f->index_handle) {
        fd = hfd(f->index_handle);
        if (fd == -1) {
            dseterr(0, DE_NOTOPEN, nullptr, 0);
            return 0;
        }
        f->idx_fd = fd;
    }
    f->cur_rec = saved;
    return 1;
}

} // namespace velko
