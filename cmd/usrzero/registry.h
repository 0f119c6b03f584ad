// The lock registry "KESTRON.LOK" of a data base directory: its name, where
// it lies in the directory, and its layout, for usrzero, which repairs it,
// and for velko, which shows it. Nothing here needs the C++ runtime.
//
// All integers little-endian:
//
//   header, at offset 0
//     0   2  file count: signed, the number of file entries that follow
//     2   2  user count: signed, the users recorded for the data base
//   file entry k (from 0), 18 bytes at offset 4 + 18 * k
//     0  13  file name: NUL-terminated text (13 bytes leave no NUL)
//    13   1  users: unsigned count of users of this file
//    14   2  not interpreted; written back as read
//    16   2  unique number: unsigned
//
// Only the entries that the file count announces are read; a file count of
// 0 or less announces none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding.h"

namespace lockreg {

constexpr const char* NAME = "KESTRON.LOK";
constexpr int COUNT_FIELD = 2; // each of the two header counts
constexpr int HEADER_SIZE = 4;
constexpr std::int64_t USERS_AT = 2; // offset of the header's user count
constexpr int ENTRY_SIZE = 18;
constexpr int NAME_FIELD = 13;
constexpr int USERS_AT_ENTRY = 13;
constexpr int KEPT_AT_ENTRY = 14;
constexpr int UNIQUE_AT_ENTRY = 16;

// The separator between the directory and the registry's name in DOS
// spelling: a backslash unless the directory is empty or already ends in
// ':', '/' or '\'. "db" gives "db\KESTRON.LOK", "C:" gives "C:KESTRON.LOK".
inline const char* separator(const char* dir)
{
    std::size_t n = std::strlen(dir);
    if (n == 0 || dir[n - 1] == ':' || dir[n - 1] == '/' || dir[n - 1] == '\\')
        return "";
    return "\\";
}

// One file entry as read.
struct Entry {
    char name[NAME_FIELD + 1]; // up to its NUL, never past its 13 bytes; NUL-ended
    unsigned users;
    std::uint16_t kept; // bytes 14-15
    unsigned unique;
};

inline Entry entry_of(const unsigned char* bytes)
{
    Entry e{};
    int n = 0;
    for (; n < NAME_FIELD && bytes[n] != 0; n++)
        e.name[n] = static_cast<char>(bytes[n]);
    e.name[n] = '\0';
    e.users = bytes[USERS_AT_ENTRY];
    e.kept = coding::getu16(bytes + KEPT_AT_ENTRY);
    e.unique = coding::getu16(bytes + UNIQUE_AT_ENTRY);
    return e;
}

} // namespace lockreg
