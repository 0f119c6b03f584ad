// velko check: the real binary on files made by the fixture writer. Sound
// files of every organization pass; each kind of damage is reported by the
// line a user needs; nothing is changed; what cannot be checked says why.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "coderows.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "json.h"
#include "logread.h"
#include "table.h"

using namespace fixture;

namespace {

using namespace fixture::coderows;

constexpr int DATA = REC_LEN - 1;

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
         "velko: " + p + ": cannot check: its dictionary file " + p + ".d does not exist\n"},
        {"a dictionary of another format",
         [&] {
             Bytes d = dict;
             d[0] = 3;
             write_file(p + ".d", d);
         },
         "velko: " + p + ": cannot check: its dictionary file " + p +
             ".d is damaged: its format number at byte 0 is 3, not 2\n"},
        {"no data file",
         [&] {
             write_file(p + ".d", dict);
             std::remove(p.c_str());
         },
         "velko: " + p + ": cannot check: the data file " + p + " does not exist\n"},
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
    EXPECT_NE(u.err.find("NAME or DB missing"), std::string::npos) << u.err;
}

// The check's own memory (heap and anonymous mappings, which the data size
// limit of the process counts; a file mapped for reading is not counted) is
// bounded whatever the size of the file: each organization, with a data
// file of more than 11 MiB, is checked under a limit of 6 MiB with the side memory of
// the hashed check lowered to 256 KiB. A check that read the data file into
// memory runs out of it (status 2).
TEST(VelkoCheck, OwnMemoryStaysBoundedWhateverTheFileSize)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's own mappings count against the limit";
#endif
    const int n = 650000;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"sequential with a secondary index",
         [&](const std::string& p) { write_table(p, dict_of(1), rows(n, 9)); }},
        {"keyed", [&](const std::string& p) { write_table(p, dict_of(5), rows(n, 9)); }},
        {"hashed, linear probing", [&](const std::string& p) { hashed(p, n + n / 8, n, 1); }},
        {"hashed, quadratic probing", [&](const std::string& p) { hashed(p, 2 * n + 1, n, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        c.make(p);
        ASSERT_GT(file_size(p), std::int64_t{11} << 20);
        fixture::Run r = run({"/usr/bin/prlimit", "--data=" + std::to_string(6 << 20), VELKO_BIN,
                              "check", "--memory", "256K", p});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(p + ": sound; ", 0), 0u) << r.out << r.err;
    }
}

// An index file larger than 2 GiB (sparse here): its positions are 32-bit,
// so a child pointer to a block past 2 GiB names no node. The check and info
// report it as damage (status 1), not as a read that failed (status 2).
TEST(VelkoCheck, ANodePast2GiBIsNoNode)
{
    TempDir t;
    std::string p = t / "stock";
    IndexImage img = write_table(p, dict_of(5), rows(50), 4);
    const std::int32_t past = 4194304; // the first block past 2 GiB
    std::int32_t root = img.tree(0).root;
    set_child(img, root, 0, past);
    write_index(p, img);
    ASSERT_EQ(::truncate((p + ".i").c_str(), (std::int64_t{past} + 2) * 512), 0);
    fixture::Run r = check(p);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("index 0, node " + std::to_string(root) +
                         ": child 0 is 4194304, no node of the index file (4194304 blocks)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    fixture::Run i = run({VELKO_BIN, "info", p});
    EXPECT_EQ(i.status, 1) << i.err;
    EXPECT_NE(i.err.find("index 0 is damaged"), std::string::npos) << i.err;
}

// Side memory too small for the per-slot tables (down to a buffer of two
// entries and no bitmaps) gives the same lines, byte for byte, in the same
// order, on every damaged file.
TEST(VelkoCheck, BoundedSideMemoryReportsTheSameLines)
{
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        c.make(p);
        fixture::Run full = check(p);
        ASSERT_EQ(full.status, 1) << full.out << full.err;
        for (const char* budget : {"16", "32", "4K"}) {
            SCOPED_TRACE(budget);
            fixture::Run b = run({VELKO_BIN, "check", "--memory", budget, p});
            EXPECT_EQ(b.status, full.status);
            EXPECT_EQ(b.out, full.out);
        }
    }
}

// The kinds of the problems of a --json run, in order, and its summary.
struct JsonRun {
    std::vector<std::string> kinds;
    std::vector<std::string> texts;
    std::vector<Json> summaries;
};

JsonRun json_run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    fixture::Run r = run(argv, "", env);
    JsonRun j;
    for (const std::string& line : lines_of(r.out)) {
        Json o = parse_json(line);
        if (o.has("problem")) {
            j.kinds.push_back(o["problem"].str());
            j.texts.push_back(o["text"].str());
        } else {
            j.summaries.push_back(o);
        }
    }
    return j;
}

