// The entry point of the loadable module libvelko_sqlite.so: registers the
// modules velko and velko_files with a connection. SQLite finds it by the
// file's name (sqlite3_velkosqlite_init) or as sqlite3_extension_init.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "velko_sqlite.h"

namespace {

int init(sqlite3* db, char** err, const sqlite3_api_routines* api)
{
    SQLITE_EXTENSION_INIT2(api);
    int rc = sqlite3_create_module(db, "velko", &velkosql::data_module, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_module(db, "velko_files", &velkosql::files_module, nullptr);
    if (rc != SQLITE_OK)
        *err =
            sqlite3_mprintf("velko: the modules could not be registered: %s", sqlite3_errstr(rc));
    return rc;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int sqlite3_velkosqlite_init(sqlite3* db, char** err,
                                                                    const sqlite3_api_routines* api)
{
    return init(db, err, api);
}

__attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** err,
                                                                  const sqlite3_api_routines* api)
{
    return init(db, err, api);
}
}
