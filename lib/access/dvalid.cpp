#include "openlists.h"

namespace velko {

namespace {

bool is_open(const FileControlBlock* f)
{
    for (const FileControlBlock* p = dopenlist(); p; p = p->next)
        if (p == f)
            return true;
    return false;
}

// The last block proven to be in the open list with its handles in the
// handle list, and the state of the lists then. A scan validates the same
// block two or three times per record: while no block or handle joined or
// left a list since, the proof holds without a walk of either list.
struct Proof {
    const FileControlBlock* f = nullptr;
    const SharedHandle* data = nullptr;
    const SharedHandle* index = nullptr;
    std::uint64_t lists = 0;
} proven;

// The OS handles of the block's SharedHandles into fd and idx_fd: false
// when one of them is no longer in the handle list.
bool refresh_handles(FileControlBlock* f)
{
    if (proven.f == f && proven.data == f->data_handle && proven.index == f->index_handle &&
        proven.lists == detail::lists_changed) {
        f->fd = f->data_handle->fd;
        if (f->index_handle)
            f->idx_fd = f->index_handle->fd;
        return true;
    }
    int fd = hfd(f->data_handle);
    if (fd == -1)
        return false;
    f->fd = fd;
    if (f->index_handle) {
        fd = hfd(f->index_handle);
        if (fd == -1)
            return false;
        f->idx_fd = fd;
    }
    proven = Proof{f, f->data_handle, f->index_handle, detail::lists_changed};
    return true;
}

} // namespace

// The gate of every operation on an open data file: the block must be open
// and its access mode must allow what is wanted (WANT_READ, WANT_WRITE,
// WANT_INDEX). Refreshes the block's OS handles from its SharedHandles. A
// refusal cancels the current record (cur_rec -1). 1, or 0 with the error
// recorded.
int dvalid(FileControlBlock* f, int want)
{
    bool known = proven.f == f && proven.lists == detail::lists_changed;
    if (!known && !is_open(f)) {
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
    if (!refresh_handles(f)) {
        dseterr(0, DE_NOTOPEN, nullptr, 0);
        return 0;
    }
    f->cur_rec = saved;
    return 1;
}

} // namespace velko
