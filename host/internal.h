// Private to the host layer: the fault gate every service passes first, the
// drive map, and the mapping of DOS paths onto host paths.
#pragma once

#include <sys/stat.h>

#include "host.h"

namespace host::detail {

using host::Gate;

// Count one call of s and decide whether it is the injected fault; on Fail
// errno is set to the injected error number.
Gate gate(Service s);

// One drive of the map: its host directory, dir[0, len) without a final '/'
// (len 0 is the root); dir is null for a drive that is not mapped. The text
// lies in the environment and is not NUL-ended at len.
struct Drive {
    const char* dir;
    std::size_t len;
};
constexpr int NDRIVES = 26;

// The drive map of VELKO_DRIVES into map[NDRIVES], drive A first. True when
// the value is unset, empty or sound; false with errno EINVAL when it is
// malformed, with a line naming the variable and the bad entry in *why
// (static storage) when why is given.
bool drives(Drive* map, const char** why);

// The host's current directory below a mapped drive's directory, without a
// leading '/' ("" at the drive's root), or null when it lies outside it.
// Points into static storage.
const char* inside(const Drive& d);

// Map a DOS path onto the host by its spelling alone: '\' becomes '/'; on a
// mapped drive "X:\rest" is the drive's directory and rest, "X:rest" lies in
// the drive's current directory; a path that begins with '\' lies on drive
// C when C is mapped. On a mapped drive "." is dropped and ".." takes back
// a component, but at the drive's root stays there, so a path never leaves
// the drive's directory. An unmapped drive's prefix is dropped; a path that
// begins with '/' is a host path and keeps its place. False with errno set
// (ENAMETOOLONG: it does not fit; EINVAL: the drive map is malformed).
bool map_path(const char* dospath, char* out, std::size_t cap);

// The file a handle that open gave out is open on (its device and inode,
// as the open's check found them). False for a handle open did not give.
bool identity(int fd, dev_t* dev, ino_t* ino);

// Note that this process holds (or no longer holds) the lock of the file
// open on fd. Only a lock the file system really keeps counts.
void note_lock(int fd, bool held);

// The name check of a file under its lock: when same_file last found that
// the host path (as mapped) names the file open on fd, the lock of fd held
// all the while since, the host spelling that named it into path (cap
// bytes), that check's status of the file into *st, true; the record is
// then spent. False, path untouched, when there is none.
bool take_proven(int fd, char* path, std::size_t cap, struct stat* st);
// The host spelling of a mapped path that does not exist as spelled: each
// component that is missing is looked up in its directory, the directory
// read once, ignoring ASCII case and then by its 8.3 form (see
// map_path.cpp). 1 when the path names an existing entry (its spelling in
// out); 0 with errno ENOENT when only its last component matches nothing
// (out: that component as spelled, inside the host spelling of its
// directories; with creating set, in the case style of the file it belongs
// to); -1 with errno set otherwise (ENOTUNIQ: two or more matches and none
// exact; ENOENT, ENOTDIR: a directory is missing; ENAMETOOLONG).
int lookup(const char* path, char* out, std::size_t cap, bool creating);
// The entry of the directory open on dir (a handle of any kind) that the
// name stands for, by the same rules, read through a handle of its own: 1
// with its spelling in out (cap bytes); 0 with errno ENOENT when nothing
// matches; -1 with errno set otherwise (ENOTUNIQ: ambiguous; the directory
// cannot be read).
int lookup_in(int dir, const char* name, char* out, std::size_t cap);

// Handles below this number have their position, identity and mapping kept
// by the host.
constexpr int TRACKED = 1024;

// --- reads served from mappings (mapped.cpp, bus.cpp) ---------------------

// Count one system call of the mapped reads (not a gate service: the gate
// sees the same calls whether reads are mapped or not).
void sys_count(Sys s);
void sys_reset();
// A handle tracked from now on, or no longer (close; async-signal-safe).
void mapped_open(int fd);
void mapped_close(int fd);
// What mapped_read gives for a read it does not serve.
constexpr long NOT_MAPPED = -2;
// The n bytes at off of the file open on fd, copied from its mapping inside
// a library operation, with the count a positioned read would give (fewer
// at the file's end); NOT_MAPPED when the read is for the system to make.
long mapped_read(int fd, void* buf, std::size_t n, std::int64_t off);
// What a positioned read of n bytes at off gave (got bytes), a write (put
// bytes at off), and a size learned from the system (a seek from the end,
// a truncation): the size last seen follows them.
void mapped_saw(int fd, std::int64_t off, std::size_t n, long got);
void mapped_wrote(int fd, std::int64_t off, long put);
void mapped_size(int fd, std::int64_t size);

// The bus error handler of the copies: installed in front of whatever the
// program has when it is not; the program's disposition receives every bus
// error that is not a copy's. Looked at once per operation that copies.
// False when the handler cannot be installed.
bool bus_ready();
// Install the host's own handler of the bus errors that are not the copies':
// behind the copies' handler when that is in place, else as the
// disposition (which the copies' handler then comes in front of).
void bus_behind(void (*handler)(int));
// Copy n bytes from a mapping [lo, hi) into to, then read the byte at probe
// (null: none). False when a bus error struck the copy or the probe.
bool copy_guarded(void* to, const unsigned char* from, std::size_t n, const unsigned char* lo,
                  const unsigned char* hi, const unsigned char* probe);

} // namespace host::detail
