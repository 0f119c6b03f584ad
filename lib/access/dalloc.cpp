#include "host.h"
#include "openlists.h"

namespace velko {

FileControlBlock* detail::openfiles = nullptr;

namespace {

// The last open-file identifier handed out.
std::uint16_t last_ident = 0;

bool ident_in_use(std::uint16_t id)
{
    for (FileControlBlock* p = detail::openfiles; p; p = p->next)
        if (p->ident == id)
            return true;
    return false;
}

// The next open-file identifier: never 0, and held by no open block. The
// transaction log names a file by it, so it stays fixed for one open.
std::uint16_t next_ident()
{
    for (int tries = 0; tries < 65536; tries++) {
        ++last_ident;
        if (last_ident != 0 && !ident_in_use(last_ident))
            return last_ident;
    }
    return 0;
}

} // namespace

// The open list: every open FileControlBlock of the process, newest first.
FileControlBlock* dopenlist()
{
    return detail::openfiles;
}

// A new, zeroed block at the head of the open list, with its open-file
// identifier.
FileControlBlock* dalloc()
{
    auto* f = static_cast<FileControlBlock*>(host::zalloc(sizeof(FileControlBlock)));
    std::uint16_t id = f ? next_ident() : 0;
    if (id == 0) {
        host::release(f);
        dseterr(15, DE_NOFCB, nullptr, 0);
        return nullptr;
    }
    f->ident = id;
    f->next = detail::openfiles;
    detail::openfiles = f;
    detail::lists_changed++;
    return f;
}

// Take the block out of the open list and free everything it owns. The field
// list's entries lie in one block, the one its first reference points to; the
// key parts likewise lie in the block of the first key-list reference.
// SharedHandles are not released here: dclose does that first.
int dfree(FileControlBlock* f)
{
    FileControlBlock** link = &detail::openfiles;
    while (*link && *link != f)
        link = &(*link)->next;
    if (!*link)
        return -1;
    *link = f->next;
    detail::lists_changed++;

    host::release(f->path);
    dtclose(f->dict);
    if (f->field_list) {
        host::release(f->field_list[0]);
        host::release(f->field_list);
    }
    if (f->key_lists) {
        host::release(f->key_lists[0]);
        host::release(f->key_lists);
    }
    host::release(f->rec_buf);
    host::release(f->key_buf);
    host::release(f->node_copy);
    host::release(f->db_name);
    host::release(f->lfile_name);
    host::release(f);
    return 0;
}

} // namespace velko
