#include <cerrno>
#include <cstring>

#include "names.h"

namespace velko {

// The table's path is the home directory joined with "dbase", then the
// table's own name.
FileControlBlock* tableopen(const char* table)
{
    char path[names::HOME_AREA + 8];
    const char* dir = velkodir(names::TABLE_DIR);
    std::size_t n = std::strlen(dir);
    std::memcpy(path, dir, n);
    std::strcpy(path + n, table);
    if (std::strlen(path) > names::TABLE_PATH_MAX) {
        dseterr(0, DE_OPEN, path, ENAMETOOLONG);
        return nullptr;
    }
    return dopen(path, "r");
}

} // namespace velko

namespace velko::names {

namespace {

// The record area that a table's records are read into: the largest data
// area a dictionary can describe. A table whose records carry more than an
// entry holds gives its entry the first bytes only, so no record moves past
// the entry.
constexpr std::size_t WORK_AREA = 32768;
unsigned char work[WORK_AREA];

std::size_t area(const FileControlBlock* f)
{
    return static_cast<std::size_t>(f->rec_len - f->data_off);
}

void deliver(const FileControlBlock* f, void* entry, std::size_t size)
{
    std::size_t n = area(f);
    clrb(entry, size);
    movb(entry, work, n < size ? n : size);
}

} // namespace

std::int32_t tablefindk(FileControlBlock* f, void* entry, std::size_t size)
{
    std::size_t n = area(f);
    clrb(work, n);
    movb(work, entry, n < size ? n : size);
    std::int32_t r = dfindk(work, f);
    if (r < 0)
        return -1;
    deliver(f, entry, size);
    return r;
}

std::int32_t tableread(FileControlBlock* f, void* entry, std::size_t size, bool first)
{
    std::int32_t r = first ? dfind(work, f) : dfindn(work, f);
    if (r < 0)
        return -1;
    deliver(f, entry, size);
    return r;
}

} // namespace velko::names
