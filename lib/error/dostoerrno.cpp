#include <cerrno>

#include "velko.h"

namespace velko {
namespace {

// System error numbers by MS-DOS error code, codes 0 to 18. Code 0 and every
// code outside the table give ENXIO.
constexpr std::int16_t byDosCode[] = {
    ENXIO,   // 0  (no such code)
    EFAULT,  // 1  invalid function
    ENOENT,  // 2  file not found
    ENOENT,  // 3  path not found
    EMFILE,  // 4  too many open files
    EACCES,  // 5  access denied
    EBADF,   // 6  invalid handle
    EFAULT,  // 7  memory control blocks destroyed
    ENOMEM,  // 8  insufficient memory
    EFAULT,  // 9  invalid memory block address
    ENOEXEC, // 10 invalid environment
    ENOEXEC, // 11 invalid format
    EFAULT,  // 12 invalid access code
    EFAULT,  // 13 invalid data
    ENXIO,   // 14 reserved
    ENXIO,   // 15 invalid drive
    EACCES,  // 16 attempt to remove the current directory
    EXDEV,   // 17 not the same device
    ENOENT,  // 18 no more files
};

constexpr int ncodes = sizeof byDosCode / sizeof byDosCode[0];

} // namespace

// The system error number for an MS-DOS error code of the function services.
// It touches no state; the callers record the result with dseterr.
std::int16_t dostoerrno(std::int16_t doscode)
{
    if (doscode < 0 || doscode >= ncodes)
        return ENXIO;
    return byDosCode[doscode];
}

} // namespace velko
