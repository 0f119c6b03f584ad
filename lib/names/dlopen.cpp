#include <cstring>

#include "host.h"
#include "names.h"

namespace velko {

using names::state;

namespace {

constexpr std::size_t DICT_NAME = 260; // a local dictionary's name

// True when the local file `name` has a dictionary (name + ".d"). A name too
// long to test is taken as having one, so that it is refused rather than
// opened as a logical file beside a local one.
bool localdict(const char* name)
{
    char dict[DICT_NAME];
    std::size_t n = std::strlen(name);
    if (n + 3 > sizeof dict)
        return true;
    std::memcpy(dict, name, n);
    std::memcpy(dict + n, ".d", 3);
    return host::exists(dict) != 0;
}

char* heapcopy(const char* s)
{
    std::size_t n = std::strlen(s);
    char* p = static_cast<char*>(host::zalloc(n + 1));
    if (p != nullptr)
        std::memcpy(p, s, n + 1);
    return p;
}

} // namespace

// Open a data file by name. A name with '~' is a qualified name, split and
// opened as that logical file; so a path with '~' is refused by the split
// (1043) and nothing is opened. Any other name is first sought as a logical
// file of the current database (of the default one when none is current):
// when the table lacks it, it is opened as a local data file; when the table
// has it, a local file of that name with a dictionary is a conflict (1044),
// and otherwise the default database becomes current if none is, and the
// logical file is opened. The block, or null with the error recorded.
FileControlBlock* dlopen(const char* name, const char* mode)
{
    if (std::strchr(name, '~') != nullptr) {
        char keep[names::NAME_FIELD];
        const char* lfile = names::splitkeep(name, keep);
        return lfile != nullptr ? dlopendb(keep, lfile, mode) : nullptr;
    }
    char cur[names::NAME_FIELD + 1];
    names::fieldcpy(cur, state.current.name, names::NAME_FIELD);
    if (dlfind(cur, name) == nullptr)
        return dopen(name, mode);
    if (localdict(name)) {
        dseterr(0, DE_CONFLICT, name, 0);
        return nullptr;
    }
    if (state.current.name[0] == '\0' && dbopen(nullptr) < 0)
        return nullptr;
    names::fieldcpy(cur, state.current.name, names::NAME_FIELD);
    return dlopendb(cur, name, mode);
}

// Open the logical file `lfile` of database `db` by its physical path. The
// database's entry is the current one when that is the database named, else
// the registry's; the current database does not change. The block owns
// copies of the database and logical names and carries the entry's logging
// flag. A logged file opened for writing starts the database's log when the
// entry names one, and gets the file-open record (none while logging is off).
// The block, or null with the error recorded (1024 with the physical path
// when a name copy cannot be made; the block is then closed).
FileControlBlock* dlopendb(const char* db, const char* lfile, const char* mode)
{
    char keepdb[names::SPLIT_AREA];
    char keeplf[names::SPLIT_AREA];
    db = names::keepname(keepdb, db);
    lfile = names::keepname(keeplf, lfile);
    DatabaseEntry* e =
        (state.current.name[0] != '\0' && names::fieldeq(state.current.name, names::NAME_FIELD, db))
            ? &state.current
            : dbfind(db);
    if (e == nullptr)
        return nullptr;
    // The entries lie in caches that the open may overwrite (the dictionary's
    // name is resolved by name): take what is needed first.
    char dbname[names::NAME_FIELD + 1];
    char logpath[sizeof e->logpath + 1];
    names::fieldcpy(dbname, e->name, names::NAME_FIELD);
    names::fieldcpy(logpath, e->logpath, sizeof e->logpath);
    LogicalFileEntry* lf = dlfind(db, lfile);
    if (lf == nullptr)
        return nullptr;
    std::uint8_t logging = static_cast<std::uint8_t>(lf->logging);
    const char* path = dljoin(e, lf);

    FileControlBlock* f = dopen(path, mode);
    if (f == nullptr)
        return nullptr;
    f->db_name = heapcopy(dbname);
    f->lfile_name = heapcopy(lfile);
    if (f->db_name == nullptr || f->lfile_name == nullptr) {
        char keep[names::PATH_AREA];
        std::strcpy(keep, f->path);
        dclose(f);
        dseterr(0, DE_OPENMEM, keep, 0);
        return nullptr;
    }
    f->logging = logging;
    if ((f->access & (ACC_WRITE | ACC_UPDATE | ACC_APPEND)) && f->logging) {
        if ((logpath[0] != '\0' && !tlopen(logpath)) || !tlfile(f, LOG_FILEOPEN)) {
            // A block whose open failed has no open record to pair a close
            // record with (and the log open may be another data base's), and
            // the log's own error is the reason: it closes unlogged.
            f->logging = 0;
            dclose(f);
            return nullptr;
        }
    }
    return f;
}

} // namespace velko
