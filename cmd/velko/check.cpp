// velko check NAME | DB: prove a data file, its dictionary and its index
// file sound, or a whole data base, or say what is wrong, one problem a line.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const Option check_options[] = {
    {"--quick", nullptr, nullptr,
     "structure only: slots, status bytes, the trees'\nshape and order, probe paths; no index "
     "entry is\ncompared with its record, no key with another"},
    {"--max-errors", "N", nullptr, "stop after N problems (default: no limit)"},
    {"--json", nullptr, nullptr, "one JSON object a line: each problem, each summary"},
    {"-q", nullptr, nullptr, "no progress line on a terminal (also --quiet)"},
    {"--quiet", nullptr, nullptr, "the same as -q"},
    {"--memory", "SIZE", nullptr,
     "side memory of a hashed file's check (bytes, or\nwith K or M; default 48M): past it, more "
     "passes"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char check_about[] =
    "Reads the data file NAME, its dictionary and its index file, reports\n"
    "each problem on a line of its own, then a summary line. NAME is taken as\n"
    "wipedat takes it: a path without extension, a plain name, or DB~FILE\n"
    "(~FILE: the data base that DBASE names). A DB that is no file of the\n"
    "current directory but a data base of the registry, or DB~ alone, checks\n"
    "the whole data base: the registry and the logical file table, the data\n"
    "base's entry, every logical file and the log, a summary line for each and\n"
    "a last line with the totals. Exit status 0 when everything is sound, 1\n"
    "when problems were found, 2 when something could not be checked.\n";

namespace {

constexpr int UNCHECKED = 2;
constexpr std::size_t OUT_BLOCK = 1 << 16;

struct Options {
    bool quick = false;
    bool json = false;
    bool quiet = false;
    std::int64_t max_errors = 0; // 0: no limit
    std::size_t memory = 0;      // 0: the library's default
};

std::string num(long long v)
{
    return std::to_string(v);
}

// The stable names of the problems in the JSON form, by CheckWhat.
const char* const KINDS[] = {
    "partial-slot", "slot-count",    "status",        "no-home",       "probe-stop", "probe-limit",
    "probe-other",  "duplicate-key", "index-missing", "index-partial", "root",       "node-range",
    "node-twice",   "node-count",    "node-depth",    "node-children", "order",      "entry-range",
    "entry-status", "entry-key",     "entry-twice",   "not-indexed",   "key-layout",
};

const char* kind(int what)
{
    if (what >= 0 && what < static_cast<int>(sizeof KINDS / sizeof KINDS[0]))
        return KINDS[what];
    return "other";
}

// Where a problem is: the slot, or the index, node and entry.
std::string where(const velko::CheckProblem& p)
{
    std::string s;
    if (p.index >= 0) {
        s = "index " + num(p.index);
        if (p.node >= 0)
            s += ", node " + num(p.node);
        if (p.entry >= 0 && p.what >= velko::CK_ORDER)
            s += ", entry " + num(p.entry);
    } else if (p.slot >= 0) {
        s = "slot " + num(p.slot);
    }
    return s;
}

std::string status_word(long long st)
{
    if (st == velko::SLOT_DELETED)
        return "deleted";
    if (st == velko::SLOT_UNUSED)
        return "never used";
    char b[48];
    std::snprintf(b, sizeof b, "not active (status byte 0x%02llx)", st);
    return b;
}

std::string what(const velko::CheckProblem& p)
{
    using namespace velko;
    char b[32];
    switch (p.what) {
    case CK_PARTIAL_SLOT:
        return "data file: size " + num(p.a) + " is not a whole number of " + num(p.b) +
               "-byte slots";
    case CK_SLOT_COUNT:
        return "data file: " + num(p.a) + " slots, the dictionary presets " + num(p.b);
    case CK_STATUS:
        std::snprintf(b, sizeof b, "0x%02llx", static_cast<long long>(p.a));
        return "status byte " + std::string(b) + " is not 'a', 'd' or 0";
    case CK_NO_HOME:
        return "its primary key has no home slot";
    case CK_PROBE_STOP:
        return "not found by its key: the search from home slot " + num(p.b) + " ends at slot " +
               num(p.a) + ", never used or past the end of the file";
    case CK_PROBE_LIMIT:
        return "not found by its key: off the probe path of home slot " + num(p.a) +
               " within its limit of " + num(p.b) + " slots";
    case CK_PROBE_OTHER:
        return "not found by its key: the search ends at slot " + num(p.a) +
               ", which holds the same key";
    case CK_DUP_KEY:
        return "same primary key as slot " + num(p.a);
    case CK_INDEX_MISSING:
        return "index file missing: " + num(p.a) + " active records are in no index";
    case CK_INDEX_PARTIAL:
        return "index file: size " + num(p.a) + " is not a whole number of 512-byte blocks";
    case CK_ROOT:
        return "root entry " + num(p.a) + " names no node of the index file (" + num(p.b) +
               " blocks)";
    case CK_NODE_RANGE:
        return "child " + num(p.entry) + " is " + num(p.a) + ", no node of the index file (" +
               num(p.b) + " blocks)";
    case CK_NODE_TWICE:
        return (p.node >= 0 ? "child " + num(p.entry) + ": node " : "root node ") + num(p.a) +
               " reached twice (first by index " + num(p.b) + ")";
    case CK_NODE_COUNT:
        return "entry count " + num(p.a) + " outside 1.." + num(p.b);
    case CK_NODE_DEPTH:
        return "deeper than " + num(p.a - 1) + " levels";
    case CK_NODE_CHILDREN:
        return "inner node without child " + num(p.entry);
    case CK_ORDER:
        return "out of order: not after the entry before it";
    case CK_ENTRY_RANGE:
        return "points at record " + num(p.a) + ", which the data file does not have";
    case CK_ENTRY_STATUS:
        return "points at slot " + num(p.slot) + ", which is " + status_word(p.a);
    case CK_ENTRY_KEY:
        return "key differs from the key of slot " + num(p.slot);
    case CK_ENTRY_TWICE:
        return "slot " + num(p.slot) + " is in the index more than once";
    case CK_NOT_INDEXED:
        return "slot " + num(p.slot) + " missing from the index";
    case CK_KEY_LAYOUT:
        return "entries of " + num(p.a) + " bytes do not fit a node";
    default:
        return "problem " + num(p.what);
    }
}

// The problems of one kind in the plural, for the line that counts a flood.
std::string more_of(int kind)
{
    using namespace velko;
    switch (kind) {
    case CK_STATUS:
        return "slots with a status byte other than 'a', 'd' or 0";
    case CK_NO_HOME:
    case CK_PROBE_STOP:
    case CK_PROBE_LIMIT:
    case CK_PROBE_OTHER:
        return "records not found by their key";
    case CK_DUP_KEY:
        return "records with the primary key of another";
    case CK_ORDER:
        return "entries out of order";
    case CK_ENTRY_RANGE:
        return "entries that point at no record of the file";
    case CK_ENTRY_STATUS:
        return "entries that point at a slot that is not active";
    case CK_ENTRY_KEY:
        return "entries whose key differs from their record's";
    case CK_ENTRY_TWICE:
        return "records in the index more than once";
    case CK_NOT_INDEXED:
        return "slots missing from the index";
    default:
        return "problems of that kind";
    }
}

// A kind of problem seen more often than this is a flood: told on one line
// with its count and the first few places, in place of a line each.
constexpr std::size_t FLOOD = 10;

struct Kind {
    std::vector<std::string> lines;  // the first FLOOD lines
    std::vector<std::string> places; // the first few slots or nodes
    std::int64_t n = 0;
    bool slots = false; // the places are slots
};

// One run of velko check: its options, its output, and the problems found
// so far over everything it checks. The plain report of each file gives each
// kind's lines in the order the kinds were first met, a flood as one line;
// the slots missing from an index whose root entry is empty are one cause,
// told on one line. The JSON form gives each problem as it is found.
struct Run {
    Options o;
    Output out{OUT_BLOCK};
    bool whole = false;        // a whole data base: problem lines name their file
    std::int64_t problems = 0; // reported, over the whole run
    bool full = false;         // --max-errors reached: the check stops
    std::string name;          // what is being checked now, as shown
    std::string unit;          // its kind, in the JSON form
    std::int64_t here = 0;     // problems of what is being checked now
    int checked = 0, sound = 0, faulty = 0, unchecked = 0;
    Layout lay;
    std::set<int> empty_roots;                               // indexes whose root entry is empty
    std::map<int, std::int64_t> unindexed;                   // index with an empty root: slots
    std::vector<std::pair<std::pair<int, int>, Kind>> kinds; // (what, index)

    bool stopped_here = false; // a problem of it was past the limit

    // Count a problem; false when it is past --max-errors, which stops the
    // check (the library sees `full`).
    bool take()
    {
        if (!full && o.max_errors > 0 && problems >= o.max_errors)
            full = stopped_here = true;
        if (full)
            return false;
        ++problems;
        ++here;
        return true;
    }

    void begin(const std::string& shown, const char* kind_of)
    {
        name = shown;
        unit = kind_of;
        here = 0;
        stopped_here = false;
        lay = Layout{};
        empty_roots.clear();
        unindexed.clear();
        kinds.clear();
        progress_begin("checking " + shown);
    }

    // One line of the plain report, led by the file's name in the report of
    // a whole data base.
    void line(const std::string& w, const std::string& text)
    {
        if (whole)
            out.buf += shown_on(1, name) + ": ";
        if (!w.empty())
            out.buf += w + ": ";
        out.buf += shown_on(1, text);
        out.buf += '\n';
        out.maybe_flush();
    }

    // One object of the JSON form; `members` each led by a comma.
    void object(const std::string& members)
    {
        out.buf +=
            "{\"name\":" + json_string(name) + ",\"what\":" + json_string(unit) + members + "}\n";
        out.maybe_flush();
    }

    // A problem that is no CheckProblem: its kind, its line and the members
    // that say where it is.
    void problem(const char* k, const std::string& text, const std::string& json_where = "")
    {
        if (!take())
            return;
        if (o.json)
            object(",\"problem\":" + json_string(k) + json_where +
                   ",\"text\":" + json_string(text));
        else
            line("", text);
    }

    // The summary of what was checked: `counts` the text after the verdict,
    // `json_counts` the same facts as JSON members (each led by a comma).
    int summary(const std::string& counts, const std::string& json_counts)
    {
        checked++;
        bool bad = here > 0 || stopped_here;
        if (bad)
            faulty++;
        else
            sound++;
        std::string verdict = !bad        ? std::string("sound")
                              : here == 0 ? std::string("not sound")
                                          : num(here) + (here == 1 ? " problem" : " problems");
        if (o.json) {
            object(",\"summary\":{\"status\":" + json_string(bad ? "problems" : "sound") +
                   ",\"problems\":" + num(here) + ",\"stopped\":" + (full ? "true" : "false") +
                   ",\"quick\":" + (o.quick ? "true" : "false") + json_counts + "}");
        } else {
            std::string s = name + ": " + verdict;
            if (!counts.empty())
                s += "; " + counts;
            if (o.quick)
                s += "; quick check (structure only)";
            if (full)
                s += "; stopped after " + num(o.max_errors) +
                     (o.max_errors == 1 ? " problem" : " problems");
            out.buf += shown_on(1, s) + "\n";
        }
        progress_clear();
        out.maybe_flush();
        return bad ? FAILED : OK;
    }

    // What could not be checked, with the reason: in the report of a whole
    // data base, on the standard error stream for one file.
    int not_checked(const std::string& why)
    {
        progress_clear();
        unchecked++;
        if (!whole) {
            out.flush();
            fail("%s: cannot check: %s", name.c_str(), why.c_str());
        } else if (o.json) {
            object(",\"summary\":{\"status\":\"unchecked\",\"reason\":" + json_string(why) + "}");
        } else {
            out.buf += name + ": not checked: " + why + "\n";
        }
        return UNCHECKED;
    }
};

std::string what_here(const Run& r, const velko::CheckProblem& p)
{
    if (p.what == velko::CK_PARTIAL_SLOT && r.lay.rec_len > 0) {
        // The account's own words for the slot cut short.
        std::int64_t whole = p.a / r.lay.rec_len - r.lay.header;
        return "data file: 1 slot cut short at byte " + num(p.a) + " (slot " +
               num(whole < 0 ? 1 : whole + 1) + ", " + num(p.a % r.lay.rec_len) + " of its " +
               num(r.lay.rec_len) + " bytes)";
    }
    return what(p);
}

void report(void* ctx, const velko::CheckProblem& p)
{
    auto* r = static_cast<Run*>(ctx);
    if (!r->take())
        return;
    if (p.what == velko::CK_NOT_INDEXED && r->empty_roots.count(p.index)) {
        r->unindexed[p.index]++;
        return;
    }
    std::string w = where(p);
    std::string text = (w.empty() ? "" : w + ": ") + what_here(*r, p);
    if (r->o.json) {
        std::string m = ",\"problem\":" + json_string(kind(p.what));
        if (p.index >= 0)
            m += ",\"index\":" + num(p.index);
        if (p.node >= 0)
            m += ",\"node\":" + num(p.node);
        if (p.entry >= 0)
            m += ",\"entry\":" + num(p.entry);
        if (p.slot >= 0)
            m += ",\"slot\":" + num(p.slot);
        r->object(m + ",\"text\":" + json_string(text));
        return;
    }
    std::pair<int, int> key{p.what, p.index};
    Kind* k = nullptr;
    for (auto& [kk, v] : r->kinds)
        if (kk == key)
            k = &v;
    if (k == nullptr) {
        r->kinds.push_back({key, Kind{}});
        k = &r->kinds.back().second;
    }
    k->n++;
    if (k->lines.size() < FLOOD)
        k->lines.push_back(text);
    if (k->places.size() < FIRST_FEW) {
        k->slots = p.slot >= 0;
        k->places.push_back(num(p.slot >= 0 ? p.slot : p.node));
    }
}

// Every line, once all problems are in.
void finish(Run* r)
{
    for (const auto& [key, k] : r->kinds) {
        if (k.lines.size() == static_cast<std::size_t>(k.n)) {
            for (const std::string& l : k.lines)
                r->line("", l);
            continue;
        }
        std::string places;
        for (std::size_t i = 0; i < k.places.size(); i++)
            places += (i ? ", " : "") + k.places[i];
        r->line(key.second >= 0 ? "index " + num(key.second) : "",
                num(k.n) + " " + more_of(key.first) + " (" + (k.slots ? "slots " : "nodes ") +
                    places + ", ...)");
    }
    for (const auto& [k, n] : r->unindexed) {
        std::string text = "the root entry is empty, yet " + num(n) + " active " +
                           (n == 1 ? "record is" : "records are") +
                           " in the data file: none of them is in the index";
        if (r->o.json)
            r->object(",\"problem\":\"empty-root\",\"index\":" + num(k) + ",\"records\":" + num(n) +
                      ",\"text\":" + json_string("index " + num(k) + ": " + text));
        else
            r->line("index " + num(k), text);
    }
}

// Before the check: the layout, what the dictionary says that does not fit
// the file, fields shown as their bytes, and the indexes whose root entry is
// empty. Reads through a read-only open that creates nothing; a file that
// does not open is left for the check to report. A misfit is a problem.
void look_ahead(const std::string& path, Run* r)
{
    velko::FileControlBlock* f = velko::dopenr(path.c_str());
    if (f == nullptr)
        return;
    r->lay = layout_of(f);
    Account a;
    int err = 0;
    if (account_begin(f->fd, r->lay, &a, &err)) {
        for (const std::string& why : a.misfit)
            r->problem("dictionary", "dictionary: does not describe the data file: " + why);
        for (const std::string& odd : a.odd) {
            if (r->o.json)
                r->object(",\"note\":" + json_string("dictionary: " + odd));
            else
                r->line("dictionary", odd);
        }
    }
    if (f->index_handle != nullptr)
        for (int k = f->org == velko::ORG_KEYED ? 0 : 1; k <= f->nindex; k++) {
            velko::dseticore(static_cast<std::int16_t>(k), f);
            if (velko::dxrroot(f) < 1)
                r->empty_roots.insert(k);
        }
    velko::dclose(f);
}

const char* stage_word(int stage)
{
    switch (stage) {
    case velko::CS_SLOTS:
        return "status bytes";
    case velko::CS_KEYS:
        return "keys";
    case velko::CS_PROBES:
        return "probe paths";
    case velko::CS_INDEX:
        return "index entries";
    default:
        return "records against the index";
    }
}

void progress(void*, int stage, std::int64_t done, std::int64_t total)
{
    progress_show(stage_word(stage), done, total);
}

// Check one data file (path: without extension) under the name shown.
int check_file(Run* run, const std::string& shown, const std::string& path, const char* kind_of)
{
    run->begin(shown, kind_of);
    int dir_fd = -1;
    std::string lib = library_path(path, &dir_fd);
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                host::close(fd);
        }
    } closer{dir_fd};
    look_ahead(lib, run);
    velko::CheckSink sink{report, run};
    sink.progress = progress;
    sink.quick = run->o.quick;
    sink.stop = &run->full;
    velko::CheckTotals n{};
    if (!velko::dcheck(lib.c_str(), &sink, &n))
        return run->not_checked(why_not_open(path));
    finish(run);
    std::string counts = num(n.slots) + " slots: " + num(n.active) + " active, " + num(n.deleted) +
                         " deleted, " + num(n.unused) + " never used";
    if (n.other > 0)
        counts += ", " + num(n.other) + " with a bad status byte";
    counts += "; " + num(n.indexes) + (n.indexes == 1 ? " index, " : " indexes, ") +
              num(n.entries) + " entries";
    std::string json = ",\"slots\":" + num(n.slots) + ",\"active\":" + num(n.active) +
                       ",\"deleted\":" + num(n.deleted) + ",\"unused\":" + num(n.unused) +
                       ",\"other\":" + num(n.other) + ",\"indexes\":" + num(n.indexes) +
                       ",\"entries\":" + num(n.entries);
    return run->summary(counts, json);
}

