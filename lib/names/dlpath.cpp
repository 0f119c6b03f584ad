// PLACEHOLDER until the name resolution lands: every name is a path.
#include "velko.h"

namespace velko {

const char* dlpath(const char* name) { return name; }

} // namespace velko
