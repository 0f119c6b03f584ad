// velko dump NAME: the records of one data file, decoded by their field
// types, as CSV, JSON Lines or SQL.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account.h"
#include "fields.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const Option dump_options[] = {
    {"--format", "FMT", "csv json sql",
     "csv: CSV with a header row of the field names (default)\n"
     "json: JSON Lines, one object per record\n"
     "sql: CREATE TABLE and INSERTs in one transaction"},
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
    {"-q", nullptr, nullptr, "no progress line on a terminal (also --quiet)"},
    {"--quiet", nullptr, nullptr, "the same as -q"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char dump_about[] =
    "The active records of the data file NAME, one row each, in slot order.\n"
    "NAME is taken as wipedat takes it: a path without extension, a plain\n"
    "name (a file of the current directory), or DB~FILE (~FILE: the data\n"
    "base that DBASE names).\n";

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

struct Dump {
    Format fmt = Format::CSV;
    bool slots = false;
    bool deleted = false;
    bool keep_going = false;
    bool raw = false;
    bool quiet = false;            // no progress line
    bool status = false;           // the status column
    std::vector<std::string> lead; // the columns before the fields
    std::vector<Column> cols;
    std::vector<std::string> keys; // JSON: "name": of every column
    std::string insert;            // SQL: INSERT INTO "t" VALUES(
};

void header(const Dump& d, const std::string& table, Output& o)
{
    if (d.fmt == Format::CSV) {
        bool first = true;
        for (const std::string& n : d.lead) {
            if (!first)
                o.buf += ',';
            put_csv_text(o.buf, n);
            first = false;
        }
        for (const Column& c : d.cols) {
            if (!first)
                o.buf += ',';
            put_csv_text(o.buf, c.name);
            first = false;
        }
        o.buf += "\r\n";
    } else if (d.fmt == Format::SQL) {
        o.buf += "BEGIN TRANSACTION;\nCREATE TABLE " + sql_name(table) + " (";
        bool first = true;
        if (d.slots) {
            o.buf += sql_name("slot") + " INTEGER";
            first = false;
        }
        if (d.status) {
            o.buf += first ? "" : ", ";
            o.buf += sql_name("status") + " TEXT";
            first = false;
        }
        for (const Column& c : d.cols) {
            o.buf += first ? "" : ", ";
            o.buf += sql_name(c.name) + " " + sql_type(c);
            first = false;
        }
        o.buf += ");\n";
    }
}

void row(const Dump& d, const Layout& l, std::int32_t r, const unsigned char* slot, int st,
         Output& o)
{
    std::string& b = o.buf;
    bool first = true;
    if (d.fmt == Format::JSON)
        b += '{';
    else if (d.fmt == Format::SQL)
        b += d.insert;
    std::size_t key = 0;
    auto next = [&] {
        if (!first)
            b += ',';
        first = false;
        if (d.fmt == Format::JSON)
            b += d.keys[key];
        key++;
    };
    if (d.slots) {
        next();
        char num[16];
        int n = std::snprintf(num, sizeof num, "%ld", static_cast<long>(r));
        b.append(num, static_cast<std::size_t>(n));
    }
    if (d.status) {
        next();
        std::string word = status_text(st);
        if (d.fmt == Format::JSON)
            b += "\"" + word + "\"";
        else if (d.fmt == Format::SQL)
            put_sql_text(b, word);
        else
            b += word;
    }
    for (const Column& c : d.cols) {
        next();
        put_value(b, c, slot, l.rec_len, l.data_off, d.fmt);
    }
    if (d.fmt == Format::JSON)
        b += "}\n";
    else if (d.fmt == Format::SQL)
        b += ");\n";
    else
        b += "\r\n";
}

// Where the slots come from: the data file and how its slots lie, by its own
// dictionary or by what is given in place of it.
struct Source {
    Target t;
    int fd = -1;
    bool own_fd = false;               // the data file opened here, not by the library
    velko::Dictionary* dict = nullptr; // --dict: the dictionary read here
    Layout lay;

    ~Source()
    {
        if (own_fd)
            host::close(fd);
        if (dict != nullptr)
            velko::dtclose(dict);
        close_target(&t);
    }
};

// Up to n whole slots from record r on into buf, in one read; a hashed file
// has no record above its preset count. The count read, or -1.
std::int32_t read_slots(const Source& s, std::int32_t r, unsigned char* buf, std::int32_t n)
{
    const Layout& l = s.lay;
    if (l.hashed) {
        if (r > l.nrec)
            return 0;
        if (static_cast<std::int64_t>(r) + n - 1 > l.nrec)
            n = l.nrec - r + 1;
    }
    std::int64_t pos = (static_cast<std::int64_t>(r) - 1 + l.header) * l.rec_len;
    long got = host::read_at(s.fd, buf, static_cast<std::size_t>(n) * l.rec_len, pos);
    return got < 0 ? -1 : static_cast<std::int32_t>(got / l.rec_len);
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

} // namespace

int cmd_dump(const Command& self, int argc, char** argv)
{
    Dump d;
    const char* dict = nullptr;
    int rec_len = 0;
    const char* name = take_arguments(self, argc, argv, [&](const Option& o, const char* value) {
        if (is(o, "--format"))
            d.fmt = std::strcmp(value, "json") == 0  ? Format::JSON
                    : std::strcmp(value, "sql") == 0 ? Format::SQL
                                                     : Format::CSV;
        else if (is(o, "--slots"))
            d.slots = true;
        else if (is(o, "--deleted"))
            d.deleted = true;
        else if (is(o, "--keep-going"))
            d.keep_going = true;
        else if (is(o, "--raw"))
            d.raw = true;
        else if (is(o, "--dict"))
            dict = value;
        else if (is(o, "--rec-len")) {
            char* end = nullptr;
            long n = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || n < 2 || n > 32767)
                usage_error(self, "--rec-len needs a slot length of 2 to 32767 bytes, not '%s'",
                            text(value).c_str());
            rec_len = static_cast<int>(n);
        } else if (is(o, "-q") || is(o, "--quiet"))
            d.quiet = true;
    });
    progress_setup(d.quiet);
    d.status = d.deleted || d.keep_going;

    Source src;
    Target& t = src.t;
    std::string shown = text(name);
    bool salvage = dict != nullptr || rec_len > 0;
    if (salvage) {
        if (!resolve_name(name, &t) || !open_salvage(shown, dict, rec_len, &src))
            return FAILED;
    } else if (!open_target(name, &t)) {
        std::string dpath = t.path + ".d";
        int code = velko::derrstate()->code;
        if (!t.path.empty() && host::exists(t.path.c_str()) == 1 &&
            (host::exists(dpath.c_str()) == 0 || code == velko::DE_DICTFMT ||
             code == velko::DE_DICTRD))
            fail("%s: --dict FILE (the dictionary of another copy) or --rec-len N dumps it",
                 shown.c_str());
        return FAILED;
    } else {
        src.fd = t.f->fd;
        src.lay = layout_of(t.f);
    }
    const Layout& lay = src.lay;
    Account acc;
    int err = 0;
    if (!account_begin(src.fd, lay, &acc, &err)) {
        fail("%s: %s", shown.c_str(), text(host::strerror(err)).c_str());
        return FAILED;
    }
    // A dictionary that does not describe the file is told before any row.
    for (const std::string& why : acc.misfit)
        fail("%s: the dictionary does not describe the data file: %s", shown.c_str(), why.c_str());
    if (!acc.misfit.empty() && !d.keep_going) {
        fail("%s: nothing dumped (--keep-going dumps it as the dictionary says)", shown.c_str());
        return FAILED;
    }
    if (d.slots)
        d.lead.push_back("slot");
    if (d.status)
        d.lead.push_back("status");
    if (lay.dict != nullptr) {
        d.cols = columns_of(lay.dict, d.lead);
    } else {
        // Without a dictionary: the bytes of the slot after its status byte.
        Column c;
        c.name = "data";
        c.type = 0;
        c.offset = 0;
        c.length = c.width = lay.rec_len - lay.data_off;
        c.count = 1;
        c.kind = Kind::BYTES;
        d.cols.push_back(c);
    }
    for (Column& c : d.cols)
        c.whole = d.raw;
    std::string table = table_name(t);
    for (const std::string& n : d.lead)
        d.keys.push_back(json_string(n) + ":");
    for (const Column& c : d.cols)
        d.keys.push_back(json_string(c.name) + ":");
    d.insert = "INSERT INTO " + sql_name(table) + " VALUES(";

    Output o(OUT_BLOCK);
    o.buf.reserve(OUT_BLOCK + OUT_BLOCK / 4);
    header(d, table, o);
    std::int32_t per = READ_BLOCK / lay.rec_len;
    if (per < 1)
        per = 1;
    std::vector<unsigned char> block(static_cast<std::size_t>(per) *
                                     static_cast<std::size_t>(lay.rec_len));
    int status = OK;
    progress_begin("dumping " + shown);
    std::int64_t total = acc.size / lay.rec_len;
    for (std::int32_t r = 1;;) {
        std::int32_t got = read_slots(src, r, block.data(), per);
        if (got < 0) {
            o.flush();
            fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
            status = FAILED;
            break;
        }
        if (got == 0)
            break;
        for (std::int32_t i = 0; i < got; i++) {
            const unsigned char* slot =
                block.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(lay.rec_len);
            unsigned char st = slot[0];
            acc.add(r + i, st);
            bool bad =
                st != velko::SLOT_ACTIVE && st != velko::SLOT_DELETED && st != velko::SLOT_UNUSED;
            if (st == velko::SLOT_ACTIVE || (d.deleted && st == velko::SLOT_DELETED) ||
                (d.keep_going && bad))
                row(d, lay, r + i, slot, st, o);
        }
        o.maybe_flush();
        progress_show("records", r + got, total);
        if (got < per || r > INT32_MAX - got)
            break;
        r += got;
    }
    // The cut-short last slot, its missing bytes as zero.
    if (status == OK && d.keep_going && acc.tail != 0 && acc.tail_record <= INT32_MAX &&
        (!lay.hashed || acc.tail_record <= lay.nrec)) {
        std::vector<unsigned char> part(static_cast<std::size_t>(lay.rec_len), 0);
        long got = host::read_at(src.fd, part.data(), static_cast<std::size_t>(acc.tail),
                                 acc.size - acc.tail);
        if (got < 0) {
            o.flush();
            fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
            status = FAILED;
        } else {
            row(d, lay, static_cast<std::int32_t>(acc.tail_record), part.data(), PARTIAL, o);
        }
    }
    if (d.fmt == Format::SQL && status == OK)
        o.buf += "COMMIT;\n";
    progress_clear();
    o.flush();
    if (!o.written())
        return FAILED;
    if (status == OK) {
        for (const std::string& line : damage_lines(acc, lay, d.keep_going ? KEPT : LEFT_OUT))
            fail("%s: %s", shown.c_str(), line.c_str());
        if (acc.damaged() || !acc.misfit.empty())
            status = FAILED;
    }
    return status;
}

} // namespace velkocmd
