// velko info NAME: what a name stands for and what its data file holds, the
// file that `wipedat NAME` would clear.
#include <string>
#include <vector>

#include "account.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

// Resolves a name, counts the slots of its data file, walks its indexes and prints the result as
// text or JSON. cmd_info fills one Facts step by step: the target, then the slot counts, then the
// state of the index file, and last gather_indexes, which reads both of these and so must follow
// them. print_text and print_json only read the Facts. A failure after the target has opened is
// told through fail and sets Facts::status to FAILED, but the run goes on, so that what could be
// read is still printed. The target stays open until then, since both printers read through t.f.
extern const Option info_options[] = {
    {"--json", nullptr, nullptr, "the same facts as one JSON document"},
    {"-q", nullptr, nullptr, "no progress line on a terminal (also --quiet)"},
    {"--quiet", nullptr, nullptr, "the same as -q"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char info_about[] =
    "NAME is taken as wipedat takes it: a path without extension, a plain\n"
    "name (a file of the current directory), or DB~FILE (~FILE: the data\n"
    "base that DBASE names). Shows the physical file, its logical file entry,\n"
    "organization, slots by status, fields and indexes: what 'wipedat NAME'\n"
    "would clear. For a name that does not resolve it says which step failed.\n";

namespace {

std::string num(std::int64_t v)
{
    return std::to_string(v);
}

struct Index {
    int number;
    std::vector<std::string> keys;
    // Tells whether counts may be shown: while it is false the text form prints no entries or
    // depth, and the JSON form has null for "btree".
    bool walked = false; // has a B-tree that was walked
    velko::IndexCounts counts;
};

// What info shows, gathered before it is printed in either form.
struct Facts {
    Target t;
    Account slots;
    // Stays empty when the count itself failed, because damage_lines is called only on a finished
    // account.
    std::vector<std::string> damage; // the lines of the account that tell damage
    std::vector<Index> indexes;
    // Three states come from this pair: no index file kept (false, false), kept and open (true,
    // false), kept but missing (true, true). index_size counts only in the second.
    bool index_file = false;    // the file keeps an index file
    bool index_missing = false; // ... and it is missing
    std::string index_path;
    std::int64_t index_size = 0;
    // Goes from OK to FAILED and is never set back, so one failed step decides the exit status
    // whatever succeeds after it.
    int status = OK;
};

// The B-tree of index k exists for a keyed file's index 0 and for every
// secondary index.
bool has_btree(const velko::FileControlBlock* f, int k)
{
    return k >= 1 || f->org == velko::ORG_KEYED;
}

// Reads x->slots.active and x->index_missing, so both must be settled before the call. An index
// that fails its walk does not stop the loop: the next one is still walked.
void gather_indexes(Facts* x)
{
    velko::FileControlBlock* f = x->t.f;
    const velko::Dictionary* d = f->dict;
    // The bound is inclusive because index 0 is the primary key and nindex counts the others: with
    // nindex 2 the loop takes 0, 1 and 2.
    for (int k = 0; k <= f->nindex; k++) {
        Index ix;
        ix.number = k;
        const std::int16_t* nums = velko::dtfindk(d, k);
        // The key parts end at the first number below 1 or at MAX_KEY_PARTS, whichever comes
        // first; a null nums leaves the list empty. A number without a field in the dictionary is
        // kept as "#7" for field 7, so the key still shows all its parts.
        for (int i = 0; nums != nullptr && i < velko::MAX_KEY_PARTS && nums[i] >= 1; i++) {
            const velko::FieldDescriptor* fd = velko::dtfindn(d, nums[i]);
            ix.keys.push_back(fd != nullptr ? field_text(fd->name, sizeof fd->name)
                                            : "#" + num(nums[i]));
        }
        if (k == 0 && ix.keys.empty() && !has_btree(f, 0))
            continue; // no primary key: nothing to show
        // A missing index file is reported once by the printers, so no walk is tried and no
        // failure is told for each index.
        if (has_btree(f, k) && !x->index_missing) {
            ix.walked = true;
            std::string stage = "index " + num(k) + " nodes";
            // The progress lambda captures nothing and gets its label through ctx, which points at
            // stage. stage must therefore outlive the dxcount call, which it does as a local of
            // the same block.
            velko::CheckSink sink{nullptr, &stage};
            sink.progress = [](void* ctx, int, std::int64_t done, std::int64_t total) {
                progress_show(static_cast<const std::string*>(ctx)->c_str(), done, total);
            };
            if (!velko::dxcount(f, k, &ix.counts, &sink)) {
                // dxcount returns false for two reasons: a damaged tree, told with the number of
                // nodes reached, or another failure, for which the library's message is the
                // reason.
                if (ix.counts.damaged)
                    fail("%s: index %d is damaged: its walk stopped after %lld nodes",
                         text(x->t.given.c_str()).c_str(), k,
                         static_cast<long long>(ix.counts.nodes));
                else
                    fail("%s: index %d: %s", text(x->t.given.c_str()).c_str(), k, libmsg().c_str());
                x->status = FAILED;
            } else if (ix.counts.depth == 0 && x->slots.active > 0) {
                // An empty root entry: one cause for every active record.
                std::int64_t n = x->slots.active;
                // Depth 0 is no fault in a file without active records. With 5 active records it
                // means that all 5 are absent from this index, so one line tells it instead of
                // five.
                fail("%s: index %d: the root entry is empty, yet %lld active %s in the data "
                     "file: none of them is in the index",
                     text(x->t.given.c_str()).c_str(), k, static_cast<long long>(n),
                     n == 1 ? "record is" : "records are");
                x->status = FAILED;
            }
        }
        // An index is listed even when its walk failed or was not possible, so the printout can
        // show the partial counts or the reason there are none.
        x->indexes.push_back(ix);
    }
}

std::string yesno(bool b)
{
    return b ? "yes" : "no";
}

std::string print_text(const Facts& x)
{
    const Target& t = x.t;
    const velko::FileControlBlock* f = t.f;
    std::string o;
    auto line = [&o](const char* key, const std::string& value) {
        // Each label is padded to 18 characters with its colon, so "name:" gets 13 blanks and
        // every value starts in the same column.
        std::string k = std::string(key) + ":";
        k.resize(18, ' ');
        o += k + shown_on(1, value) + "\n";
    };
    line("name", text(t.given.c_str()));
    line("physical path", text(t.path.c_str()));
    // The data base facts exist only for a name that resolved through a data base; for a plain
    // path these lines are left out, where the JSON form has null for "logical".
    if (t.logical) {
        line("data base", text(t.db.c_str()));
        line("logical name", text(t.lfile.c_str()));
        line("logged", yesno(t.lfentry.logging != 0));
        std::string log = field_text(t.dbentry.logpath, sizeof t.dbentry.logpath);
        line("log path", log.empty() ? "-" : log);
    }
    line("organization", std::string(org_name(f->org)) + " (" + num(f->org) + ")");
    line("record length", num(f->rec_len));
    line("data offset", num(f->data_off));
    line("header slot", yesno(f->flags & 1));
    if (f->org == velko::ORG_HASHED) {
        line("preset slots", num(f->nrec));
        line("hash method", num(f->hash_method));
        line("probe method", num(f->probe_method));
    }
    const Account& s = x.slots;
    // With 10 slots, size 1040, tail 40 and rec_len 100 the line reads "10 whole (1040 bytes, then
    // a slot cut short after 40 of its 100 bytes)". A tail of 0 drops the middle part.
    line("slots", num(s.slots) + " whole (" + num(s.size) + " bytes" +
                      (s.tail ? ", then a slot cut short after " + num(s.tail) + " of its " +
                                    num(f->rec_len) + " bytes"
                              : "") +
                      ")");
    line("  active", num(s.active));
    line("  deleted", num(s.deleted));
    line("  never used", num(s.unused));
    // Shown only when there are such slots, while the JSON form gives the number as "other" even
    // when it is 0.
    if (s.bad)
        line("  bad status", num(s.bad));
    o += "fields:\n";
    o += "  #   name             type  length  offset  count  elem_len\n";
    // Field numbers start at 1, so the last one is nfield() itself.
    for (int n = 1; n <= f->dict->nfield(); n++) {
        const velko::FieldDescriptor* fd = velko::dtfindn(f->dict, n);
        char buf[160];
        std::string name = shown_on(1, field_text(fd->name, sizeof fd->name));
        std::snprintf(buf, sizeof buf, "  %-3d %-16s %4d  %6d  %6d  %5d  %8d\n", n, name.c_str(),
                      fd->type, fd->length, fd->offset, fd->count, fd->elem_len);
        o += buf;
    }
    for (const std::string& odd : x.slots.odd)
        o += "  " + shown_on(1, odd) + "\n";
    o += "indexes:\n";
    if (x.indexes.empty())
        o += "  none\n";
    for (const Index& ix : x.indexes) {
        std::string keys;
        for (const std::string& k : ix.keys)
            keys += (keys.empty() ? "" : ", ") + k;
        std::string l = "  " + num(ix.number) + "  " + (keys.empty() ? "-" : shown_on(1, keys));
        // The order of the tests matters: a primary key without a B-tree is described by how it is
        // looked up, and only an index that should have a tree can be called walked or without its
        // index file.
        if (ix.number == 0 && !has_btree(f, 0))
            l += f->org == velko::ORG_HASHED ? "  (primary key, by hashing)"
                                             : "  (primary key, by scanning)";
        else if (ix.walked)
            l += "  entries " + num(ix.counts.entries) + ", depth " + num(ix.counts.depth) +
                 (ix.counts.damaged ? " (damaged: the walk stopped)" : "");
        else if (x.index_missing)
            l += "  (no index file)";
        o += l + "\n";
    }
    if (x.index_file)
        line("index file",
             text(x.index_path.c_str()) +
                 (x.index_missing ? ": missing" : ", " + num(x.index_size) + " bytes"));
    return o;
}

// Gives the same facts as print_text with a fixed set of keys: a part that does not apply
// ("logical", "hashed", "btree", "index_file") is null and not left out, so a reader can rely on
// the key being there.
std::string print_json(const Facts& x)
{
    const Target& t = x.t;
    const velko::FileControlBlock* f = t.f;
    auto str = [](const std::string& s) { return json_string(s); };
    std::string o = "{\"name\":" + str(text(t.given.c_str())) +
                    ",\"path\":" + str(text(t.path.c_str())) + ",\"logical\":";
    if (t.logical) {
        std::string log = field_text(t.dbentry.logpath, sizeof t.dbentry.logpath);
        o += "{\"database\":" + str(text(t.db.c_str())) +
             ",\"logical\":" + str(text(t.lfile.c_str())) +
             ",\"logged\":" + (t.lfentry.logging ? "true" : "false") +
             ",\"log\":" + (log.empty() ? "null" : str(log)) + "}";
    } else {
        o += "null";
    }
    o += ",\"organization\":" + str(org_name(f->org)) + ",\"org\":" + num(f->org) +
         ",\"record_length\":" + num(f->rec_len) + ",\"data_offset\":" + num(f->data_off) +
         ",\"header_slot\":" + ((f->flags & 1) ? "true" : "false") + ",\"hashed\":";
    if (f->org == velko::ORG_HASHED)
        o += "{\"preset_slots\":" + num(f->nrec) + ",\"hash_method\":" + num(f->hash_method) +
             ",\"probe_method\":" + num(f->probe_method) + "}";
    else
        o += "null";
    const Account& s = x.slots;
    // Turns a vector into a JSON array, with a comma before each element but the first; an empty
    // vector gives [].
    auto list = [&str](const std::vector<std::string>& v) {
        std::string l = "[";
        for (std::size_t i = 0; i < v.size(); i++)
            l += (i ? "," : "") + str(v[i]);
        return l + "]";
    };
    o += ",\"slots\":{\"total\":" + num(s.slots) + ",\"active\":" + num(s.active) +
         ",\"deleted\":" + num(s.deleted) + ",\"unused\":" + num(s.unused) +
         ",\"other\":" + num(s.bad) + ",\"file_size\":" + num(s.size) + ",\"tail\":" + num(s.tail) +
         ",\"damage\":" + list(x.damage) + "},\"misfit\":" + list(s.misfit) +
         ",\"odd_fields\":" + list(s.odd) + ",\"fields\":[";
    for (int n = 1; n <= f->dict->nfield(); n++) {
        const velko::FieldDescriptor* fd = velko::dtfindn(f->dict, n);
        o += std::string(n > 1 ? "," : "") + "{\"number\":" + num(n) +
             ",\"name\":" + str(field_text(fd->name, sizeof fd->name)) +
             ",\"type\":" + num(fd->type) + ",\"length\":" + num(fd->length) +
             ",\"offset\":" + num(fd->offset) + ",\"count\":" + num(fd->count) +
             ",\"elem_len\":" + num(fd->elem_len) + "}";
    }
    o += "],\"indexes\":[";
    // The comma needs a flag of its own: gather_indexes may skip index 0, so the first index
    // listed can have number 1.
    bool first = true;
    for (const Index& ix : x.indexes) {
        o += std::string(first ? "" : ",") + "{\"number\":" + num(ix.number) + ",\"keys\":[";
        first = false;
        for (std::size_t i = 0; i < ix.keys.size(); i++)
            o += (i ? "," : "") + str(ix.keys[i]);
        o += "],\"btree\":";
        if (ix.walked)
            o += "{\"entries\":" + num(ix.counts.entries) + ",\"depth\":" + num(ix.counts.depth) +
                 ",\"nodes\":" + num(ix.counts.nodes) +
                 ",\"damaged\":" + (ix.counts.damaged ? "true" : "false") + "}";
        else
            o += "null";
        o += "}";
    }
    o += "],\"index_file\":";
    if (!x.index_file)
        o += "null";
    else
        o += "{\"path\":" + str(text(x.index_path.c_str())) +
             ",\"missing\":" + (x.index_missing ? "true" : "false") +
             ",\"size\":" + (x.index_missing ? "null" : num(x.index_size)) + "}";
    o += "}\n";
    return o;
}

} // namespace

int cmd_info(const Command& self, int argc, char** argv)
{
    bool json = false;
    bool quiet = false;
    const char* name = take_arguments(self, argc, argv, [&](const Option& o, const char*) {
        if (is(o, "--json"))
            json = true;
        else if (is(o, "-q") || is(o, "--quiet"))
            quiet = true;
    });
    // Must wait until the options are parsed, since quiet is known only then, and must precede the
    // first progress_begin.
    progress_setup(quiet);
    Facts x;
    if (!open_target(name, &x.t))
        return FAILED;
    velko::FileControlBlock* f = x.t.f;
    std::string shown = text(x.t.given.c_str());
    Layout lay = layout_of(f);
    int err = 0;
    progress_begin("reading " + shown);
    bool counted = account_of(f->fd, lay, &x.slots, &err);
    // The progress line is taken away before any message is printed, so that the two do not share
    // a terminal line.
    progress_clear();
    // A data file that cannot be read through is a failure, but the dictionary and the indexes can
    // still be shown, so there is no return here.
    if (!counted) {
        fail("%s: %s", shown.c_str(), text(host::strerror(err)).c_str());
        x.status = FAILED;
    } else {
        for (const std::string& why : x.slots.misfit)
            fail("%s: the dictionary does not describe the data file: %s", shown.c_str(),
                 why.c_str());
        x.damage = damage_lines(x.slots, lay, COUNTED);
        for (const std::string& line : x.damage)
            fail("%s: %s", shown.c_str(), line.c_str());
        // Both kinds of finding fail the command: a dictionary that does not fit the file, and
        // damage in the slots themselves.
        if (!x.slots.misfit.empty() || x.slots.damaged())
            x.status = FAILED;
    }
    x.index_file = velko::has_indexes(f);
    if (x.index_file) {
        x.index_path = x.t.path + ".i";
        // A null handle on a file that keeps indexes is taken as the sign that its index file is
        // missing.
        x.index_missing = f->index_handle == nullptr;
        if (!x.index_missing) {
            // Seeking to offset 0 from the end (whence 2) returns the end position, which is the
            // size of the file.
            x.index_size = host::seek(f->idx_fd, 0, 2);
            if (x.index_size < 0) {
                fail("%s: %s: %s", text(x.t.given.c_str()).c_str(),
                     text(x.index_path.c_str()).c_str(), text(host::strerror(host::err())).c_str());
                x.status = FAILED;
            }
        }
    }
    gather_indexes(&x);
    progress_clear();
    std::string out = json ? print_json(x) : print_text(x);
    // The text goes through "%s" because names in it may hold a '%', which would otherwise be read
    // as a conversion.
    host::oprint("%s", out.c_str());
    close_target(&x.t);
    return x.status;
}

} // namespace velkocmd
