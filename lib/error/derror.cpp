#include "velko.h"

namespace velko {
namespace {

// The one record of the last error; all zero at program start.
ErrorState state;

} // namespace

// Record an error: code and class, the first ERR_NAME characters of the name
// (empty when none is handed over) and the number. Replaces the whole state,
// whether or not the older error was handed out, and sets the pending mark.
void dseterr(std::int16_t cls, std::int16_t code, const char* name, std::int32_t number)
{
    state.code = code;
    state.cls = cls;
    int n = 0;
    if (name != nullptr)
        for (; n < ERR_NAME && name[n] != '\0'; n++)
            state.name[n] = name[n];
    for (int i = n; i <= ERR_NAME; i++)
        state.name[i] = '\0';
    state.number = number;
    state.pending = true;
}

// Hand the pending code out once: the code while the mark is set (clearing
// it), 0 otherwise. The code stays in the state for derrmsg.
std::int16_t derror()
{
    if (!state.pending)
        return 0;
    state.pending = false;
    return state.code;
}

const ErrorState* derrstate()
{
    return &state;
}

void derror_reset()
{
    state = ErrorState{};
}

} // namespace velko
