#include "velko.h"

namespace velko {

// The dictionary of any file name: a path, or a plain or qualified logical
// name resolved to its data file's physical path. Null when the name does not
// resolve.
Dictionary* dtopen(const char* name, const char* mode)
{
    const char* path = dlpath(name);
    if (!path)
        return nullptr;
    return dt_open(path, mode);
}

} // namespace velko
