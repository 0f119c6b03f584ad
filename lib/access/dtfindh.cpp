#include "velko.h"

namespace velko {

// The header of a dictionary: the Dictionary itself, whose accessors decode
// it; null for none.
const Dictionary* dtfindh(const Dictionary* d)
{
    return d;
}

} // namespace velko
