// PLACEHOLDER until the name resolution lands.
#include "velko.h"

namespace velko {

LogicalFileEntry* dlfind(const char* db, const char* lfile)
{
    (void)db;
    (void)lfile;
    return nullptr;
}

} // namespace velko
