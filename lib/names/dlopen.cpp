// PLACEHOLDER until the name resolution lands: every name is a local file.
#include "velko.h"

namespace velko {

FileControlBlock* dlopen(const char* name, const char* mode) { return dopen(name, mode); }

} // namespace velko
