#include "tlog.h"

namespace velko {

using tlog::state;

// Turn logging on with a program tag (its first 63 characters; empty for
// null). The next record starts with a new program record. Returns 0.
int dlon(const char* tag)
{
    clrb(state.tag, sizeof state.tag);
    for (int i = 0; tag != nullptr && i < tlog::TAG_MAX && tag[i] != '\0'; i++)
        state.tag[i] = tag[i];
    state.logging = true;
    state.mark = false;
    return 0;
}

// Turn logging off. The log stays open and the program-record mark stays as
// it is. Returns 0.
int dloff()
{
    state.logging = false;
    return 0;
}

} // namespace velko
