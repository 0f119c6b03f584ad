#include "names.h"

namespace velko {

using names::state;

namespace {

// The database a lookup is for: the name given, or the default database's
// name (into keep) when it is null or empty. Null when there is no default
// database, with dbfind's error recorded.
const char* dbname(const char* db, char* keep)
{
    if (db != nullptr && *db != '\0')
        return names::keepname(keep, db);
    DatabaseEntry* e = dbfind(nullptr);
    if (e == nullptr)
        return nullptr;
    names::fieldcpy(keep, e->name, names::NAME_FIELD);
    return keep;
}

} // namespace

// The table entry of the logical file `lfile` of database `db` (null or
// empty for the default database). The last entry found is kept and answers
// a repeated request without reading the table; a failed lookup empties it.
// The entry (borrowed), or null with 1038 and the logical name, the open's
// error, or dbfind's error for the default database recorded.
LogicalFileEntry* dlfind(const char* db, const char* lfile)
{
    char keepdb[names::SPLIT_AREA];
    char keeplf[names::SPLIT_AREA];
    db = dbname(db, keepdb);
    if (db == nullptr)
        return nullptr;
    lfile = names::keepname(keeplf, lfile);
    LogicalFileEntry& c = state.lf_found;
    if (c.database[0] != '\0' && names::fieldeq(c.database, names::NAME_FIELD, db) &&
        names::fieldeq(c.logical, names::NAME_FIELD, lfile))
        return &c;

    FileControlBlock* f = tableopen(names::LFILE_TABLE);
    if (f == nullptr)
        return nullptr;
    clrb(&c, sizeof c);
    names::putname(c.database, db);
    names::putname(c.logical, lfile);
    std::int32_t r = names::tablefindk(f, &c, sizeof c);
    dclose(f);
    if (r < 0) {
        clrb(&c, sizeof c);
        dseterr(0, DE_LFNOTFOUND, lfile, 0);
        return nullptr;
    }
    return &c;
}

// The n-th entry of database `db` (null or empty for the default database)
// in the reading order of the table, n counted from 1 (a position below 1 is
// taken as 1); entries of other databases are passed over. The entry last
// found is kept with its position; a failed search empties it. The entry
// (borrowed), or null with 1038 and an empty name when the database has fewer
// than n entries.
LogicalFileEntry* dlnth(const char* db, int n)
{
    char keepdb[names::SPLIT_AREA];
    db = dbname(db, keepdb);
    if (db == nullptr)
        return nullptr;
    if (n < 1)
        n = 1;
    LogicalFileEntry& c = state.lf_nth;
    if (c.database[0] != '\0' && names::fieldeq(c.database, names::NAME_FIELD, db) &&
        state.lf_nth_pos == n)
        return &c;

    FileControlBlock* f = tableopen(names::LFILE_TABLE);
    if (f == nullptr)
        return nullptr;
    int count = 0;
    std::int32_t r = names::tableread(f, &c, sizeof c, true);
    while (r > 0) {
        if (names::fieldeq(c.database, names::NAME_FIELD, db) && ++count == n)
            break;
        r = names::tableread(f, &c, sizeof c, false);
    }
    dclose(f);
    if (r <= 0) {
        clrb(&c, sizeof c);
        state.lf_nth_pos = 0;
        dseterr(0, DE_LFNOTFOUND, "", 0);
        return nullptr;
    }
    state.lf_nth_pos = n;
    return &c;
}

} // namespace velko
