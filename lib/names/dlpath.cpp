#include <cstring>

#include "names.h"

namespace velko {

// The physical path of any file name. A path (with '/' or '\') is itself. A
// qualified name gives the physical path of its logical file, or null when it
// does not split or the table lacks it. A plain name gives the physical path
// of that logical file of the current (or else the default) database, and
// stays itself, a local file, when there is no such database or the table
// lacks it. Borrowed: the name itself or the path area.
const char* dlpath(const char* name)
{
    if (std::strpbrk(name, "/\\") != nullptr)
        return name;
    if (std::strchr(name, '~') != nullptr) {
        char keep[names::NAME_FIELD];
        const char* lfile = names::splitkeep(name, keep);
        return lfile != nullptr ? dlphys(keep, lfile) : nullptr;
    }
    DatabaseEntry* e = dbcurrent();
    if (e == nullptr)
        return name;
    char keep[names::NAME_FIELD + 1];
    names::fieldcpy(keep, e->name, names::NAME_FIELD);
    const char* p = dlphys(keep, name);
    return p != nullptr ? p : name;
}

} // namespace velko
