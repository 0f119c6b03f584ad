#include "tlog.h"

namespace velko {

using tlog::state;

namespace {

// The names of the split, copied aside: the lookup that follows may reuse
// the areas they point into.
char dbcopy[tlog::NAME_FIELD + 1];
char lfcopy[tlog::NAME_FIELD + 1];

void keep(char* copy, const char* name)
{
    clrb(copy, tlog::NAME_FIELD + 1);
    for (int i = 0; name != nullptr && i < tlog::NAME_FIELD && name[i] != '\0'; i++)
        copy[i] = name[i];
}

} // namespace

// A record of an operation on a whole named file: an OperationBody with the
// database and logical names, the value and identifier 0, then as data the
// image of the named image file (none for null). Written only while logging
// is on and the name is a logged logical file; a name that does not split (a
// path, say) is no logical file and is not logged. The record goes to the
// log open in the process; none is opened here. 1, or 0 with the error
// recorded (the lookup's own, such as 1038).
int dlfileop(int code, const char* name, std::int32_t value, const char* image)
{
    if (!state.logging)
        return 1;
    char* db = nullptr;
    char* lfile = nullptr;
    if (dlsplit(name, &db, &lfile) != 0)
        return 1;
    keep(dbcopy, db);
    keep(lfcopy, lfile);
    const LogicalFileEntry* entry = dlfind(dbcopy, lfcopy);
    if (entry == nullptr)
        return 0;
    if (entry->logging == 0)
        return 1;
    static unsigned char body[tlog::OPERATION_BODY];
    tlog::opbody(body, dbcopy, lfcopy, value, 0);
    if (!tllock())
        return 0;
    if (!(tlhead(code) && tlsize(tlog::OPERATION_BODY) && tlog::put(body, sizeof body))) {
        tlog::abandon();
        return 0;
    }
    return tlcopy(image);
}

// The file operations by code.
int dlfop9(const char* name)
{
    return dlfileop(LOG_FILEOP9, name, 0, nullptr);
}
int dlfclear(const char* name)
{
    return dlfileop(LOG_CLEARED, name, 0, nullptr);
}
int dlfop11(const char* name, const char* image)
{
    return dlfileop(LOG_FILEOP11, name, 0, image);
}
int dlfop12(const char* name, std::int32_t value)
{
    return dlfileop(LOG_FILEOP12, name, value, nullptr);
}
int dlfop13(const char* name, std::int32_t value, const char* image)
{
    return dlfileop(LOG_FILEOP13, name, value, image);
}

} // namespace velko
