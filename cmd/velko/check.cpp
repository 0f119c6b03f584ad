// velko check NAME: prove a data file, its dictionary and its index file
// sound, or say what is wrong with them, one problem a line.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "account.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const Option check_options[] = {
    {"--codepage", "CP", "437 850 raw", "DOS code page of the names shown (437, 850, raw)"},
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char check_about[] =
    "Reads the data file NAME, its dictionary and its index file, reports\n"
    "each problem on a line of its own, then a summary line. Exit status 0\n"
    "when the file is sound, 1 when problems were found, 2 when it could not\n"
    "be checked. NAME is taken as wipedat takes it: a path without extension,\n"
    "a plain name, or DB~FILE (~FILE: the data base that DBASE names).\n";

namespace {

constexpr int UNCHECKED = 2;
constexpr std::size_t OUT_BLOCK = 1 << 16;

std::string num(long long v)
{
    return std::to_string(v);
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

// What check prints: each kind's lines in the order the kinds were first
// met, a flood as one line. The slots missing from an index whose root entry
// is empty are one cause, told on one line.
struct Report {
    Output* out;
    Layout lay;
    std::set<int> empty_roots;                               // indexes whose root entry is empty
    std::map<int, std::int64_t> unindexed;                   // index with an empty root: slots
    std::vector<std::pair<std::pair<int, int>, Kind>> kinds; // (what, index)

    void line(const std::string& w, const std::string& text)
    {
        if (!w.empty())
            out->buf += w + ": ";
        out->buf += text;
        out->buf += '\n';
        out->maybe_flush();
    }
};

std::string what_here(const Report& r, const velko::CheckProblem& p)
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
    auto* r = static_cast<Report*>(ctx);
    if (p.what == velko::CK_NOT_INDEXED && r->empty_roots.count(p.index)) {
        r->unindexed[p.index]++;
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
    if (k->lines.size() < FLOOD) {
        std::string w = where(p);
        k->lines.push_back((w.empty() ? "" : w + ": ") + what_here(*r, p));
    }
    if (k->places.size() < FIRST_FEW) {
        k->slots = p.slot >= 0;
        k->places.push_back(num(p.slot >= 0 ? p.slot : p.node));
    }
}

// Every line, once all problems are in.
void finish(Report* r)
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
    for (const auto& [k, n] : r->unindexed)
        r->line("index " + num(k), "the root entry is empty, yet " + num(n) + " active " +
                                       (n == 1 ? "record is" : "records are") +
                                       " in the data file: none of them is in the index");
}

// Before the check: the layout, what the dictionary says that does not fit
// the file, fields shown as their bytes, and the indexes whose root entry is
// empty. Reads through a read-only open that creates nothing; a file that
// does not open is left for the check to report.
// The count of problems found: the misfits.
std::int64_t look_ahead(const Target& t, Report* r)
{
    velko::FileControlBlock* f = velko::dopenr(t.path.c_str());
    if (f == nullptr)
        return 0;
    r->lay = layout_of(f);
    Account a;
    int err = 0;
    if (account_begin(f->fd, r->lay, &a, &err)) {
        for (const std::string& why : a.misfit)
            r->line("dictionary", "does not describe the data file: " + why);
        for (const std::string& odd : a.odd)
            r->line("dictionary", odd);
    }
    if (f->index_handle != nullptr)
        for (int k = f->org == velko::ORG_KEYED ? 0 : 1; k <= f->nindex; k++) {
            velko::dseticore(static_cast<std::int16_t>(k), f);
            if (velko::dxrroot(f) < 1)
                r->empty_roots.insert(k);
        }
    velko::dclose(f);
    return static_cast<std::int64_t>(a.misfit.size());
}

} // namespace

int cmd_check(const Command& self, int argc, char** argv)
{
    const char* name = take_arguments(self, argc, argv);

    Target t;
    if (!resolve_name(name, &t))
        return UNCHECKED;
    std::string shown = text(t.given.c_str());
    Output out(OUT_BLOCK);
    Report rep{&out, {}, {}, {}, {}};
    std::int64_t misfits = look_ahead(t, &rep);
    velko::CheckSink sink{report, &rep};
    velko::CheckTotals n{};
    if (!velko::dcheck(t.path.c_str(), &sink, &n)) {
        out.flush();
        fail("%s: cannot check: %s", shown.c_str(), libmsg().c_str());
        return UNCHECKED;
    }
    finish(&rep);
    n.problems += misfits;
    std::string sum =
        shown + ": " +
        (n.problems == 0 ? std::string("sound")
                         : num(n.problems) + (n.problems == 1 ? " problem" : " problems")) +
        "; " + num(n.slots) + " slots: " + num(n.active) + " active, " + num(n.deleted) +
        " deleted, " + num(n.unused) + " never used";
    if (n.other > 0)
        sum += ", " + num(n.other) + " with a bad status byte";
    sum += "; " + num(n.indexes) + (n.indexes == 1 ? " index, " : " indexes, ") + num(n.entries) +
           " entries\n";
    out.buf += sum;
    out.flush();
    if (!out.written())
        return UNCHECKED;
    return n.problems == 0 ? OK : FAILED;
}

} // namespace velkocmd
