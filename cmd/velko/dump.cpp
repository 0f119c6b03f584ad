// velko dump NAME | DB: the records of one data file, or of every logical
// file of a data base, decoded by their field types, as CSV, TSV, JSON Lines
// or SQL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account.h"
#include "dump.h"
#include "host.h"

namespace velkocmd {

extern const Option dump_options[] = {
    {"--format", "FMT", "csv tsv json sql",
     "csv: CSV with a header row of the field names (default)\n"
     "tsv: the same between tabs, lines ended by LF\n"
     "json: JSON Lines, one object per record\n"
     "sql: CREATE TABLE, INSERTs and CREATE INDEX (the primary key,\n"
     "every secondary index) in one transaction"},
    {"--slots", nullptr, nullptr, "the record's slot number first"},
    {"--deleted", nullptr, nullptr, "deleted slots too, with a status column"},
    {"--keep-going", nullptr, nullptr,
     "dump from a dictionary that does not fit the file, and the cut-short\n"
     "last slot and the slots of a bad status byte too, with a status column"},
    {"--raw", nullptr, nullptr, "texts with every byte stored, blanks and all"},
    {"--dict", "FILE", nullptr,
     "read the slots by the dictionary file FILE (NAME.d of another copy)\n"
     "in place of the file's own"},
    {"--rec-len", "N", nullptr,
     "slots of N bytes, in place of the dictionary's; without --dict each\n"
     "slot's bytes after its status byte as one column, data"},
    {"--columns", "A,B,...", nullptr, "these columns only, in this order"},
    {"--order", "INDEX", nullptr,
     "in the key order of an index: 0 the primary key, a secondary\n"
     "index's number, or the name of an index's first field"},
    {"--output", "PATH", nullptr,
     "into the file PATH, written whole or not at all (a data base in\n"
     "CSV, TSV or JSON: into the directory PATH, a file per logical file)"},
    {"-o", "PATH", nullptr, "the same as --output"},
    {"--delimiter", "C", nullptr, "CSV: the field separator (default ',')"},
    {"--no-header", nullptr, nullptr, "CSV, TSV: no row of column names"},
    {"--lf", nullptr, nullptr, "CSV: lines end in LF (default CR LF)"},
    {"--table", "NAME", nullptr, "SQL: the table's name (default the file's)"},
    {"--batch", "N", nullptr, "SQL: rows per INSERT (default 200)"},
    {"--schema", nullptr, nullptr,
     "SQL: the schema alone, for .import to fill (makes SQL the format)"},
    {"--no-schema", nullptr, nullptr, "SQL: the rows alone"},
    {"--primary-key", nullptr, nullptr,
     "SQL: a PRIMARY KEY over the primary key's columns (refused when\n"
     "two records hold the same key)"},
    {"-q", nullptr, nullptr, "no progress line on a terminal (also --quiet)"},
    {"--quiet", nullptr, nullptr, "the same as -q"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char dump_about[] =
    "The active records of the data file NAME, one row each, in slot order.\n"
    "NAME is taken as wipedat takes it: a path without extension, a plain\n"
    "name (a file of the current directory), or DB~FILE (~FILE: the data\n"
    "base that DBASE names). A plain name that is no data file here but a\n"
    "data base of the registry, or DB~ alone, stands for every logical file\n"
    "of it: in SQL one script, a table per logical file; in the other\n"
    "formats one file each, LOGICAL.csv, .tsv or .jsonl, in the directory\n"
    "--output names. A file that cannot be read is reported and the others\n"
    "are written (status 1).\n";

namespace {

// Output is gathered and written in blocks of this size.
constexpr std::size_t OUT_BLOCK = 1 << 20;
// Slots are read in blocks of about this many bytes.
constexpr std::int32_t READ_BLOCK = 1 << 20;

// The table's name: the logical file's, or the last part of the path.
std::string table_name(const Target& t)
{
    if (t.logical)
        return text(t.lfile.c_str());
    const std::string& p = t.path;
    std::size_t at = p.find_last_of("/\\:");
    return text(at == std::string::npos ? p.c_str() : p.c_str() + at + 1);
}

// The status column: active, deleted, partial (the cut-short last slot), or
// the byte of a bad slot.
constexpr int PARTIAL = 256;

std::string status_text(int st)
{
    if (st == velko::SLOT_ACTIVE)
        return "active";
    if (st == velko::SLOT_DELETED)
        return "deleted";
    if (st == PARTIAL)
        return "partial";
    return hex_byte(static_cast<unsigned char>(st));
}

// How the rows of one file are written.
struct Rows {
    const DumpOptions& o;
    const Layout& lay;
    std::vector<const Column*> cols;
    std::vector<std::string> keys; // JSON: "name": of every column
    std::string insert;            // SQL: INSERT INTO "t" VALUES
    const char* eol;               // CSV, TSV
    int in_batch = 0;              // SQL: rows of the INSERT still open
    std::size_t stmt = 0;          // ... and the bytes it has so far
};

// A CSV field appended from `start` on holds the delimiter, which the CSV
// rules quote only when it is a comma: quoted here.
void quote_delimiter(std::string& b, std::size_t start, char delimiter)
{
    if (delimiter == ',' || start >= b.size() || b[start] == '"' ||
        std::memchr(b.data() + start, delimiter, b.size() - start) == nullptr)
        return;
    b.insert(start, 1, '"');
    b += '"';
}

void header_row(const Rows& d, Output& o)
{
    std::string& b = o.buf;
    bool first = true;
    auto name = [&](const std::string& n) {
        if (!first)
            b += d.o.delimiter;
        first = false;
        std::size_t start = b.size();
        put_csv_text(b, n);
        quote_delimiter(b, start, d.o.delimiter);
    };
    if (d.o.slots)
        name("slot");
    if (status_column(d.o))
        name("status");
    for (const Column* c : d.cols)
        name(c->name);
    b += d.eol;
}

void end_insert(Rows& d, Output& o)
{
    if (d.in_batch > 0)
        o.buf += ";\n";
    d.in_batch = 0;
    d.stmt = 0;
}

void row(Rows& d, std::int32_t r, const unsigned char* slot, int st, Output& o)
{
    std::string& b = o.buf;
    const Format fmt = d.o.fmt;
    const std::size_t begin = b.size();
    if (fmt == Format::JSON) {
        b += '{';
    } else if (fmt == Format::SQL) {
        if (d.in_batch == 0)
            b += d.insert;
        else
            b += ",\n";
        b += '(';
    }
    std::size_t key = 0;
    bool first = true;
    const char sep = fmt == Format::CSV ? d.o.delimiter : ',';
    auto next = [&] {
        if (!first)
            b += sep;
        first = false;
        if (fmt == Format::JSON)
            b += d.keys[key];
        key++;
    };
    if (d.o.slots) {
        next();
        char num[16];
        int n = std::snprintf(num, sizeof num, "%ld", static_cast<long>(r));
        b.append(num, static_cast<std::size_t>(n));
    }
    if (status_column(d.o)) {
        next();
        std::string word = status_text(st);
        if (fmt == Format::JSON)
            b += "\"" + word + "\"";
        else if (fmt == Format::SQL)
            put_sql_text(b, word);
        else
            b += word;
    }
    for (const Column* c : d.cols) {
        next();
        std::size_t start = b.size();
        put_value(b, *c, slot, d.lay.rec_len, d.lay.data_off, fmt);
        if (fmt == Format::CSV)
            quote_delimiter(b, start, sep);
    }
    if (fmt == Format::JSON) {
        b += "}\n";
    } else if (fmt == Format::SQL) {
        b += ')';
        d.in_batch++;
        d.stmt += b.size() - begin;
        if (d.in_batch >= d.o.batch || d.stmt >= BATCH_BYTES)
            end_insert(d, o);
    } else {
        b += d.eol;
    }
}

// The rows of every dumped slot in slot order, each slot counted into the
// account; with --keep-going the cut-short last slot too, its missing bytes
// as zero.
int slot_order(Rows& d, const Source& src, Account& acc, Output& o)
{
    const Layout& lay = src.lay;
    std::string shown = text(src.t.given.c_str());
    std::int32_t per = READ_BLOCK / lay.rec_len;
    if (per < 1)
        per = 1;
    std::vector<unsigned char> block(static_cast<std::size_t>(per) *
                                     static_cast<std::size_t>(lay.rec_len));
    std::int64_t records = acc.size / lay.rec_len - lay.header;
    if (lay.hashed && records > lay.nrec)
        records = lay.nrec;
    for (std::int32_t r = 1;;) {
        std::int32_t got = read_slots(src, r, block.data(), per);
        if (got < 0) {
            fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
            return FAILED;
        }
        if (got == 0)
            break;
        for (std::int32_t i = 0; i < got; i++) {
            const unsigned char* slot =
                block.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(lay.rec_len);
            unsigned char st = slot[0];
            acc.add(r + i, st);
            if (dumped(d.o, st))
                row(d, r + i, slot, st, o);
        }
        o.maybe_flush();
        progress_show("records", static_cast<std::int64_t>(r) - 1 + got, records);
        if (got < per || r > INT32_MAX - got)
            break;
        r += got;
    }
    if (d.o.keep_going && acc.tail != 0 && acc.tail_record <= INT32_MAX &&
        (!lay.hashed || acc.tail_record <= lay.nrec)) {
        std::vector<unsigned char> part(static_cast<std::size_t>(lay.rec_len), 0);
        long got = host::read_at(src.fd, part.data(), static_cast<std::size_t>(acc.tail),
                                 acc.size - acc.tail);
        if (got < 0) {
            fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
            return FAILED;
        }
        row(d, static_cast<std::int32_t>(acc.tail_record), part.data(), PARTIAL, o);
    }
    return OK;
}

// The rows in the key order of an index, prepared before anything is
// written (key_order). The records are read a chunk of the order at a time:
// the chunk's records sorted by slot and read in runs, each run one read of
// the slots from its first record to its last, so that a file in the page
// cache costs a few large reads per chunk rather than a read per record.
constexpr std::size_t ORDER_CHUNK = 16 << 20; // bytes of the records of one chunk
constexpr std::int64_t RUN_BYTES = 1 << 20;   // most bytes of one read
constexpr std::int64_t RUN_GAP = 64 << 10;    // most bytes skipped within a run

int index_order(Rows& d, const Source& src, const std::vector<std::int32_t>& recs, Output& o)
{
    const Layout& lay = src.lay;
    const std::string shown = text(src.t.given.c_str());
    const auto len = static_cast<std::size_t>(lay.rec_len);
    const std::size_t per = std::max<std::size_t>(1, ORDER_CHUNK / len);
    std::vector<unsigned char> chunk(std::min(per, recs.size()) * len);
    std::vector<unsigned char> run(std::max<std::size_t>(len, static_cast<std::size_t>(RUN_BYTES)));
    std::vector<std::size_t> by_slot;
    for (std::size_t start = 0; start < recs.size(); start += per) {
        const std::size_t m = std::min(per, recs.size() - start);
        const std::int32_t* r = recs.data() + start;
        by_slot.resize(m);
        for (std::size_t i = 0; i < m; i++)
            by_slot[i] = i;
        std::sort(by_slot.begin(), by_slot.end(),
                  [r](std::size_t a, std::size_t b) { return r[a] < r[b]; });
        for (std::size_t i = 0; i < m;) {
            // The run: records of the chunk close enough to read together.
            std::size_t j = i;
            const std::int32_t first = r[by_slot[i]];
            while (j + 1 < m &&
                   (static_cast<std::int64_t>(r[by_slot[j + 1]]) - first + 1) * lay.rec_len <=
                       static_cast<std::int64_t>(run.size()) &&
                   (static_cast<std::int64_t>(r[by_slot[j + 1]]) - r[by_slot[j]]) * lay.rec_len <=
                       RUN_GAP)
                j++;
            const std::int32_t count = r[by_slot[j]] - first + 1;
            std::int32_t got = read_slots(src, first, run.data(), count);
            if (got < 0) {
                fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
                return FAILED;
            }
            for (; i <= j; i++) {
                const std::int32_t at = r[by_slot[i]] - first;
                unsigned char* dst = chunk.data() + by_slot[i] * len;
                if (at < got)
                    std::memcpy(dst, run.data() + static_cast<std::size_t>(at) * len, len);
                else
                    dst[0] = velko::SLOT_UNUSED; // past the file's end
            }
        }
        for (std::size_t i = 0; i < m; i++) {
            const unsigned char* slot = chunk.data() + i * len;
            if (slot[0] != velko::SLOT_ACTIVE) {
                fail("%s: --order %s: the index names record %ld, which is not active; the "
                     "index is damaged",
                     shown.c_str(), text(d.o.order.c_str()).c_str(), static_cast<long>(r[i]));
                return FAILED;
            }
            row(d, r[i], slot, slot[0], o);
            o.maybe_flush();
        }
        progress_show("records in key order", static_cast<std::int64_t>(start + m),
                      static_cast<std::int64_t>(recs.size()));
    }
    return OK;
}

// The file as salvage reads it: by the dictionary file `dict` of another copy
// and the slot length `rec_len` (0: the dictionary's). False, with the reason
// told, when that cannot be.
bool open_salvage(const std::string& shown, const char* dict, int rec_len, Source* s)
{
    if (dict != nullptr) {
        std::string dpath = dict;
        if (dpath.size() < 3 || dpath.compare(dpath.size() - 2, 2, ".d") != 0) {
            fail("%s: --dict %s: name the dictionary file, NAME.d", shown.c_str(),
                 text(dict).c_str());
            return false;
        }
        std::string base = dpath.substr(0, dpath.size() - 2);
        s->dict = velko::dt_open(base.c_str(), "r");
        if (s->dict == nullptr) {
            std::string why =
                host::exists(dict) == 0 ? std::string("it does not exist") : dict_break(dpath);
            fail("%s: the dictionary file %s does not load: %s", shown.c_str(), text(dict).c_str(),
                 (why.empty() ? libmsg() : why).c_str());
            return false;
        }
        s->lay.rec_len = s->dict->rec_len();
        s->lay.data_off = s->dict->data_off();
        s->lay.header = s->dict->flags() & 1;
        s->lay.hashed = s->dict->org() == velko::ORG_HASHED;
        s->lay.nrec = s->dict->nrec();
        s->lay.dict = s->dict;
    } else {
        s->lay.data_off = 1;
    }
    if (rec_len > 0)
        s->lay.rec_len = rec_len;
    if (s->lay.rec_len < 1 || s->lay.data_off < 1 || s->lay.data_off > s->lay.rec_len) {
        fail("%s: slots of %d bytes cannot hold a data area from byte %d", shown.c_str(),
             s->lay.rec_len, s->lay.data_off);
        return false;
    }
    s->fd = host::open(s->t.path.c_str(), host::RDONLY);
    if (s->fd < 0) {
        fail("%s: the data file %s does not open: %s", shown.c_str(),
             text(s->t.path.c_str()).c_str(), text(host::strerror(host::err())).c_str());
        return false;
    }
    s->own_fd = true;
    return true;
}

// The data file of a resolved target opened by its own dictionary. Where
// that dictionary is missing or damaged, the salvage options are named; not
// where it reads sound when read again (a read that failed once).
bool open_resolved_source(Source* src)
{
    Target& t = src->t;
    if (!open_resolved(&t)) {
        std::string dpath = t.path + ".d";
        int code = velko::derrstate()->code;
        if (!t.path.empty() && host::exists(t.path.c_str()) == 1 &&
            (host::exists(dpath.c_str()) == 0 ||
             ((code == velko::DE_DICTFMT || code == velko::DE_DICTRD) &&
              !dict_break(dpath).empty())))
            fail("%s: --dict FILE (the dictionary of another copy) or --rec-len N dumps it",
                 text(t.given.c_str()).c_str());
        return false;
    }
    src->fd = t.f->fd;
    src->lay = layout_of(t.f);
    return true;
}

} // namespace

bool open_source(const char* name, const DumpOptions& o, Source* src)
{
    Target& t = src->t;
    std::string shown = text(name);
    if (!o.dict.empty() || o.rec_len > 0) {
        return resolve_name(name, &t) &&
               open_salvage(shown, o.dict.empty() ? nullptr : o.dict.c_str(), o.rec_len, src);
    }
    return resolve_name(name, &t) && open_resolved_source(src);
}

bool open_source(const velko::DatabaseEntry& db, const velko::LogicalFileEntry& lf, Source* src)
{
    logical_target(db, lf, &src->t);
    return open_resolved_source(src);
}

std::int32_t read_slots(const Source& s, std::int32_t r, unsigned char* buf, std::int32_t n)
{
    const Layout& l = s.lay;
    if (l.hashed) {
        if (r > l.nrec)
            return 0;
        if (static_cast<std::int64_t>(r) + n - 1 > l.nrec)
            n = l.nrec - r + 1;
    }
    if (n < 1)
        return 0;
    std::int64_t pos = (static_cast<std::int64_t>(r) - 1 + l.header) * l.rec_len;
    long got = host::read_at(s.fd, buf, static_cast<std::size_t>(n) * l.rec_len, pos);
    return got < 0 ? -1 : static_cast<std::int32_t>(got / l.rec_len);
}

int dump_file(const DumpOptions& o, Source& src, const std::string& table, SqlNames* used,
              Output& out, bool* started, bool* damaged)
{
    *started = false;
    *damaged = false;
    const Layout& lay = src.lay;
    const velko::Dictionary* dict = lay.dict;
    std::string shown = text(src.t.given.c_str());
    progress_begin("dumping " + shown);
    DumpColumns l;
    if (!columns_for(o, src, &l))
        return USAGE;
    // A dictionary that does not describe the file is told before any row.
    Account acc;
    int err = 0;
    if (!account_begin(src.fd, lay, &acc, &err)) {
        fail("%s: %s", shown.c_str(), text(host::strerror(err)).c_str());
        return FAILED;
    }
    for (const std::string& why : acc.misfit)
        fail("%s: the dictionary does not describe the data file: %s", shown.c_str(), why.c_str());
    if (!acc.misfit.empty() && !o.keep_going) {
        fail("%s: nothing dumped (--keep-going dumps it as the dictionary says)", shown.c_str());
        return FAILED;
    }
    if (o.fmt == Format::SQL && o.primary_key) {
        std::vector<int> key;
        if (!primary_key_columns(dict, l, shown, &key) ||
            !primary_key_unique(o, src, l, key, shown))
            return FAILED;
    }
    std::vector<std::int32_t> recs;
    bool ordered = !o.order.empty() && o.part != Part::SCHEMA;
    if (ordered && !key_order(o, src, l, &acc, &recs))
        return FAILED;

    Rows d{o, lay, {}, {}, {}, o.lf ? "\n" : "\r\n"};
    for (int i : l.chosen)
        d.cols.push_back(&l.all[static_cast<std::size_t>(i)]);
    for (const std::string& n : l.lead)
        d.keys.push_back(json_string(n) + ":");
    for (const Column* c : d.cols)
        d.keys.push_back(json_string(c->name) + ":");
    d.insert = "INSERT INTO " + sql_name(table) + " VALUES";

    *started = true;
    if (o.fmt == Format::CSV && o.header)
        header_row(d, out);
    if (o.fmt == Format::SQL && o.part != Part::ROWS)
        out.buf += sql_create_table(o, dict, l, table);
    int status = OK;
    if (o.part != Part::SCHEMA)
        status = ordered ? index_order(d, src, recs, out) : slot_order(d, src, acc, out);
    if (o.fmt == Format::SQL) {
        end_insert(d, out);
        if (status == OK && o.part != Part::ROWS)
            out.buf += sql_create_indexes(o, dict, l, table, used);
    }
    // The damage the rows were read past, once they are out. The schema
    // alone reads no row and tells none.
    if (status == OK && o.part != Part::SCHEMA) {
        out.flush();
        for (const std::string& line : damage_lines(acc, lay, o.keep_going ? KEPT : LEFT_OUT))
            fail("%s: %s", shown.c_str(), line.c_str());
        *damaged = acc.damaged() || !acc.misfit.empty();
    }
    out.maybe_flush();
    progress_clear();
    return status;
}

int cmd_dump(const Command& self, int argc, char** argv)
{
    DumpOptions o;
    const char* name = dump_arguments(self, argc, argv, &o);
    progress_setup(o.quiet);
    std::string db;
    bool unknown = false;
    bool database = names_database(name, &db, &unknown);
    if (unknown)
        return FAILED;
    if (database) {
        if (!o.columns.empty() || !o.table.empty() || !o.order.empty() || !o.dict.empty() ||
            o.rec_len > 0)
            usage_error(self,
                        "--columns, --table, --order, --dict and --rec-len are for one data "
                        "file; %s is a data base",
                        text(db.c_str()).c_str());
        if (o.fmt != Format::SQL && o.output.empty())
            usage_error(self, "a data base in CSV, TSV or JSON goes to a directory: --output DIR");
        o.database = true;
        return dump_database(o, db.c_str());
    }

    Source src;
    if (!open_source(name, o, &src))
        return FAILED;
    Output out(OUT_BLOCK);
    out.buf.reserve(OUT_BLOCK + OUT_BLOCK / 4);
    Sink sink;
    if (!sink_begin(&sink, &out, o.output))
        return FAILED;
    std::string table = o.table.empty() ? table_name(src.t) : o.table;
    SqlNames used;
    unique_sql_name(table, &used);
    if (o.fmt == Format::SQL)
        out.buf += "BEGIN TRANSACTION;\n";
    bool started = false, damaged = false;
    int status = dump_file(o, src, table, &used, out, &started, &damaged);
    if (o.fmt == Format::SQL && status == OK)
        out.buf += "COMMIT;\n";
    if (!started)
        out.buf.clear(); // refused before any of it was written
    // A file that failed is not kept; standard output has had what it has.
    if (!sink_end(&sink, &out, status == OK))
        return FAILED;
    return status == OK && damaged ? FAILED : status;
}

} // namespace velkocmd