// The log decoded whole: its identification words, every record's lengths
// and body as tlread takes them, and every record's code one that a record
// has. The log is mapped, not read into memory.
int check_log(Run* run, const std::string& path)
{
    run->begin("log " + text(path.c_str()), "log");
    int fd = host::open(path.c_str(), host::RDONLY);
    if (fd < 0)
        return run->not_checked(text(host::strerror(host::err())));
    std::int64_t size = host::seek(fd, 0, 2);
    const unsigned char* p = size < 0 ? nullptr : host::map(fd, static_cast<std::size_t>(size));
    if (p == nullptr) {
        int e = host::err();
        host::close(fd);
        return run->not_checked(text(host::strerror(e)));
    }
    std::int64_t records = 0;
    int w1, w2;
    int words = velko::tlwords(p, size, &w1, &w2);
    if (words < 0)
        run->problem("log-words",
                     size < 4 ? "the log ends inside its identification words"
                              : "not a transaction log: its identification words are not 2248 300");
    std::int64_t pos = 4;
    velko::LogRecord r;
    while (words == 1 && !run->full) {
        int got = velko::tlread(p, size, &pos, &r);
        if (got == 0)
            break;
        if (got < 0) {
            run->problem("log-damage",
                         "at byte " + num(r.damage_at) + ", in the record at byte " +
                             num(r.offset) + ": " + log_damage(r.damage),
                         ",\"at\":" + num(r.damage_at) + ",\"record\":" + num(r.offset));
            break;
        }
        records++;
        if (!log_known(r.code))
            run->problem("log-code",
                         "the record at byte " + num(r.offset) + " has code " + num(r.code) +
                             ", which no record has",
                         ",\"at\":" + num(r.offset) + ",\"record\":" + num(r.offset));
        if ((records & 0xffff) == 0)
            progress_show("records", pos, size);
    }
    host::unmap(p, static_cast<std::size_t>(size));
    host::close(fd);
    return run->summary(num(size) + " bytes, " + num(records) +
                            (records == 1 ? " record" : " records"),
                        ",\"size\":" + num(size) + ",\"records\":" + num(records));
}

