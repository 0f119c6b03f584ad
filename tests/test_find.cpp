// Finding records: the find driver over sequential, hashed and keyed files
// and their secondary indexes, the find by primary key, and the scans of
// active records from first to last.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "findtest.h"
#include "hashed.h"
#include "host.h"
#include "index.h"
#include "velko.h"

using fixture::Block;
using fixture::Bytes;
using fixture::Probe;
using fixture::probe;
using namespace velko;

namespace {

// Slots of 24 bytes, the data area from byte 2: name (6 bytes at 0), code
// (8 at 6, the primary key), num (4 at 14), rest (4 at 18).
constexpr int REC_LEN = 24;
constexpr int DATA_OFF = 2;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;
constexpr int NAME_AT = 0;
constexpr int CODE_AT = 6;
constexpr int CODE_LEN = 8;

// A record's data area: its code (the primary key) and its name.
Bytes record(const std::string& code, const std::string& name = "n")
{
    Bytes d(DATA_LEN, 0);
    for (std::size_t i = 0; i < name.size() && i < 6; i++)
        d[NAME_AT + i] = static_cast<unsigned char>(name[i]);
    for (std::size_t i = 0; i < code.size() && i < CODE_LEN; i++)
        d[CODE_AT + i] = static_cast<unsigned char>(code[i]);
    return d;
}

fixture::Dict base_dict(std::int16_t org)
{
    fixture::Dict d;
    d.org = org;
    d.rec_len = REC_LEN;
    d.data_off = DATA_OFF;
    d.fields = {{"name", 1, 6, NAME_AT},
                {"code", 1, CODE_LEN, CODE_AT},
                {"num", 2, 4, 14},
                {"rest", 1, 4, 18}};
    d.indexes = {{{2}}};
    return d;
}

fixture::Dict hashed_dict(std::int32_t n, int hash_method, int probe_method)
{
    fixture::Dict d = base_dict(ORG_HASHED);
    d.nrec = n;
    d.hash_method = static_cast<std::int16_t>(hash_method);
    d.probe_method = static_cast<std::int16_t>(probe_method);
    return d;
}

struct Rec {
    unsigned char status;
    std::string code;
};

// Writes the dictionary and a data file of these slots (with an empty
// header slot first when the dictionary says so).
void write_file(const std::string& path, const fixture::Dict& d, const std::vector<Rec>& slots)
{
    fixture::write_dict(path, d);
    fixture::DataFile f;
    f.rec_len = REC_LEN;
    f.data_off = DATA_OFF;
    if (d.flags & 1)
        f.header = fixture::Slot{0, {}};
    for (const Rec& r : slots)
        f.slots.push_back({r.status, r.status ? record(r.code, "s" + r.code) : Bytes{}});
    fixture::write_data(path, f);
}

// The record whose key the next search looks for goes into the record buffer.
void seek_key(FileControlBlock* f, const std::string& code)
{
    Bytes d = record(code, "sought");
    dxfer(f, d.data(), 'i');
}

// ---------------------------------------------------------------------------
// Sequential files
// ---------------------------------------------------------------------------

TEST(SequentialFind, ScansToTheKey)
{
    struct Case {
        const char* name;
        std::vector<Rec> slots;
        int type;
        std::int32_t want;
        long reads;
    } cases[] = {
        {"active and deleted slots before the key",
         {{'a', "k1"}, {'a', "k2"}, {'a', "k3"}, {'d', "KEY"}, {'a', "KEY"}},
         1,
         5,
         5},
        {"a never-used slot ends the scan",
         {{'a', "k1"}, {'a', "k2"}, {0, ""}, {'a', "KEY"}},
         1,
         -1,
         3},
        {"the end of the file ends the scan", {{'a', "k1"}, {'a', "k2"}, {'d', "KEY"}}, 1, -1, 4},
        {"any other status holds a record", {{'a', "k1"}, {'x', "KEY"}}, 1, 2, 2},
        {"last from the end", {{'a', "KEY"}, {'a', "k2"}, {'a', "KEY"}, {'a', "k4"}}, 4, 3, 2},
        {"last passes deleted slots", {{'a', "KEY"}, {'d', "KEY"}, {'a', "k3"}}, 4, 1, 3},
        {"last stops at slot 1", {{'a', "k1"}, {'a', "k2"}}, 4, -1, 2},
        {"first in an empty file", {}, 1, -1, 1},
        {"last in an empty file", {}, 4, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir t;
        write_file(t / "s", base_dict(ORG_SEQUENTIAL), c.slots);
        Block b(t / "s");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, "KEY");
        Probe p = probe(b.f, c.type);
        EXPECT_EQ(p.r, c.want);
        EXPECT_EQ(p.reads, c.reads);
        if (c.want > 0) {
            EXPECT_EQ(b.f->cur_rec, c.want);
            EXPECT_EQ(Bytes(b.f->rec_buf + DATA_OFF, b.f->rec_buf + REC_LEN), record("KEY", "sKEY"))
                << "the slot found stays in the record buffer";
        }
    }
}

TEST(SequentialFind, NextAndPreviousGoOnFromTheRecordFound)
{
    fixture::TempDir t;
    write_file(t / "s", base_dict(ORG_SEQUENTIAL),
               {{'a', "KEY"}, {'a', "k2"}, {'a', "KEY"}, {'d', "KEY"}, {'a', "KEY"}});
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    struct Step {
        int type;
        std::int32_t want;
        long reads;
        std::int32_t cur_rec;
    } steps[] = {
        {1, 1, 1, 1}, {2, 3, 2, 3}, {2, 5, 2, 5}, {2, -1, 1, 6}, // 6: past the end, no byte
        {4, 5, 1, 5}, {3, 3, 2, 3}, {3, 1, 2, 1}, {3, -1, 0, 1}, // none before 1
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("type " + std::to_string(s.type) + " expecting " + std::to_string(s.want));
        seek_key(b.f, "KEY");
        Probe p = probe(b.f, s.type);
        EXPECT_EQ(p.r, s.want);
        EXPECT_EQ(p.reads, s.reads);
        EXPECT_EQ(b.f->cur_rec, s.cur_rec);
    }
}

// The header slot 0 is never a record of the scan, whatever it holds.
TEST(SequentialFind, HeaderSlotIsNotSearched)
{
    fixture::TempDir t;
    fixture::Dict d = base_dict(ORG_SEQUENTIAL);
    d.flags = 1;
    fixture::write_dict(t / "s", d);
    fixture::DataFile f;
    f.rec_len = REC_LEN;
    f.data_off = DATA_OFF;
    f.header = fixture::Slot{'a', record("KEY")};
    f.slots = {{'a', record("k1")}, {'a', record("k2")}, {'a', record("KEY")}};
    fixture::write_data(t / "s", f);
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    seek_key(b.f, "KEY");
    EXPECT_EQ(probe(b.f, 1).r, 3);
    seek_key(b.f, "KEY");
    Probe p = probe(b.f, 3); // back from 3 reads 2 and 1, then stops
    EXPECT_EQ(p.r, -1);
    EXPECT_EQ(p.reads, 2);
    EXPECT_EQ(b.f->cur_rec, 1);
    // first reads slots 1 to 3 and finds no slot 4; last reads 3 down to 1
    for (auto [type, reads] : {std::pair{1, 4L}, std::pair{4, 3L}}) {
        SCOPED_TRACE(type);
        seek_key(b.f, "k0");
        p = probe(b.f, type);
        EXPECT_EQ(p.r, -1);
        EXPECT_EQ(p.reads, reads);
    }
    EXPECT_EQ(b.f->cur_rec, 1) << "the last search stopped at slot 1";
}

// ---------------------------------------------------------------------------
// Hashed files
// ---------------------------------------------------------------------------

// The sequence of the key "KEY" in a file under dictionary d, `count` slots
// long, by the fixture's own hash and probes.
std::vector<std::int32_t> path_of_key(const fixture::Dict& d, int count)
{
    Bytes key = fixture::key_of(d, record("KEY"));
    std::int32_t home = fixture::home_of(fixture::hash_value(key, d.hash_method), d.nrec);
    return fixture::probe_path(home, d.nrec, d.probe_method, count);
}

TEST(HashedFind, KeyAtItsHomeSlotOrFurtherAlong)
{
    struct Case {
        int hash_method;
        int probe_method;
        std::size_t pos; // the key's place in its sequence, 0 the home slot
    } cases[] = {{0, 1, 0}, {2, 1, 0}, {0, 2, 0}, {2, 2, 0}, {0, 1, 1}, {2, 2, 1},
                 {0, 1, 3}, {2, 1, 5}, {0, 2, 3}, {2, 2, 5}, {1, 1, 4}, {1, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("hash " + std::to_string(c.hash_method) + " probe " +
                     std::to_string(c.probe_method) + " position " + std::to_string(c.pos));
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(11, c.hash_method, c.probe_method);
        fixture::Hashed h(d);
        std::vector<std::int32_t> path = path_of_key(d, 6);
        ASSERT_EQ(h.path_of(record("KEY")), path);
        for (std::size_t i = 0; i < c.pos; i++)
            h.put(path[i], record("other" + std::to_string(i)));
        h.put(path[c.pos], record("KEY", "found"));
        h.write(t / "h");

        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, "KEY");
        Probe p = probe(b.f, 1);
        EXPECT_EQ(p.r, path[c.pos]);
        EXPECT_EQ(p.reads, static_cast<long>(c.pos) + 1);
        EXPECT_EQ(b.f->probe_count, static_cast<std::int32_t>(c.pos));

        Bytes rec = record("KEY");
        host::count_reset();
        EXPECT_EQ(dfindk(rec.data(), b.f), path[c.pos]);
        EXPECT_EQ(host::calls(host::Service::Count), static_cast<long>(c.pos) + 1)
            << "one read per probe position, and no other call";
        EXPECT_EQ(rec, record("KEY", "found"));
        EXPECT_EQ(b.f->cur_rec, path[c.pos]);
        EXPECT_EQ(b.f->delivered, 1);
        EXPECT_EQ(Bytes(b.f->key_buf, b.f->key_buf + CODE_LEN), fixture::key_of(d, rec))
            << "key_buf keeps the key last sought";
    }
}

TEST(HashedFind, NeverUsedHomeSlotEndsAtOnce)
{
    fixture::TempDir t;
    fixture::Dict d = hashed_dict(11, 2, 1);
    fixture::Hashed h(d);
    std::vector<std::int32_t> path = path_of_key(d, 2);
    h.put(path[1], record("KEY")); // beyond the never-used home slot
    h.write(t / "h");
    Block b(t / "h");
    ASSERT_NE(b.f, nullptr);
    seek_key(b.f, "KEY");
    Probe p = probe(b.f, 1);
    EXPECT_EQ(p.r, -1);
    EXPECT_EQ(p.reads, 1);

    Bytes rec = record("KEY", "mine");
    host::count_reset();
    EXPECT_EQ(dfindk(rec.data(), b.f), -1);
    EXPECT_EQ(host::calls(host::Service::Read), 1);
    EXPECT_EQ(derror(), DE_NOTFOUND);
    EXPECT_EQ(derrstate()->cls, 7);
    EXPECT_EQ(b.f->cur_rec, -1);
    EXPECT_EQ(rec, record("KEY", "mine")) << "nothing is delivered";
}

// With 11 slots the probe limit is 6: the home slot and the next five slots of
// the sequence can deliver the key; the sixth further probe is read and ends
// the search with "file full" whatever its slot holds.
TEST(HashedFind, SequenceOfOtherKeysEndsFileFull)
{
    struct Case {
        std::int32_t n;
        int probe_method;
        int key_pos; // -1: nowhere
        std::int32_t reads;
        bool found;
    } cases[] = {
        {11, 1, -1, 7, false}, {11, 2, -1, 7, false}, {11, 1, 6, 7, false}, {11, 1, 5, 6, true},
        {11, 2, 5, 6, true},   {10, 1, -1, 7, false}, {3, 1, -1, 3, false}, {1, 1, -1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " slots, probe " + std::to_string(c.probe_method) +
                     ", key at " + std::to_string(c.key_pos));
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(c.n, 0, c.probe_method);
        fixture::Hashed h(d);
        for (std::int32_t r = 1; r <= c.n; r++)
            h.put(r, record("o" + std::to_string(r)));
        std::vector<std::int32_t> path = path_of_key(d, 7);
        if (c.key_pos >= 0)
            h.put(path[static_cast<std::size_t>(c.key_pos)], record("KEY"));
        h.write(t / "h");
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, "KEY");
        derror();
        Probe p = probe(b.f, 1);
        EXPECT_EQ(p.reads, c.reads);
        if (c.found) {
            EXPECT_EQ(p.r, path[static_cast<std::size_t>(c.key_pos)]);
            EXPECT_EQ(derror(), 0);
        } else {
            EXPECT_EQ(p.r, -1);
            EXPECT_EQ(derror(), DE_FULL);
            EXPECT_EQ(derrstate()->cls, 14);
            Bytes rec = record("KEY");
            EXPECT_EQ(dfindk(rec.data(), b.f), -1);
            EXPECT_EQ(derror(), DE_NOTFOUND) << "the find by key records not found over it";
        }
    }
}

