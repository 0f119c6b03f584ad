// Private to the access core: the heads of the process-wide open list and
// handle list (newest first). dopenlist() and dhandlelist() read them.
#pragma once

#include "velko.h"

namespace velko::detail {

extern FileControlBlock* openfiles;
extern SharedHandle* handles;
// Seconds an open for writing waits for its presence lock (dsetwait).
extern int open_wait;

} // namespace velko::detail
