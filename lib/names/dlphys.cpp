#include "names.h"

namespace velko {

// The physical path of the logical file `lfile` of database `db` (null or
// empty for the default database): its table entry joined with the current
// database's entry when that is the database named, else with the registry's
// entry for it. The path (in the path area), or null with the lookup's error.
const char* dlphys(const char* db, const char* lfile)
{
    char keep[names::SPLIT_AREA];
    db = names::keepname(keep, db == nullptr ? "" : db);
    LogicalFileEntry* lf = dlfind(db, lfile);
    if (lf == nullptr)
        return nullptr;
    DatabaseEntry* e = dbcurrent();
    if (e == nullptr || !names::fieldeq(e->name, names::NAME_FIELD, db))
        e = dbfind(db);
    if (e == nullptr)
        return nullptr;
    return dljoin(e, lf);
}

} // namespace velko