TEST(HashedFind, DeletedSlotsArePassed)
{
    fixture::TempDir t;
    fixture::Dict d = hashed_dict(11, 2, 2);
    fixture::Hashed h(d);
    std::vector<std::int32_t> path = path_of_key(d, 4);
    h.put(path[0], record("KEY", "old"), 'd');
    h.put(path[1], record("other"), 'd');
    h.put(path[2], record("KEY", "live"));
    h.write(t / "h");
    Block b(t / "h");
    ASSERT_NE(b.f, nullptr);
    Bytes rec = record("KEY");
    seek_key(b.f, "KEY");
    Probe p = probe(b.f, 1);
    EXPECT_EQ(p.r, path[2]);
    EXPECT_EQ(p.reads, 3);
    EXPECT_EQ(dfindk(rec.data(), b.f), path[2]);
    EXPECT_EQ(rec, record("KEY", "live"));
}

// A hashed file of 0 slots has no home slot: nothing is read and nothing
// divides by the slot count.
TEST(HashedFind, NoSlots)
{
    fixture::TempDir t;
    fixture::Dict d = hashed_dict(0, 2, 2);
    write_file(t / "h", d, {});
    Block b(t / "h");
    ASSERT_NE(b.f, nullptr);
    for (int type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        seek_key(b.f, "KEY");
        derror();
        Probe p = probe(b.f, type);
        EXPECT_EQ(p.r, -1);
        EXPECT_EQ(p.reads, 0);
        EXPECT_NE(derrstate()->code, DE_FULL);
    }
    Bytes rec = record("KEY");
    EXPECT_EQ(dfindk(rec.data(), b.f), -1);
    EXPECT_EQ(derror(), DE_NOTFOUND);
}

