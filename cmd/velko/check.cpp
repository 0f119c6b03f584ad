// velko check NAME: prove a data file, its dictionary and its index file
// sound, or say what is wrong with them, one problem a line.
#include <cstdio>
#include <string>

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

void report(void* ctx, const velko::CheckProblem& p)
{
    auto* out = static_cast<Output*>(ctx);
    std::string w = where(p);
    if (!w.empty())
        out->buf += w + ": ";
    out->buf += what(p);
    out->buf += '\n';
    out->maybe_flush();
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
    velko::CheckSink sink{report, &out};
    velko::CheckTotals n{};
    if (!velko::dcheck(t.path.c_str(), &sink, &n)) {
        out.flush();
        fail("%s: cannot check: %s", shown.c_str(), libmsg().c_str());
        return UNCHECKED;
    }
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
