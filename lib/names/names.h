// Private to the name resolution: the process state of the module and the
// helpers its operations share.
//
// Database registry "dbase" and logical file table "lfile", both ordinary
// data files in the directory "dbase" under the library home directory. The
// data area of one record is read whole (no field list):
//
//   registry (212)   0 name (32)  32 not read (64)  96 directory (45)
//                    141 logpath (71); primary key: name
//   table (200)      0 database (32)  32 logical (32)  64 not read (64)
//                    128 path (71)  199 logging (1); primary key: database,
//                    logical
//
// Every text field ends at its first zero byte, or at the end of its width
// when it holds none; nothing here reads a field past its width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velko.h"

namespace velko::names {

constexpr std::size_t HOME_AREA = 200;     // the result of velkodir
constexpr std::size_t SPLIT_AREA = 70;     // the last qualified name split
constexpr std::size_t PATH_AREA = 200;     // the last path joined
constexpr std::size_t TABLE_PATH_MAX = 69; // characters of a table's path
constexpr std::size_t NAME_FIELD = 32;     // a database or logical name field
constexpr std::size_t NAME_MAX = 31;       // characters of a database or logical name
constexpr const char* DEFAULT_HOME = "/velko/lib";
constexpr const char* TABLE_DIR = "dbase";
constexpr const char* REGISTRY = "/dbase";
constexpr const char* LFILE_TABLE = "/lfile";

// The process state of the name resolution, one per process; all empty at
// start. An entry is empty when its first byte is zero.
struct State {
    bool home_chosen = false;       // the home directory has been decided
    char home[HOME_AREA] = {};      // the home directory, as decided
    char home_area[HOME_AREA] = {}; // the last result of velkodir
    DatabaseEntry db_found = {};    // lookup cache of dbfind
    DatabaseEntry db_nth = {};      // position cache of dbnth
    int db_nth_pos = 0;
    DatabaseEntry current = {};     // the current database
    char split[SPLIT_AREA] = {};    // the split area of dlsplit
    char path[PATH_AREA] = {};      // the path area of dljoin
    LogicalFileEntry lf_found = {}; // lookup cache of dlfind
    LogicalFileEntry lf_nth = {};   // position cache of dlnth
    int lf_nth_pos = 0;
};

extern State state;

// Length of a text field of `width` bytes: up to its first zero byte, or
// the whole width.
inline std::size_t fieldlen(const char* field, std::size_t width)
{
    const void* z = std::memchr(field, 0, width);
    return z ? static_cast<std::size_t>(static_cast<const char*>(z) - field) : width;
}

// True when a text field of `width` bytes holds exactly the text s.
inline bool fieldeq(const char* field, std::size_t width, const char* s)
{
    std::size_t n = fieldlen(field, width);
    return std::strlen(s) == n && std::memcmp(field, s, n) == 0;
}

// Copy a text field of `width` bytes into out (width + 1 bytes), ended by a
// zero byte.
inline void fieldcpy(char* out, const char* field, std::size_t width)
{
    std::size_t n = fieldlen(field, width);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Fill a name field: at most NAME_FIELD characters of s, zero padded.
inline void putname(char* field, const char* s)
{
    std::size_t n = std::strlen(s);
    if (n > NAME_FIELD)
        n = NAME_FIELD;
    std::memset(field, 0, NAME_FIELD);
    std::memcpy(field, s, n);
}

// A name handed in may lie in an entry or area that the lookups overwrite:
// keep a copy in buf (SPLIT_AREA bytes) and use that. A name too long for
// the copy cannot lie in a name field, and is used where it is.
inline const char* keepname(char* buf, const char* s)
{
    std::size_t n = std::strlen(s);
    if (n >= SPLIT_AREA)
        return s;
    std::memcpy(buf, s, n + 1);
    return buf;
}

// Split a qualified name with dlsplit and keep its database name in keep
// (NAME_FIELD bytes): the lookups that follow may overwrite the entry or
// area it lies in. The logical name, or null when the name does not split.
inline const char* splitkeep(const char* name, char* keep)
{
    char* db;
    char* lfile;
    if (dlsplit(name, &db, &lfile) < 0)
        return nullptr;
    std::strcpy(keep, db);
    return lfile;
}

// Find a table record by the primary key in `entry` (a cleared entry of
// `size` bytes with only its key fields filled). Found: the entry holds the
// record's data area (as much of it as the entry holds, zero beyond the data
// area), and the record number is returned; else -1 and the entry is left.
std::int32_t tablefindk(FileControlBlock* f, void* entry, std::size_t size);

// Read the first (first set) or the next active record of a table into
// `entry`, as tablefindk does; the record number, or -1 at the end.
std::int32_t tableread(FileControlBlock* f, void* entry, std::size_t size, bool first);

} // namespace velko::names
