// PLACEHOLDER until the name resolution lands: no name is a logical name.
#include "velko.h"

namespace velko {

const char* dlpath(const char* name) { return name; }

int dlsplit(const char* name, char** db, char** lfile)
{
    (void)name;
    *db = nullptr;
    *lfile = nullptr;
    return -1;
}

const char* dlphys(const char* db, const char* lfile)
{
    (void)db;
    (void)lfile;
    return nullptr;
}

} // namespace velko
