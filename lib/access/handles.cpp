#include "openlists.h"

namespace velko {

SharedHandle* detail::handles = nullptr;
std::uint64_t detail::lists_changed = 0;

// The handle list: every SharedHandle of the process, newest first.
SharedHandle* dhandlelist()
{
    return detail::handles;
}

} // namespace velko
