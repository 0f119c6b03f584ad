#include "openlists.h"

namespace velko {

SharedHandle* detail::handles = nullptr;

// The handle list: every SharedHandle of the process, newest first.
SharedHandle* dhandlelist()
{
    return detail::handles;
}

} // namespace velko
