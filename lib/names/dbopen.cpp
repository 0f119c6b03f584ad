#include "names.h"

namespace velko {

using names::state;

// Make a database current: its entry from dbfind (a null or empty name
// gives the default database), its transaction log started when the entry
// names one, and the entry copied whole into the current database unless it
// is the current database already. One log per process: a database whose log
// differs from the open one is refused by the log (1039), and the current
// database stays as it was. 0, or -1 with the error recorded.
int dbopen(const char* name)
{
    DatabaseEntry* e = dbfind(name);
    if (e == nullptr)
        return -1;
    char logpath[sizeof e->logpath + 1];
    names::fieldcpy(logpath, e->logpath, sizeof e->logpath);
    if (logpath[0] != '\0' && !tlopen(logpath))
        return -1;
    // An empty name, like a null one, asked for the default database, whose
    // name need not be the current one's.
    if (name == nullptr || *name == '\0' ||
        !names::fieldeq(state.current.name, names::NAME_FIELD, name))
        movb(&state.current, e, sizeof state.current);
    return 0;
}

// The current database's entry when one is current; otherwise the default
// database's entry from dbfind, which does not become current. Borrowed, or
// null with dbfind's error recorded.
DatabaseEntry* dbcurrent()
{
    if (state.current.name[0] != '\0')
        return &state.current;
    return dbfind(nullptr);
}

} // namespace velko
