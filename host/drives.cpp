// The drive map: DOS drive letters mounted on host directories.
//
//   VELKO_DRIVES=C=/srv/dos/c,D=/mnt/dosdata
//
// Entries LETTER=DIRECTORY separated by commas; the letter is A to Z in
// either case, the directory an absolute host path. Unset or empty, no drive
// is mapped. The variable is read at every use and nothing of it is kept, so
// the map is always the one the environment holds now.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <unistd.h>

#include "internal.h"

namespace host {
namespace detail {
namespace {

constexpr const char* VARIABLE = "VELKO_DRIVES";
// An entry is shown in full up to this many characters.
constexpr int SHOWN = 96;
char why_area[256];
char cwd_area[PATH_MAX];
char real_area[PATH_MAX];

// Note the bad entry [entry, end) and the reason; false with errno EINVAL.
bool refuse(const char** why, const char* entry, const char* end, const char* reason)
{
    if (why != nullptr) {
        int n = static_cast<int>(end - entry);
        std::snprintf(why_area, sizeof why_area, "%s: entry \"%.*s%s\" %s", VARIABLE,
                      n > SHOWN ? SHOWN : n, entry, n > SHOWN ? "..." : "", reason);
        *why = why_area;
    }
    errno = EINVAL;
    return false;
}

// The part of the host's current directory below dir (len characters, no
// final '/'), without its leading '/': "" when they are the same. Null when
// the current directory lies outside dir or cannot be read.
const char* below(const char* cwd, const char* dir, std::size_t len)
{
    if (std::strncmp(cwd, dir, len) != 0)
        return nullptr;
    const char* rest = cwd + len;
    if (*rest == '\0')
        return rest;
    if (*rest != '/' && len > 0)
        return nullptr;
    while (*rest == '/')
        rest++;
    return rest;
}

} // namespace

bool drives(Drive* map, const char** why)
{
    for (int i = 0; i < NDRIVES; i++)
        map[i] = Drive{nullptr, 0};
    const char* value = std::getenv(VARIABLE);
    if (value == nullptr || *value == '\0')
        return true;
    const char* entry = value;
    for (;;) {
        const char* end = std::strchr(entry, ',');
        if (end == nullptr)
            end = entry + std::strlen(entry);
        const char* eq = static_cast<const char*>(std::memchr(entry, '=', end - entry));
        if (eq == nullptr)
            return refuse(why, entry, end, "has no '='");
        char letter = eq - entry == 1 ? entry[0] : '\0';
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z')
            return refuse(why, entry, end,
                          "does not name a drive: a letter A to Z comes before '='");
        const char* dir = eq + 1;
        if (dir == end || *dir != '/')
            return refuse(why, entry, end, "does not give an absolute directory after '='");
        Drive& d = map[letter - 'A'];
        if (d.dir != nullptr)
            return refuse(why, entry, end, "names a drive that an earlier entry maps");
        std::size_t len = static_cast<std::size_t>(end - dir);
        while (len > 0 && dir[len - 1] == '/')
            len--;
        d = Drive{dir, len};
        if (*end == '\0')
            return true;
        entry = end + 1;
    }
}

const char* inside(const Drive& d)
{
    if (::getcwd(cwd_area, sizeof cwd_area) == nullptr)
        return nullptr;
    if (const char* rel = below(cwd_area, d.dir, d.len))
        return rel;
    // The map may name the directory through a link; the current directory
    // is always the real one.
    char dir[PATH_MAX];
    if (d.len + 1 > sizeof dir)
        return nullptr;
    std::memcpy(dir, d.dir, d.len);
    dir[d.len] = '\0';
    if (d.len == 0 || ::realpath(dir, real_area) == nullptr)
        return nullptr;
    std::size_t rlen = std::strlen(real_area);
    while (rlen > 0 && real_area[rlen - 1] == '/')
        rlen--;
    return below(cwd_area, real_area, rlen);
}

} // namespace detail

const char* drives_error()
{
    detail::Drive map[detail::NDRIVES];
    const char* why = nullptr;
    return detail::drives(map, &why) ? nullptr : why;
}

} // namespace host
