// Positioned reads served from mappings.
//
// A regular file on a local file system that a library operation reads at
// positions is mapped once, read-only and shared, with room to grow: the
// pages are the system's cache of the file, the same that a positioned read
// copies from, so another process's write is seen by the next copy. Every
// read copies from the mapping at the moment it is made; nothing is kept
// ahead. The mapping belongs to the open file (a file renamed over the name
// is not seen until the handle is closed and the file opened again), and the
// handle's close removes it.
//
// A mapping does not tell where the file ends: a page past a cut made by
// another process faults (a bus error, see bus.cpp), and the bytes past the
// cut in the page that holds it read as zeros. A copy is therefore given
// as it is only when the file provably reaches past it: the first byte of
// the last page of the size last seen is read after the copy, and the file
// still holds that page, so it holds every byte before it. A copy that lies
// in that last page needs the size itself, asked of the system at most once
// in an operation (a seek from the end, a short positioned read or a
// truncation made in the operation serves as well). A read past the size
// last seen, a copy that faults, and any read outside an operation are made
// by the system, as without mappings.
//
// Not mapped, and so read by the system as always: files on file systems not
// known to be local (a network file system may keep a mapping staler than a
// read), handles the system refuses to map, hosts with 32-bit addresses, and
// every file while the environment variable VELKO_NOMAP is set to anything
// but "" or "0".
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "internal.h"

