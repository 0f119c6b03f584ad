// Private to the SQLite module: data files as read-only virtual tables.
//
//   CREATE VIRTUAL TABLE stock USING velko('sales~stock' [, deleted] [, codepage=850])
//   SELECT * FROM velko('sales~stock')          -- slot, status, record (JSON)
//   SELECT * FROM velko_files('sales')          -- the logical files of a data base
//
// A table's columns are the dictionary's fields, decoded as velko dump
// decodes them (fields.h), then the hidden columns slot (the rowid) and
// status. Every statement reads the data file as it is then: the blocks a
// table keeps open between statements are checked against the names first,
// and a file replaced since (a clearing renames a new file over it) is
// opened again.
//
// The library keeps process-wide state (the open list, the error state, the
// name caches), so every entry point of the module holds one process-wide
// lock while it calls the library.
#pragma once

#include <sqlite3ext.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fields.h"
#include "velko.h"
#include "velko_cmd.h"

namespace velkosql {

using velkocmd::Codepage;
using velkocmd::Column;

// The lock around every call into the library.
std::recursive_mutex& library_lock();

// The library's message for its last error, in UTF-8.
std::string libmsg();

// What a name given to the module stands for: a path without extension, a
// plain name (a file of the current directory) or a qualified name
// "db~file", resolved as wipedat and velko resolve them. The data file's
// path, or false with the reason in *why.
bool resolve(const std::string& given, std::string* path, std::string* why);

// Open the data file at path for reading, creating nothing; null with the
// reason (the name as given first) in *why.
velko::FileControlBlock* open_data(const std::string& given, const std::string& path,
                                   std::string* why);

// Comparison operators of a term of a plan.
enum Op : int { EQ, GE, GT, LE, LT };

// One constraint a plan hands to xFilter: argv[i] holds the value of terms[i].
struct Term {
    int part; // key part (INDEX, HASH) or 0
    Op op;
    bool operator==(const Term& o) const { return part == o.part && op == o.op; }
};

// How a query reads the file.
struct Plan {
    enum Way : int { SCAN, SLOT, INDEX, HASH, NAMED } way = SCAN;
    int index = 0;     // INDEX, HASH: the index number
    bool desc = false; // INDEX: last entry first
    std::vector<Term> terms;
    bool operator==(const Plan& o) const
    {
        return way == o.way && index == o.index && desc == o.desc && terms == o.terms;
    }
};

// One key part of an index as the planner sees it.
struct Part {
    int column;         // the column of its field, -1 when it is none
    bool equality;      // the B-tree finds an equal SQL value exactly
    bool order;         // the B-tree's order is the SQL order of the values
    velko::KeyPart key; // as the dictionary gives it
};

struct Index {
    int number;              // k
    std::vector<Part> parts; // in key order
    int depth;               // levels of its B-tree at the table's making
    bool usable;             // the index file holds a tree for it
};

struct Table : sqlite3_vtab {
    bool named = false;   // the table-valued form velko(NAME): fixed columns
    std::string given;    // the name as given
    std::string path;     // the data file's path, without extension
    bool deleted = false; // deleted and bad slots shown too
    Codepage cp = Codepage::CP437;
    std::vector<Column> cols;
    int org = 0;
    int rec_len = 0;
    int data_off = 0;
    std::int64_t records = 0;        // at the table's making
    std::vector<Index> indexes;      // the B-trees: index 0 of a keyed file, the secondary ones
    Index hash_key{0, {}, 0, false}; // a hashed file's primary key
    std::vector<Plan> plans;         // idxNum is the plan's place here
    // Blocks kept open for the next statement. At most KEEP_OPEN of them
    // stay; a cursor of a running statement owns its block.
    std::vector<velko::FileControlBlock*> idle;
    unsigned char layout[64]; // what the dictionary fixes, to see it replaced
    std::size_t layout_len = 0;
};

// Blocks a table keeps open between statements.
constexpr std::size_t KEEP_OPEN = 4;

// The columns of a table: the fields, then the hidden ones.
inline int slot_column(const Table* t)
{
    return static_cast<int>(t->cols.size());
}
inline int status_column(const Table* t)
{
    return static_cast<int>(t->cols.size()) + 1;
}

// The key part p is a text field (blank-filled or NUL-ended); it has a
// column.
inline bool is_text(const Table* t, const Part& p)
{
    velkocmd::Kind k = t->cols[static_cast<std::size_t>(p.column)].kind;
    return k == velkocmd::Kind::TEXT_BLANK || k == velkocmd::Kind::TEXT_NUL;
}

// The virtual table modules.
extern sqlite3_module data_module;
extern sqlite3_module files_module;

// Read the facts of the open file f into t (columns, indexes, sizes).
void describe(Table* t, velko::FileControlBlock* f);
// A block of t's file for a new cursor: a kept one whose data file is still
// the one under its name, or a new one. Null with the reason in *why. The
// index file's name is checked apart (index_current), by the statements
// that read it.
velko::FileControlBlock* take_block(Table* t, std::string* why);
// The index file's name still stands for the index file open on f, or
// (when f opened none) still names no file.
bool index_current(velko::FileControlBlock* f);
// Give a cursor's block back to the table (kept, or closed).
void give_block(Table* t, velko::FileControlBlock* f);
void close_blocks(Table* t);

// The planner (xBestIndex).
int best_index(sqlite3_vtab* vt, sqlite3_index_info* info);

// An SQL value as the bytes of a key part: 1 when it is, 0 when no stored
// value can equal it, -1 when it cannot be told (a value of another type).
int key_bytes(const Table* t, const Part& p, sqlite3_value* v, unsigned char* out);
// An SQL bound on an integer key part as an inclusive bound: 1, 0 when no
// value of the part lies on its side, 2 when every value does, -1 when it
// cannot be told.
int int_bound(const Part& p, Op op, sqlite3_value* v, std::int64_t* out);
// An integer as the bytes of a key part.
void put_int(const Part& p, std::int64_t v, unsigned char* out);

// The status of a slot as the status column shows it.
std::string status_text(unsigned char st);

// The error of a virtual table: the text set as its message.
void set_error(sqlite3_vtab* vt, const std::string& msg);

} // namespace velkosql

extern const sqlite3_api_routines* sqlite3_api;