bool cross_check(const std::string& kind)
{
    for (const char* k :
         {"entry-status", "entry-key", "entry-twice", "not-indexed", "duplicate-key"})
        if (kind == k)
            return true;
    return false;
}

// --quick finds every structural problem of the damage table, in the full
// check's order, and only the problems that compare records with entries or
// keys with keys are left out.
TEST(VelkoCheck, QuickLeavesOutOnlyTheCrossCheck)
{
    int left_out = 0;
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        c.make(p);
        JsonRun full = json_run({VELKO_BIN, "check", "--json", p});
        JsonRun quick = json_run({VELKO_BIN, "check", "--json", "--quick", p});
        std::vector<std::string> want;
        for (const std::string& k : full.kinds)
            if (!cross_check(k))
                want.push_back(k);
        left_out += static_cast<int>(full.kinds.size() - want.size());
        EXPECT_EQ(quick.kinds, want);
        ASSERT_EQ(quick.summaries.size(), 1u);
        EXPECT_TRUE(quick.summaries[0]["summary"]["quick"].flag());
        EXPECT_EQ(quick.summaries[0]["summary"]["problems"].num(),
                  static_cast<double>(want.size()));
    }
    EXPECT_GT(left_out, 3) << "the damage table holds hardly any cross-check problem";
}

// The JSON form: one object a line; each problem's text is the plain line
// (where it is, then what), and the summary holds the plain summary's counts.
// Python's own reader takes every line as well.
TEST(VelkoCheck, JsonHoldsWhatThePlainLinesSay)
{
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string p = t / "stock";
        c.make(p);
        fixture::Run plain = check(p);
        std::vector<std::string> lines = lines_of(plain.out);
        ASSERT_FALSE(lines.empty());
        lines.pop_back();
        fixture::Run r = run({VELKO_BIN, "check", "--json", p});
        EXPECT_EQ(r.status, plain.status);
        JsonRun j = json_run({VELKO_BIN, "check", "--json", p});
        EXPECT_EQ(j.texts, lines);
        ASSERT_EQ(j.summaries.size(), 1u);
        const Json& s = j.summaries[0];
        EXPECT_EQ(s["name"].str(), p);
        EXPECT_EQ(s["summary"]["status"].str(), "problems");
        EXPECT_EQ(s["summary"]["problems"].num(), static_cast<double>(lines.size()));
        write_file(t / "out.json", r.out);
        fixture::Run py =
            run({"/bin/sh", "-c",
                 "python3 -c 'import json,sys\nfor l in sys.stdin: json.loads(l)\nprint(\"ok\")' "
                 "< " +
                     t / "out.json"});
        EXPECT_EQ(py.out, "ok\n") << py.err;
    }
}

// --max-errors N: the first N problems of the full check (as the JSON form
// gives them, one a line), then the summary says where it stopped; a limit
// above the count changes nothing.
TEST(VelkoCheck, MaxErrorsStopsAfterN)
{
    TempDir t;
    std::string p = t / "stock";
    // Every third slot with a bad status byte, which both indexes point at:
    // 3 problems for each.
    write_table(p, dict_of(5), rows(40));
    Bytes data = read_file(p);
    for (int s = 0; s < 40; s += 3)
        data[static_cast<std::size_t>(REC_LEN) * static_cast<std::size_t>(s)] = 'q';
    write_file(p, data);
    JsonRun full = json_run({VELKO_BIN, "check", "--json", p});
    ASSERT_EQ(full.kinds.size(), 42u);
    struct Case {
        int n;
        bool stops;
    } cases[] = {{1, true},  {2, true},   {3, true},    {15, true},
                 {41, true}, {42, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::string limit = std::to_string(c.n);
        JsonRun j = json_run({VELKO_BIN, "check", "--json", "--max-errors", limit, p});
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(c.n), full.kinds.size());
        EXPECT_EQ(j.texts, std::vector<std::string>(full.texts.begin(), full.texts.begin() + n));
        ASSERT_EQ(j.summaries.size(), 1u);
        EXPECT_EQ(j.summaries[0]["summary"]["stopped"].flag(), c.stops);
        EXPECT_EQ(j.summaries[0]["summary"]["problems"].num(), static_cast<double>(n));
        fixture::Run r = run({VELKO_BIN, "check", "--max-errors", limit, p});
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().find("; stopped after " + limit) != std::string::npos, c.stops)
            << got.back();
    }
    for (const char* bad : {"0", "-1", "x", "2x"}) {
        fixture::Run u = run({VELKO_BIN, "check", "--max-errors", bad, p});
        EXPECT_EQ(u.status, 2) << bad;
        EXPECT_NE(u.err.find("--max-errors"), std::string::npos) << u.err;
    }
}