// ---------------------------------------------------------------------------
// Keyed files and secondary indexes
// ---------------------------------------------------------------------------

struct Row {
    unsigned char status;
    std::string code;
    std::string name;
};

// A file of any organization with index 0 on the code (a keyed file's
// B-tree) and index 1 on the name: the dictionary and the data slots.
fixture::Dict indexed_dict(std::int16_t org, std::int32_t nrec)
{
    fixture::Dict d = base_dict(org);
    d.nrec = nrec;
    d.indexes = {{{2}}, {{1}}};
    return d;
}

void write_rows(const std::string& path, const fixture::Dict& d, const std::vector<Row>& rows)
{
    fixture::write_dict(path, d);
    fixture::DataFile f;
    f.rec_len = REC_LEN;
    f.data_off = DATA_OFF;
    for (const Row& r : rows)
        f.slots.push_back({r.status, record(r.code, r.name)});
    fixture::write_data(path, f);
}

// The entries of index k for the records listed: record number, then the
// key of that record's data area.
fixture::IndexDef index_of(const fixture::Dict& d, int k,
                           const std::vector<std::pair<std::int32_t, Bytes>>& recs, int fill = 0)
{
    fixture::IndexDef tree;
    tree.index = k;
    tree.parts = fixture::key_parts(d, k);
    for (const auto& [r, data] : recs)
        tree.entries.push_back({r, fixture::key_of(d, data, k)});
    tree.fill = fill;
    return tree;
}

