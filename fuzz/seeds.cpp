// seeds OUTDIR: write the seed corpora of the fuzz targets, OUTDIR/<target>/,
// with the fixture writer: sound files of every organization and shape, and
// damaged ones, in the input formats of inputs.h.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "inputs.h"
#include "lockreg.h"
#include "logread.h"
#include "table.h"

namespace {

using fixture::Bytes;

// Collects the seeds: main makes one Corpus and hands it by reference to each *_seeds function in
// turn, which builds its inputs in memory and passes them to add under the name of the fuzz
// target. Nothing is kept but the output directory and a running count, so a seed is on disk as
// soon as add returns.
class Corpus {
  public:
    explicit Corpus(std::string out) : out_(std::move(out)) {}

    // The count goes up per call, after the write. Names must therefore differ within one target,
    // or two calls share a path and the printed total no longer equals the number of files.
    void add(const std::string& target, const std::string& name, const Bytes& bytes)
    {
        std::string d = out_ + "/" + target;
        fixture::mkdirs(d);
        fixture::write_file(d + "/" + name, bytes);
        count_++;
    }
    int count() const { return count_; }

  private:
    std::string out_;
    int count_ = 0;
};

// --- dictionaries -------------------------------------------------------------

void dict_seeds(Corpus& c)
{
    const char* t = "fuzz_dict";
    for (int i = 0; i < fuzzin::FIND_DICTS; i++)
        c.add(t, "find" + std::to_string(i), fixture::dict_bytes(fuzzin::find_dict(i)));
    c.add(t, "btree", fixture::dict_bytes(fuzzin::btree_dict()));
    for (int i = 0; i < fuzzin::TABLE_ORGS; i++) {
        fixture::TableLayout l = fuzzin::table_layout(i);
        c.add(t, "registry" + std::to_string(i), fixture::dict_bytes(fixture::registry_dict(l, 3)));
        c.add(t, "table" + std::to_string(i), fixture::dict_bytes(fixture::table_dict(l, 3)));
    }

    // Sound, at the edges of the format.
    fixture::Dict full = fuzzin::find_dict(8);
    // Fills up whatever the fixed header fields leave free, so that fields and extra bytes
    // together come to DICT_HEADER_MAX.
    full.extra = Bytes(fixture::DICT_HEADER_MAX - fixture::DICT_HEADER_FIELDS, 0x5a);
    // The name has 16 characters, with no ending NUL among them.
    full.fields[0].name = "sixteen_bytes_ab";
    full.fields[1].flagword = 5;
    c.add(t, "header100", fixture::dict_bytes(full));
    fixture::Dict eight;
    eight.org = 5;
    eight.rec_len = 20;
    eight.data_off = 1;
    // Eight two-byte fields at offsets 0, 2 .. 14, with types 1 to 7 and then 1 again. They take
    // 16 bytes, which with data_off 1 fit in the record length of 20.
    for (int i = 0; i < 8; i++)
        eight.fields.push_back({"f" + std::to_string(i), static_cast<std::int16_t>(1 + i % 7), 2,
                                static_cast<std::int16_t>(2 * i)});
    // Field numbers in an index count from 1, so 8 is fields[7]. The first index takes the fields
    // in reverse order of their offsets, so its key is no straight copy of the data area.
    eight.indexes = {{{8, 7, 6, 5, 4, 3, 2, 1}}, {{3, 1}}};
    c.add(t, "eightparts", fixture::dict_bytes(eight));

    // Broken.
    fixture::Dict d = fuzzin::find_dict(7);
    // Each call changes its own copy of the keyed dictionary d, so a seed carries just the one
    // damage and the order of the calls does not matter.
    auto broken = [&](const std::string& name, auto change) {
        fixture::Dict x = d;
        change(x);
        c.add(t, name, fixture::dict_bytes(x));
    };
    broken("format1", [](fixture::Dict& x) { x.format = 1; });
    broken("format3", [](fixture::Dict& x) { x.format = 3; });
    broken("header0", [](fixture::Dict& x) { x.header_len = 0; });
    broken("header101", [](fixture::Dict& x) { x.header_len = 101; });
    broken("header12", [](fixture::Dict& x) { x.header_len = 12; });
    broken("field33", [](fixture::Dict& x) { x.fields[0].chunk_len = 33; });
    broken("field10", [](fixture::Dict& x) { x.fields[1].chunk_len = 10; });
    broken("index17", [](fixture::Dict& x) { x.indexes[0].chunk_len = 17; });
    broken("index4", [](fixture::Dict& x) { x.indexes[0].chunk_len = 4; });
    // The dictionary has two fields, code and value, so field 3 is the first number past the end.
    broken("badfield", [](fixture::Dict& x) { x.indexes[0].fields = {3}; });
    broken("nfieldneg", [](fixture::Dict& x) { x.nfield = -1; });
    broken("nindexneg", [](fixture::Dict& x) { x.nindex = -1; });
    broken("nindexbig", [](fixture::Dict& x) { x.nindex = 3; });
    broken("dataoff", [](fixture::Dict& x) { x.data_off = 30; });
    broken("reclen0", [](fixture::Dict& x) { x.rec_len = 0; });
    // Both fields lie within the 400-byte record, but the key made of them is 200 + 100 = 300
    // bytes long. The key250 seed gets its long key from a single field instead.
    broken("longkey", [](fixture::Dict& x) {
        x.rec_len = 400;
        x.fields = {{"a", 1, 200, 0}, {"b", 1, 100, 200}};
        x.indexes = {{{1, 2}}};
    });
    broken("key250", [](fixture::Dict& x) {
        x.rec_len = 300;
        x.fields = {{"a", 1, 250, 0}};
        x.indexes = {{{1}}};
    });
    // The largest 32-bit slot count: multiplied by the 24-byte slot it gives a file size far
    // beyond 32 bits.
    broken("hashedbig", [](fixture::Dict& x) {
        x.org = 3;
        x.nrec = 0x7fffffff;
    });
    // The layout is taken from the undamaged d. Its offsets hold for the copies below too, because
    // these change nothing but cut, which is set a few bytes into a field or index description.
    fixture::DictLayout lay = fixture::dict_layout(d);
    broken("cutfield", [&](fixture::Dict& x) { x.cut = lay.fields[1] + 7; });
    broken("cutindex", [&](fixture::Dict& x) { x.cut = lay.indexes[0] + 2; });
    c.add(t, "empty", {});
    // The braces make a list of one byte with the value 2, not two zero bytes.
    c.add(t, "onebyte", {2});
}

// --- index files ------------------------------------------------------------------

fixture::IndexDef btree_def(int k, int fill, int depth, unsigned shuffle = 0)
{
    fixture::Dict d = fuzzin::btree_dict();
    fixture::IndexDef s;
    s.index = k;
    s.parts = fixture::key_parts(d, k);
    s.fill = fill;
    s.depth = depth;
    s.shuffle = shuffle;
    // Record pointers count from 1 while btree_record counts from 0, hence i + 1. Entries go in by
    // record, not by key, and keys repeat: on index 1 the name "ben" belongs to i = 1, 6, 8, 13,
    // 15, 20 and 22, which differ only in their pointers.
    for (int i = 0; i < fuzzin::BTREE_RECORDS; i++)
        s.entries.push_back({i + 1, fixture::key_of(d, fuzzin::btree_record(i), k)});
    return s;
}

// Control bytes: index k, flags, and the search entry of record i's key
// (pointer `rec`); i < 0 gives a key of `fill` bytes.
Bytes btree_ctl(int k, int flags, std::int32_t rec, int i, unsigned char fill = 0)
{
    // The fill value reaches only the key bytes in the end, since bytes 0 to 5 are overwritten
    // below.
    Bytes ctl(fuzzin::BTREE_CTL, fill);
    ctl[0] = static_cast<unsigned char>(k);
    ctl[1] = static_cast<unsigned char>(flags);
    Bytes p = fixture::le32(rec);
    for (int j = 0; j < 4; j++)
        ctl[2 + j] = p[j];
    if (i >= 0) {
        Bytes key = fixture::key_of(fuzzin::btree_dict(), fuzzin::btree_record(i), k);
        // The loop stops at the end of the control bytes, which leaves room for 32 - 6 = 26 key
        // bytes. A shorter key leaves the fill value behind it.
        for (std::size_t j = 0; j < key.size() && fuzzin::BTREE_KEY_AT + j < ctl.size(); j++)
            ctl[fuzzin::BTREE_KEY_AT + j] = key[j];
    }
    return ctl;
}

// For each index, sound trees of three shapes get three searches each; then come damaged copies of
// one tree, a shuffled one and one without entries. Last, a single file holding all four indexes
// is searched once through each.
void btree_seeds(Corpus& c)
{
    const char* t = "fuzz_btree";
    struct Shape {
        const char* name;
        int fill, depth;
    } shapes[] = {{"flat", 0, 0}, {"two", 4, 2}, {"three", 2, 3}};
    for (int k = 0; k < fuzzin::BTREE_INDEXES; k++) {
        std::string kn = "k" + std::to_string(k) + "-";
        for (const Shape& sh : shapes) {
            fixture::IndexImage img = fixture::build_index({btree_def(k, sh.fill, sh.depth)});
            // Searches with the key of record 5 but pointer 0. Stored pointers run from 1 to 24,
            // so the key matches while the whole entry equals none in the tree.
            c.add(t, kn + sh.name, fuzzin::join(btree_ctl(k, 0, 0, 5), {img.bytes}));
            // Flag 1 asks for an index the file lacks first. Key bytes of 0xff do not sort last
            // for each field type: index 3 begins with a 32-bit integer, which reads as -1 and
            // falls between the stored values -100000 and 0.
            c.add(t, kn + sh.name + "-high",
                  fuzzin::join(btree_ctl(k, 1, 9, -1, 0xff), {img.bytes}));
            c.add(t, kn + sh.name + "-low", fuzzin::join(btree_ctl(k, 0, -1, -1, 0), {img.bytes}));
        }
        fixture::IndexImage three = fixture::build_index({btree_def(k, 2, 3)});
        // A reference into three, used by the damage functions below. They work on copies, so
        // three must stay unchanged for the node numbers to remain right.
        const fixture::TreeInfo& tree = three.tree(k);
        // Record 11 is the one whose price is NaN, so on index 3 the search key itself holds a
        // NaN.
        Bytes ctl = btree_ctl(k, 0, 0, 11);
        auto damaged = [&](const std::string& name, auto change) {
            fixture::IndexImage x = three;
            change(x);
            c.add(t, kn + name, fuzzin::join(ctl, {x.bytes}));
        };
        std::int32_t leaf = tree.nodes.back().number;
        damaged("rootpast", [&](fixture::IndexImage& x) { fixture::set_root(x, k, 4000); });
        damaged("count0", [&](fixture::IndexImage& x) { fixture::set_count(x, tree.root, 0); });
        damaged("countbig", [&](fixture::IndexImage& x) { fixture::set_count(x, leaf, 200); });
        // Points a child of the last node back at the root, so that a descent through it comes
        // round to where it began.
        damaged("loop", [&](fixture::IndexImage& x) { fixture::set_child(x, leaf, 0, tree.root); });
        damaged("childpast",
                [&](fixture::IndexImage& x) { fixture::set_child(x, tree.root, 1, 9999); });
        // Drops one block and 100 bytes more, so the file ends part-way through a block, while
        // block0 below keeps exactly one whole block.
        damaged("cut", [&](fixture::IndexImage& x) {
            fixture::cut_index(x, x.bytes.size() - fixture::INDEX_BLOCK - 100);
        });
        damaged("block0",
                [&](fixture::IndexImage& x) { fixture::cut_index(x, fixture::INDEX_BLOCK); });
        fixture::IndexImage shuffled = fixture::build_index({btree_def(k, 3, 0, 7)});
        c.add(t, kn + "shuffled", fuzzin::join(ctl, {shuffled.bytes}));
        // The definition is built as usual and only then loses its entries, so the file still
        // describes index k and its key parts.
        fixture::IndexDef empty = btree_def(k, 0, 0);
        empty.entries.clear();
        c.add(t, kn + "empty", fuzzin::join(ctl, {fixture::build_index({empty}).bytes}));
    }
    std::vector<fixture::IndexDef> all;
    for (int k = 0; k < fuzzin::BTREE_INDEXES; k++)
        all.push_back(btree_def(k, 3, 0, static_cast<unsigned>(k)));
    Bytes img = fixture::build_index(all).bytes;
    for (int k = 0; k < fuzzin::BTREE_INDEXES; k++)
        c.add(t, "all-k" + std::to_string(k), fuzzin::join(btree_ctl(k, 0, 0, 17), {img}));
}

// --- data files behind the find driver ---------------------------------------------

Bytes find_area(int i)
{
    // The 12 bytes in use are the code and the value: find_area(3) is "r3" in 8 bytes, then 30 as
    // a 32-bit number. Data files and searches both use this function, so a record and the search
    // for it agree.
    Bytes a = fixture::text_data("r" + std::to_string(i), 8);
    fixture::add32(a, static_cast<std::uint32_t>(i * 10));
    return a;
}

// The 12 bytes of an area land in control bytes 1 to 12, and bytes 13 to 15 stay 0.
Bytes find_ctl(int which, const Bytes& area)
{
    Bytes ctl(fuzzin::FIND_CTL, 0);
    ctl[0] = static_cast<unsigned char>(which);
    for (std::size_t j = 0; j < area.size() && fuzzin::FIND_KEY_AT + j < ctl.size(); j++)
        ctl[fuzzin::FIND_KEY_AT + j] = area[j];
    return ctl;
}

// The data file of a find dictionary with records 1 .. n (status per record),
// and its index file when the file has indexes.
void find_files(const fixture::Dict& d, const std::vector<unsigned char>& status, Bytes* data,
                Bytes* index)
{
    std::vector<fixture::IndexEntry> primary, secondary;
    // In a hashed file the record number is the slot that place chose, not the position in status,
    // so index entries must use its result. A result of 0 or less gets no entry.
    if (d.org == 3) {
        fixture::Hashed h(d);
        for (std::size_t i = 0; i < status.size(); i++) {
            Bytes a = find_area(static_cast<int>(i) + 1);
            std::int32_t at = h.place(a, status[i]);
            if (at > 0 && status[i] == 'a' && d.indexes.size() > 1)
                secondary.push_back({at, fixture::key_of(d, a, 1)});
        }
        *data = h.image();
    } else {
        fixture::DataFile f;
        f.rec_len = d.rec_len;
        f.data_off = d.data_off;
        // The header slot is kept apart from the records, which are numbered from 1 with or
        // without it.
        if (d.flags & 1)
            f.header = fixture::Slot{0, {}};
        for (std::size_t i = 0; i < status.size(); i++) {
            Bytes a = find_area(static_cast<int>(i) + 1);
            f.slots.push_back({status[i], a});
            auto r = static_cast<std::int32_t>(i + 1);
            // Only records with status 'a' are indexed. The others still take up a slot, so the
            // numbers of the records after them do not shift.
            if (status[i] == 'a') {
                primary.push_back({r, fixture::key_of(d, a, 0)});
                if (d.indexes.size() > 1)
                    secondary.push_back({r, fixture::key_of(d, a, 1)});
            }
        }
        *data = fixture::data_bytes(f);
    }
    // Index 0 is written for keyed files only; the primary entries gathered for a sequential file
    // go unused. Dictionaries 2 and 6 thus get a file with index 1 alone, 7 with index 0 alone, 8
    // with both, and the rest an empty part.
    std::vector<fixture::IndexDef> descs;
    if (d.org == 5)
        descs.push_back({0, fixture::key_parts(d, 0), primary, 3});
    if (d.indexes.size() > 1)
        descs.push_back({1, fixture::key_parts(d, 1), secondary, 3});
    *index = descs.empty() ? Bytes{} : fixture::build_index(descs).bytes;
}

void find_seeds(Corpus& c)
{
    const char* t = "fuzz_find";
    for (int w = 0; w < fuzzin::FIND_DICTS; w++) {
        fixture::Dict d = fuzzin::find_dict(w);
        std::string wn = "d" + std::to_string(w) + "-";
        Bytes data, index;
        find_files(d, {'a', 'a', 'a', 'a', 'a'}, &data, &index);
        c.add(t, wn + "found", fuzzin::join(find_ctl(w, find_area(3)), {data, index}));
        c.add(t, wn + "missing", fuzzin::join(find_ctl(w, find_area(9)), {data, index}));
        // Record 2 is marked 'd' and record 4 has status 0, so in a file without hashing the
        // search for record 5 has to get past both.
        find_files(d, {'a', 'd', 'a', 0, 'a'}, &data, &index);
        c.add(t, wn + "holes", fuzzin::join(find_ctl(w, find_area(5)), {data, index}));
        // Takes 12 of the last slot's 24 bytes. The index is left whole and may still point at the
        // shortened slot.
        Bytes cut(data.begin(), data.end() - d.rec_len / 2);
        c.add(t, wn + "cut", fuzzin::join(find_ctl(w, find_area(5)), {cut, index}));
        c.add(t, wn + "empty", fuzzin::join(find_ctl(w, find_area(1)), {Bytes{}, Bytes{}}));
    }
}

// --- the check of a data file ---------------------------------------------------------

// Sound files of each organization, and a few damaged ones.
void check_seeds(Corpus& c, const std::string& scratch)
{
    const char* t = "fuzz_check";
    fixture::Dict d;
    // One status byte, the 4-byte code and the 8-byte name.
    d.rec_len = 1 + 4 + 8;
    d.fields = {{"code", 2, 4, 0}, {"name", 1, 8, 4}};
    d.indexes = {{{1}}, {{2}}};
    // Codes 3, 6, 9 .. are unique, but names repeat after four rows, so index 1 has equal keys.
    // Each fifth row has status 'd': 5 and 10 among the 12 rows of the hashed files.
    auto rows = [](int n) {
        std::vector<fixture::Slot> s;
        for (int i = 1; i <= n; i++) {
            Bytes b = fixture::le32(3 * i);
            Bytes name = fixture::text_data("n" + std::to_string(i % 4), 8);
            b.insert(b.end(), name.begin(), name.end());
            s.push_back({static_cast<unsigned char>(i % 5 ? 'a' : 'd'), b});
        }
        return s;
    };
    std::string p = scratch + "/check";
    for (int org : {1, 5}) {
        fixture::Dict k = d;
        k.org = static_cast<std::int16_t>(org);
        // Both passes write to the same path, so the data must be read back before the next
        // organization replaces it.
        fixture::IndexImage img = fixture::write_table(p, k, rows(40), 2);
        std::string n = "org" + std::to_string(org) + "-";
        Bytes dict = fixture::dict_bytes(k), data = fixture::read_file(p);
        c.add(t, n + "sound", fuzzin::join({0}, {dict, data, img.bytes}));
        // The index bytes stay in the input; the control bit alone keeps the target from writing
        // them out.
        c.add(t, n + "noindex", fuzzin::join({1}, {dict, data, img.bytes}));
        fixture::IndexImage bad = img;
        const fixture::TreeInfo& tree = bad.tree(1);
        // Makes the root of the second index its own first child. The tree of index 0 keeps its
        // shape.
        fixture::set_child(bad, tree.root, 0, tree.root);
        c.add(t, n + "cycle", fuzzin::join({0}, {dict, data, bad.bytes}));
        // Leaves 10 of the last record's 13 bytes.
        Bytes cut(data.begin(), data.end() - 3);
        c.add(t, n + "cut", fuzzin::join({0}, {dict, cut, img.bytes}));
    }
    for (int probe : {1, 2}) {
        fixture::Dict h = d;
        h.org = 3;
        h.nrec = 23;
        h.hash_method = 2;
        h.probe_method = static_cast<std::int16_t>(probe);
        fixture::Hashed file(h);
        for (const fixture::Slot& s : rows(12))
            file.place(s.data, s.status);
        // The trees are made from the finished image, because only there is it known which slot
        // each row went to.
        Bytes index = fixture::build_index(fixture::trees_of(h, file.image())).bytes;
        std::string n = "hashed" + std::to_string(probe) + "-";
        c.add(t, n + "sound", fuzzin::join({0}, {fixture::dict_bytes(h), file.image(), index}));
        Bytes moved = file.image();
        // Swaps the first and last of the 23 slots. The index still describes the file before the
        // swap, so its pointers and the hash positions can disagree with the data.
        std::swap_ranges(moved.begin(), moved.begin() + h.rec_len, moved.end() - h.rec_len);
        c.add(t, n + "moved", fuzzin::join({0}, {fixture::dict_bytes(h), moved, index}));
        // The same files with control bit 1 set; bit 0 stays clear, so the index is still written.
        c.add(t, n + "moved-buffer", fuzzin::join({2}, {fixture::dict_bytes(h), moved, index}));
    }
}

// --- registry and logical file table -------------------------------------------------

void table_seeds(Corpus& c, const std::string& scratch)
{
    const char* t = "fuzz_tables";
    using fuzzin::DB_MAIN;
    using fuzzin::DB_OTHER;
    using fuzzin::LF_MAIN;
    using fuzzin::LF_OTHER;
    for (int w = 0; w < fuzzin::TABLE_ORGS; w++) {
        // Each organization gets a directory of its own under scratch, so no files are left over
        // from the one before.
        fixture::Home h(scratch + "/home" + std::to_string(w));
        // The layouts have to be in place before h.write() below, which produces the files read
        // back here.
        h.registry_layout() = fuzzin::table_layout(w);
        h.table_layout() = fuzzin::table_layout(w);
        h.db({DB_OTHER, "/db/acct", ""});
        h.db({DB_MAIN, "/db/sales", "/db/sales.log"});
        h.db({"old", "/db/old", "", 'd'});
        h.db({std::string(32, 'n'), std::string(45, 'd'), std::string(71, 'l')});
        h.lfile({DB_MAIN, LF_OTHER, "/data/ord", 0});
        // The logical name "stock" is registered under both databases with different paths, and
        // acct's row comes first. A lookup that matched the name alone would return "st" instead
        // of "stock" for sales.
        h.lfile({DB_OTHER, LF_MAIN, "st", 0});
        h.lfile({DB_MAIN, LF_MAIN, "stock", 1});
        h.lfile({DB_MAIN, "gone", "gone", 0, 'd'});
        h.lfile({DB_MAIN, "wide", std::string(71, 'p'), 1});
        h.write();
        Bytes reg = fixture::read_file(h.registry());
        Bytes tab = fixture::read_file(h.table());
        Bytes regi = fixture::read_file(h.registry() + ".i");
        Bytes tabi = fixture::read_file(h.table() + ".i");
        std::string wn = "o" + std::to_string(w) + "-";
        // n is the control byte for the position asked, 1 + n mod 8, so these seeds ask for
        // entries 1, 2 and 4. The 0 after it runs all groups of lookups.
        for (unsigned char n : {0, 1, 3}) {
            Bytes ctl = {static_cast<unsigned char>(w), n, 0, 0};
            c.add(t, wn + "n" + std::to_string(n), fuzzin::join(ctl, {reg, tab, regi, tabi}));
        }
        Bytes ctl = {static_cast<unsigned char>(w), 1, 0, 0};
        // Only the registry data is halved; its index and both table parts stay whole.
        Bytes regcut(reg.begin(), reg.begin() + static_cast<long>(reg.size() / 2));
        c.add(t, wn + "cut", fuzzin::join(ctl, {regcut, tab, regi, tabi}));
        c.add(t, wn + "empty", fuzzin::join(ctl, {Bytes{}, Bytes{}, Bytes{}, Bytes{}}));
    }
}

// --- lock registries -----------------------------------------------------------

void lock_seeds(Corpus& c)
{
    const char* t = "fuzz_usrzero";
    using fixture::lock_registry;
    c.add(t, "none", lock_registry(0, 4, {}));
    c.add(t, "two", lock_registry(2, 5, {{"STOCK.DAT", 3, 7, 100}, {"ORDERS.DAT", 0, 0, 65535}}));
    // Announces 3 entries but holds 2, so the repair clears both and ends with 6.
    c.add(t, "short", lock_registry(3, 1, {{"A", 1, 0, 1}, {"B", 2, 0, 2}}));
    c.add(t, "cutentry", lock_registry(2, 1, {{"A", 1, 0, 1}, {"B", 2, 0, 2}}, 10));
    // A count of -1 is not more than the one entry present, so the exit code is 0. The header's
    // user count is cleared, but no entry is visited and "A" keeps its users.
    c.add(t, "negative", lock_registry(-1, 3, {{"A", 9, 0, 1}}));
    // The name has 13 letters, as many as there are bytes in front of the users byte at offset 13.
    c.add(t, "wide", lock_registry(1, 200, {{"THIRTEENCHARS", 200, 0xffff, 65535}}));
    c.add(t, "empty", {});
    // Two bytes are less than the 4-byte header, so this ends with 7, as the empty file does.
    c.add(t, "counts2", {1, 0});
}

// --- transaction logs and counting walks -------------------------------------

void log_seeds(Corpus& c)
{
    const char* t = "fuzz_tlog";
    // The log grows record by record with rising times, and the seeds further down are cut or
    // altered from this one buffer.
    Bytes log = fixture::log_words();
    fixture::addbytes(log, fixture::program_record(1000, "velko/wipedat"));
    fixture::addbytes(log, fixture::log_record(
                               7, 1001, fixture::operation_body_bytes("sales", "stock", 0, 3), {}));
    fixture::addbytes(log, fixture::log_record(5, 1002, fixture::image_body_bytes(1, 3, 4),
                                               fixture::text_data("record", 20)));
    fixture::addbytes(log, fixture::log_record(8, 1003, fixture::image_body_bytes(2, 3, 0), {}));
    fixture::addbytes(
        log,
        fixture::log_record(10, 1004, fixture::operation_body_bytes("sales", "stock", 0, 0), {}));
    fixture::addbytes(log,
                      fixture::log_record(13, 1005, fixture::operation_body_bytes("s", "l", 7, 0),
                                          fixture::text_data("image", 40)));
    fixture::addbytes(log, fixture::log_record(99, 1006, {1, 2}, {3}));
    c.add(t, "every", log);
    // A record takes at least 14 bytes, so dropping 9 ends the log inside its last record and
    // leaves those before it whole.
    c.add(t, "cut", Bytes(log.begin(), log.begin() + static_cast<long>(log.size() - 9)));
    c.add(t, "words", fixture::log_words());
    Bytes bad = log;
    bad[4] = 7; // a header chunk of 7 bytes
    c.add(t, "header7", bad);
    c.add(t, "empty", {});

    const char* n = "fuzz_count";
    for (int k = 0; k < fuzzin::BTREE_INDEXES; k++) {
        fixture::IndexImage img = fixture::build_index({btree_def(k, 2, 3)});
        // The sound image must be written first, since the next step changes img in place.
        c.add(n, "k" + std::to_string(k), img.bytes);
        fixture::set_child(img, img.tree(k).nodes.back().number, 0, img.tree(k).root);
        c.add(n, "k" + std::to_string(k) + "-loop", img.bytes);
    }
    c.add(n, "empty", {});
}

} // namespace

// Returns 2 for a wrong call, 1 when an exception stops the work and 0 otherwise. After an
// exception the seeds already written remain and no total is printed.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: seeds OUTDIR\n");
        return 2;
    }
    try {
        Corpus c(argv[1]);
        // Shared by table_seeds and check_seeds, whose names below it, home0 to home3 and check,
        // do not clash. It must outlive both calls.
        fixture::TempDir scratch;
        dict_seeds(c);
        btree_seeds(c);
        find_seeds(c);
        table_seeds(c, scratch.path());
        lock_seeds(c);
        log_seeds(c);
        check_seeds(c, scratch.path());
        std::printf("seeds: %d inputs written under %s\n", c.count(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
