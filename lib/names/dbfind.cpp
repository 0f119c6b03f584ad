#include "host.h"
#include "names.h"

namespace velko {

using names::state;

// The registry entry of a database, looked up by its name; a null or empty
// name stands for the default database, the one that DBASE names (a DBASE
// that is set but empty is looked up as the empty name). The last entry found
// is kept and answers a repeated request without reading the registry; a
// failed lookup empties it. The entry (borrowed), or null with 1037 (no name
// and DBASE unset), 1042 (no such database) or the open's error recorded.
DatabaseEntry* dbfind(const char* name)
{
    if (name == nullptr || *name == '\0') {
        name = host::env("DBASE");
        if (name == nullptr) {
            dseterr(0, DE_NODBNAME, nullptr, 0);
            return nullptr;
        }
    }
    if (state.db_found.name[0] != '\0' &&
        names::fieldeq(state.db_found.name, names::NAME_FIELD, name))
        return &state.db_found;

    // The name may lie in the cache itself: keep what is sought first.
    char want[names::NAME_FIELD];
    names::putname(want, name);
    FileControlBlock* f = tableopen(names::REGISTRY);
    if (f == nullptr)
        return nullptr;
    clrb(&state.db_found, sizeof state.db_found);
    movb(state.db_found.name, want, sizeof want);
    std::int32_t r = names::tablefindk(f, &state.db_found, sizeof state.db_found);
    dclose(f);
    if (r < 0) {
        clrb(&state.db_found, sizeof state.db_found);
        dseterr(0, DE_DBNOTFOUND, name, 0);
        return nullptr;
    }
    return &state.db_found;
}

// The n-th entry of the registry in its reading order, n counted from 1 (a
// position below 1 is taken as 1). The entry last found is kept with its
// position; a failed search empties it. The entry (borrowed), or null with
// 1042 and an empty name when the registry holds fewer than n records.
DatabaseEntry* dbnth(int n)
{
    if (n < 1)
        n = 1;
    if (state.db_nth.name[0] != '\0' && state.db_nth_pos == n)
        return &state.db_nth;
    FileControlBlock* f = tableopen(names::REGISTRY);
    if (f == nullptr)
        return nullptr;
    int count = 0;
    std::int32_t r = names::tableread(f, &state.db_nth, sizeof state.db_nth, true);
    while (r > 0 && ++count < n)
        r = names::tableread(f, &state.db_nth, sizeof state.db_nth, false);
    dclose(f);
    if (r <= 0) {
        clrb(&state.db_nth, sizeof state.db_nth);
        state.db_nth_pos = 0;
        dseterr(0, DE_DBNOTFOUND, "", 0);
        return nullptr;
    }
    state.db_nth_pos = n;
    return &state.db_nth;
}

} // namespace velko
