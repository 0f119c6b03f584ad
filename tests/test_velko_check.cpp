// velko check: the real binary on files made by the fixture writer. Sound
// files of every organization pass; each kind of damage is reported by the
// line a user needs; nothing is changed; what cannot be checked says why.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "table.h"

using namespace fixture;

namespace {

constexpr int REC_LEN = 1 + 4 + 12 + 2; // status, code, name, qty
constexpr int DATA = REC_LEN - 1;

Dict dict_of(int org)
{
    Dict d;
    d.org = static_cast<std::int16_t>(org);
    d.rec_len = REC_LEN;
    d.data_off = 1;
    d.fields = {{"code", 2, 4, 0}, {"name", 1, 12, 4}, {"qty", 2, 2, 16}};
    d.indexes = {{{1}}, {{2}}}; // primary key code; secondary index on name
    return d;
}

// Record i: code 7i, one of five names (so the secondary index holds equal
// keys), qty i.
Bytes row(int i)
{
    Bytes b = le32(7 * i);
    Bytes name = text_data("N" + std::to_string(i % 5), 12);
    b.insert(b.end(), name.begin(), name.end());
    Bytes q = le16(static_cast<std::int16_t>(i));
    b.insert(b.end(), q.begin(), q.end());
    return b;
}

std::vector<Slot> rows(int n, int deleted_every = 0)
{
    std::vector<Slot> s;
    for (int i = 1; i <= n; i++)
        s.push_back(
            {static_cast<unsigned char>(deleted_every && i % deleted_every == 0 ? 'd' : 'a'),
             row(i)});
    return s;
}

// A hashed file of `slots` slots holding records 1..n at their probe paths,
// with the B-tree of its secondary index.
Hashed hashed(const std::string& path, int slots, int n, int probe, bool write = true)
{
    Dict d = dict_of(3);
    d.nrec = slots;
    d.hash_method = 2;
    d.probe_method = static_cast<std::int16_t>(probe);
    Hashed h(d);
    for (int i = 1; i <= n; i++)
        h.place(row(i));
    if (write) {
        h.write(path);
        write_index(path, trees_of(d, h.image()));
    }
    return h;
}

Run check(const std::string& name, const std::string& dir = "")
{
    return run({VELKO_BIN, "check", name}, dir);
}

std::string slot_line(std::int32_t slot, const std::string& what)
{
    return "slot " + std::to_string(slot) + ": " + what;
}

std::string entry_line(int index, std::int32_t node, int entry, const std::string& what)
{
    return "index " + std::to_string(index) + ", node " + std::to_string(node) + ", entry " +
           std::to_string(entry) + ": " + what;
}

struct Sound {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* summary; // the summary line after "NAME: "
};

TEST(VelkoCheck, SoundFilesOfEveryOrganizationPass)
{
    const std::vector<Sound> cases = {
        {"sequential, no index",
         [](const std::string& p) {
             Dict d = dict_of(1);
             d.indexes = {{{1}}};
             write_table(p, d, rows(20, 4));
         },
         "sound; 20 slots: 15 active, 5 deleted, 0 never used; 0 indexes, 0 entries"},
        {"sequential with a secondary index",
         [](const std::string& p) { write_table(p, dict_of(1), rows(20, 4)); },
         "sound; 20 slots: 15 active, 5 deleted, 0 never used; 1 index, 15 entries"},
        {"keyed, deep trees",
         [](const std::string& p) { write_table(p, dict_of(5), rows(300, 7), 2); },
         "sound; 300 slots: 258 active, 42 deleted, 0 never used; 2 indexes, 516 entries"},
        {"keyed with a header slot",
         [](const std::string& p) {
             Dict d = dict_of(5);
             d.flags = 1;
             write_table(p, d, rows(40));
         },
         "sound; 40 slots: 40 active, 0 deleted, 0 never used; 2 indexes, 80 entries"},
        {"keyed, empty, no index file (as cleared)",
         [](const std::string& p) { write_table(p, dict_of(5), {}); },
         "sound; 0 slots: 0 active, 0 deleted, 0 never used; 0 indexes, 0 entries"},
        {"hashed, linear probing", [](const std::string& p) { hashed(p, 31, 24, 1); },
         "sound; 31 slots: 24 active, 0 deleted, 7 never used; 1 index, 24 entries"},
        {"hashed, quadratic probing", [](const std::string& p) { hashed(p, 31, 14, 2); },
         "sound; 31 slots: 14 active, 0 deleted, 17 never used; 1 index, 14 entries"},
        {"hashed, cleared", [](const std::string& p) { hashed(p, 31, 0, 1); },
         "sound; 31 slots: 0 active, 0 deleted, 31 never used; 1 index, 0 entries"},
    };
    for (const Sound& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        c.make(p);
        if (std::string(c.name).find("no index file") != std::string::npos)
            std::remove((p + ".i").c_str());
        fixture::Run r = check(p);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, p + ": " + c.summary + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// One damaged file: it writes the file at the path and returns the lines
// the check must print. `exact`: those and no other problem lines.
struct Damage {
    const char* name;
    std::function<std::vector<std::string>(const std::string&)> make;
    bool exact = true;
};

// The leaf of index k holding the record pointer r, and the entry's place.
std::pair<std::int32_t, int> place_of(const IndexImage& img, int k, std::int32_t r)
{
    const TreeInfo& t = img.tree(k);
    for (std::size_t i = 0; i < t.sorted.size(); i++)
        if (t.sorted[i].rec == r)
            return t.place[i];
    return {-1, -1};
}

const std::vector<Damage>& damages()
{
    static const std::vector<Damage> cases = {
        {"a record missing from an index",
         [](const std::string& p) {
             Dict d = dict_of(5);
             write_table(p, d, rows(50), 4);
             Bytes image = read_file(p);
             std::vector<IndexDef> defs = trees_of(d, image, 4);
             auto& e = defs[1].entries;
             e.erase(std::remove_if(e.begin(), e.end(), [](auto& x) { return x.rec == 17; }),
                     e.end());
             write_index(p, defs);
             return std::vector<std::string>{"index 1: slot 17 missing from the index"};
         }},
        {"an entry pointing at a deleted slot",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(5), rows(50), 4);
             Bytes data = read_file(p);
             data[static_cast<std::size_t>(REC_LEN) * 9] = 'd'; // record 10
             write_file(p, data);
             auto [n0, e0] = place_of(img, 0, 10);
             auto [n1, e1] = place_of(img, 1, 10);
             return std::vector<std::string>{
                 entry_line(0, n0, e0, "points at slot 10, which is deleted"),
                 entry_line(1, n1, e1, "points at slot 10, which is deleted")};
         }},
        {"keys out of order",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(5), rows(50), 4);
             // Swap the first two entries of a leaf of index 0.
             const TreeInfo& t = img.tree(0);
             const NodeInfo* leaf = nullptr;
             for (const NodeInfo& n : t.nodes)
                 if (n.leaf() && n.entries.size() >= 2 && !leaf)
                     leaf = &n;
             int L = t.entry_len, K = t.keys_per_node;
             std::size_t a = entry_offset(leaf->number, K, L, 0);
             std::size_t b = entry_offset(leaf->number, K, L, 1);
             std::swap_ranges(img.bytes.begin() + static_cast<long>(a),
                              img.bytes.begin() +
                                  static_cast<long>(a + static_cast<std::size_t>(L)),
                              img.bytes.begin() + static_cast<long>(b));
             write_index(p, img);
             return std::vector<std::string>{
                 entry_line(0, leaf->number, 1, "out of order: not after the entry before it")};
         }},
        {"an entry whose key is not its record's",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(1), rows(30), 4);
             Bytes data = read_file(p);
             // Record 8 holds the name "N3"; the data file now says "N4".
             data[static_cast<std::size_t>(REC_LEN) * 7 + 1 + 4 + 1] = '4';
             write_file(p, data);
             auto [n, e] = place_of(img, 1, 8);
             return std::vector<std::string>{
                 entry_line(1, n, e, "key differs from the key of slot 8")};
         }},
        {"a hashed record off its probe path",
         [](const std::string& p) {
             Hashed h = hashed(p, 31, 10, 1, false);
             // Move record 5 to a never-used slot that is not on its path.
             Bytes data = row(5);
             std::vector<std::int32_t> path = h.path_of(data);
             std::int32_t from = 0;
             for (std::int32_t s = 1; s <= 31; s++)
                 if (h.status(s) == 'a' &&
                     key_of(h.dict(), data) ==
                         key_of(h.dict(), Bytes(h.image().begin() + (s - 1) * REC_LEN + 1,
                                                h.image().begin() + s * REC_LEN)))
                     from = s;
             std::int32_t to = 0;
             for (std::int32_t s = 31; s >= 1 && !to; s--)
                 if (h.status(s) == 0 && std::find(path.begin(), path.end(), s) == path.end())
                     to = s;
             h.put(from, Bytes(DATA, 0), 0);
             h.put(to, data);
             h.write(p);
             write_index(p, trees_of(h.dict(), h.image()));
             // Its search from home ends at the first never-used slot of its path.
             std::int32_t stop = 0;
             for (std::int32_t s : path)
                 if (!stop && h.status(s) == 0)
                     stop = s;
             return std::vector<std::string>{slot_line(
                 to, "not found by its key: the search from home slot " + std::to_string(path[0]) +
                         " ends at slot " + std::to_string(stop) +
                         ", never used or past the end of the file")};
         }},
        {"a duplicate primary key in a hashed file",
         [](const std::string& p) {
             Hashed h = hashed(p, 31, 10, 1, false);
             std::int32_t first = 0;
             for (std::int32_t s : h.path_of(row(3)))
                 if (!first && h.status(s) == 'a' &&
                     Bytes(h.image().begin() + (s - 1) * REC_LEN + 1,
                           h.image().begin() + s * REC_LEN) == row(3))
                     first = s;
             std::int32_t second = h.place(row(3));
             h.write(p);
             write_index(p, trees_of(h.dict(), h.image()));
             return std::vector<std::string>{
                 slot_line(std::max(first, second),
                           "same primary key as slot " + std::to_string(std::min(first, second)))};
         }},
        {"a short data file",
         [](const std::string& p) {
             Dict d = dict_of(1);
             d.indexes = {{{1}}};
             write_table(p, d, rows(10));
             Bytes data = read_file(p);
             data.resize(data.size() - 5);
             write_file(p, data);
             return std::vector<std::string>{"data file: 1 slot cut short at byte " +
                                             std::to_string(10 * REC_LEN - 5) +
                                             " (slot 10, 14 of its 19 bytes)"};
         }},
        {"a hashed file short of its preset slots",
         [](const std::string& p) {
             hashed(p, 31, 0, 1);
             Bytes data = read_file(p);
             data.resize(data.size() - REC_LEN);
             write_file(p, data);
             return std::vector<std::string>{"data file: 30 slots, the dictionary presets 31"};
         }},
        {"a bad status byte",
         [](const std::string& p) {
             Dict d = dict_of(1);
             d.indexes = {{{1}}};
             write_table(p, d, rows(10));
             Bytes data = read_file(p);
             data[static_cast<std::size_t>(REC_LEN) * 1] = 'x';
             write_file(p, data);
             return std::vector<std::string>{slot_line(2, "status byte 0x78 is not 'a', 'd' or 0")};
         }},
        {"a node cycle",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(5), rows(60), 2);
             const TreeInfo& t = img.tree(0);
             // The last child of the root's first child points back at the root.
             const NodeInfo* mid = t.node(t.node(t.root)->children[0]);
             int j = static_cast<int>(mid->children.size()) - 1;
             set_child(img, mid->number, j, t.root);
             write_index(p, img);
             return std::vector<std::string>{
                 "index 0, node " + std::to_string(mid->number) + ": child " + std::to_string(j) +
                 ": node " + std::to_string(t.root) + " reached twice (first by index 0)"};
         },
         false},
        {"an entry count out of range",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(5), rows(60), 4);
             const TreeInfo& t = img.tree(1);
             std::int32_t leaf = t.nodes.back().number;
             set_count(img, leaf, 0);
             write_index(p, img);
             return std::vector<std::string>{"index 1, node " + std::to_string(leaf) +
                                             ": entry count 0 outside 1.." +
                                             std::to_string(t.keys_per_node)};
         },
         false},
        {"a root beyond the index file",
         [](const std::string& p) {
             IndexImage img = write_table(p, dict_of(5), rows(5));
             set_root(img, 1, 999);
             write_index(p, img);
             std::vector<std::string> want = {
                 "index 1: root entry 999 names no node of the index file (" +
                 std::to_string(img.bytes.size() / 512) + " blocks)"};
             for (int r = 1; r <= 5; r++)
                 want.push_back("index 1: slot " + std::to_string(r) + " missing from the index");
             return want;
         }},
        {"an index file missing while records are active",
         [](const std::string& p) {
             write_table(p, dict_of(5), rows(5));
             std::remove((p + ".i").c_str());
             return std::vector<std::string>{
                 "index file missing: 5 active records are in no index"};
         }},
    };
    return cases;
}