// Progress of check, info and dump: one line on the standard error stream
// while it is a terminal, redrawn in place and cleared before other output
// and at the end, so that what stays on the screen is the plain output;
// nothing on a pipe, nothing with -q or --quiet. VELKO_PROGRESS_AFTER=0
// shows it from the start. A whole data base names each logical file.
// While output to the same terminal stops inside a line, no progress line is
// drawn (its clearing would erase that part of the output).
TEST(VelkoCheck, ProgressOnATerminalOnly)
{
    TempDir t;
    std::string p = t / "stock";
    write_table(p, dict_of(5), rows(70000));
    Home home(t / "home");
    home.db({"sales", t / "db", ""});
    home.lfile({"sales", "stock", t / "db/stock", 0});
    home.lfile({"sales", "orders", t / "db/orders", 0});
    home.write();
    mkdirs(t / "db");
    write_table(t / "db/stock", dict_of(5), rows(70000));
    write_table(t / "db/orders", dict_of(1), rows(70000));
    const std::vector<std::string> env = {"VELKO_PROGRESS_AFTER=0", "VELKO=" + home.dir()};
    struct Case {
        std::string command; // the subcommand and its options
        std::string operand;
        std::vector<std::string> lines; // the starts of lines the progress shows
    } cases[] = {
        {"check",
         p,
         {"checking " + p + ": status bytes ", "checking " + p + ": index entries ",
          "checking " + p + ": records against the index "}},
        {"check", "sales", {"checking sales~stock: status bytes ", "checking sales~orders: "}},
        {"info", p, {"reading " + p + ": slots ", "reading " + p + ": index 1 nodes "}},
        {"dump", p, {"dumping " + p + ": records "}},
        {"dump --order 1",
         p,
         {"dumping " + p + ": index entries ", "dumping " + p + ": slots ",
          "dumping " + p + ": records in key order "}},
        {"dump --format sql -o all.sql",
         "sales",
         {"dumping sales~stock: records ", "dumping sales~orders: records "}},
        // Output to the terminal that stops inside a line (an INSERT's rows
        // go out in blocks): no line is drawn over it.
        {"dump --format sql", "sales", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.operand);
        auto on_terminal = [&](const std::string& options) {
            return run_on_terminal({"/bin/sh", "-c",
                                    "exec \"$0\" " + c.command + " " + options + " \"$1\" 2>&1",
                                    VELKO_BIN, c.operand},
                                   t.path(), env);
        };
        fixture::Run plain =
            run({"/bin/sh", "-c", "exec \"$0\" " + c.command + " \"$1\"", VELKO_BIN, c.operand},
                t.path(), env);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
        fixture::Run tty = on_terminal("");
        EXPECT_EQ(tty.status, 0);
        for (const std::string& line : c.lines)
            EXPECT_NE(tty.out.find("\r" + line), std::string::npos) << line;
        // What the screen shows at the end (carriage return, erase to the end
        // of the line, new line as the terminal takes it) is the plain output.
        std::vector<std::string> screen(1);
        std::size_t col = 0;
        for (std::size_t i = 0; i < tty.out.size(); i++) {
            char ch = tty.out[i];
            std::string& row = screen.back();
            if (ch == '\r') {
                col = 0;
            } else if (ch == '\n') {
                screen.emplace_back();
                col = 0;
            } else if (tty.out.compare(i, 3, "\x1b[K") == 0) {
                row.resize(std::min(row.size(), col));
                i += 2;
            } else {
                if (col < row.size())
                    row[col] = ch;
                else
                    row += ch;
                col++;
            }
        }
        std::string shows;
        for (std::size_t i = 0; i < screen.size(); i++)
            shows += screen[i] + (i + 1 < screen.size() ? "\n" : "");
        // (The screen keeps no carriage return of CSV's line ends.)
        std::string want;
        for (std::size_t i = 0; i < plain.out.size(); i++)
            if (plain.out.compare(i, 2, "\r\n") != 0)
                want += plain.out[i];
        std::size_t differ = 0;
        while (differ < shows.size() && differ < want.size() && shows[differ] == want[differ])
            differ++;
        EXPECT_TRUE(shows == want)
            << "the screen differs from byte " << differ << ": " << shows.substr(differ, 80);
        for (const char* quiet : {"-q", "--quiet"})
            EXPECT_TRUE(on_terminal(quiet).out == plain.out) << quiet;
    }
}