namespace host {

namespace {

struct Mapping {
    const unsigned char* base; // the mapping, room bytes of address space
    std::size_t room;
    std::int64_t seen;  // the size last seen
    std::int64_t known; // the size asked in operation known_at
    std::uint64_t known_at;
    signed char state; // 0 not yet decided, 1 mapped, -1 read by the system
};
Mapping maps[detail::TRACKED];

// The current operation: its number, and how deep the library's calls are.
std::uint64_t epoch = 0;
int depth = 0;
// The operation in which the bus error handler was last looked at, and
// whether the program promised to leave the disposition alone (bus_fixed):
// then once is enough.
std::uint64_t bus_at = 0;
bool bus_fixed_now = false;

long sys_counts[static_cast<int>(Sys::Count)];

// The handle whose mapping a copy reads now, and a mapping whose handle was
// closed meanwhile (by the interrupt path): it is removed after the copy.
volatile int copy_fd = -1;
const unsigned char* volatile retired = nullptr;
volatile std::size_t retired_room = 0;

constexpr std::size_t MIN_ROOM = std::size_t{64} << 20;
constexpr std::int64_t MAX_SIZE = std::int64_t{1} << 44;

// Local file systems, where a mapping shows what a read shows at once.
bool local(long type)
{
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0xF2F52010: // f2fs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0xCA451A4E: // bcachefs
        return true;
    default:
        return false;
    }
}

bool mapping_off()
{
    const char* v = std::getenv("VELKO_NOMAP");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::size_t room_for(std::int64_t size)
{
    std::size_t want = static_cast<std::size_t>(size) * 2;
    if (want < MIN_ROOM)
        want = MIN_ROOM;
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (want + page - 1) / page * page;
}

void drop(Mapping& m)
{
    if (m.base != nullptr) {
        detail::sys_count(Sys::Map);
        ::munmap(const_cast<unsigned char*>(m.base), m.room);
    }
    m.base = nullptr;
    m.room = 0;
}

// Map the file room bytes long (past its end too: pages the file grows into
// become readable there). False when it cannot be.
bool place(int fd, Mapping& m, std::int64_t size)
{
    if (size < 0 || size > MAX_SIZE)
        return false;
    std::size_t room = room_for(size);
    detail::sys_count(Sys::Map);
    void* p = ::mmap(nullptr, room, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m.base = static_cast<const unsigned char*>(p);
    m.room = room;
    return true;
}

signed char decide(int fd, Mapping& m)
{
    if (sizeof(void*) < 8 || mapping_off())
        return -1;
    struct statfs fs;
    detail::sys_count(Sys::Map);
    if (::fstatfs(fd, &fs) != 0 || !local(static_cast<long>(fs.f_type)))
        return -1;
    struct stat st;
    detail::sys_count(Sys::Size);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !place(fd, m, st.st_size))
        return -1;
    m.seen = st.st_size;
    m.known = st.st_size;
    m.known_at = epoch;
    return 1;
}

// A size seen: the mapping grows when the file outgrew its room.
void saw(int fd, Mapping& m, std::int64_t size)
{
    m.seen = size;
    if (size <= 0 || static_cast<std::uint64_t>(size) <= m.room)
        return;
    drop(m);
    if (!place(fd, m, size))
        m.state = -1;
}

// The file's size now, asked once in an operation: -1 when it cannot be told.
std::int64_t size_now(int fd, Mapping& m)
{
    if (m.known_at == epoch)
        return m.known;
    struct stat st;
    sys_counts[static_cast<int>(Sys::Size)]++;
    if (::fstat(fd, &st) != 0)
        return -1;
    m.known = st.st_size;
    m.known_at = epoch;
    saw(fd, m, st.st_size);
    return st.st_size;
}

// The start of the last page of a file of size bytes (size >= 1): a page of
// the system's own size, the unit in which a cut file's mapping faults.
std::int64_t last_page(std::int64_t size)
{
    static std::int64_t page = 0; // constant-initialized: no guard, no runtime
    if (page == 0)
        page = ::sysconf(_SC_PAGESIZE);
    return (size - 1) / page * page;
}

Mapping* of(int fd)
{
    return fd >= 0 && fd < detail::TRACKED ? &maps[fd] : nullptr;
}

} // namespace

void op_enter()
{
    if (depth++ == 0)
        epoch++;
}

void op_leave()
{
    if (depth > 0)
        depth--;
}

void bus_fixed()
{
    bus_fixed_now = true;
}

long sys_calls(Sys s)
{
    return sys_counts[static_cast<int>(s)];
}

int mapped(int fd)
{
    Mapping* m = of(fd);
    return m != nullptr && m->state == 1 ? 1 : 0;
}

void read_soon(int fd, std::int64_t off, std::size_t n)
{
    // Only a mapping already made and only below the size last seen: a hint
    // decides nothing and asks nothing. A prefetch never faults, even on a
    // page a cut has taken away since.
    Mapping* m = of(fd);
    if (depth == 0 || m == nullptr || m->state != 1 || off < 0 || n == 0 || off > m->seen ||
        static_cast<std::int64_t>(n) > m->seen - off)
        return;
    constexpr std::int64_t LINE = 64;
    for (std::int64_t at = off / LINE * LINE; at < off + static_cast<std::int64_t>(n); at += LINE)
        __builtin_prefetch(m->base + at);
}

namespace detail {

void sys_count(Sys s)
{
    sys_counts[static_cast<int>(s)]++;
}

void sys_reset()
{
    for (long& c : sys_counts)
        c = 0;
}

void mapped_open(int fd)
{
    Mapping* m = of(fd);
    if (m == nullptr)
        return;
    drop(*m);
    m->state = 0;
    m->seen = 0;
    m->known_at = 0;
}

void mapped_close(int fd)
{
    Mapping* m = of(fd);
    if (m == nullptr)
        return;
    if (m->base != nullptr && copy_fd == fd) {
        retired = m->base;
        retired_room = m->room;
        m->base = nullptr;
        m->room = 0;
    }
    drop(*m);
    m->state = 0;
    m->known_at = 0;
}

long mapped_read(int fd, void* buf, std::size_t n, std::int64_t off)
{
    Mapping* mp = of(fd);
    if (depth == 0 || mp == nullptr || n == 0)
        return NOT_MAPPED;
    Mapping& m = *mp;
    if (m.state == 0)
        m.state = decide(fd, m);
    if (m.state != 1 || off > m.seen || static_cast<std::int64_t>(n) > m.seen - off)
        return NOT_MAPPED;
    if (bus_at != epoch && !(bus_fixed_now && bus_at != 0)) {
        if (!bus_ready())
            return NOT_MAPPED;
        bus_at = epoch;
    }
    std::int64_t end = off + static_cast<std::int64_t>(n);
    std::int64_t last = last_page(m.seen);
    bool inside = end <= last;
    const unsigned char* base = m.base;
    copy_fd = fd;
    bool copied =
        copy_guarded(buf, base + off, n, base, base + m.room, inside ? base + last : nullptr);
    copy_fd = -1;
    if (retired != nullptr) {
        sys_count(Sys::Map);
        ::munmap(const_cast<unsigned char*>(retired), retired_room);
        retired = nullptr;
        errno = EBADF; // its handle was closed while it was read
        return -1;
    }
    if (!copied) {
        // Cut shorter since it was last seen: learn how far, and read it.
        m.known_at = 0;
        size_now(fd, m);
        return NOT_MAPPED;
    }
    std::int64_t size = inside ? end : size_now(fd, m);
    if (size < 0)
        return NOT_MAPPED;
    sys_count(Sys::Mapped);
    if (off >= size)
        return 0;
    return static_cast<long>(size - off < static_cast<std::int64_t>(n) ? size - off : n);
}

void mapped_saw(int fd, std::int64_t off, std::size_t n, long got)
{
    Mapping* m = of(fd);
    if (m == nullptr || m->state != 1 || got < 0)
        return;
    if (got > 0 && static_cast<std::size_t>(got) < n) {
        // A short read met the end: the size at that moment.
        m->known = off + got;
        m->known_at = epoch;
        saw(fd, *m, off + got);
    } else if (got == 0) {
        if (off < m->seen)
            m->seen = off;
    } else if (off + got > m->seen) {
        saw(fd, *m, off + got);
    }
}

void mapped_wrote(int fd, std::int64_t off, long put)
{
    Mapping* m = of(fd);
    if (m == nullptr || m->state != 1 || put <= 0)
        return;
    if (m->known_at == epoch && off + put > m->known)
        m->known = off + put;
    if (off + put > m->seen)
        saw(fd, *m, off + put);
}

void mapped_size(int fd, std::int64_t size)
{
    Mapping* m = of(fd);
    if (m == nullptr || m->state != 1 || size < 0)
        return;
    m->known = size;
    m->known_at = epoch;
    saw(fd, *m, size);
}

} // namespace detail
} // namespace host
