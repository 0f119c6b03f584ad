// DOS paths on the host: the mapping by spelling, and the lookup of names
// that do not exist as spelled.
//
// Data bases copied from DOS have names in one case (upper, or lower after
// some copy tools), and tables that name their files in any case, or by
// names longer than DOS kept (8 characters, a dot, 3). A service maps the
// DOS path and tries it as spelled first; only when that finds nothing does
// it read the directories, and only those where a component is missing:
//
//   - an exact spelling always wins;
//   - else the one entry that differs only in ASCII letter case;
//   - else, for a component longer than 8.3 (more than 8 characters before
//     its last dot, or more than 3 after it), the one entry that matches its
//     8.3 form (the name cut to 8, the extension to 3), ignoring case;
//   - two or more matches at a step, and no exact one, are ambiguous: the
//     lookup fails (ENOTUNIQ) and nothing is picked.
//
// Each directory is read in one pass of large reads, never a call per entry,
// and nothing is kept between calls, so a file made a moment ago is found.
// Only names the directory lists are taken ("." and ".." never are), so a
// lookup stays within the directories of the path. Fixed areas only: the
// layer serves a command that links no C++ runtime.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace host::detail {
namespace {

constexpr std::size_t DOS_BASE = 8;
constexpr std::size_t DOS_EXT = 3;
constexpr std::size_t SHORT_NAME = DOS_BASE + 1 + DOS_EXT + 1;
constexpr std::size_t NAME_MAX_HOST = 256; // a directory entry's name, NUL included
constexpr int MAX_COMPONENTS = PATH_MAX / 2;

// The directory reads land here.
constexpr std::size_t DIR_AREA = 64 * 1024;
alignas(8) char dir_area[DIR_AREA];
char work[PATH_MAX];
const char* comps[MAX_COMPONENTS];

// A text under construction, refusing what passes its capacity.
struct Out {
    char* p;
    std::size_t cap;
    std::size_t n = 0;
    bool ok = true;

