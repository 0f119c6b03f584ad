// The input formats of the fuzz targets and the fixed files behind them,
// shared by the targets and by the seed writer (which builds inputs of these
// formats with the fixture writer).
//
// An input that carries several files holds them one after the other,
// separated by the cut mark CUT; a missing part is an empty file. A target
// that takes control bytes reads them from the front of the input (bytes the
// input lacks read as 0) and splits the rest.
//
//   fuzz_dict     the dictionary file, whole
//   fuzz_btree    BTREE_CTL control bytes, then the index file
//   fuzz_find     FIND_CTL control bytes, then: data file CUT index file
//   fuzz_tables   TABLES_CTL control bytes, then: registry data CUT table data
//                 CUT registry index CUT table index
//   fuzz_usrzero  the lock registry "KESTRON.LOK", whole
//   fuzz_tlog     a transaction log, whole
//   fuzz_count    an index file behind btree_dict, whole (also counted as a
//                 data file of that dictionary)
//   fuzz_check    CHECK_CTL control bytes, then: dictionary CUT data file CUT
//                 index file
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "index.h"

namespace fuzzin {

using fixture::Bytes;

// The mark between the files of one input.
inline constexpr unsigned char CUT[] = {'\n', '#', 'c', 'u', 't', '#', '\n'};
constexpr std::size_t CUT_LEN = sizeof CUT;

// Control bytes, then files separated by the cut mark.
inline Bytes join(const Bytes& ctl, std::initializer_list<Bytes> files)
{
    Bytes out = ctl;
    bool first = true;
    for (const Bytes& f : files) {
        if (!first)
            out.insert(out.end(), CUT, CUT + CUT_LEN);
        out.insert(out.end(), f.begin(), f.end());
        first = false;
    }
    return out;
}

// --- fuzz_check ---------------------------------------------------------------
//
// Control byte 0, bit 0: no index file (the third part is not written).
constexpr std::size_t CHECK_CTL = 1;

// --- fuzz_btree ---------------------------------------------------------------
//
// Control bytes:
//   0       index selected: byte mod BTREE_INDEXES
//   1       bit 0: ask dseti for an index the file lacks first
//   2 .. 5  record pointer of the search entry (32-bit)
//   6 ..    key bytes of the search entry (the first L - 4 are taken)
constexpr std::size_t BTREE_CTL = 32;
constexpr std::size_t BTREE_KEY_AT = 6;
constexpr int BTREE_INDEXES = 4;

// A keyed file whose indexes between them compare every field type: index 0
// a blank-filled string and a 16-bit integer, index 1 a NUL-ended string,
// index 2 a single real, a pair of 16-bit integers compared element by
// element and a signed byte, index 3 a 32-bit integer, a double real, a type
// that compares equal and the string again.
inline fixture::Dict btree_dict()
{
    fixture::Dict d;
    d.org = static_cast<std::int16_t>(fixture::TableOrg::Keyed);
    d.rec_len = 42;
    d.data_off = 1;
    d.fields = {{"code", 1, 6, 0},    {"num", 2, 2, 6},         {"name", 7, 10, 8},
                {"amount", 3, 4, 18}, {"pair", 2, 4, 22, 2, 2}, {"big", 4, 4, 26},
                {"price", 5, 8, 30},  {"flag", 6, 1, 38},       {"other", 11, 2, 39}};
    d.indexes = {{{1, 2}}, {{3}}, {{4, 5, 8}}, {{6, 7, 9, 1}}};
    return d;
}

// The data area of the i-th record of the B-tree file (and of its seeds):
// values spread over each field's range, with repeats, so that entries with
// equal keys occur.
inline Bytes btree_record(int i)
{
    static const char* const names[] = {"anna", "ben", "\xe9lan", "ANNA", "", "zoe", "ben"};
    Bytes b = fixture::text_data(std::string("K") + static_cast<char>('A' + (i * 5) % 13), 6);
    fixture::addbytes(b, fixture::le16(static_cast<std::int16_t>((i % 5) * 7919 - 15000)));
    fixture::addbytes(b, fixture::text_data(names[i % 7], 10));
    fixture::addbytes(b, fixture::lef32(static_cast<float>(i % 6) * 1.5f - 3.0f));
    fixture::addbytes(b, fixture::le16(static_cast<std::int16_t>(i % 3)));
    fixture::addbytes(b, fixture::le16(static_cast<std::int16_t>(-(i % 4))));
    fixture::addbytes(b, fixture::le32((i % 5) * 100000 - 200000));
    fixture::addbytes(b, fixture::lef64(i == 11 ? std::nan("") : (i % 7) * 0.25));
    b.push_back(static_cast<unsigned char>((i * 37) & 0xff));
    fixture::addbytes(b, fixture::le16(static_cast<std::int16_t>(i)));
    return b;
}
constexpr int BTREE_RECORDS = 24;

// --- fuzz_find ------------------------------------------------------------------
//
// Control bytes:
//   0       the dictionary: byte mod FIND_DICTS (see find_dict)
//   1 .. 15 the data area of the record sought (code 8 bytes, value 4 bytes,
//           then the rest of the 22-byte area, which reads as 0)
constexpr std::size_t FIND_CTL = 16;
constexpr std::size_t FIND_KEY_AT = 1;
constexpr int FIND_DICTS = 9;

// The dictionaries behind fuzz_find: the data file of the fixture home
// (24-byte slots, data from offset 2: code, type 7, 8 bytes, the primary key;
// value, type 2, 4 bytes) in each organization, with and without a header
// slot and a secondary index on value.
//   0 sequential         1 sequential, header slot   2 sequential, index 1
//   3 hashed, method 2, linear                       4 hashed, method 0, quadratic
//   5 hashed, linear, header slot                    6 hashed, quadratic, index 1
//   7 keyed              8 keyed, header slot, index 1
constexpr std::int32_t FIND_SLOTS = 11; // slots of the hashed files
inline fixture::Dict find_dict(int which)
{
    using fixture::TableOrg;
    static const struct {
        TableOrg org;
        std::int16_t hash_method, probe_method;
        bool header, secondary;
    } kinds[FIND_DICTS] = {
        {TableOrg::Sequential, 2, 1, false, false}, {TableOrg::Sequential, 2, 1, true, false},
        {TableOrg::Sequential, 2, 1, false, true},  {TableOrg::Hashed, 2, 1, false, false},
        {TableOrg::Hashed, 0, 2, false, false},     {TableOrg::Hashed, 2, 1, true, false},
        {TableOrg::Hashed, 2, 2, false, true},      {TableOrg::Keyed, 2, 1, false, false},
        {TableOrg::Keyed, 2, 1, true, true},
    };
    const auto& k = kinds[which % FIND_DICTS];
    fixture::DataDef desc;
    desc.org = k.org;
    desc.slots = FIND_SLOTS;
    fixture::Dict d = fixture::datafile_dict(desc);
    d.hash_method = k.hash_method;
    d.probe_method = k.probe_method;
    d.flags = k.header ? 1 : 0;
    if (k.secondary)
        d.indexes = {{{1}}, {{2}}};
    return d;
}

// --- fuzz_tables ----------------------------------------------------------------
//
// Control bytes:
//   0       organization of both tables: byte mod TABLE_ORGS (see table_layout)
//   1       position asked of dbnth and dlnth: 1 + byte mod 8
//   2       groups of lookups to run, one bit each (0: all): 1 dbfind of the
//           main database, 2 of the default one, 4 of the other one, 8 dbnth,
//           16 dlfind in the main and the default database, 32 in the other,
//           64 dlnth, 128 the physical paths (dlphys, dlpath)
//   3       unused
constexpr std::size_t TABLES_CTL = 4;
constexpr int TABLE_ORGS = 4;
constexpr std::int32_t TABLE_SLOTS = 13; // slots of a hashed table

// 0 sequential, 1 hashed (method 2, linear), 2 hashed (method 0, quadratic),
// 3 keyed; data areas start after the status byte.
inline fixture::TableLayout table_layout(int which)
{
    fixture::TableLayout l;
    l.data_off = 1;
    l.slots = TABLE_SLOTS;
    switch (which) {
    case 0:
        l.org = fixture::TableOrg::Sequential;
        break;
    case 1:
        l.org = fixture::TableOrg::Hashed;
        l.hash_method = 2;
        l.probe_method = 1;
        break;
    case 2:
        l.org = fixture::TableOrg::Hashed;
        l.hash_method = 0;
        l.probe_method = 2;
        break;
    default:
        l.org = fixture::TableOrg::Keyed;
        break;
    }
    return l;
}

// The names the target looks up; the seeds register them.
inline constexpr const char* DB_MAIN = "sales";
inline constexpr const char* DB_OTHER = "acct";
inline constexpr const char* LF_MAIN = "stock";
inline constexpr const char* LF_OTHER = "orders";

} // namespace fuzzin
