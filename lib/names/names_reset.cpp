#include "names.h"

namespace velko {

names::State names::state;

// Back to the state at program start: the home directory not yet decided,
// the caches and the current database empty, the split and path areas zero.
void names_reset()
{
    names::state = names::State{};
}

} // namespace velko
