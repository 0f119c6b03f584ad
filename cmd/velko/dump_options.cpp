// The options of velko dump beyond what its option table checks: their
// values, and which of them a format takes.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump.h"

namespace velkocmd {

namespace {

// Turns the arguments of dump into DumpOptions and refuses combinations that make no sense. One
// pass over the arguments checks each value by itself and stores it. Only after that pass are the
// format, the derived fields and the conflicts between options settled, so the order on the
// command line does not matter to them. A usage error ends the process, so a caller that gets the
// operand back holds options that passed each check here.
std::vector<std::string> split_names(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t comma = list.find(',', at);
        out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            return out;
        at = comma + 1;
    }
}

// TSV is kept as Format::CSV with the tsv flag set, so the flag has to be tested before the
// switch; otherwise messages would call it csv.
const char* format_word(const DumpOptions& o)
{
    if (o.tsv)
        return "tsv";
    switch (o.fmt) {
    case Format::JSON:
        return "json";
    case Format::SQL:
        return "sql";
    default:
        return "csv";
    }
}

} // namespace

const char* dump_arguments(const Command& self, int argc, char** argv, DumpOptions* o)
{
    // These record that an option was given where the stored value cannot show it: --batch 200
    // leaves the same number as the default, yet must still be refused outside SQL.
    bool format_given = false, schema = false, no_schema = false, delimiter = false,
         no_header = false, lf = false, table = false, batch = false;
    const char* name = take_arguments(self, argc, argv, [&](const Option& opt, const char* value) {
        std::string v = value != nullptr ? value : "";
        if (is(opt, "--format")) {
            // Both fields are set each time, so a later --format fully replaces an earlier one:
            // tsv followed by json leaves tsv false.
            o->tsv = v == "tsv";
            o->fmt = v == "json" ? Format::JSON : v == "sql" ? Format::SQL : Format::CSV;
            format_given = true;
        } else if (is(opt, "-q") || is(opt, "--quiet")) {
            o->quiet = true;
        } else if (is(opt, "--slots")) {
            o->slots = true;
        } else if (is(opt, "--deleted")) {
            o->deleted = true;
        } else if (is(opt, "--keep-going")) {
            o->keep_going = true;
        } else if (is(opt, "--raw")) {
            o->raw = true;
        } else if (is(opt, "--columns")) {
            // Empty pieces are kept by the split, so "a,,b" gives three names and the check below
            // can refuse the middle one.
            o->columns = split_names(v);
            for (std::size_t a = 0; a < o->columns.size(); a++) {
                if (o->columns[a].empty())
                    usage_error(self, "--columns: an empty column name in '%s'",
                                text(v.c_str()).c_str());
                for (std::size_t b = 0; b < a; b++)
                    if (o->columns[a] == o->columns[b])
                        usage_error(self, "--columns: the column '%s' is named twice",
                                    text(o->columns[a].c_str()).c_str());
            }
        } else if (is(opt, "--order")) {
            if (v.empty())
                usage_error(self, "--order needs an index: its number or its first field's name");
            o->order = v;
        } else if (is(opt, "--output") || is(opt, "-o")) {
            if (v.empty())
                usage_error(self, "%s needs a path", opt.name);
            o->output = v;
        } else if (is(opt, "--delimiter")) {
            // The cast matters where char is signed: a byte from 0x80 up would be negative there
            // and pass the comparison.
            if (v.size() != 1 || static_cast<unsigned char>(v[0]) >= 0x80 || v[0] == '"' ||
                v[0] == '\r' || v[0] == '\n')
                usage_error(self,
                            "--delimiter takes one ASCII character other than '\"', CR and LF, "
                            "not '%s'",
                            text(v.c_str()).c_str());
            o->delimiter = v[0];
            delimiter = true;
        } else if (is(opt, "--no-header")) {
            no_header = true;
        } else if (is(opt, "--lf")) {
            lf = true;
        } else if (is(opt, "--table")) {
            if (v.empty())
                usage_error(self, "--table needs a name");
            o->table = v;
            table = true;
        } else if (is(opt, "--batch")) {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so a stale value
            // would refuse a good number.
            errno = 0;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > INT_MAX)
                usage_error(self, "--batch takes a count of rows from 1 to %d, not '%s'", INT_MAX,
                            text(v.c_str()).c_str());
            o->batch = static_cast<int>(n);
            batch = true;
        } else if (is(opt, "--schema")) {
            schema = true;
        } else if (is(opt, "--no-schema")) {
            no_schema = true;
        } else if (is(opt, "--primary-key")) {
            o->primary_key = true;
        } else if (is(opt, "--dict")) {
            o->dict = v;
        } else if (is(opt, "--rec-len")) {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // No errno test is needed: on overflow strtol returns LONG_MAX or LONG_MIN, both
            // outside this range. The lower bound also leaves 0 free to mean that the option was
            // not given.
            if (v.empty() || *end != '\0' || n < 2 || n > 32767)
                usage_error(self, "--rec-len needs a slot length of 2 to 32767 bytes, not '%s'",
                            text(v.c_str()).c_str());
            o->rec_len = static_cast<int>(n);
        }
    });

    // --schema is SQL's; it makes SQL the format when none is named.
    if (schema && no_schema)
        usage_error(self, "--schema and --no-schema exclude each other");
    // Only --schema picks SQL by itself. --no-schema without --format sql stays with CSV and is
    // refused by the table below.
    if (schema && !format_given)
        o->fmt = Format::SQL;
    o->part = schema ? Part::SCHEMA : no_schema ? Part::ROWS : Part::BOTH;
    o->header = !no_header;
    // The field is set for TSV as well, while the table below tests the local lf, so --lf given
    // with tsv is still refused.
    o->lf = lf || o->tsv;
    if (o->tsv)
        o->delimiter = '\t';

    // An option that does nothing in the format chosen is refused, so that
    // no one believes it took effect.
    struct Rule {
        bool given;
        const char* option;
        bool allowed;
        const char* formats;
    };
    bool sql = o->fmt == Format::SQL;
    // Delimiter and line end are fixed for TSV, so those options need plain CSV; the header row
    // exists in both, hence the wider text_rows.
    bool csv = o->fmt == Format::CSV && !o->tsv;
    bool text_rows = o->fmt == Format::CSV;
    // The first broken rule in this order is the one reported.
    for (const Rule& r :
         {Rule{schema, "--schema", sql, "sql"}, Rule{no_schema, "--no-schema", sql, "sql"},
          Rule{table, "--table", sql, "sql"}, Rule{batch, "--batch", sql, "sql"},
          Rule{o->primary_key, "--primary-key", sql, "sql"},
          Rule{delimiter, "--delimiter", csv, "csv"}, Rule{lf, "--lf", csv, "csv"},
          Rule{no_header, "--no-header", text_rows, "csv and tsv"}})
        if (r.given && !r.allowed)
            usage_error(self, "%s is for the format %s, not %s", r.option, r.formats,
                        format_word(*o));
    if (o->part == Part::SCHEMA && !o->order.empty())
        usage_error(self, "--order orders rows, and --schema writes none");
    // key_order compares the index with the count of active records, so other slots have no place
    // in that order.
    if ((o->deleted || o->keep_going) && !o->order.empty())
        usage_error(self, "--order writes the records an index holds, the active ones: not "
                          "with --deleted or --keep-going");
    if (!o->order.empty() && (!o->dict.empty() || o->rec_len > 0))
        usage_error(self, "--order walks the file's own index: not with --dict or --rec-len");
    return name;
}

} // namespace velkocmd