// Slot reads of a find through B-tree index 0 (selected): the reads of the
// driver less the reads of the index's own locate with the same search entry.
long slot_reads(FileControlBlock* f, const std::string& code, int type)
{
    Bytes key = fixture::key_of(indexed_dict(ORG_KEYED, 0), record(code));
    Bytes s = fixture::entry_bytes({0, key}, f->entry_len);
    host::count_reset();
    dxloc(f, s.data(), type == 4 ? 4 : 1);
    long index_reads = host::calls(host::Service::Read);
    seek_key(f, code);
    host::count_reset();
    dloc(f, 0, type);
    return host::calls(host::Service::Read) - index_reads;
}

TEST(KeyedFind, FoundThroughIndexZeroWithOneSlotRead)
{
    fixture::TempDir t;
    constexpr int N = 300;
    fixture::Dict d = indexed_dict(ORG_KEYED, 0);
    std::vector<Row> rows;
    std::vector<std::pair<std::int32_t, Bytes>> recs;
    for (int i = 1; i <= N; i++) {
        std::string code = "k" + std::to_string(100000 + (i * 37) % N);
        rows.push_back({'a', code, "n" + std::to_string(i)});
        recs.emplace_back(i, record(code, rows.back().name));
    }
    write_rows(t / "k", d, rows);
    fixture::IndexImage img = fixture::write_index(t / "k", {index_of(d, 0, recs, 3)});
    ASSERT_GE(img.tree(0).depth, 4);
    Block b(t / "k");
    ASSERT_NE(b.f, nullptr);
    ASSERT_EQ(b.f->cur_index, 1) << "the open leaves the highest index selected";
    for (int i : {1, 2, 150, 299, N}) {
        SCOPED_TRACE(i);
        const Row& row = rows[static_cast<std::size_t>(i - 1)];
        Bytes rec = record(row.code);
        host::count_reset();
        EXPECT_EQ(dfindk(rec.data(), b.f), i);
        EXPECT_EQ(host::calls(host::Service::Read), 1 + img.tree(0).depth + 1)
            << "the root entry, a node per level, the slot";
        EXPECT_EQ(host::calls(host::Service::Count), host::calls(host::Service::Read))
            << "and no other call";
        EXPECT_EQ(rec, record(row.code, row.name));
        EXPECT_EQ(b.f->cur_index, 0);
        EXPECT_EQ(b.f->cur_rec, i);
        EXPECT_EQ(slot_reads(b.f, row.code, 1), 1);
        EXPECT_EQ(slot_reads(b.f, row.code, 4), 1);
    }
}

