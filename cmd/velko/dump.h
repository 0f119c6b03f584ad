// Private to velko dump: its options, the export of one data file, the SQL
// schema of a file, the whole data base, and the output files.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "fields.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

// The rows of one INSERT statement when --batch does not say. Measured on a
// load of 10^6 rows by the sqlite3 shell: one row per statement takes 1.8
// times as long as 50 rows; from 50 to 1000 rows the time stays flat, and
// 200 keeps each statement small.
constexpr int DEFAULT_BATCH = 200;
// An INSERT statement also ends once its text passes this many bytes, so
// that no batch of wide rows makes a statement the SQLite shell must hold
// whole in memory in the hundreds of megabytes.
constexpr std::size_t BATCH_BYTES = 4 << 20;

// What the SQL output holds: the schema and the rows, or one of them.
enum class Part { BOTH, SCHEMA, ROWS };

struct DumpOptions {
    Format fmt = Format::CSV;
    bool tsv = false; // CSV values between tabs, lines ended by LF
    bool slots = false;
    bool deleted = false;
    bool keep_going = false;          // misfit dictionaries, cut-short and bad slots too
    bool raw = false;                 // texts with every byte stored
    char delimiter = ',';             // CSV and TSV
    bool header = true;               // CSV and TSV: the row of column names
    bool lf = false;                  // CSV: lines end in LF instead of CR LF
    std::vector<std::string> columns; // --columns: chosen, in this order (empty: all)
    std::string table;                // --table (empty: the file's name)
    int batch = DEFAULT_BATCH;        // SQL: rows of one INSERT
    Part part = Part::BOTH;           // SQL: --schema, --no-schema
    bool primary_key = false;         // SQL: a PRIMARY KEY over index 0's columns
    std::string order;                // --order INDEX (empty: slot order)
    std::string output;               // -o FILE, --output FILE|DIR (empty: standard output)
    std::string dict;                 // --dict FILE: another copy's dictionary
    int rec_len = 0;                  // --rec-len N: slots of N bytes
    bool database = false;            // the operand names a whole data base
    bool quiet = false;               // -q: no progress line
};

// The status column is written for --deleted and --keep-going.
inline bool status_column(const DumpOptions& o)
{
    return o.deleted || o.keep_going;
}
// Whether a whole slot of this status byte is dumped: an active one, a
// deleted one with --deleted, one of a status byte of no meaning with
// --keep-going.
inline bool dumped(const DumpOptions& o, unsigned char st)
{
    if (st == velko::SLOT_ACTIVE)
        return true;
    if (st == velko::SLOT_DELETED)
        return o.deleted;
    return st != velko::SLOT_UNUSED && o.keep_going;
}

// Parse dump's arguments (argv[0] is "dump"); a usage error ends the
// process. The operand.
const char* dump_arguments(const Command& self, int argc, char** argv, DumpOptions* o);

// Names already given to SQL tables and indexes in one output, kept in lower
// case, as SQLite compares them.
using SqlNames = std::set<std::string>;
// A name not yet in `used` (the base, else with "_2", "_3", ... added),
// entered there.
std::string unique_sql_name(const std::string& base, SqlNames* used);

// Where the slots come from: the data file and how its slots lie, by its own
// dictionary or by what is given in place of it (--dict, --rec-len).
struct Source {
    Target t;
    int fd = -1;
    bool own_fd = false;               // the data file opened here, not by the library
    velko::Dictionary* dict = nullptr; // --dict: the dictionary read here
    Layout lay;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        if (own_fd)
            host::close(fd);
        if (dict != nullptr)
            velko::dtclose(dict);
        close_target(&t);
    }
};
// Open NAME as the options say: by its own dictionary, or as salvage reads
// it. False with the reason told.
bool open_source(const char* name, const DumpOptions& o, Source* src);
// A logical file of a data base whose table entries are in hand, opened by
// its own dictionary.
bool open_source(const velko::DatabaseEntry& db, const velko::LogicalFileEntry& lf, Source* src);
// Up to n whole slots from record r on into buf, in one read; a hashed file
// has no record above its preset count. The count read, or -1 (the host's
// error in host::err()).
std::int32_t read_slots(const Source& s, std::int32_t r, unsigned char* buf, std::int32_t n);

// The columns one data file is dumped with.
struct DumpColumns {
    std::vector<std::string> lead; // the columns before the fields: slot, status
    std::vector<Column> all;       // every field's column, field 1 first
    std::vector<int> chosen;       // the columns dumped: indexes into `all`
};

// The layout of an open file under the options: false, with the reason
// printed, when --columns names a column the file does not have.
bool columns_for(const DumpOptions& o, const Source& src, DumpColumns* l);

// SQL: the CREATE TABLE statement of a file, and its CREATE INDEX
// statements (index 0 first, then every secondary index whose key columns
// are all dumped), each ended by ";\n". Index names are made unique in
// `used`.
std::string sql_create_table(const DumpOptions& o, const velko::Dictionary* dict,
                             const DumpColumns& l, const std::string& table);
std::string sql_create_indexes(const DumpOptions& o, const velko::Dictionary* dict,
                               const DumpColumns& l, const std::string& table, SqlNames* used);
// --primary-key: the columns of index 0, or false with the reason printed
// (no primary key, or a key column not dumped); then whether two active
// records hold the same key as SQL compares the values written, false with
// the first repeat printed.
bool primary_key_columns(const velko::Dictionary* dict, const DumpColumns& l,
                         const std::string& shown, std::vector<int>* cols);
bool primary_key_unique(const DumpOptions& o, const Source& src, const DumpColumns& l,
                        const std::vector<int>& cols, const std::string& shown);

// --order: the record numbers of the active records in the key order of the
// index that o.order names, from a walk of its B-tree; false, with the reason
// printed, when the file has no such index or the index is damaged (the walk
// finds a fault, or the index does not hold every active record once).
// The whole account of the file goes to *acc.
bool key_order(const DumpOptions& o, Source& src, const DumpColumns& l, Account* acc,
               std::vector<std::int32_t>* recs);

// Dump the records of one open file to `out`, under the options: the header
// row (CSV, TSV), or the CREATE TABLE before the rows and the CREATE INDEX
// statements after them (SQL; no BEGIN or COMMIT: the caller writes those).
// `table` is the SQL table's name. OK, or FAILED with the reason printed
// (USAGE for a column it does not have); *started is set once anything of
// the file went to `out`. The damage of the data file the rows were read
// past is told after them, and sets *damaged (the status is then 1, though
// the output is whole).
int dump_file(const DumpOptions& o, Source& src, const std::string& table, SqlNames* used,
              Output& out, bool* started, bool* damaged);

// velko dump DB: every logical file of the data base.
int dump_database(const DumpOptions& o, const char* db);

// The output of a dump: standard output when `path` is empty, else the
// file `path` written through a new file beside it (host::OutFile), renamed
// over it by finish() once the whole output is written and nothing failed.
struct Sink {
    host::OutFile file;
    std::string path;
    bool to_file = false;
    int dir = -1; // the directory, when sink_begin opened it
};
// Begin the output `path` (name in the directory dir, or the path itself
// when dir is -1; `shown` its name in messages when not the path): false
// with the reason printed.
bool sink_begin(Sink* s, Output* out, const std::string& path, int dir = -1,
                const std::string& shown = "");
// End the output: with `keep`, flush, commit and rename it over its name;
// else drop it. True when it went out whole (the reason printed if not).
bool sink_end(Sink* s, Output* out, bool keep);

} // namespace velkocmd
