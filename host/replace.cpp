// Whole-file replacement: a new file beside the old one, renamed over it,
// every step relative to the directory proven to hold the old file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "internal.h"

namespace host {

namespace {

// a and b joined into out (cap bytes); false with ENAMETOOLONG when it does
// not fit.
bool join(char* out, std::size_t cap, const char* a, const char* b)
{
    std::size_t n = std::strlen(a), k = std::strlen(b);
    if (n + k + 1 > cap) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, a, n);
    std::memcpy(out + n, b, k + 1);
    return true;
}

// The directory part of a host path ("." for a bare name) and the name in
// it. False with errno set when either does not fit or there is no name.
bool split(const char* path, char* dir, std::size_t dcap, char* name, std::size_t ncap)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash == nullptr ? path : slash + 1;
    std::size_t n = slash == nullptr ? 0
                    : slash == path  ? 1
                                     : static_cast<std::size_t>(slash - path);
    if (*base == '\0') {
        errno = EISDIR;
        return false;
    }
    if (n + 1 > dcap || std::strlen(base) + 1 > ncap) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (slash == nullptr) {
        std::memcpy(dir, ".", 2);
    } else {
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    std::memcpy(name, base, std::strlen(base) + 1);
    return true;
}

// The directory, open for reading when the running user may read it (it can
// then be committed through this handle), else only as a place to work in.
int open_dir(const char* path, int* readable)
{
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

int create_new(Replacement* r)
{
    r->busy = 1;
    int fd;
    do
        fd = ::openat(r->dir, r->temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        r->made = 1;
    r->busy = 0;
    return fd;
}

// Refuse because of what stands under the new file's name: its path and
// the error number e.
int refuse(Replacement* r, int e)
{
    join(r->what, sizeof r->what, r->temp, "");
    errno = e;
    return -1;
}

// The read area of the check of a leftover, and the attribute areas.
char area[1 << 16];
char names_old[XATTR_LIST_MAX];
char names_new[XATTR_LIST_MAX];

// Remove what stands under the new file's name when a killed replacement
// left it (see replace_begin); anything else is refused.
int clear_leftover(Replacement* r)
{
    struct stat st;
    if (::fstatat(r->dir, r->temp_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : refuse(r, errno);
    if (S_ISDIR(st.st_mode))
        return refuse(r, EISDIR);
    bool ours = st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
    bool as_made = st.st_uid == r->uid && (st.st_mode & 07777) == r->mode;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(ours || as_made))
        return refuse(r, EEXIST);
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    int fd = ::openat(r->dir, r->temp_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(r, errno == ELOOP ? EEXIST : errno);
    int e = 0;
    struct stat now;
    if (::fstat(fd, &now) != 0)
        e = errno;
    else if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        e = EEXIST;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        e = EWOULDBLOCK;
    while (e == 0) {
        ssize_t n = ::read(fd, area, sizeof area);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t i = 0; e == 0 && i < n; i++)
            if (area[i] != 0)
                e = EEXIST;
    }
    if (e == 0 && detail::gate(Service::Unlink) == detail::Gate::Fail)
        e = errno;
    else if (e == 0 && ::unlinkat(r->dir, r->temp_name, 0) != 0)
        e = errno;
    ::close(fd);
    if (e == EEXIST || e == EWOULDBLOCK)
        return refuse(r, e);
    errno = e;
    return e == 0 ? 0 : -1;
}

// The status of the file the name stands for in the directory open on dir:
// the name as spelled, else its host spelling there. False with errno set.
bool stat_in(int dir, const char* name, struct stat* st)
{
    if (::fstatat(dir, name, st, 0) == 0)
        return true;
    char spelled[HOST_NAME];
    return errno == ENOENT && detail::lookup_in(dir, name, spelled, sizeof spelled) == 1 &&
           ::fstatat(dir, spelled, st, 0) == 0;
}

bool listed(const char* list, ssize_t n, const char* name)
{
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        if (std::strcmp(list + at, name) == 0)
            return true;
    return false;
}

// The names of the extended attributes of fd into list; their byte count, 0
// on a file system without them, -1 with errno set.
ssize_t attributes(int fd, char* list, std::size_t cap)
{
    ssize_t n = ::flistxattr(fd, list, cap);
    if (n < 0 && (errno == ENOTSUP || errno == ENOSYS))
        return 0;
    return n;
}

// The new file gets the extended attributes of the proven file, and loses
// any it has of its own (an access control list inherited from the
// directory's default one).
int copy_attributes(Replacement* r, int fd)
{
    ssize_t n = attributes(r->proven, names_old, sizeof names_old);
    ssize_t m = n < 0 ? -1 : attributes(fd, names_new, sizeof names_new);
    if (n < 0 || m < 0) {
        join(r->what, sizeof r->what, "extended attributes", "");
        return -1;
    }
    for (ssize_t at = 0; at < m; at += static_cast<ssize_t>(std::strlen(names_new + at)) + 1) {
        const char* name = names_new + at;
        if (!listed(names_old, n, name) && ::fremovexattr(fd, name) != 0) {
            join(r->what, sizeof r->what, name, "");
            return -1;
        }
    }
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names_old + at)) + 1) {
        const char* name = names_old + at;
        ssize_t v = ::fgetxattr(r->proven, name, area, sizeof area);
        if (v < 0 || ::fsetxattr(fd, name, area, static_cast<std::size_t>(v), 0) != 0) {
            join(r->what, sizeof r->what, name, "");
            return -1;
        }
    }
    return 0;
}

} // namespace

