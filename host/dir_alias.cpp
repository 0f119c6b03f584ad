// A short name of a file through a handle of its directory. The library's
// canonical paths have room for 79 characters; a file deeper than that is
// named by /proc/self/fd/N/NAME, N a handle of its directory, which also
// holds that directory while the file is used, so that no rename of a
// directory above it can swap the file under the name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host {

int dir_alias(const char* dospath, char* out, std::size_t cap)
{
    if (detail::gate(Service::Open) == Gate::Fail)
        return -1;
    char path[PATH_MAX];
    if (!detail::map_path(dospath, path, sizeof path))
        return -1;
    char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    char dir[PATH_MAX];
    if (slash == nullptr)
        std::strcpy(dir, ".");
    else if (slash == path)
        std::strcpy(dir, "/");
    else {
        std::memcpy(dir, path, static_cast<std::size_t>(slash - path));
        dir[slash - path] = '\0';
    }
    if (*name == '\0') {
        errno = EISDIR;
        return -1;
    }
    // The directory as spelled, else its host spelling.
    struct stat st;
    char alt[PATH_MAX];
    const char* open_dir = dir;
    if (::lstat(dir, &st) != 0) {
        if (errno != ENOENT || detail::lookup(dir, alt, sizeof alt, false) != 1)
            return -1;
        open_dir = alt;
    }
    int fd = ::open(open_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = std::snprintf(out, cap, "/proc/self/fd/%d/%s", fd, name);
    if (n < 0 || static_cast<std::size_t>(n) >= cap) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    return fd;
}

} // namespace host