TEST(VelkoCheck, EachDamageIsReportedByItsLine)
{
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        std::vector<std::string> want = c.make(p);
        fixture::Run r = check(p);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_FALSE(got.empty());
        std::string summary = got.back();
        got.pop_back();
        for (const std::string& w : want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end())
                << "missing: " << w << "\nin:\n"
                << r.out;
        if (c.exact) {
            EXPECT_EQ(got, want) << r.out;
            std::string n = std::to_string(want.size());
            EXPECT_EQ(
                summary.rfind(p + ": " + n + (want.size() == 1 ? " problem;" : " problems;"), 0),
                0u)
                << summary;
        }
    }
}

struct Stamp {
    Bytes bytes;
    long mtime_ns;
    long ctime_ns;
};

Stamp stamp(const std::string& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {read_file(p), st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000L + st.st_ctim.tv_nsec};
}

TEST(VelkoCheck, CheckAndDumpChangeNothingAndCreateNoIndexFile)
{
    TempDir t;
    std::string p = t / "stock";
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.name);
        c.make(p);
        std::vector<std::string> files = {p, p + ".d", p + ".i"};
        std::vector<Stamp> before;
        std::vector<bool> there;
        for (const std::string& f : files) {
            there.push_back(file_exists(f));
            before.push_back(there.back() ? stamp(f) : Stamp{});
        }
        check(p);
        run({VELKO_BIN, "dump", "--format", "sql", "--deleted", p});
        for (std::size_t i = 0; i < files.size(); i++) {
            ASSERT_EQ(file_exists(files[i]), there[i]) << files[i];
            if (!there[i])
                continue;
            Stamp after = stamp(files[i]);
            EXPECT_EQ(after.bytes, before[i].bytes) << files[i];
            EXPECT_EQ(after.mtime_ns, before[i].mtime_ns) << files[i];
            EXPECT_EQ(after.ctime_ns, before[i].ctime_ns) << files[i];
        }
        std::remove((p + ".i").c_str());
    }
}