int replace_begin(Replacement* r, const char* dospath, int proven_fd)
{
    r->made = 0;
    r->busy = 0;
    r->later = 0;
    r->refused = 0;
    r->what[0] = '\0';
    r->proven = proven_fd;
    replace_end(r);
    if (!detail::map_path(dospath, r->target, sizeof r->target))
        return -1;
    // The name must still stand for the file that was opened and proven. A
    // check of that, made under the file's lock and the lock held since,
    // has answered it already and found the name's host spelling (see
    // same_file); else the name is looked up here. The target is the
    // file's own spelling: a name copied from DOS as STOCK stays STOCK
    // whatever case the DOS name gave.
    struct stat named;
    if (!detail::take_proven(proven_fd, r->target, sizeof r->target, &named)) {
        if (detail::gate(Service::Stat) == detail::Gate::Fail)
            return -1;
        if (::stat(r->target, &named) != 0) {
            char spelled[HOST_PATH];
            std::memcpy(spelled, r->target, sizeof spelled);
            if (errno != ENOENT || detail::lookup(spelled, r->target, sizeof r->target, false) != 1)
                return -1;
        }
    }
    char dir[HOST_PATH];
    if (!split(r->target, dir, sizeof dir, r->name, sizeof r->name) ||
        !join(r->temp, sizeof r->temp, r->target, REPLACE_SUFFIX) ||
        !join(r->temp_name, sizeof r->temp_name, r->name, REPLACE_SUFFIX))
        return -1;
    // The directory is opened once, and must hold the proven file under the
    // name: a directory swapped for another (or a link) after the name was
    // proven holds another file or none.
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    r->dir = open_dir(dir, &r->dir_read);
    if (r->dir < 0)
        return -1;
    if (detail::gate(Service::Stat) == detail::Gate::Fail)
        return -1;
    struct stat st;
    if (::fstatat(r->dir, r->name, &st, 0) != 0) {
        if (errno == ENOENT)
            errno = ESTALE;
        return -1;
    }
    dev_t dev;
    ino_t ino;
    if (!detail::identity(proven_fd, &dev, &ino)) {
        struct stat proven;
        if (::fstat(proven_fd, &proven) != 0)
            return -1;
        dev = proven.st_dev;
        ino = proven.st_ino;
    }
    if (st.st_dev != dev || st.st_ino != ino) {
        errno = ESTALE;
        return -1;
    }
    r->links = st.st_nlink;
    r->uid = st.st_uid;
    r->gid = st.st_gid;
    r->mode = st.st_mode & 07777;
    if (detail::gate(Service::Open) == detail::Gate::Fail)
        return -1;
    int fd = create_new(r);
    if (fd < 0 && errno == EEXIST) {
        if (clear_leftover(r) != 0)
            return -1;
        fd = create_new(r);
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        r->refused = 1;
    return fd;
}

int replace_rights(Replacement* r, int fd)
{
    if (detail::gate(Service::Owner) == detail::Gate::Fail)
        return -1;
    // Owner and group first (a change of owner clears the set-id bits and
    // some attributes), then the attributes, then the permission bits, which
    // also set the mask of an access control list.
    if (::fchown(fd, r->uid, r->gid) != 0 && errno == EPERM)
        ::fchown(fd, static_cast<uid_t>(-1), r->gid);
    if (copy_attributes(r, fd) != 0)
        return -1;
    return ::fchmod(fd, r->mode);
}

int replace_commit(Replacement* r)
{
    if (detail::gate(Service::Rename) == detail::Gate::Fail)
        return -1;
    if (::renameat(r->dir, r->temp_name, r->dir, r->name) != 0)
        return -1;
    r->made = 0;
    // The directory entry itself goes to the disk. A directory the running
    // user may not read cannot be committed.
    if (detail::gate(Service::Commit) == detail::Gate::Fail)
        return 1;
    int dfd = r->dir_read ? r->dir : ::openat(r->dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 1;
    int rc = ::fsync(dfd);
    if (rc != 0 && errno == EINVAL)
        rc = 0; // a file system that cannot commit a directory
    int e = errno;
    if (dfd != r->dir)
        ::close(dfd);
    errno = e;
    return rc == 0 ? 0 : 1;
}

int replace_companion(Replacement* r, const char* suffix, int fd)
{
    char name[sizeof r->temp_name];
    if (!join(name, sizeof name, r->name, suffix))
        return -1;
    bool failed = detail::gate(Service::Unlink) == detail::Gate::Fail;
    if (!failed && ::unlinkat(r->dir, name, 0) == 0)
        return 0;
    struct stat st;
    if (errno != ENOENT) {
        int e = errno;
        if (::fstatat(r->dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            errno = e;
            return -1;
        }
    }
    // Another spelling: a companion only when its own base name stands for
    // the file on fd. A directory that cannot be read shows none.
    char found[HOST_NAME];
    int k = detail::lookup_in(r->dir, name, found, sizeof found);
    if (k <= 0)
        return k == 0 || errno == EACCES ? 0 : -1;
    char base[HOST_NAME];
    std::memcpy(base, found, std::strlen(found) + 1);
    char* dot = std::strrchr(base, '.');
    if (dot == nullptr || dot == base)
        return 0;
    *dot = '\0';
    struct stat b, mine;
    if (!stat_in(r->dir, base, &b))
        return 0;
    if (::fstat(fd, &mine) != 0)
        return -1;
    if (b.st_dev != mine.st_dev || b.st_ino != mine.st_ino)
        return 0;
    if (detail::gate(Service::Unlink) == detail::Gate::Fail)
        return -1;
    return ::unlinkat(r->dir, found, 0) == 0 || errno == ENOENT ? 0 : -1;
}

int replace_check(Replacement* r, const char* suffix, std::uint64_t dev, std::uint64_t ino)
{
    char name[sizeof r->temp_name];
    if (!join(name, sizeof name, r->name, suffix))
        return -1;
    if (detail::gate(Service::Stat) == detail::Gate::Fail)
        return -1;
    struct stat st;
    if (!stat_in(r->dir, name, &st)) {
        errno = ESTALE;
        return -1;
    }
    if (static_cast<std::uint64_t>(st.st_dev) != dev ||
        static_cast<std::uint64_t>(st.st_ino) != ino) {
        errno = ESTALE;
        return -1;
    }
    return 0;
}

void replace_abandon(Replacement* r)
{
    if (!r->made)
        return;
    int e = errno;
    ::unlinkat(r->dir, r->temp_name, 0);
    r->made = 0;
    errno = e;
}

void replace_end(Replacement* r)
{
    if (r->dir >= 0) {
        int e = errno;
        detail::gate(Service::Close);
        ::close(r->dir);
        r->dir = -1;
        errno = e;
    }
}

} // namespace host
