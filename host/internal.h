// Private to the host layer: the fault gate every service passes first, and
// the mapping of DOS paths onto host paths.
#pragma once

#include "host.h"

namespace host::detail {

// What the gate decided for one call.
enum class Gate { Pass, Fail, Short };

// Count one call of s and decide whether it is the injected fault; on Fail
// errno is set to the injected error number.
Gate gate(Service s);

// Map a DOS path onto the host: '\' becomes '/', a leading drive prefix is
// dropped. Returns false (errno ENAMETOOLONG) when it does not fit.
bool map_path(const char* dospath, char* out, std::size_t cap);

} // namespace host::detail
