#include <cstring>

#include "names.h"

namespace velko {

using names::state;

// The physical path of a logical file: the entry's path when it begins with
// a slash or a backslash, else the database's directory, "/" and the path,
// with no further test (a directory ending in a separator gives a doubled
// one, and a drive letter counts as relative). Both fields are read within
// their widths, so the result always fits the path area, where it lies.
const char* dljoin(const DatabaseEntry* db, const LogicalFileEntry* lf)
{
    std::size_t n = 0;
    if (lf->path[0] != '/' && lf->path[0] != '\\') {
        std::size_t d = names::fieldlen(db->directory, sizeof db->directory);
        std::memcpy(state.path, db->directory, d);
        state.path[d] = '/';
        n = d + 1;
    }
    std::size_t p = names::fieldlen(lf->path, sizeof lf->path);
    std::memcpy(state.path + n, lf->path, p);
    state.path[n + p] = '\0';
    return state.path;
}

} // namespace velko