TEST(KeyedFind, FirstEntryWithAnotherKeyEndsTheSearch)
{
    fixture::TempDir t;
    fixture::Dict d = indexed_dict(ORG_KEYED, 0);
    // Record 3 is deleted but still indexed under "dup"; record 4 holds "new"
    // although the index still files it under "stale".
    std::vector<Row> rows = {{'a', "bbb", "b"}, {'a', "ddd", "d"}, {'d', "dup", "x"},
                             {'a', "new", "n"}, {'a', "dup", "y"}, {'a', "fff", "f"}};
    std::vector<std::pair<std::int32_t, Bytes>> recs;
    for (std::size_t i = 0; i < rows.size(); i++)
        recs.emplace_back(static_cast<std::int32_t>(i + 1),
                          record(i == 3 ? "stale" : rows[i].code, rows[i].name));
    write_rows(t / "k", d, rows);
    fixture::write_index(t / "k", {index_of(d, 0, recs, 2)});
    Block b(t / "k");
    ASSERT_NE(b.f, nullptr);
    struct Case {
        const char* code;
        std::int32_t want;
        long reads;
    } cases[] = {
        {"ccc", -1, 1},   // the next entry ("ddd") ends it
        {"aaa", -1, 1},   // before every entry
        {"zzz", -1, 0},   // after every entry: no entry, no slot
        {"dup", 5, -1},   // the deleted record 3 is passed (a step: reads not told apart)
        {"stale", -1, 1}, // record 4 holds another key
        {"fff", 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Bytes rec = record(c.code);
        derror();
        EXPECT_EQ(dfindk(rec.data(), b.f), c.want);
        if (c.want == -1) {
            EXPECT_EQ(derror(), DE_NOTFOUND);
            EXPECT_EQ(b.f->cur_rec, -1);
        }
        if (c.reads >= 0) {
            EXPECT_EQ(slot_reads(b.f, c.code, 1), c.reads);
        }
    }
}

// An index leaf whose entries are out of order, as a damaged or foreign
// writer may leave it: codes 10, 20, 05, 40 for records 1 to 4. The find
// lands where the node search of every reader of such files has always
// landed: 10, 20 and 40 are found, 05 (out of its place) is not.
TEST(KeyedFind, LeafOutOfOrderFindsWhatTheHalvingReaches)
{
    fixture::TempDir t;
    fixture::Dict d = indexed_dict(ORG_KEYED, 0);
    d.indexes = {{{2}}};
    const char* codes[] = {"10", "20", "05", "40"};
    std::vector<Row> rows;
    std::vector<std::pair<std::int32_t, Bytes>> recs;
    for (int i = 0; i < 4; i++) {
        rows.push_back({'a', codes[i], "n"});
        recs.emplace_back(i + 1, record(codes[i]));
    }
    write_rows(t / "k", d, rows);
    fixture::IndexDef tree = index_of(d, 0, recs);
    fixture::IndexImage img = fixture::write_index(t / "k", {tree});
    int len = fixture::entry_length(tree.parts);
    std::vector<fixture::IndexEntry> leaf;
    for (const auto& [r, data] : recs)
        leaf.push_back({r, fixture::key_of(d, data, 0)});
    fixture::put_node(img, img.tree(0).root,
                      fixture::node_bytes(len, fixture::keys_per_node(len), {}, leaf));
    fixture::write_index(t / "k", img);
    Block b(t / "k");
    ASSERT_NE(b.f, nullptr);
    const struct {
        const char* code;
        std::int32_t found;
    } cases[] = {{"10", 1}, {"20", 2}, {"05", -1}, {"40", 4}, {"30", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Bytes rec = record(c.code);
        EXPECT_EQ(dfindk(rec.data(), b.f), c.found);
    }
}

TEST(KeyedFind, EmptyIndexFindsNothing)
{
    fixture::TempDir t;
    fixture::Dict d = indexed_dict(ORG_KEYED, 0);
    write_rows(t / "k", d, {{'a', "aaa", "a"}});
    Block b(t / "k"); // the open creates the missing index file, empty
    ASSERT_NE(b.f, nullptr);
    Bytes rec = record("aaa");
    host::count_reset();
    EXPECT_EQ(dfindk(rec.data(), b.f), -1);
    EXPECT_EQ(derror(), DE_NOTFOUND);
    seek_key(b.f, "aaa");
    for (int type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(dloc(b.f, 0, type), -1);
        EXPECT_EQ(b.f->cur_rec, -1);
    }
}

// Through a secondary index the search runs over the entries of the name
// sought; entries whose records are deleted are passed, and so, except in a
// keyed file, are entries whose records now hold another name.
TEST(SecondaryIndex, SearchesOfEveryTypeInEveryOrganization)
{
    // Record 4 was renamed to CARL, but the index still holds it under ANNA
    // too.
    const std::vector<Row> rows = {{'a', "c1", "BOB"},  {'a', "c2", "ANNA"}, {'d', "c3", "ANNA"},
                                   {'a', "c4", "CARL"}, {'a', "c5", "ANNA"}, {'a', "c6", "ANNA"}};
    std::vector<std::pair<std::int32_t, std::string>> names = {
        {1, "BOB"}, {2, "ANNA"}, {3, "ANNA"}, {4, "ANNA"}, {4, "CARL"}, {5, "ANNA"}, {6, "ANNA"}};
    // The keyed file stops at the first record with another name, and a
    // later search of type 2 or 3 goes on from there.
    struct Step {
        int type;
        const char* name;
        std::int32_t want_scanned; // sequential and hashed files
        std::int32_t want_keyed;
    } steps[] = {
        {1, "ANNA", 2, 2},   {2, "ANNA", 5, -1}, // scanned: past 3 (deleted) and 4 (CARL)
        {2, "ANNA", 6, 5},   {2, "ANNA", -1, 6}, // scanned: past BOB and CARL to the end
        {2, "ANNA", -1, -1}, {4, "ANNA", 6, 6},   {3, "ANNA", 5, 5}, {3, "ANNA", 2, -1},
        {3, "ANNA", -1, 2},  {3, "ANNA", -1, -1}, {1, "CARL", 4, 4}, {4, "BOB", 1, 1},
        {1, "ABE", -1, -1}, // every entry from the first on holds another name
        {1, "DAVE", -1, -1},
    };
    for (std::int16_t org : {ORG_SEQUENTIAL, ORG_HASHED, ORG_KEYED}) {
        SCOPED_TRACE("organization " + std::to_string(org));
        fixture::TempDir t;
        fixture::Dict d = indexed_dict(org, static_cast<std::int32_t>(rows.size()));
        write_rows(t / "f", d, rows);
        std::vector<std::pair<std::int32_t, Bytes>> by_name, by_code;
        for (const auto& [r, name] : names)
            by_name.emplace_back(r, record("", name));
        for (std::size_t i = 0; i < rows.size(); i++)
            by_code.emplace_back(static_cast<std::int32_t>(i + 1), record(rows[i].code));
        std::vector<fixture::IndexDef> indexes = {index_of(d, 1, by_name, 2)};
        if (org == ORG_KEYED)
            indexes.push_back(index_of(d, 0, by_code));
        fixture::write_index(t / "f", indexes);
        Block b(t / "f");
        ASSERT_NE(b.f, nullptr);
        ASSERT_EQ(dseti(1, b.f), 4 + 6);
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string("type ") + std::to_string(s.type) + " " + s.name);
            Bytes sought = record("zz", s.name);
            dxfer(b.f, sought.data(), 'i');
            std::int32_t want = org == ORG_KEYED ? s.want_keyed : s.want_scanned;
            std::int32_t got = dloc(b.f, 1, s.type);
            EXPECT_EQ(got, want);
            if (want > 0) {
                EXPECT_EQ(b.f->cur_rec, want);
                EXPECT_EQ(b.f->rec_buf[0], SLOT_ACTIVE);
            }
        }
    }
}

