// velko_files(DB): the logical files of a data base, as velko list DB shows
// them: logical name, logged, the table's path, the physical path and the
// count of active records (NULL when the file does not open).
#include <cstring>

#include "host.h"
#include "velko_sqlite.h"

namespace velkosql {

namespace {

// Offers the logical files of one data base to SQLite as a read-only table-valued function.
// files_best turns the function's argument into an equality on the hidden db column and hands it
// to files_filter, which does all the library work under the library lock and stores finished rows
// in the cursor. The remaining callbacks only step through those rows, so a scan shows the state
// at the time of the filter call.
enum FilesColumn { F_LOGICAL, F_LOGGED, F_PATH, F_PHYSICAL, F_ACTIVE, F_DB };

// The texts are already converted for display. active counts only when opened is true; otherwise
// the column is NULL.
struct FileRow {
    std::string logical;
    bool logged;
    std::string path;
    std::string physical;
    bool opened;
    std::int64_t active;
};

// Deriving from sqlite3_vtab_cursor lets the callbacks cast SQLite's pointer back to this type.
// SQLite fills in the base's pVtab after files_open, and files_filter reports its errors through
// it.
struct FilesCursor : sqlite3_vtab_cursor {
    std::vector<FileRow> rows;
    std::size_t at = 0;
    std::string db;
};

int files_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**)
{
    // The columns must stay in the order of FilesColumn, since SQLite passes their positions to
    // files_best and files_column. HIDDEN keeps db out of SELECT * and makes it the function's
    // parameter.
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(logical TEXT, logged INTEGER, path TEXT, "
                                      "physical TEXT, active INTEGER, db HIDDEN)");
    if (rc != SQLITE_OK)
        return rc;
    // Lets views and triggers use the function even when trusted_schema is off.
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    // Comes from SQLite's allocator because files_disconnect gives it back with sqlite3_free.
    auto* vt = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (vt == nullptr)
        return SQLITE_NOMEM;
    *vt = sqlite3_vtab{};
    *out = vt;
    return SQLITE_OK;
}

int files_disconnect(sqlite3_vtab* vt)
{
    // Frees a message still attached to the table; sqlite3_free ignores null.
    sqlite3_free(vt->zErrMsg);
    sqlite3_free(vt);
    return SQLITE_OK;
}

// velko_files('SALES') arrives here as the constraint db = 'SALES'. Without such an equality there
// is no data base to list, and the statement fails with a message.
int files_best(sqlite3_vtab* vt, sqlite3_index_info* info)
{
    for (int i = 0; i < info->nConstraint; i++) {
        const auto& k = info->aConstraint[i];
        if (k.iColumn == F_DB && k.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            // The value is not available in this join order. SQLITE_CONSTRAINT rejects only this
            // plan, so the planner can try another order.
            if (!k.usable)
                return SQLITE_CONSTRAINT;
            // argvIndex counts from 1: this value becomes argv[0] of files_filter. omit spares
            // SQLite its own check of the equality.
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 100;
            info->estimatedRows = 20;
            return SQLITE_OK;
        }
    }
    set_error(vt, "velko: velko_files(DB) needs the name of a data base");
    return SQLITE_ERROR;
}

int files_open(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    *out = new FilesCursor();
    return SQLITE_OK;
}

int files_close(sqlite3_vtab_cursor* vc)
{
    delete static_cast<FilesCursor*>(vc);
    return SQLITE_OK;
}

int files_filter(sqlite3_vtab_cursor* vc, int, const char*, int argc, sqlite3_value** argv)
{
    // Held until return, as the code page set below is global and libmsg reports the library's
    // last error.
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* c = static_cast<FilesCursor*>(vc);
    // SQLite may filter the same cursor again, for example once per outer row of a join, so the
    // old rows must go.
    c->rows.clear();
    c->at = 0;
    velkocmd::codepage = Codepage::CP437;
    // No conversion is made: NULL or a number, as in velko_files(5), is an error.
    if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        set_error(vc->pVtab, "velko: velko_files(DB) needs the name of a data base");
        return SQLITE_ERROR;
    }
    // Copied because SQLite owns the argument's text, while files_column returns the name later.
    c->db = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const velko::DatabaseEntry* found = velko::dbfind(c->db.c_str());
    if (found == nullptr) {
        set_error(vc->pVtab, "velko: no registry entry for the data base " +
                                 velkocmd::text(c->db.c_str()) + ": " + libmsg());
        return SQLITE_ERROR;
    }
    velko::DatabaseEntry dbe = *found;
    // Read as velko list reads the table: a record that does not read is an
    // error, not the end of the list.
    std::vector<velko::LogicalFileEntry> entries;
    std::string why;
    if (!velkocmd::logical_files(dbe, &entries, &why)) {
        set_error(vc->pVtab, "velko: " + why);
        return SQLITE_ERROR;
    }
    for (const velko::LogicalFileEntry& e : entries) {
        FileRow r;
        r.logical = velkocmd::field_text(e.logical, sizeof e.logical);
        r.logged = e.logging != 0;
        r.path = velkocmd::field_text(e.path, sizeof e.path);
        std::string physical = velko::dljoin(&dbe, &e);
        r.physical = velkocmd::text(physical.c_str());
        // Stays false unless the file exists, opens and can be counted. A failure in one file thus
        // costs only its count, not the whole query.
        r.opened = false;
        r.active = 0;
        if (host::exists(physical.c_str()) == 1) {
            if (velko::FileControlBlock* f = velko::dopenr(physical.c_str())) {
                velko::SlotCounts counts;
                if (velko::dcount(f, &counts)) {
                    r.opened = true;
                    r.active = counts.active;
                }
                // Closed whether or not the count succeeded, before the next file is opened.
                velko::dclose(f);
            }
        }
        c->rows.push_back(r);
    }
    return SQLITE_OK;
}

