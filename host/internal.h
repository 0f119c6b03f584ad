// Private to the host layer: the fault gate every service passes first, and
// the mapping of DOS paths onto host paths.
#pragma once

#include <sys/stat.h>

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

// The file a handle that open gave out is open on (its device and inode,
// as the open's check found them). False for a handle open did not give.
bool identity(int fd, dev_t* dev, ino_t* ino);

// Note that this process holds (or no longer holds) the lock of the file
// open on fd. Only a lock the file system really keeps counts.
void note_lock(int fd, bool held);

// The name check of a file under its lock: when same_file last found that
// the host path names the file open on fd, the lock of fd held all the
// while since, that check's status of the file into *st, true; the record
// is then spent. False when there is none.
bool take_proven(int fd, const char* path, struct stat* st);

} // namespace host::detail