// A keyed file whose index 0 is selected but whose key list is gone (a
// later dseti refused its number): the find by primary key selects index 0
// again, and the driver alone finds nothing rather than search without keys.
TEST(KeyedFind, RefusedSelectionLeavesNoKeyList)
{
    fixture::TempDir t;
    fixture::Dict d = indexed_dict(ORG_KEYED, 0);
    std::vector<Row> rows = {{'a', "aaa", "A"}, {'a', "bbb", "B"}, {'a', "ccc", "C"}};
    std::vector<std::pair<std::int32_t, Bytes>> recs;
    for (std::size_t i = 0; i < rows.size(); i++)
        recs.emplace_back(static_cast<std::int32_t>(i + 1), record(rows[i].code, rows[i].name));
    write_rows(t / "k", d, rows);
    fixture::write_index(t / "k", {index_of(d, 0, recs), index_of(d, 1, recs)});
    Block b(t / "k");
    ASSERT_NE(b.f, nullptr);
    for (std::int16_t first : {0, 1}) {
        SCOPED_TRACE("selected first: " + std::to_string(first));
        ASSERT_GT(dseti(first, b.f), 0);
        EXPECT_EQ(dseti(9, b.f), -1);
        EXPECT_EQ(derror(), DE_INDEXNO);
        ASSERT_EQ(b.f->cur_keys, nullptr);
        ASSERT_EQ(b.f->cur_index, first);

        for (std::int16_t k : {0, 1}) {
            seek_key(b.f, "bbb");
            host::count_reset();
            EXPECT_EQ(dloc(b.f, k, 1), -1);
            EXPECT_EQ(host::calls(host::Service::Read), 0) << "nothing is searched";
            EXPECT_EQ(b.f->cur_keys, nullptr);
        }

        Bytes rec = record("bbb");
        EXPECT_EQ(dfindk(rec.data(), b.f), 2);
        EXPECT_EQ(rec, record("bbb", "B"));
        EXPECT_EQ(b.f->cur_index, 0);
        EXPECT_EQ(b.f->cur_keys, b.f->key_lists[0]);
        EXPECT_EQ(b.f->entry_len, 4 + CODE_LEN);
    }
}

// ---------------------------------------------------------------------------
// Keys, index numbers and blocks the driver cannot use
// ---------------------------------------------------------------------------