// A whole data base: the two tables, the registry entry, each logical file
// and the log, a summary line for each and the totals last. A damaged
// logical file, a registry entry whose directory is gone and a log cut
// inside its last record give status 1; a logical file without its data
// file gives 2, the worst.
TEST(VelkoCheck, AWholeDataBase)
{
    TempDir t;
    mkdirs(t / "db");
    std::string log = t / "db/sales.log";
    Home home(t / "home");
    home.db({"sales", t / "gone", log});
    home.lfile({"sales", "stock", t / "db/stock", 1});
    home.lfile({"sales", "orders", t / "db/orders", 0});
    home.write();
    write_table(t / "db/stock", dict_of(5), rows(12));
    write_table(t / "db/orders", dict_of(1), rows(7));
    Bytes data = read_file(t / "db/stock");
    data[static_cast<std::size_t>(REC_LEN)] = 'x';
    write_file(t / "db/stock", data);
    Bytes lb = log_words();
    addbytes(lb, program_record(1000, "WIPEDAT"));
    std::size_t odd_at = lb.size();
    addbytes(lb, log_record(99, 1001, Bytes(24, 0), Bytes{}));
    std::size_t cut_at = lb.size();
    Bytes last = program_record(1002, "WIPEDAT");
    addbytes(lb, Bytes(last.begin(), last.end() - 5));
    write_file(log, lb);
    std::vector<std::string> env{"VELKO=" + home.dir()};

    const std::string reg = "registry " + home.registry();
    const std::string tab = "table " + home.table();
    const std::vector<std::string> want = {
        reg + ": sound; 1 slots: 1 active, 0 deleted, 0 never used; 1 index, 1 entries",
        tab + ": sound; 2 slots: 2 active, 0 deleted, 0 never used; 1 index, 2 entries",
        "sales: registry entry: the directory " + t / "gone" + " does not exist",
        "sales: registry entry: 1 problem; 2 logical files",
        "sales~orders: sound; 7 slots: 7 active, 0 deleted, 0 never used; 1 index, 7 entries",
        "sales~stock: slot 2: status byte 0x78 is not 'a', 'd' or 0",
        "sales~stock: index 0, node 1, entry 1: points at slot 2, which is not active (status "
        "byte 0x78)",
        "sales~stock: index 1, node 2, entry 5: points at slot 2, which is not active (status "
        "byte 0x78)",
        "sales~stock: 3 problems; 12 slots: 11 active, 0 deleted, 0 never used, 1 with a bad "
        "status byte; 2 indexes, 24 entries",
        "log " + log + ": the record at byte " + std::to_string(odd_at) +
            " has code 99, which no record has",
        // The data chunk's length word is cut: after the header and body chunks.
        "log " + log + ": at byte " + std::to_string(cut_at + 2 + 8 + 2 + 24) +
            ", in the record at byte " + std::to_string(cut_at) +
            ": the log ends inside the record",
        "log " + log + ": 2 problems; " + std::to_string(lb.size()) + " bytes, 2 records",
        "sales: 6 problems; 6 checked: 3 sound, 3 with problems, 0 not checked",
    };
    for (const char* form : {"sales", "sales~"}) {
        SCOPED_TRACE(form);
        fixture::Run r = run({VELKO_BIN, "check", form}, t.path(), env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines_of(r.out), want) << r.out;
    }
    fixture::Run j = run({VELKO_BIN, "check", "--json", "sales~"}, t.path(), env);
    std::vector<std::string> lines = lines_of(j.out);
    ASSERT_FALSE(lines.empty());
    Json total = parse_json(lines.back());
    EXPECT_EQ(total["database"].str(), "sales");
    EXPECT_EQ(total["total"]["problems"].num(), 6);
    EXPECT_EQ(total["total"]["with_problems"].num(), 3);
    EXPECT_EQ(total["total"]["status"].num(), 1);

    // The first problem ends it: the data base's totals say so.
    fixture::Run one = run({VELKO_BIN, "check", "--max-errors", "1", "sales"}, t.path(), env);
    EXPECT_EQ(one.status, 1);
    ASSERT_FALSE(lines_of(one.out).empty());
    EXPECT_EQ(lines_of(one.out).back(),
              "sales: 1 problem; 5 checked: 3 sound, 2 with problems, 0 not checked; stopped "
              "after 1 problem")
        << one.out;

    // A logical file whose data file is missing cannot be checked: status 2.
    home.lfile({"sales", "lost", t / "db/lost", 0});
    home.write();
    fixture::Run lost = run({VELKO_BIN, "check", "sales"}, t.path(), env);
    EXPECT_EQ(lost.status, 2) << lost.out << lost.err;
    std::vector<std::string> got = lines_of(lost.out);
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "sales~lost: not checked: the physical file " + t / "db/lost" +
                            " does not exist"),
              got.end())
        << lost.out;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "sales: 6 problems; 7 checked: 3 sound, 3 with problems, 1 not checked");

    // A file of that name in the current directory is checked as a file.
    write_table(t / "sales", dict_of(5), rows(2));
    fixture::Run file = run({VELKO_BIN, "check", "sales"}, t.path(), env);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out.rfind("sales: sound; 2 slots", 0), 0u) << file.out;
}

} // namespace
