// velko dump DB: every logical file of a data base. In SQL one script in one
// transaction, a table per logical file; in CSV, TSV and JSON one file per
// logical file in a directory. A file that cannot be read is reported and
// left out; the others are written.
#include <cstring>
#include <string>
#include <vector>

#include "dump.h"
#include "host.h"

namespace velkocmd {

namespace {

constexpr std::size_t OUT_BLOCK = 1 << 20;

std::string logical_name(const velko::LogicalFileEntry& e)
{
    return field_bytes(e.logical, sizeof e.logical);
}

const char* extension(const DumpOptions& o)
{
    if (o.fmt == Format::JSON)
        return ".jsonl";
    return o.tsv ? ".tsv" : ".csv";
}

// One script: each file's table, rows and indexes inside a savepoint of the
// one transaction, rolled back when the file fails part way, so that a table
// is there whole or not at all.
int as_sql(const DumpOptions& o, const velko::DatabaseEntry& dbe,
           const std::vector<velko::LogicalFileEntry>& files)
{
    Output out(OUT_BLOCK);
    Sink sink;
    if (!sink_begin(&sink, &out, o.output))
        return FAILED;
    // Every table's name is taken before any index is named after one.
    SqlNames used;
    std::vector<std::string> tables;
    for (const velko::LogicalFileEntry& e : files)
        tables.push_back(unique_sql_name(text(logical_name(e).c_str()), &used));
    int status = OK;
    out.buf += "BEGIN TRANSACTION;\n";
    for (std::size_t i = 0; i < files.size(); i++) {
        Source src;
        if (!open_source(dbe, files[i], &src)) {
            status = FAILED;
            continue;
        }
        out.buf += "SAVEPOINT velko_file;\n";
        bool started = false, damaged = false;
        int st = dump_file(o, src, tables[i], &used, out, &started, &damaged);
        if (st != OK) {
            out.buf += "ROLLBACK TO velko_file;\n";
            status = FAILED;
        } else if (damaged) {
            status = FAILED; // its rows are whole; the damage is told
        }
        out.buf += "RELEASE velko_file;\n";
    }
    out.buf += "COMMIT;\n";
    if (!sink_end(&sink, &out, true))
        return FAILED;
    return status;
}

// One file per logical file in the directory of --output, each written
// whole or not at all.
int as_files(const DumpOptions& o, const velko::DatabaseEntry& dbe,
             const std::vector<velko::LogicalFileEntry>& files)
{
    int dir = host::outdir_open(o.output.c_str(), true);
    if (dir < 0) {
        fail("%s: %s", text(o.output.c_str()).c_str(), host::strerror(host::err()));
        return FAILED;
    }
    int status = OK;
    Output out(OUT_BLOCK);
    for (const velko::LogicalFileEntry& e : files) {
        std::string qualified = field_bytes(dbe.name, sizeof dbe.name) + "~" + logical_name(e);
        std::string file = text(logical_name(e).c_str()) + extension(o);
        if (file.find('/') != std::string::npos) {
            fail("%s: a logical name with '/' names no file of the directory %s",
                 text(qualified.c_str()).c_str(), text(o.output.c_str()).c_str());
            status = FAILED;
            continue;
        }
        Source src;
        if (!open_source(dbe, e, &src)) {
            status = FAILED;
            continue;
        }
        Sink sink;
        int st = FAILED;
        if (sink_begin(&sink, &out, file, dir, o.output + "/" + logical_name(e) + extension(o))) {
            SqlNames used;
            bool started = false, damaged = false;
            st = dump_file(o, src, text(logical_name(e).c_str()), &used, out, &started, &damaged);
            if (!sink_end(&sink, &out, st == OK))
                st = FAILED;
            else if (st == OK && damaged)
                st = FAILED; // written whole; the damage is told
        }
        out.buf.clear();
        out.failed = false;
        if (st != OK)
            status = FAILED;
    }
    host::outdir_close(dir);
    return status;
}

} // namespace

int dump_database(const DumpOptions& o, const char* name)
{
    velko::DatabaseEntry dbe;
    int found = find_database(name, &dbe);
    if (found == 0)
        fail("no registry entry for the data base %s: %s", text(name).c_str(), libmsg().c_str());
    if (found <= 0)
        return FAILED;
    std::vector<velko::LogicalFileEntry> files;
    std::string why;
    if (!logical_files(dbe, &files, &why)) {
        fail("%s", why.c_str());
        return FAILED;
    }
    return o.fmt == Format::SQL ? as_sql(o, dbe, files) : as_files(o, dbe, files);
}

} // namespace velkocmd
