#include <cstring>

#include "names.h"

namespace velko {

using names::state;

namespace {

int refuse(const char* name, char** db, char** lfile)
{
    *db = nullptr;
    *lfile = nullptr;
    dseterr(0, DE_LFFORMAT, name, 0);
    return -1;
}

} // namespace

// Split a file name into a database name and a logical name. A qualified
// name is split at its first '~' (a database part left empty names the
// default database, even while another one is current); a plain name is a
// logical name of the current database, or of the default one when none is
// current. A path (with '/' or '\'), a name of 70 characters or more and a
// database or logical name of 32 or more are refused with 1043 and the whole
// name. The names are borrowed: from the split area, the name itself or a
// database entry, valid until the next split or lookup. A name that lies in
// the split area itself (a logical name of the last split) is taken whole
// before the area is written. 0, or -1 with both names null and the error
// recorded (1037 or 1042 when there is no database).
int dlsplit(const char* name, char** db, char** lfile)
{
    *db = nullptr;
    *lfile = nullptr;
    std::size_t n = std::strlen(name);
    if (std::strpbrk(name, "/\\") != nullptr || n >= names::SPLIT_AREA)
        return refuse(name, db, lfile);

    char whole[names::SPLIT_AREA];
    std::memcpy(whole, name, n + 1);
    char* d = nullptr;
    char* l = nullptr;
    if (std::strchr(whole, '~') != nullptr) {
        std::memcpy(state.split, whole, n + 1);
        char* tilde = std::strchr(state.split, '~');
        *tilde = '\0';
        d = state.split;
        l = tilde + 1;
    } else {
        DatabaseEntry* e = dbcurrent();
        if (e != nullptr)
            d = e->name;
        l = const_cast<char*>(name);
    }
    if (d == nullptr || *d == '\0') {
        DatabaseEntry* e = dbfind(nullptr);
        if (e == nullptr)
            return -1;
        d = e->name;
    }
    // A name field without a zero byte is a name of 32 characters.
    if (names::fieldlen(d, names::NAME_FIELD) > names::NAME_MAX || std::strlen(l) > names::NAME_MAX)
        return refuse(whole, db, lfile);
    *db = d;
    *lfile = l;
    return 0;
}

} // namespace velko
