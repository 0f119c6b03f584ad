// Whole-file replacement: a new file beside the old one, renamed over it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host {

namespace {

// The new file's path: the target's followed by the suffix. False
// (ENAMETOOLONG) when it does not fit.
bool temp_path(const char* target, char* out, std::size_t cap)
{
    std::size_t n = std::strlen(target);
    std::size_t k = std::strlen(REPLACE_SUFFIX);
    if (n + k + 1 > cap) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, target, n);
    std::memcpy(out + n, REPLACE_SUFFIX, k + 1);
    return true;
}

int create_new(const char* path)
{
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Owner and group first (a change of owner clears the set-id bits), then the
// permission bits. An owner the running user may not give is left to the
// group alone, and that to none; the permission bits are always given.
int copy_owner(int fd, const struct stat& from)
{
    if (detail::gate(Service::Owner) == detail::Gate::Fail)
        return -1;
    if (::fchown(fd, from.st_uid, from.st_gid) != 0 && errno == EPERM)
        ::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    return ::fchmod(fd, from.st_mode & 07777);
}

// The directory part of a host path ("." for a bare name) into out.
void dir_of(const char* path, char* out, std::size_t cap)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::memcpy(out, ".", 2);
        return;
    }
    std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n + 1 > cap)
        n = cap - 1;
    std::memcpy(out, path, n);
    out[n] = '\0';
}

} // namespace

int replace_begin(Replacement* r, const char* dospath, int proven_fd)
{
    r->made = 0;
    if (!detail::map_path(dospath, r->target, sizeof r->target))
        return -1;
    // The name must still stand for the file that was opened and proven. The
    // target is that file's own spelling: a name copied from DOS as STOCK
    // stays STOCK whatever case the DOS name gave.
    if (detail::gate(Service::Stat) == detail::Gate::Fail)
        return -1;
    struct stat named, proven;
    if (::stat(r->target, &named) != 0) {
        char spelled[HOST_PATH];
        std::memcpy(spelled, r->target, sizeof spelled);
        if (errno != ENOENT || detail::lookup(spelled, r->target, sizeof r->target, false) != 1 ||
            ::stat(r->target, &named) != 0)
            return -1;
    }
    if (!temp_path(r->target, r->temp, sizeof r->temp) || ::fstat(proven_fd, &proven) != 0)
        return -1;
    if (named.st_dev != proven.st_dev || named.st_ino != proven.st_ino) {
        errno = ESTALE;
        return -1;
    }
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    int fd = create_new(r->temp);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by a run that was killed: ours to remove (a link or a
        // file under this name is removed as a name, never followed).
        if (detail::gate(Service::Unlink) == detail::Gate::Fail)
            return -1;
        if (::unlink(r->temp) != 0)
            return -1;
        fd = create_new(r->temp);
    }
    if (fd < 0)
        return -1;
    r->made = 1;
    if (copy_owner(fd, proven) != 0) {
        int e = errno;
        close(fd);
        replace_abandon(r);
        errno = e;
        return -1;
    }
    return fd;
}

int replace_commit(Replacement* r)
{
    if (detail::gate(Service::Rename) == detail::Gate::Fail)
        return -1;
    if (::rename(r->temp, r->target) != 0)
        return -1;
    r->made = 0;
    // The directory entry itself goes to the disk.
    if (detail::gate(Service::Commit) == detail::Gate::Fail)
        return -1;
    char dir[HOST_PATH];
    dir_of(r->target, dir, sizeof dir);
    int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    int rc = ::fsync(dfd);
    if (rc != 0 && errno == EINVAL)
        rc = 0; // a file system that cannot commit a directory
    int e = errno;
    ::close(dfd);
    errno = e;
    return rc == 0 ? 0 : -1;
}

void replace_abandon(Replacement* r)
{
    if (!r->made)
        return;
    int e = errno;
    ::unlink(r->temp);
    r->made = 0;
    errno = e;
}

} // namespace host
