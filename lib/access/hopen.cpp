#include <cerrno>
#include <cstring>

#include "host.h"
#include "openlists.h"

namespace velko {

namespace {

// Room for the current directory as the system reports it; what does not fit
// the canonical path is refused when it is appended.
constexpr std::size_t DIR_AREA = 4096;
char dirbuf[DIR_AREA];

// The canonical path under construction, refusing what would pass its 79
// characters.
struct Canon {
    char* out;
    std::size_t n = 0;
    bool ok = true;

    void add(char c)
    {
        if (n + 1 >= static_cast<std::size_t>(CANON_PATH)) {
            ok = false;
            return;
        }
        out[n++] = c;
        out[n] = '\0';
    }
    // Text in DOS spelling: '/' becomes '\', the letters a to z upper case.
    void add_dos(const char* s)
    {
        for (; *s; s++) {
            char ch = *s;
            if (ch == '/')
                ch = '\\';
            else if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
            add(ch);
        }
    }
};

} // namespace

// The canonical path of a DOS path: the drive letter and ':', the full
// directory of that drive for a relative path, then the path, all of it with
// '/' turned into '\' and the letters in upper case, so that a relative and
// an absolute name of one file meet in one SharedHandle. "." and ".." are
// not resolved.
// 1, or 0 with 1002 recorded (the directory cannot be read, or the result
// passes 79 characters).
int hcanon(const char* path, char* out)
{
    int drive;
    const char* rest;
    if (path[0] != '\0' && path[1] == ':') {
        drive = path[0] & 0x1F;
        rest = path + 2;
    } else {
        drive = host::curdrive();
        rest = path;
    }
    Canon c{out};
    out[0] = '\0';
    c.add(static_cast<char>('A' - 1 + drive));
    c.add(':');
    if (*rest != '/' && *rest != '\\') {
        c.add('\\');
        if (host::curdir(drive, dirbuf, sizeof dirbuf) != 0) {
            dseterr(15, DE_OPEN, path, host::err());
            return 0;
        }
        c.add_dos(dirbuf);
        if (c.n > 0 && out[c.n - 1] != '\\')
            c.add('\\');
    }
    c.add_dos(rest);
    if (!c.ok) {
        dseterr(15, DE_OPEN, path, ENAMETOOLONG);
        return 0;
    }
    return 1;
}

// The SharedHandle of a file, found by its canonical path or made anew. An
// entry is shared only when it holds the very host file, since on a
// case-sensitive host "data" and "DATA" have one canonical path but are two
// files. A read-only entry cannot serve a read-write want.
SharedHandle* hopen(const char* path, int want)
{
    char canon[CANON_PATH];
    if (!hcanon(path, canon))
        return nullptr;
    SharedHandle* h = detail::handles;
    while (h && !(std::strcmp(h->path, canon) == 0 && host::same_file(path, h->fd)))
        h = h->next;
    if (!h)
        return hmake(path, want, canon);
    if (want == 2 && h->mode == 0) {
        dseterr(15, DE_OPEN, path, -1);
        return nullptr;
    }
    h->uses++;
    return h;
}

} // namespace velko