// A key part that lies partly outside the slot is compared on the bytes
// within it; the rest count as zero bytes and nothing past the slot is read.
TEST(FindDriver, KeyPartsOutsideTheSlot)
{
    fixture::TempDir t;
    fixture::Dict d = base_dict(ORG_SEQUENTIAL);
    d.fields.push_back({"tail", 1, 8, 18}); // data bytes 18 to 25 of 22
    d.fields.push_back({"away", 1, 8, 300});
    d.indexes = {{{5, 6}}};
    fixture::write_dict(t / "s", d);
    fixture::DataFile f;
    f.rec_len = REC_LEN;
    f.data_off = DATA_OFF;
    for (const char* tail : {"AAAA", "BBBB", "CCCC"}) {
        Bytes r = record("c", "n");
        for (int i = 0; i < 4; i++)
            r[18 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(tail[i]);
        f.slots.push_back({'a', r});
    }
    fixture::write_data(t / "s", f);
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    struct Case {
        const char* tail;
        std::int32_t want;
    } cases[] = {{"BBBB", 2}, {"CCCC", 3}, {"AAAA", 1}, {"DDDD", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Bytes rec = record("zz", "zz");
        for (int i = 0; i < 4; i++)
            rec[18 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(c.tail[i]);
        EXPECT_EQ(dfindk(rec.data(), b.f), c.want);
    }
}

// The dictionary loader refuses keys longer than the driver's 256-byte work
// areas; should a key list still grow past them, the driver compares the
// first 256 bytes and writes nothing beyond its areas.
TEST(FindDriver, KeyLongerThanTheWorkAreasIsCut)
{
    fixture::TempDir t;
    write_file(t / "s", base_dict(ORG_SEQUENTIAL), {{'a', "k1"}, {'a', "k2"}, {'a', "k3"}});
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    KeyPart* parts = b.f->key_lists[0];
    parts[0] = KeyPart{200, 0, 1, 1, 0};
    parts[1] = KeyPart{200, 0, 1, 1, 0};
    parts[2] = KeyPart{0, 0, 0, 0, 0};
    for (const char* code : {"k2", "k3", "k1"}) {
        SCOPED_TRACE(code);
        Bytes d = record(code, std::string("s") + code);
        dxfer(b.f, d.data(), 'i');
        std::int32_t want = code[1] - '0';
        EXPECT_EQ(dloc(b.f, 0, 1), want);
    }
}

TEST(FindDriver, RefusesWhatItCannotSearch)
{
    fixture::TempDir t;
    write_file(t / "s", base_dict(ORG_SEQUENTIAL), {{'a', "KEY"}});
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    // An index number the file does not define.
    for (std::int16_t k : {1, -1, 200}) {
        SCOPED_TRACE(k);
        seek_key(b.f, "KEY");
        Probe p = probe(b.f, 1, k);
        EXPECT_EQ(p.r, -1);
        EXPECT_EQ(p.reads, 0);
        EXPECT_EQ(derror(), DE_INDEXNO);
    }
    // An organization other than 1, 3 and 5 has no probes of index 0.
    for (std::int16_t org : {0, 2, 4, 7}) {
        SCOPED_TRACE(org);
        fixture::TempDir u;
        write_file(u / "x", base_dict(org), {{'a', "KEY"}, {'a', "KEY"}});
        Block x(u / "x");
        ASSERT_NE(x.f, nullptr);
        for (int type : {1, 2, 3, 4}) {
            seek_key(x.f, "KEY");
            Probe p = probe(x.f, type);
            EXPECT_EQ(p.r, -1);
            EXPECT_EQ(p.reads, 0);
        }
    }
    // A block that is not open, and one that may not read.
    Bytes rec = record("KEY");
    FileControlBlock* gone = dopen((t / "s").c_str(), "r");
    ASSERT_NE(gone, nullptr);
    FileControlBlock copy = *gone;
    dclose(gone);
    for (auto* op : {&dfindk, &dfind, &dfindn}) {
        EXPECT_EQ(op(rec.data(), &copy), -1);
        EXPECT_EQ(derror(), DE_NOTOPEN);
    }
    EXPECT_EQ(dloc(&copy, 0, 1), -1);
    EXPECT_EQ(derror(), DE_NOTOPEN);
    Block w(t / "s", "a");
    ASSERT_NE(w.f, nullptr);
    for (auto* op : {&dfindk, &dfind, &dfindn}) {
        w.f->cur_rec = 1;
        EXPECT_EQ(op(rec.data(), w.f), -1);
        EXPECT_EQ(derror(), DE_NOREAD);
        EXPECT_EQ(w.f->cur_rec, -1);
    }
}

// ---------------------------------------------------------------------------
// Scans: dfind and dfindn
// ---------------------------------------------------------------------------

struct Scanned {
    std::vector<std::int32_t> numbers;
    std::vector<Bytes> records;
};

// dfind, then dfindn until it fails; the failure must be "eof encountered".
Scanned scan(FileControlBlock* f)
{
    Scanned s;
    Bytes rec(DATA_LEN, 0);
    for (std::int32_t r = dfind(rec.data(), f); r != -1; r = dfindn(rec.data(), f)) {
        EXPECT_EQ(derror(), 0) << "no error stays pending after a record is delivered";
        EXPECT_EQ(f->cur_rec, r);
        s.numbers.push_back(r);
        s.records.push_back(rec);
        if (s.numbers.size() > 100)
            break;
    }
    EXPECT_EQ(derror(), DE_EOF);
    EXPECT_EQ(derrstate()->cls, 8);
    EXPECT_EQ(f->cur_rec, -1);
    return s;
}

TEST(Scan, DeliversEveryActiveRecordOnceInSlotOrder)
{
    const std::vector<Rec> slots = {{'a', "r1"}, {'d', "r2"}, {0, ""},     {'a', "r4"},
                                    {'a', "r5"}, {'d', "r6"}, {'x', "r7"}, {'a', "r8"}};
    // A hashed file whose dictionary gives far more slots than the data file
    // holds (damaged, or cut short) ends its scan at the end of the file, not
    // after trying every slot the dictionary gives.
    struct Case {
        const char* name;
        std::int16_t org;
        std::uint16_t flags;
        std::int32_t nrec; // of the dictionary; 0: the slots written
    } cases[] = {{"sequential", ORG_SEQUENTIAL, 0, 0},
                 {"sequential with a header slot", ORG_SEQUENTIAL, 1, 0},
                 {"hashed", ORG_HASHED, 0, 0},
                 {"hashed with more slots than the file holds", ORG_HASHED, 0, 200000},
                 {"keyed", ORG_KEYED, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir t;
        fixture::Dict d = base_dict(c.org);
        d.flags = c.flags;
        d.nrec = c.nrec > 0 ? c.nrec : static_cast<std::int32_t>(slots.size());
        write_file(t / "f", d, slots);
        Block b(t / "f");
        ASSERT_NE(b.f, nullptr);
        host::count_reset();
        Scanned s = scan(b.f);
        EXPECT_LT(host::calls(host::Service::Seek), 100) << "slots past the end are not tried";
        EXPECT_EQ(s.numbers, (std::vector<std::int32_t>{1, 4, 5, 8}));
        EXPECT_EQ(s.records, (std::vector<Bytes>{record("r1", "sr1"), record("r4", "sr4"),
                                                 record("r5", "sr5"), record("r8", "sr8")}));
        Bytes rec(DATA_LEN, 0);
        EXPECT_EQ(dfindn(rec.data(), b.f), -1);
        EXPECT_EQ(derror(), DE_SEQ);
        EXPECT_EQ(b.f->cur_rec, -1);
        EXPECT_EQ(dfind(rec.data(), b.f), 1) << "dfind starts a new scan";
    }
}

TEST(Scan, FileWithoutActiveRecords)
{
    for (const std::vector<Rec>& slots :
         {std::vector<Rec>{}, std::vector<Rec>{{'d', "a"}, {0, ""}, {'d', "b"}}}) {
        SCOPED_TRACE(slots.size());
        fixture::TempDir t;
        write_file(t / "s", base_dict(ORG_SEQUENTIAL), slots);
        Block b(t / "s");
        ASSERT_NE(b.f, nullptr);
        Bytes rec(DATA_LEN, 0);
        EXPECT_EQ(dfind(rec.data(), b.f), -1);
        EXPECT_EQ(derror(), DE_EOF);
        EXPECT_EQ(b.f->cur_rec, -1);
        EXPECT_EQ(dfindn(rec.data(), b.f), -1);
        EXPECT_EQ(derror(), DE_SEQ);
        EXPECT_EQ(derrstate()->cls, 0);
    }
}

// dfindn goes on after the record delivered last, whichever operation
// delivered it, and at the current record when the last read failed.
TEST(Scan, NextGoesOnFromTheRecordDeliveredLast)
{
    fixture::TempDir t;
    std::vector<Rec> slots;
    for (int i = 1; i <= 12; i++)
        slots.push_back(
            {i == 9 || i == 2 ? static_cast<unsigned char>('d') : static_cast<unsigned char>('a'),
             "r" + std::to_string(i)});
    write_file(t / "s", base_dict(ORG_SEQUENTIAL), slots);
    Block b(t / "s");
    ASSERT_NE(b.f, nullptr);
    Bytes rec = record("r8");
    EXPECT_EQ(dfindk(rec.data(), b.f), 8);
    EXPECT_EQ(dfindn(rec.data(), b.f), 10) << "after the record found by key";
    EXPECT_EQ(rec, record("r10", "sr10"));

    EXPECT_EQ(dfind(rec.data(), b.f), 1);
    EXPECT_EQ(dfindn(rec.data(), b.f), 3) << "after the first record";

    EXPECT_EQ(dread(rec.data(), 5, b.f), 5);
    EXPECT_EQ(dfindn(rec.data(), b.f), 6) << "after a record read by number";

    EXPECT_EQ(dread(rec.data(), 9, b.f), -1); // deleted: delivered stays clear
    EXPECT_EQ(dfindn(rec.data(), b.f), 6) << "a failed read delivered nothing";
    EXPECT_EQ(dfindn(rec.data(), b.f), 7);

    rec = record("nowhere");
    EXPECT_EQ(dfindk(rec.data(), b.f), -1);
    EXPECT_EQ(dfindn(rec.data(), b.f), -1) << "a failed find by key cancels the scan";
    EXPECT_EQ(derror(), DE_SEQ);
    EXPECT_EQ(dfind(rec.data(), b.f), 1);
}

// A scan reads each slot in one read and counts the records only when it
// reaches the end it counted: no count per record, and a hashed file, whose
// slot count is fixed, needs no count at all.
TEST(Scan, CountsOnlyAtTheEndItCounted)
{
    constexpr int N = 50;
    struct Case {
        const char* name;
        std::int16_t org;
        std::int32_t counted; // the dictionary's record count
        long seeks;
    } cases[] = {{"sequential", ORG_SEQUENTIAL, N, 1},
                 {"sequential, counted short", ORG_SEQUENTIAL, 10, 2},
                 {"hashed", ORG_HASHED, N, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir t;
        std::vector<Rec> slots;
        for (int i = 1; i <= N; i++)
            slots.push_back({'a', "r" + std::to_string(i)});
        fixture::Dict d = base_dict(c.org);
        d.nrec = c.counted;
        write_file(t / "f", d, slots);
        Block b(t / "f");
        ASSERT_NE(b.f, nullptr);
        b.f->nrec = c.counted;
        Bytes rec(DATA_LEN, 0);
        host::count_reset();
        int delivered = 0;
        for (std::int32_t r = dfind(rec.data(), b.f); r != -1; r = dfindn(rec.data(), b.f))
            delivered++;
        EXPECT_EQ(delivered, c.org == ORG_HASHED ? c.counted : N);
        EXPECT_EQ(host::calls(host::Service::Read), delivered);
        EXPECT_EQ(host::calls(host::Service::Seek), c.seeks)
            << "the count is taken where the records counted run out";
        EXPECT_EQ(host::calls(host::Service::Count), delivered + c.seeks) << "and no other call";
    }
}

// A record appended while one dfindn passes inactive slots is still
// delivered by that call, though it lies past the records counted when the
// call began.
TEST(Scan, RecordAppendedWithinOneCallIsDelivered)
{
    static std::string path;
    static int reads = 0;
    fixture::TempDir t;
    path = t / "s";
    fixture::Dict d = base_dict(ORG_SEQUENTIAL);
    write_file(path, d, {{'a', "r1"}, {'d', "r2"}, {'d', "r3"}});
    Block b(path);
    ASSERT_NE(b.f, nullptr);
    Bytes rec(DATA_LEN, 0);
    EXPECT_EQ(dfind(rec.data(), b.f), 1);
    // Another user appends record 4 as slot 3 is read.
    reads = 0;
    host::on_call([](host::Service s, host::Gate, int) {
        if (s == host::Service::Read && ++reads == 2)
            write_file(path, base_dict(ORG_SEQUENTIAL),
                       {{'a', "r1"}, {'d', "r2"}, {'d', "r3"}, {'a', "r4"}});
    });
    std::int32_t r = dfindn(rec.data(), b.f);
    host::on_call(nullptr);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(rec, record("r4", "sr4"));
}

// Records that another user appends during a scan are delivered.
TEST(Scan, RecordsAppendedDuringTheScanAreDelivered)
{
    fixture::TempDir t;
    fixture::Dict d = base_dict(ORG_SEQUENTIAL);
    std::vector<Rec> slots = {{'a', "r1"}, {'d', "r2"}, {'a', "r3"}};
    write_file(t / "s", d, slots);
    Block b(t / "s");
    Block writer(t / "s", "u");
    ASSERT_NE(b.f, nullptr);
    ASSERT_NE(writer.f, nullptr);
    Bytes rec(DATA_LEN, 0);
    EXPECT_EQ(dfind(rec.data(), b.f), 1);
    EXPECT_EQ(dfindn(rec.data(), b.f), 3);

    slots.push_back({'d', "r4"}); // the fixture writer rewrites the file in place
    slots.push_back({'a', "r5"});
    write_file(t / "s", d, slots);
    EXPECT_EQ(dfindn(rec.data(), b.f), 5);
    EXPECT_EQ(rec, record("r5", "sr5"));

    Bytes more = record("r6", "w6");
    ASSERT_EQ(dwrite(more.data(), 6, writer.f), 6);
    EXPECT_EQ(dfindn(rec.data(), b.f), 6);
    EXPECT_EQ(rec, more);
    EXPECT_EQ(dfindn(rec.data(), b.f), -1);
    EXPECT_EQ(derror(), DE_EOF);
}

} // namespace
