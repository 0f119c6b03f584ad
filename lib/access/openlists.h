// Private to the access core: the heads of the process-wide open list and
// handle list (newest first). dopenlist() and dhandlelist() read them.
// Every change of either moves lists_changed on.
#pragma once

#include "velko.h"

namespace velko::detail {

extern FileControlBlock* openfiles;
extern SharedHandle* handles;
// Moves on whenever a block or a handle joins or leaves its list, so that a
// block proven to be in the lists stays proven until it does.
extern std::uint64_t lists_changed;
// Seconds an open for writing waits for its presence lock (dsetwait).
extern int open_wait;

} // namespace velko::detail