    void add(const char* s, std::size_t len)
    {
        if (n + len + 1 > cap) {
            ok = false;
            return;
        }
        std::memcpy(p + n, s, len);
        n += len;
        p[n] = '\0';
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void add(char c) { add(&c, 1); }
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(const char* a, const char* b, std::size_t blen)
{
    std::size_t i = 0;
    for (; i < blen && a[i] != '\0'; i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return i == blen && a[i] == '\0';
}

// One name searched for in a directory, and what the read found for it.
struct Wanted {
    const char* name;
    std::size_t len;
    char short_form[SHORT_NAME]; // empty when the name is within 8.3
    std::size_t short_len = 0;
    bool exact = false;
    int other_case = 0;
    int by_short = 0;
    char case_match[NAME_MAX_HOST];
    char short_match[NAME_MAX_HOST];

    Wanted(const char* n, std::size_t l) : name(n), len(l)
    {
        const char* dot = nullptr;
        for (std::size_t i = 0; i < len; i++)
            if (name[i] == '.')
                dot = name + i;
        std::size_t base = dot ? static_cast<std::size_t>(dot - name) : len;
        std::size_t ext = dot ? len - base - 1 : 0;
        short_form[0] = '\0';
        if (base <= DOS_BASE && ext <= DOS_EXT)
            return;
        std::size_t k = 0;
        for (std::size_t i = 0; i < base && i < DOS_BASE; i++)
            short_form[k++] = name[i];
        if (dot) {
            short_form[k++] = '.';
            for (std::size_t i = 0; i < ext && i < DOS_EXT; i++)
                short_form[k++] = dot[1 + i];
        }
        short_form[k] = '\0';
        short_len = k;
    }

    void see(const char* entry)
    {
        if (std::strncmp(entry, name, len) == 0 && entry[len] == '\0') {
            exact = true;
        } else if (same_ignoring_case(entry, name, len)) {
            if (other_case++ == 0)
                std::strcpy(case_match, entry);
        } else if (short_len != 0 && same_ignoring_case(entry, short_form, short_len)) {
            if (by_short++ == 0)
                std::strcpy(short_match, entry);
        }
    }

    // The host spelling found: 1 (in *found), 0 none, -1 ambiguous.
    int result(const char** found) const
    {
        if (exact) {
            *found = nullptr; // as spelled
            return 1;
        }
        if (other_case == 1 || (other_case == 0 && by_short == 1)) {
            *found = other_case == 1 ? case_match : short_match;
            return 1;
        }
        return other_case > 1 || by_short > 1 ? -1 : 0;
    }
};

// Read the directory open on fd once, for want and, when given, for the
// file a new name belongs to. False when the directory cannot be read.
bool read_dir(int fd, Wanted& want, Wanted* owner)
{
    for (;;) {
        ssize_t got = ::getdents64(fd, dir_area, sizeof dir_area);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(dir_area + at);
            at += d->d_reclen;
            const char* e = d->d_name;
            if (e[0] == '.' && (e[1] == '\0' || (e[1] == '.' && e[2] == '\0')))
                continue;
            want.see(e);
            if (owner != nullptr)
                owner->see(e);
            if (want.exact)
                return true;
        }
    }
}

// A new name "base.ext" beside an existing file that base resolves to takes
// that file's spelling and its case style for the extension (an index file
// STOCK.I beside STOCK, whatever case the DOS name gave). Anything else keeps
// its spelling.
void add_new_name(Out& o, const Wanted& want, const Wanted* owner)
{
    const char* found = nullptr;
    if (owner == nullptr || owner->result(&found) != 1) {
        o.add(want.name, want.len);
        return;
    }
    std::size_t flen = owner->len;
    if (found == nullptr)
        found = owner->name;
    else
        flen = std::strlen(found);
    bool has_upper = false, has_lower = false;
    for (std::size_t i = 0; i < flen; i++) {
        has_upper = has_upper || (found[i] >= 'A' && found[i] <= 'Z');
        has_lower = has_lower || (found[i] >= 'a' && found[i] <= 'z');
    }
    o.add(found, flen);
    for (std::size_t i = owner->len; i < want.len; i++) {
        char c = want.name[i];
        o.add(has_upper && !has_lower ? upper(c) : has_lower && !has_upper ? lower(c) : c);
    }
}

// Close fd keeping errno.
void close_keep(int fd)
{
    int e = errno;
    ::close(fd);
    errno = e;
}

// The number of components of a relative path (its depth).
int depth(const char* rel)
{
    int n = 0;
    for (const char* q = rel; *q;) {
        while (*q == '/')
            q++;
        if (*q == '\0')
            break;
        n++;
        while (*q && *q != '/')
            q++;
    }
    return n;
}

bool separator(char c)
{
    return c == '\\' || c == '/';
}

// The rest of a path on a mapped drive, appended to o: "." is dropped and
// ".." takes back the component before it, but never leaves the drive: at
// its root ".." stays there, as on DOS. rooted: o holds the drive's
// directory, and every component follows a '/'. Otherwise the path is
// relative to the current directory, which lies up levels below the root,
// so that many leading ".." are kept. A final separator is kept.
void add_on_drive(Out& o, const char* p, bool rooted, int up)
{
    std::size_t floor = o.n; // what ".." never takes back
    bool ends_in_separator = false;
    while (*p) {
        while (separator(*p))
            p++;
        ends_in_separator = true;
        if (*p == '\0')
            break;
        const char* c = p;
        while (*p && !separator(*p))
            p++;
        ends_in_separator = false;
        std::size_t len = static_cast<std::size_t>(p - c);
        if (len == 1 && c[0] == '.')
            continue;
        if (len == 2 && c[0] == '.' && c[1] == '.') {
            if (o.n > floor) {
                std::size_t at = o.n;
                while (at > floor && o.p[at - 1] != '/')
                    at--;
                o.n = at > floor ? at - 1 : floor;
                o.p[o.n] = '\0';
                continue;
            }
            if (up == 0)
                continue;
            up--;
        }
        if (rooted || o.n > 0)
            o.add('/');
        o.add(c, len);
        if (len == 2 && c[0] == '.' && c[1] == '.')
            floor = o.n;
    }
    if (ends_in_separator && (rooted || o.n > 0) && (o.n == 0 || o.p[o.n - 1] != '/'))
        o.add('/');
}

} // namespace

bool map_path(const char* dospath, char* out, std::size_t cap)
{
    Drive map[NDRIVES];
    if (!drives(map, nullptr))
        return false;
    Out o{out, cap};
    out[0] = '\0';
    const char* p = dospath;
    bool prefixed = false;
    const Drive* on = nullptr; // the mapped drive the path lies on
    bool rooted = false;
    int up = 0;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        const Drive& d = map[upper(p[0]) - 'A'];
        p += 2;
        prefixed = true;
        if (d.dir != nullptr) {
            on = &d;
            rooted = *p == '\\' || *p == '/';
            const char* rel = rooted ? nullptr : inside(d);
            if (rel == nullptr)
                rooted = true; // the drive's current directory is its root
            else
                up = depth(rel);
        }
    } else if (*p == '\\' && map['C' - 'A'].dir != nullptr) {
        on = &map['C' - 'A'];
        rooted = true;
    }
    if (on != nullptr) {
        if (rooted)
            o.add(on->dir, on->len);
        add_on_drive(o, p, rooted, up);
    } else {
        for (; *p; p++)
            o.add(*p == '\\' ? '/' : *p);
    }
    if (o.n == 0 && prefixed)
        o.add('.'); // "C:" alone is the current directory
    if (!o.ok) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

int lookup(const char* path, char* out, std::size_t cap, bool creating)
{
    std::size_t plen = std::strlen(path);
    if (plen + 1 > sizeof work) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(work, path, plen + 1);
    bool absolute = work[0] == '/';
    int nc = 0;
    for (char* s = work; *s;) {
        while (*s == '/')
            *s++ = '\0';
        if (*s == '\0')
            break;
        if (nc == MAX_COMPONENTS) {
            errno = ENAMETOOLONG;
            return -1;
        }
        comps[nc++] = s;
        while (*s && *s != '/')
            s++;
    }
    if (nc == 0) {
        errno = ENOENT;
        return -1;
    }

    // The deepest directory of the path that exists as spelled: usually the
    // last one, so a lookup reads one directory.
    Out o{out, cap};
    int fd = -1;
    int m = nc - 1;
    for (;; m--) {
        o.n = 0;
        out[0] = '\0';
        for (int i = 0; i < m; i++) {
            if (absolute || i > 0)
                o.add('/');
            o.add(comps[i]);
        }
        if (!o.ok) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const char* dir = o.n > 0 ? out : absolute ? "/" : ".";
        fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            break;
        if (errno != ENOENT || m == 0)
            return -1;
    }

    for (int i = m; i < nc; i++) {
        bool last = i == nc - 1;
        std::size_t clen = std::strlen(comps[i]);
        if (absolute || i > 0)
            o.add('/');
        std::size_t at = o.n;
        // Below the first missing component the names may exist as spelled.
        struct stat st;
        if (i > m && ::fstatat(fd, comps[i], &st, AT_SYMLINK_NOFOLLOW) == 0) {
            o.add(comps[i], clen);
        } else {
            Wanted want(comps[i], clen);
            const char* dot = std::strrchr(comps[i], '.');
            bool with_owner = creating && last && dot != nullptr && dot != comps[i];
            Wanted owner(comps[i], with_owner ? static_cast<std::size_t>(dot - comps[i]) : 0);
            if (!read_dir(fd, want, with_owner ? &owner : nullptr)) {
                close_keep(fd);
                return -1;
            }
            const char* found = nullptr;
            int r = want.result(&found);
            if (r < 0) {
                ::close(fd);
                errno = ENOTUNIQ;
                return -1;
            }
            if (r == 0) {
                ::close(fd);
                if (!last) {
                    errno = ENOENT;
                    return -1;
                }
                add_new_name(o, want, with_owner ? &owner : nullptr);
                if (!o.ok) {
                    errno = ENAMETOOLONG;
                    return -1;
                }
                errno = ENOENT;
                return 0;
            }
            o.add(found != nullptr ? found : comps[i]);
        }
        if (!o.ok) {
            ::close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (last)
            break;
        int next = ::openat(fd, out + at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close_keep(fd);
        fd = next;
        if (fd < 0)
            return -1;
    }
    ::close(fd);
    return 1;
}

int lookup_in(int dir, const char* name, char* out, std::size_t cap)
{
    std::size_t len = std::strlen(name);
    if (len + 1 > cap) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Wanted want(name, len);
    bool read = read_dir(fd, want, nullptr);
    close_keep(fd);
    if (!read)
        return -1;
    const char* found = nullptr;
    int r = want.result(&found);
    if (r < 0) {
        errno = ENOTUNIQ;
        return -1;
    }
    if (r == 0) {
        errno = ENOENT;
        return 0;
    }
    const char* spelled = found != nullptr ? found : name;
    std::size_t n = std::strlen(spelled);
    if (n + 1 > cap) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(out, spelled, n + 1);
    return 1;
}

} // namespace host::detail