// The directory part of a path ("" when it has none).
std::string directory_of(const std::string& path)
{
    std::size_t at = path.find_last_of("/\\");
    if (at == std::string::npos)
        return "";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

int worse(int a, int b)
{
    return a > b ? a : b;
}

// A whole data base: the registry and the logical file table (both data
// files), the data base's registry entry (its directory exists, its log's
// directory too), each of its logical files (in key order) and its log.
int check_database(Run* run, const std::string& db)
{
    run->whole = true;
    std::string shown = text(db.c_str());
    velko::DatabaseEntry dbe;
    int found = find_database(db.c_str(), &dbe);
    if (found == 0)
        fail("%s: no registry entry for the data base: %s", shown.c_str(), libmsg().c_str());
    if (found <= 0)
        return UNCHECKED;
    int status = OK;

    std::string tables = velko::velkodir("dbase");
    for (const char* t : {"/dbase", "/lfile"}) {
        if (run->full)
            break;
        std::string path = tables + t;
        bool registry = std::strcmp(t, "/dbase") == 0;
        status = worse(
            status,
            check_file(run, std::string(registry ? "registry " : "table ") + text(path.c_str()),
                       path, registry ? "registry" : "table"));
    }

    // Read by record number, so that a record that does not read is told
    // from the end of the table; those read before it are checked.
    std::vector<velko::LogicalFileEntry> files;
    std::string lf_error;
    if (!logical_files(dbe, &files, &lf_error) && lf_error.empty())
        lf_error = "the logical file table does not read";

    // The registry entry: the paths it holds resolve.
    if (!run->full) {
        run->begin(shown + ": registry entry", "registry entry");
        std::string dir = field_bytes(dbe.directory, sizeof dbe.directory);
        std::string log = field_bytes(dbe.logpath, sizeof dbe.logpath);
        // A directory that cannot be looked at is no missing one: the entry
        // is then not checked.
        std::string unsure;
        auto exists = [&](const std::string& d) {
            int e = host::exists(d.c_str());
            if (e < 0 && unsure.empty())
                unsure = "the directory " + text(d.c_str()) +
                         " cannot be looked at: " + text(host::strerror(host::err()));
            return e != 0;
        };
        if (dir.empty())
            run->problem("directory", "no directory");
        else if (!exists(dir))
            run->problem("directory", "the directory " + text(dir.c_str()) + " does not exist");
        std::string logdir = directory_of(log);
        if (!log.empty() && !logdir.empty() && !exists(logdir))
            run->problem("log-directory",
                         "the directory " + text(logdir.c_str()) + " of the log does not exist");
        for (const velko::LogicalFileEntry& e : files)
            if (field_bytes(e.path, sizeof e.path).empty())
                run->problem("path", "the logical file " +
                                         text(field_bytes(e.logical, sizeof e.logical).c_str()) +
                                         " has no path");
        if (!lf_error.empty())
            status = worse(status, run->not_checked(lf_error));
        else if (!unsure.empty())
            status = worse(status, run->not_checked(unsure));
        else
            status = worse(
                status, run->summary(num(static_cast<long long>(files.size())) +
                                         (files.size() == 1 ? " logical file" : " logical files"),
                                     ",\"files\":" + num(static_cast<long long>(files.size()))));
    }

    for (const velko::LogicalFileEntry& e : files) {
        if (run->full)
            break;
        std::string qualified = shown + "~" + field_text(e.logical, sizeof e.logical);
        std::string physical = velko::dljoin(&dbe, &e);
        if (int there = host::exists(physical.c_str()); there != 1) {
            run->begin(qualified, "data file");
            status = worse(status,
                           run->not_checked("the physical file " + text(physical.c_str()) +
                                            (there == 0 ? " does not exist"
                                                        : " cannot be looked at: " +
                                                              text(host::strerror(host::err())))));
            continue;
        }
        status = worse(status, check_file(run, qualified, physical, "data file"));
    }

    std::string log = field_bytes(dbe.logpath, sizeof dbe.logpath);
    if (!log.empty() && !run->full) {
        int there = host::exists(log.c_str());
        if (there == 1) {
            status = worse(status, check_log(run, log));
        } else if (there < 0) {
            run->begin("log " + text(log.c_str()), "log");
            status = worse(status, run->not_checked("it cannot be looked at: " +
                                                    text(host::strerror(host::err()))));
        } else if (!run->o.json) {
            run->out.buf += "log " + text(log.c_str()) + ": not written yet\n";
        }
    }

    if (run->o.json) {
        run->out.buf +=
            "{\"database\":" + json_string(shown) + ",\"total\":{\"checked\":" + num(run->checked) +
            ",\"sound\":" + num(run->sound) + ",\"with_problems\":" + num(run->faulty) +
            ",\"not_checked\":" + num(run->unchecked) + ",\"problems\":" + num(run->problems) +
            ",\"stopped\":" + (run->full ? "true" : "false") + ",\"status\":" + num(status) +
            "}}\n";
    } else {
        std::string s = shown + ": " +
                        (run->problems == 0 ? std::string("sound")
                                            : num(run->problems) +
                                                  (run->problems == 1 ? " problem" : " problems")) +
                        "; " + num(run->checked + run->unchecked) + " checked: " + num(run->sound) +
                        " sound, " + num(run->faulty) + " with problems, " + num(run->unchecked) +
                        " not checked";
        if (run->full)
            s += "; stopped after " + num(run->o.max_errors) +
                 (run->o.max_errors == 1 ? " problem" : " problems");
        run->out.buf += s + "\n";
    }
    return status;
}

// A size in bytes, with K or M for KiB or MiB.
bool parse_size(const char* s, std::size_t* out)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (end == s || errno != 0 || *s == '-')
        return false;
    unsigned shift = 0;
    if (*end == 'K' || *end == 'k')
        shift = 10, end++;
    else if (*end == 'M' || *end == 'm')
        shift = 20, end++;
    if (*end != '\0' || v == 0 || v > (~0ULL >> 21))
        return false;
    *out = static_cast<std::size_t>(v << shift);
    return true;
}

} // namespace