int files_next(sqlite3_vtab_cursor* vc)
{
    static_cast<FilesCursor*>(vc)->at++;
    return SQLITE_OK;
}

int files_eof(sqlite3_vtab_cursor* vc)
{
    auto* c = static_cast<FilesCursor*>(vc);
    // A data base without logical files is at its end at once, with 0 >= 0.
    return c->at >= c->rows.size() ? 1 : 0;
}

void text_result(sqlite3_context* ctx, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the result outlives the row it came
    // from.
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

int files_column(sqlite3_vtab_cursor* vc, sqlite3_context* ctx, int n)
{
    auto* c = static_cast<FilesCursor*>(vc);
    // Not range-checked: relies on SQLite asking for columns only while files_eof returns 0.
    const FileRow& r = c->rows[c->at];
    switch (n) {
    case F_LOGICAL:
        text_result(ctx, r.logical);
        break;
    case F_LOGGED:
        sqlite3_result_int(ctx, r.logged ? 1 : 0);
        break;
    case F_PATH:
        text_result(ctx, r.path);
        break;
    case F_PHYSICAL:
        text_result(ctx, r.physical);
        break;
    case F_ACTIVE:
        // Keeps a file with no active records (0) apart from one that could not be counted (NULL).
        if (r.opened)
            sqlite3_result_int64(ctx, r.active);
        else
            sqlite3_result_null(ctx);
        break;
    default:
        text_result(ctx, c->db);
    }
    return SQLITE_OK;
}

// The row's place in this listing, from 1; it does not identify a file across queries.
int files_rowid(sqlite3_vtab_cursor* vc, sqlite3_int64* out)
{
    *out = static_cast<sqlite3_int64>(static_cast<FilesCursor*>(vc)->at) + 1;
    return SQLITE_OK;
}

} // namespace

// The entries are positional and must follow the field order of sqlite3_module. A null xUpdate
// makes SQLite refuse writes to the table.
sqlite3_module files_module = {
    /* iVersion */ 0,
    /* xCreate: none, the function form only */ nullptr,
    /* xConnect */ files_connect,
    /* xBestIndex */ files_best,
    /* xDisconnect */ files_disconnect,
    /* xDestroy */ files_disconnect,
    /* xOpen */ files_open,
    /* xClose */ files_close,
    /* xFilter */ files_filter,
    /* xNext */ files_next,
    /* xEof */ files_eof,
    /* xColumn */ files_column,
    /* xRowid */ files_rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

} // namespace velkosql
