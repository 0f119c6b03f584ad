#include <cstring>

#include "host.h"
#include "names.h"

namespace velko {

using names::state;

namespace {

// Append s to the home area, within its 199 characters.
void append(const char* s)
{
    std::size_t n = std::strlen(state.home_area);
    std::size_t room = names::HOME_AREA - 1 - n;
    std::size_t m = std::strlen(s);
    if (m > room)
        m = room;
    std::memcpy(state.home_area + n, s, m);
    state.home_area[n + m] = '\0';
}

} // namespace

// The library home directory, joined with a sub-path when one is given: a
// "/" goes between them unless the home ends in '/' or the sub-path begins
// with one (a backslash counts as neither). The home is the value of VELKO,
// or "/velko/lib" when that is unset or empty, decided on the first call and
// kept. The result lies in the home area and is cut at its 199 characters;
// the table paths are refused long before that.
const char* velkodir(const char* sub)
{
    if (!state.home_chosen) {
        const char* v = host::env("VELKO");
        if (v == nullptr || *v == '\0')
            v = names::DEFAULT_HOME;
        std::size_t n = std::strlen(v);
        if (n > names::HOME_AREA - 1)
            n = names::HOME_AREA - 1;
        std::memcpy(state.home, v, n);
        state.home[n] = '\0';
        state.home_chosen = true;
    }
    std::strcpy(state.home_area, state.home);
    if (sub == nullptr)
        return state.home_area;
    std::size_t n = std::strlen(state.home);
    if ((n == 0 || state.home[n - 1] != '/') && sub[0] != '/')
        append("/");
    append(sub);
    return state.home_area;
}

} // namespace velko