// Names as wipedat takes them: a qualified name through the registry and the
// table (the library's own tables, which the check does not touch), a plain
// name in the current directory; a name that does not resolve cannot be
// checked.
TEST(VelkoCheck, NamesAsWipedatTakesThem)
{
    TempDir t;
    Home home(t / "home");
    home.db({"sales", t / "db", ""});
    home.lfile({"sales", "stock", "stock", 0});
    home.write();
    mkdirs(t / "db");
    write_table(t / "db/stock", dict_of(5), rows(12));
    const std::string summary = "sound; 12 slots: 12 active, 0 deleted, 0 never used; 2 indexes, "
                                "24 entries\n";
    std::vector<std::string> env{"VELKO=" + home.dir(), "DBASE=sales"};
    fixture::Run q = run({VELKO_BIN, "check", "sales~stock"}, "", env);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "sales~stock: " + summary);
    fixture::Run d = run({VELKO_BIN, "check", "~stock"}, "", env);
    EXPECT_EQ(d.status, 0) << d.err;
    fixture::Run plain = run({VELKO_BIN, "check", "stock"}, t / "db", env);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "stock: " + summary);
    fixture::Run none = run({VELKO_BIN, "check", "sales~nothing"}, "", env);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no table entry for the logical file nothing"), std::string::npos)
        << none.err;
}

TEST(VelkoCheck, WhatCannotBeCheckedSaysWhyWithStatus2)
{
    TempDir t;
    std::string p = t / "stock";
    write_table(p, dict_of(5), rows(3));
    Bytes dict = read_file(p + ".d");

    struct Case {
        const char* name;
        std::function<void()> make;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"no dictionary", [&] { std::remove((p + ".d").c_str()); },
         "velko: " + p + ": cannot check: can't open `" + p + "'"},
        {"a dictionary of another format",
         [&] {
             Bytes d = dict;
             d[0] = 3;
             write_file(p + ".d", d);
         },
         "velko: " + p + ": cannot check: invalid dictionary format"},
        {"no data file",
         [&] {
             write_file(p + ".d", dict);
             std::remove(p.c_str());
         },
         "velko: " + p + ": cannot check: can't open `" + p + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        fixture::Run r = check(p);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    }
    fixture::Run u = run({VELKO_BIN, "check"});
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("NAME missing"), std::string::npos) << u.err;
}

} // namespace