int cmd_check(const Command& self, int argc, char** argv)
{
    Run run;
    Options& o = run.o;
    const char* name = take_arguments(self, argc, argv, [&](const Option& opt, const char* v) {
        if (is(opt, "--quick"))
            o.quick = true;
        else if (is(opt, "--json"))
            o.json = true;
        else if (is(opt, "-q") || is(opt, "--quiet"))
            o.quiet = true;
        else if (is(opt, "--max-errors")) {
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(v, &end, 10);
            if (end == v || *end != '\0' || errno != 0 || n < 1)
                usage_error(self, "--max-errors wants a count of 1 or more, not '%s'",
                            text(v).c_str());
            o.max_errors = n;
        } else if (is(opt, "--memory")) {
            if (!parse_size(v, &o.memory))
                usage_error(self, "--memory wants a size in bytes (or with K or M), not '%s'",
                            text(v).c_str());
        }
    });
    progress_setup(o.quiet);
    velko::dhbudget(o.memory);
    host::map_guard("velko: a file being checked was cut shorter while it was read\n", UNCHECKED);

    // A data base: "DB~", or a plain name that is no file here but a data base.
    std::string arg;
    bool unknown = false;
    bool database = names_database(name, &arg, &unknown);
    if (unknown)
        return UNCHECKED;
    int status;
    if (database) {
        status = check_database(&run, arg);
    } else {
        Target t;
        if (!resolve_name(name, &t))
            return UNCHECKED;
        status = check_file(&run, text(t.given.c_str()), t.path, "data file");
    }
    progress_clear();
    run.out.flush();
    if (!run.out.written())
        return UNCHECKED;
    return status;
}

} // namespace velkocmd
