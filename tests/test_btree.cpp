// Reading B-tree indexes: locate in its three modes, steps both ways over
// leaves and inner nodes, rewinds, the cursor when a node changes under it,
// several indexes in one file, the block reads and writes, the order of the
// index locks and the kept-lock list, damaged index files, the reads a
// search costs, and a walk over a large random tree. Trees come from the
// fixture writer; most tests open the index file on a block made by hand.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "host.h"
#include "index.h"
#include "le.h"
#include "velko.h"

using fixture::Bytes;
using fixture::IndexDef;
using fixture::IndexEntry;
using fixture::KeyPartDef;
using fixture::TreeInfo;

namespace {

constexpr int NEXT = 2;
constexpr int BACK = 3;

// --- lock recording ------------------------------------------------------

struct LockEvent {
    int mode;
    std::int64_t pos;
    std::int32_t len;
    bool operator==(const LockEvent& o) const
    {
        return mode == o.mode && pos == o.pos && len == o.len;
    }
};

std::vector<LockEvent> events;

void record(velko::FileControlBlock*, int mode, std::int64_t pos, std::int32_t len)
{
    events.push_back({mode, pos, len});
}

std::string show(const std::vector<LockEvent>& ev)
{
    std::string s;
    for (const LockEvent& e : ev)
        s += (e.mode ? "L" : "U") + std::to_string(e.pos) + "/" + std::to_string(e.len) + " ";
    return s;
}

// Every region locked is unlocked again, nothing is unlocked that is not
// held, and at most `most` locks are held at once.
::testing::AssertionResult balanced(const std::vector<LockEvent>& ev, int most = 2)
{
    std::map<std::pair<std::int64_t, std::int32_t>, int> held;
    int now = 0;
    for (const LockEvent& e : ev) {
        int& h = held[{e.pos, e.len}];
        if (e.mode == 1) {
            h++;
            if (++now > most)
                return ::testing::AssertionFailure()
                       << "more than " << most << " held: " << show(ev);
        } else {
            if (h == 0)
                return ::testing::AssertionFailure() << "unlock of a region not held: " << show(ev);
            h--;
            now--;
        }
    }
    if (now != 0)
        return ::testing::AssertionFailure() << now << " locks left held: " << show(ev);
    return ::testing::AssertionSuccess();
}

LockEvent lk_root(int k)
{
    return {1, 4 * k, 4};
}
LockEvent ul_root(int k)
{
    return {0, 4 * k, 4};
}
LockEvent lk(std::int32_t n)
{
    return {1, 512 * static_cast<std::int64_t>(n), 512};
}
LockEvent ul(std::int32_t n)
{
    return {0, 512 * static_cast<std::int64_t>(n), 512};
}

// --- keys ------------------------------------------------------------------

const std::vector<KeyPartDef> INT16_KEY = {{2, 0, 2, 1, 0}};
const std::vector<KeyPartDef> TEXT4_KEY = {{4, 0, 1, 1, 0}};

IndexEntry ikey(std::int32_t rec, std::int16_t v)
{
    return {rec, fixture::le16(v)};
}

// Keys 10, 20, ..., 150, each held by records 10v, 10v + 1, 10v + 2.
std::vector<IndexEntry> triples()
{
    std::vector<IndexEntry> e;
    for (int v = 150; v >= 10; v -= 10)
        for (int j = 2; j >= 0; j--)
            e.push_back(ikey(10 * v + j, static_cast<std::int16_t>(v)));
    return e;
}

IndexDef make(int index, const std::vector<KeyPartDef>& parts, std::vector<IndexEntry> e,
              int fill = 0, int depth = 0, unsigned shuffle = 0)
{
    IndexDef s;
    s.index = index;
    s.parts = parts;
    s.entries = std::move(e);
    s.fill = fill;
    s.depth = depth;
    s.shuffle = shuffle;
    return s;
}

// Shapes of one set of entries: depth 1 to 5, some with shuffled nodes.
struct Shape {
    const char* what;
    int fill, depth;
    unsigned shuffle;
};
const Shape SHAPES[] = {
    {"one leaf", 0, 0, 0},    {"two levels", 6, 0, 0},          {"three levels, shuffled", 3, 0, 5},
    {"four levels", 2, 0, 0}, {"five levels, sparse", 2, 5, 9},
};

// --- an index file opened on a block made by hand --------------------------

struct Cursor {
    std::int32_t node;
    std::int16_t pos;
    Bytes copy;
    bool operator==(const Cursor& o) const
    {
        return node == o.node && pos == o.pos && copy == o.copy;
    }
};

class Index {
  public:
    explicit Index(const std::vector<IndexDef>& given) : path_(dir_ / "data")
    {
        img = fixture::write_index(path_, given);
        int top = 0;
        for (const IndexDef& s : given)
            top = std::max(top, s.index);
        lists_.assign(static_cast<std::size_t>(top) + 1, {});
        for (const IndexDef& s : given)
            for (std::size_t i = 0; i < s.parts.size() && i < velko::MAX_KEY_PARTS; i++) {
                const KeyPartDef& p = s.parts[i];
                lists_[static_cast<std::size_t>(s.index)][i] = {p.length, p.offset, p.type, p.count,
                                                                p.elem_len};
            }
        for (auto& l : lists_)
            refs_.push_back(l.data());
        f.key_lists = refs_.data();
        f.nindex = static_cast<std::int16_t>(top);
        f.idx_fd = host::open((path_ + ".i").c_str(), host::RDWR);
        EXPECT_GE(f.idx_fd, 0);
        f.node_copy = copy_;
        f.cursor_pos = -1;
        f.cur_index = -1;
        select(given.front().index);
    }
    ~Index() { host::close(f.idx_fd); }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    void select(int k) { velko::dseticore(static_cast<std::int16_t>(k), &f); }
    const TreeInfo& tree() const { return img.tree(f.cur_index); }
    void rewrite() { fixture::write_index(path_, img); }

    // A search entry in a work area of 260 bytes.
    const unsigned char* search(std::int32_t rec, const Bytes& key)
    {
        std::memset(area_, 0x5A, sizeof area_);
        Bytes e = fixture::entry_bytes({rec, key}, f.entry_len);
        std::copy(e.begin(), e.end(), area_);
        return area_;
    }
    std::int32_t loc(int mode, std::int32_t rec, const Bytes& key)
    {
        return velko::dxloc(&f, search(rec, key), mode);
    }
    std::int32_t step(int direction) { return velko::dxstep(&f, direction); }

    Cursor cursor() const
    {
        return {f.cursor_node, f.cursor_pos, Bytes(f.node_copy, f.node_copy + velko::NODE_SIZE)};
    }
    void restore(const Cursor& c)
    {
        f.cursor_node = c.node;
        f.cursor_pos = c.pos;
        std::copy(c.copy.begin(), c.copy.end(), f.node_copy);
    }
    // Block n as the file holds it now (empty when the file ends before).
    Bytes block(std::int32_t n) const
    {
        std::ifstream in(path_ + ".i", std::ios::binary);
        Bytes b(velko::NODE_SIZE);
        in.seekg(static_cast<std::streamoff>(n) * velko::NODE_SIZE);
        if (!in.read(reinterpret_cast<char*>(b.data()), velko::NODE_SIZE))
            return {};
        return b;
    }
    // The place of the entry with record pointer rec in the selected tree.
    std::size_t rank(std::int32_t rec) const
    {
        const auto& s = tree().sorted;
        for (std::size_t i = 0; i < s.size(); i++)
            if (s[i].rec == rec)
                return i;
        return s.size();
    }
    // The cursor stands on sorted entry i, where the writer put it, with the
    // node as the file holds it.
    ::testing::AssertionResult on(std::size_t i) const
    {
        const TreeInfo& t = tree();
        if (i >= t.place.size())
            return ::testing::AssertionFailure() << "no entry " << i;
        auto [node, pos] = t.place[i];
        if (f.cursor_node != node || f.cursor_pos != pos)
            return ::testing::AssertionFailure()
                   << "cursor at " << f.cursor_node << "/" << f.cursor_pos << ", entry " << i
                   << " is at " << node << "/" << pos;
        if (Bytes(f.node_copy, f.node_copy + velko::NODE_SIZE) != block(node))
            return ::testing::AssertionFailure() << "node copy differs from node " << node;
        return ::testing::AssertionSuccess();
    }
    std::vector<std::int32_t> recs() const
    {
        std::vector<std::int32_t> r;
        for (const IndexEntry& e : tree().sorted)
            r.push_back(e.rec);
        return r;
    }
    // The nodes a descent passes that goes down, in every node, to the child
    // after the entries for which `before` holds.
    std::vector<std::int32_t> path_by(const std::function<bool(const IndexEntry&)>& before) const
    {
        std::vector<std::int32_t> p;
        for (const fixture::NodeInfo* n = tree().node(tree().root); n;) {
            p.push_back(n->number);
            if (n->leaf())
                break;
            std::size_t i = 0;
            while (i < n->entries.size() && before(n->entries[i]))
                i++;
            n = tree().node(n->children[i]);
        }
        return p;
    }
    // A sorted entry whose successor lies in the same leaf.
    std::size_t pair_in_leaf() const
    {
        const TreeInfo& t = tree();
        for (std::size_t i = 0; i + 1 < t.place.size(); i++)
            if (t.place[i].first == t.place[i + 1].first && t.node(t.place[i].first)->leaf())
                return i;
        ADD_FAILURE() << "no leaf with two entries";
        return 0;
    }

    velko::FileControlBlock f{};
    fixture::IndexImage img;

  private:
    fixture::TempDir dir_;
    std::string path_;
    std::vector<std::array<velko::KeyPart, velko::MAX_KEY_PARTS>> lists_;
    std::vector<velko::KeyPart*> refs_;
    unsigned char copy_[velko::NODE_SIZE] = {};
    unsigned char area_[velko::SEARCH_AREA] = {};
};

class Btree : public ::testing::Test {
  protected:
    void SetUp() override
    {
        velko::derror_reset();
        velko::dxlock_reset();
        velko::dlockr_observe(nullptr);
        host::fault_clear();
        host::count_reset();
        events.clear();
    }
    void TearDown() override { velko::dlockr_observe(nullptr); }
};

// Walk the whole index from a rewind, collecting record pointers.
std::vector<std::int32_t> walk(Index& x, int end, int direction)
{
    std::vector<std::int32_t> got;
    velko::dxrewind(&x.f, end);
    std::size_t limit = x.tree().sorted.size() + 2;
    for (std::int32_t r; got.size() < limit && (r = x.step(direction)) != -1;)
        got.push_back(r);
    return got;
}

// --- locate ------------------------------------------------------------------

TEST_F(Btree, LocateModesAtTheEdges)
{
    struct Case {
        int mode;
        std::int16_t key;
        std::int32_t rec;
        std::int32_t want;
    };
    const Case cases[] = {
        // mode 1: the first entry at or after the search entry
        {1, 5, 0, 100},
        {1, 10, 0, 100},
        {1, 10, 101, 101},
        {1, 10, 102, 102},
        {1, 10, 103, 200},
        {1, 15, 0, 200},
        {1, 80, 799, 800},
        {1, 150, 1502, 1502},
        {1, 150, 1503, -1},
        {1, 300, 0, -1},
        // mode 3: the last entry before it
        {3, 5, 0, -1},
        {3, 10, 100, -1},
        {3, 10, 101, 100},
        {3, 20, 0, 102},
        {3, 15, 7, 102},
        {3, 80, 800, 702},
        {3, 150, 1503, 1502},
        {3, 300, 0, 1502},
        // mode 4: the last entry of the key, whatever the search's pointer
        {4, 10, 0, 102},
        {4, 10, 99999, 102},
        {4, 10, -5, 102},
        {4, 70, 0, 702},
        {4, 150, 0, 1502},
        {4, 15, 0, -1},
        {4, 5, 0, -1},
        {4, 300, 0, -1},
    };
    for (const Shape& sh : SHAPES) {
        SCOPED_TRACE(sh.what);
        Index x({make(0, INT16_KEY, triples(), sh.fill, sh.depth, sh.shuffle)});
        for (const Case& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " key " + std::to_string(c.key) +
                         " rec " + std::to_string(c.rec));
            ASSERT_EQ(x.loc(1, 1101, fixture::le16(110)), 1101); // a known cursor
            Cursor before = x.cursor();
            std::int32_t got = x.loc(c.mode, c.rec, fixture::le16(c.key));
            EXPECT_EQ(got, c.want);
            if (c.want == -1)
                EXPECT_EQ(x.cursor(), before);
            else
                EXPECT_TRUE(x.on(x.rank(c.want)));
        }
    }
}

TEST_F(Btree, RecordsSharingOneKey)
{
    // One key held by records 5, 9 and 12, between two other keys.
    std::vector<IndexEntry> e = {{12, fixture::text_data("K", 4)},
                                 {3, fixture::text_data("J", 4)},
                                 {5, fixture::text_data("K", 4)},
                                 {1, fixture::text_data("L", 4)},
                                 {9, fixture::text_data("K", 4)}};
    for (int fill : {0, 2}) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        Index x({make(0, TEXT4_KEY, e, fill)});
        EXPECT_EQ(x.tree().depth, fill ? 2 : 1);
        EXPECT_EQ(x.loc(4, 0, fixture::text_data("K", 4)), 12);
        EXPECT_EQ(x.loc(1, 0, fixture::text_data("K", 4)), 5);
        EXPECT_EQ(x.step(NEXT), 9);
        EXPECT_EQ(x.step(NEXT), 12);
        EXPECT_EQ(x.step(NEXT), 1); // the next key
        EXPECT_EQ(x.loc(1, 9, fixture::text_data("K", 4)), 9);
        EXPECT_EQ(x.step(BACK), 5);
        EXPECT_EQ(x.step(BACK), 3);
        EXPECT_EQ(x.step(BACK), -1);
        EXPECT_TRUE(x.on(0)); // stays on the first entry
        // Blank-filled: "K" and "K   " are one key.
        EXPECT_EQ(x.loc(4, 0, Bytes{'K', ' ', ' ', ' '}), 12);
    }

    // Forty records of one key spread over a deep tree, given in a shuffled
    // order, with other keys on either side.
    std::vector<IndexEntry> many;
    std::mt19937 gen(3);
    std::vector<std::int32_t> recs(40);
    for (int i = 0; i < 40; i++)
        recs[static_cast<std::size_t>(i)] = 100 + i;
    std::shuffle(recs.begin(), recs.end(), gen);
    for (std::int32_t r : recs)
        many.push_back({r, fixture::text_data("SAME", 4)});
    for (int i = 0; i < 10; i++) {
        many.push_back({i + 1, fixture::text_data("ABC", 4)});
        many.push_back({i + 500, fixture::text_data("ZZ", 4)});
    }
    Index x({make(0, TEXT4_KEY, many, 2, 0, 17)});
    ASSERT_GE(x.tree().depth, 4);
    EXPECT_EQ(x.loc(4, 0, fixture::text_data("SAME", 4)), 139);
    EXPECT_EQ(x.loc(4, 1000, fixture::text_data("SAME", 4)), 139);
    EXPECT_EQ(x.loc(1, 0, fixture::text_data("SAME", 4)), 100);
    EXPECT_EQ(x.loc(3, 120, fixture::text_data("SAME", 4)), 119);
    EXPECT_EQ(x.loc(3, 0, fixture::text_data("SAME", 4)), 10);
    EXPECT_EQ(x.loc(1, 0, fixture::text_data("SAME", 4)), 100);
    for (std::int32_t r = 101; r < 140; r++)
        ASSERT_EQ(x.step(NEXT), r);
    EXPECT_EQ(x.step(NEXT), 500);
}

// --- steps and rewinds --------------------------------------------------------

TEST_F(Btree, StepsWalkEveryShapeBothWays)
{
    for (const Shape& sh : SHAPES) {
        SCOPED_TRACE(sh.what);
        Index x({make(0, INT16_KEY, triples(), sh.fill, sh.depth, sh.shuffle)});
        std::vector<std::int32_t> want = x.recs();
        std::size_t n = want.size();

        // Forward from the first end, every entry in order, the cursor where
        // the writer put each one.
        ASSERT_EQ(velko::dxrewind(&x.f, 1), x.tree().place.front().first);
        EXPECT_EQ(x.f.cursor_pos, -1);
        for (std::size_t i = 0; i < n; i++) {
            ASSERT_EQ(x.step(NEXT), want[i]) << "entry " << i;
            ASSERT_TRUE(x.on(i));
        }
        // Past the end: nothing, and the cursor stays on the last entry.
        Cursor last = x.cursor();
        EXPECT_EQ(x.step(NEXT), -1);
        EXPECT_EQ(x.cursor(), last);
        EXPECT_EQ(x.step(BACK), want[n - 2]);

        // Backward from the last end.
        ASSERT_EQ(velko::dxrewind(&x.f, 4), x.tree().place.back().first);
        for (std::size_t i = n; i-- > 0;) {
            ASSERT_EQ(x.step(BACK), want[i]) << "entry " << i;
            ASSERT_TRUE(x.on(i));
        }
        Cursor first = x.cursor();
        EXPECT_EQ(x.step(BACK), -1);
        EXPECT_EQ(x.cursor(), first);
        EXPECT_EQ(x.step(NEXT), want[1]);
    }
}

TEST_F(Btree, RewindsOnEmptyAndFullIndexes)
{
    for (std::int32_t root : {0, -1, INT32_MIN}) {
        SCOPED_TRACE("root " + std::to_string(root));
        Index x({make(0, INT16_KEY, {})});
        fixture::set_root(x.img, 0, root);
        x.rewrite();
        // Some cursor, as stale as can be.
        x.f.cursor_node = 7;
        x.f.cursor_pos = 3;
        std::memset(x.f.node_copy, 0xAA, velko::NODE_SIZE);
        Cursor junk = x.cursor();
        for (int mode : {1, 3, 4}) {
            EXPECT_EQ(x.loc(mode, 0, fixture::le16(1)), -1);
            EXPECT_EQ(x.cursor(), junk);
        }
        for (int end : {1, 4}) {
            x.restore(junk);
            EXPECT_EQ(velko::dxrewind(&x.f, end), 0);
            EXPECT_EQ(x.cursor(), (Cursor{0, -1, Bytes(velko::NODE_SIZE, 0)}));
            EXPECT_EQ(x.step(NEXT), -1);
            EXPECT_EQ(x.step(BACK), -1);
            EXPECT_EQ(x.cursor(), (Cursor{0, -1, Bytes(velko::NODE_SIZE, 0)}));
        }
    }

    Index x({make(0, INT16_KEY, triples(), 3)});
    std::int32_t left = x.tree().place.front().first;
    std::int32_t right = x.tree().place.back().first;
    ASSERT_NE(left, right);
    for (int end : {0, 1, 2, 3, 4, 99}) {
        std::int32_t want = end == 4 ? right : left;
        EXPECT_EQ(velko::dxrewind(&x.f, end), want) << "end " << end;
        EXPECT_EQ(x.cursor(), (Cursor{want, -1, x.block(want)}));
    }
}

TEST_F(Btree, StepWithoutACursor)
{
    Index x({make(0, INT16_KEY, triples(), 3)});
    // As the file was opened: no cursor node, no position.
    EXPECT_EQ(x.step(NEXT), -1);
    EXPECT_EQ(x.step(BACK), -1);
    EXPECT_EQ(x.f.cursor_node, 0);
    // Directions other than 2 and 3 move nothing.
    ASSERT_EQ(x.loc(1, 0, fixture::le16(50)), 500);
    Cursor c = x.cursor();
    for (int d : {0, 1, 4, -1}) {
        EXPECT_EQ(x.step(d), -1);
        EXPECT_EQ(x.cursor(), c);
    }
    for (int mode : {0, 2, 5})
        EXPECT_EQ(x.loc(mode, 0, fixture::le16(50)), -1);
    EXPECT_EQ(x.cursor(), c);
}

// A node rewritten between two steps, as another process would: the step
// finds the cursor's entry again by key, in the node or from the root.
TEST_F(Btree, StepsAfterTheNodeChangedUnderTheCursor)
{
    // Leaves of four entries or more: a tree of two levels over 45 entries.
    auto fresh = [] {
        return std::make_unique<Index>(std::vector<IndexDef>{make(0, INT16_KEY, triples(), 6)});
    };

    // Leaf holding the cursor's entry at position 2 or more, with an entry
    // after it in the same leaf.
    auto pick = [](Index& x, bool first_of_key) {
        const auto& s = x.tree().sorted;
        for (std::size_t i = 0; i < s.size(); i++) {
            int pos = 0;
            const fixture::NodeInfo* n = x.tree().holder(i, &pos);
            if (n->leaf() && pos >= 2 && pos + 1 < static_cast<int>(n->entries.size()) &&
                (!first_of_key || s[i].rec % 10 == 0))
                return i;
        }
        ADD_FAILURE() << "no leaf to change";
        return std::size_t{2};
    };
    auto rewrite_leaf = [](Index& x, std::int32_t leaf, std::vector<IndexEntry> entries) {
        fixture::put_node(x.img, leaf,
                          fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, {}, entries));
        x.rewrite();
    };

    {
        SCOPED_TRACE("an entry inserted before the cursor's");
        auto x = fresh();
        std::size_t i = pick(*x, true);
        int pos = 0;
        const fixture::NodeInfo* leaf = x->tree().holder(i, &pos);
        ASSERT_GE(pos, 2);
        const auto& s = x->tree().sorted;
        ASSERT_EQ(x->loc(1, s[i].rec, s[i].key), s[i].rec);
        std::vector<IndexEntry> changed = leaf->entries;
        // The first record of its key: one less sorts between it and the
        // entry before, which has a smaller key.
        IndexEntry extra{s[i].rec - 1, s[i].key};
        changed.insert(changed.begin() + pos, extra);
        rewrite_leaf(*x, leaf->number, changed);

        host::count_reset();
        EXPECT_EQ(x->step(NEXT), s[i + 1].rec);
        EXPECT_EQ(host::calls(host::Service::Read), 1); // found again in the fresh node
        EXPECT_EQ(x->f.cursor_pos, pos + 2);
        EXPECT_EQ(x->f.cursor_node, leaf->number);
        EXPECT_EQ(x->cursor().copy, x->block(leaf->number));
        // Back from there: the entry of the cursor, then the inserted one.
        EXPECT_EQ(x->step(BACK), s[i].rec);
        EXPECT_EQ(x->step(BACK), extra.rec);
        EXPECT_EQ(x->step(BACK), s[i - 1].rec);
    }
    {
        SCOPED_TRACE("the cursor's entry removed from the node");
        for (int direction : {NEXT, BACK}) {
            auto x = fresh();
            std::size_t i = pick(*x, false);
            int pos = 0;
            const fixture::NodeInfo* leaf = x->tree().holder(i, &pos);
            const auto& s = x->tree().sorted;
            ASSERT_EQ(x->loc(1, s[i].rec, s[i].key), s[i].rec);
            std::vector<IndexEntry> changed = leaf->entries;
            changed.erase(changed.begin() + pos);
            rewrite_leaf(*x, leaf->number, changed);

            host::count_reset();
            std::size_t to = direction == NEXT ? i + 1 : i - 1;
            EXPECT_EQ(x->step(direction), s[to].rec);
            // The fresh node, then a locate from the root: root entry and two nodes.
            EXPECT_EQ(host::calls(host::Service::Read), 1 + 1 + 2);
            EXPECT_EQ(x->f.cursor_node, leaf->number);
            EXPECT_EQ(x->f.cursor_pos, direction == NEXT ? pos : pos - 1);
        }
    }
    {
        SCOPED_TRACE("the node shrank below the cursor's position");
        auto x = fresh();
        // The last entry of a leaf; the count drops by one, the stale bytes stay.
        std::size_t i = 0;
        int pos = 0;
        const fixture::NodeInfo* leaf = nullptr;
        for (; i < x->tree().sorted.size(); i++) {
            leaf = x->tree().holder(i, &pos);
            if (leaf->leaf() && pos >= 1 && pos + 1 == static_cast<int>(leaf->entries.size()) &&
                i + 1 < x->tree().sorted.size())
                break;
        }
        ASSERT_LT(i, x->tree().sorted.size());
        const auto& s = x->tree().sorted;
        ASSERT_EQ(x->loc(1, s[i].rec, s[i].key), s[i].rec);
        fixture::set_count(x->img, leaf->number, static_cast<std::int16_t>(pos));
        x->rewrite();
        Cursor c = x->cursor();
        EXPECT_EQ(x->step(BACK), s[i - 1].rec);
        x->restore(c);
        EXPECT_EQ(x->step(NEXT), s[i + 1].rec);
    }
}

// --- several indexes, block input and output --------------------------------

TEST_F(Btree, SeveralIndexesInOneFile)
{
    std::vector<IndexDef> given;
    for (int k = 0; k < 5; k++) {
        std::vector<IndexEntry> e;
        for (int i = 0; i < 20 + 15 * k; i++)
            e.push_back(ikey(1000 * k + i, static_cast<std::int16_t>((i * 37 + k) % 23 - 11)));
        given.push_back(make(k, k == 2 ? TEXT4_KEY : INT16_KEY, e, 2 + k, 0, k == 3 ? 11u : 0u));
    }
    given[2].entries = {{2001, fixture::text_data("B", 4)}, {2000, fixture::text_data("A", 4)}};
    Index x(given);
    velko::dlockr_observe(record);
    for (int k : {3, 0, 4, 2, 1}) {
        SCOPED_TRACE("index " + std::to_string(k));
        x.select(k);
        EXPECT_EQ(velko::dxrroot(&x.f), x.tree().root);
        EXPECT_EQ(walk(x, 1, NEXT), x.recs());
        events.clear();
        velko::dxrewind(&x.f, 4);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), lk_root(k)); // the root entry at 4k
    }
    // Bytes 12 .. 15 are the root of index 3 and nothing else.
    x.select(3);
    ASSERT_NE(x.tree().root, 0);
    fixture::set_root(x.img, 3, 0);
    x.rewrite();
    EXPECT_EQ(velko::dxrroot(&x.f), 0);
    EXPECT_EQ(walk(x, 1, NEXT), std::vector<std::int32_t>{});
    for (int k : {2, 4}) {
        x.select(k);
        EXPECT_EQ(walk(x, 1, NEXT), x.recs());
    }
}

TEST_F(Btree, NodeAndRootTransfers)
{
    Index x({make(3, INT16_KEY, triples(), 3)});
    std::int32_t last = 0;
    for (const fixture::NodeInfo& n : x.tree().nodes)
        last = std::max(last, n.number);
    unsigned char buf[velko::NODE_SIZE];

    // Reads: every node whole, nothing for node numbers that name no block.
    for (const fixture::NodeInfo& n : x.tree().nodes) {
        ASSERT_EQ(velko::dxrnode(&x.f, buf, n.number), 1);
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), x.block(n.number));
    }
    struct Bad {
        std::int32_t n;
        long reads; // block reads attempted
    } bad[] = {{last + 1, 1}, {0, 0}, {-1, 0}, {INT32_MAX, 0}, {velko::NODE_SIZE * 8192, 0}};
    for (const Bad& b : bad) {
        std::memset(buf, 0xAA, sizeof buf);
        host::count_reset();
        EXPECT_EQ(velko::dxrnode(&x.f, buf, b.n), 0) << b.n;
        EXPECT_EQ(host::calls(host::Service::Read), b.reads) << b.n;
        EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0)) << b.n;
    }
    // A block that ends early: what was read, then zeros.
    fixture::cut_index(x.img, static_cast<std::size_t>(last) * 512 + 100);
    x.rewrite();
    EXPECT_EQ(velko::dxrnode(&x.f, buf, last), 0);
    Bytes want = x.img.bytes;
    want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(last) * 512);
    want.resize(512, 0);
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), want);

    // Writes land in block n, and the root entry at 4k.
    Bytes node(512);
    for (int i = 0; i < 512; i++)
        node[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(velko::dxwnode(&x.f, node.data(), 2), 1);
    EXPECT_EQ(x.block(2), node);
    EXPECT_EQ(velko::dxwnode(&x.f, node.data(), 0), 0);
    EXPECT_EQ(velko::dxwroot(&x.f, 0x01020304), 4);
    EXPECT_EQ(velko::dxrroot(&x.f), 0x01020304);
    x.select(3);
    EXPECT_EQ(velko::dxwroot(&x.f, -9), 4);
    EXPECT_EQ(velko::dxrroot(&x.f), -9);
    EXPECT_EQ(x.block(0)[12], 0xF7); // -9, little-endian, at bytes 12 .. 15
    EXPECT_EQ(x.block(0)[15], 0xFF);
    // A root entry beyond the end of the file reads as 0.
    fixture::cut_index(x.img, 14);
    x.rewrite();
    EXPECT_EQ(velko::dxrroot(&x.f), 0);
    // A write fault is reported.
    host::fault(host::Service::Write, 1, 28);
    EXPECT_EQ(velko::dxwnode(&x.f, node.data(), 1), 0);
    host::fault(host::Service::Write, 1, 5, true);
    EXPECT_EQ(velko::dxwnode(&x.f, node.data(), 1), 0);
    host::fault(host::Service::Write, 1, 28);
    EXPECT_EQ(velko::dxwroot(&x.f, 1), -1);
}

TEST_F(Btree, KeysPerNode)
{
    struct Case {
        std::vector<std::int16_t> lengths; // of the key parts
        int entry_len, keys;
    } cases[] = {
        {{4}, 8, 42},    {{8}, 12, 30},   {{2, 2, 2, 2}, 12, 30}, {{10}, 14, 28},
        {{30}, 34, 12},  {{245}, 249, 2}, {{200, 45}, 249, 2},    {{246}, 250, 0},
        {{256}, 260, 0}, {{}, 4, 62},     {{1}, 5, 56},
    };
    for (const Case& c : cases) {
        velko::KeyPart parts[velko::MAX_KEY_PARTS] = {};
        for (std::size_t i = 0; i < c.lengths.size(); i++)
            parts[i] = {c.lengths[i], 0, 1, 1, 0};
        velko::KeyPart* lists[] = {parts};
        velko::FileControlBlock f{};
        f.key_lists = lists;
        EXPECT_EQ(velko::dseticore(0, &f), c.entry_len);
        EXPECT_EQ(f.entry_len, c.entry_len);
        EXPECT_EQ(f.keys_per_node, c.keys) << "entry length " << c.entry_len;
        EXPECT_EQ(fixture::keys_per_node(c.entry_len), c.keys);
    }
}

// --- locks -------------------------------------------------------------------

TEST_F(Btree, LockOrderIsRootEntryThenParentBeforeChild)
{
    Index x({make(2, INT16_KEY, triples(), 2, 0, 4)});
    ASSERT_EQ(x.tree().depth, 4);
    velko::dlockr_observe(record);
    const TreeInfo& t = x.tree();
    auto descent = [&](const std::vector<std::int32_t>& path) {
        std::vector<LockEvent> e = {lk_root(2), lk(path[0]), ul_root(2)};
        for (std::size_t i = 1; i < path.size(); i++) {
            e.push_back(lk(path[i]));
            e.push_back(ul(path[i - 1]));
        }
        e.push_back(ul(path.back()));
        return e;
    };
    auto all = [](const IndexEntry&) { return true; };
    auto none = [](const IndexEntry&) { return false; };
    auto up_to = [](std::int16_t v) {
        return [v](const IndexEntry& e) { return fixture::le::get16(e.key.data()) <= v; };
    };
    struct Case {
        const char* what;
        std::function<void()> op;
        std::vector<std::int32_t> path;
    } cases[] = {
        {"locate after the last", [&] { x.loc(3, 0, fixture::le16(999)); }, x.path_by(all)},
        {"locate before the first", [&] { x.loc(1, 0, fixture::le16(0)); }, x.path_by(none)},
        {"locate the last of a key", [&] { x.loc(4, 0, fixture::le16(80)); }, x.path_by(up_to(80))},
        {"locate between keys", [&] { x.loc(1, 0, fixture::le16(75)); }, x.path_by(up_to(70))},
        {"rewind to the first end", [&] { velko::dxrewind(&x.f, 1); }, x.path_by(none)},
        {"rewind to the last end", [&] { velko::dxrewind(&x.f, 4); }, x.path_by(all)},
    };
    ASSERT_EQ(cases[0].path.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        c.op();
        EXPECT_EQ(events, descent(c.path)) << show(events);
        EXPECT_TRUE(balanced(events));
    }
    // A locate that finds its entry in the root stops there.
    events.clear();
    const IndexEntry& top = t.nodes.front().entries.front();
    EXPECT_EQ(x.loc(1, top.rec, top.key), top.rec);
    EXPECT_EQ(events, descent({t.root}));

    // A step within a leaf holds the cursor node while it reads it, nothing else.
    std::size_t i = x.pair_in_leaf();
    ASSERT_EQ(x.loc(1, t.sorted[i].rec, t.sorted[i].key), t.sorted[i].rec);
    events.clear();
    EXPECT_EQ(x.step(NEXT), t.sorted[i + 1].rec);
    EXPECT_EQ(events, (std::vector<LockEvent>{lk(x.f.cursor_node), ul(x.f.cursor_node)}));
    // A step out of a leaf: the leaf, then a full descent.
    velko::dxrewind(&x.f, 1);
    events.clear();
    std::vector<std::int32_t> seen;
    for (std::int32_t r; (r = x.step(NEXT)) != -1;)
        seen.push_back(r);
    EXPECT_EQ(seen, x.recs());
    EXPECT_TRUE(balanced(events));
}

TEST_F(Btree, KeptLockList)
{
    Index x({make(1, INT16_KEY, triples())});
    velko::dlockr_observe(record);
    EXPECT_EQ(velko::dxkept(), 0);
    std::vector<LockEvent> want;
    for (int i = 0; i < 36; i++) {
        std::int32_t n = i == 3 ? -1 : 100 + i;
        velko::dxkeep(n);
        if (i < 35)
            want.push_back(n == -1 ? ul_root(1) : ul(n));
    }
    EXPECT_EQ(velko::dxkept(), 35); // the 36th is ignored
    EXPECT_TRUE(events.empty());    // keeping locks nothing
    velko::dxrelease(&x.f);
    EXPECT_EQ(events, want) << show(events);
    EXPECT_EQ(velko::dxkept(), 0);
    // The next keep starts the list again.
    events.clear();
    velko::dxkeep(7);
    EXPECT_EQ(velko::dxkept(), 1);
    velko::dxrelease(&x.f);
    EXPECT_EQ(events, (std::vector<LockEvent>{ul(7)}));
    // The root entry released is that of the index selected at release.
    events.clear();
    velko::dxkeep(-1);
    x.f.cur_index = 6;
    velko::dxrelease(&x.f);
    EXPECT_EQ(events, (std::vector<LockEvent>{ul_root(6)}));
    velko::dxkeep(9);
    velko::dxlock_reset();
    EXPECT_EQ(velko::dxkept(), 0);
}

// --- damaged index files ----------------------------------------------------------

// Each damage lies on the way to the last entries of index 3. Every search
// that meets it ends as nothing found, with the cursor as it was, nothing in
// the error state, every lock released, and no read outside a node.
TEST_F(Btree, DamagedIndexesEndAsNothingFound)
{
    struct Damage {
        const char* what;
        std::function<void(fixture::IndexImage&, const TreeInfo&)> harm;
        bool empty; // the root entry is gone: an empty index
    };
    auto inner = [](const TreeInfo& t) { // the last inner node below the root
        const fixture::NodeInfo* n = &t.nodes.front();
        while (!t.node(n->children.back())->leaf())
            n = t.node(n->children.back());
        return n;
    };
    auto last_leaf = [](const TreeInfo& t) { return t.place.back().first; };
    auto root_n = [](const TreeInfo& t) {
        return static_cast<int>(t.nodes.front().entries.size());
    };
    const Damage damages[] = {
        {"short root entry", [](auto& im, auto&) { fixture::cut_index(im, 14); }, true},
        {"short root node",
         [](auto& im, auto& t) { fixture::cut_index(im, fixture::node_offset(t.root) + 300); },
         false},
        {"short leaf",
         [&](auto& im, auto& t) {
             fixture::cut_index(im, fixture::node_offset(last_leaf(t)) + 511);
         },
         false},
        {"root count 0", [](auto& im, auto& t) { fixture::set_count(im, t.root, 0); }, false},
        {"root count -1", [](auto& im, auto& t) { fixture::set_count(im, t.root, -1); }, false},
        {"root count K + 1", [](auto& im, auto& t) { fixture::set_count(im, t.root, 51); }, false},
        {"leaf count 0", [&](auto& im, auto& t) { fixture::set_count(im, last_leaf(t), 0); },
         false},
        {"leaf count 32767",
         [&](auto& im, auto& t) { fixture::set_count(im, last_leaf(t), 32767); }, false},
        {"child pointing to the root",
         [&](auto& im, auto& t) {
             const fixture::NodeInfo* n = inner(t);
             fixture::set_child(im, n->number, static_cast<int>(n->entries.size()), t.root);
         },
         false},
        {"child pointing to its own node",
         [&](auto& im, auto& t) { fixture::set_child(im, t.root, root_n(t), t.root); }, false},
        {"child pointing to its grandparent's child",
         [&](auto& im, auto& t) {
             const fixture::NodeInfo* n = inner(t);
             fixture::set_child(im, n->number, static_cast<int>(n->entries.size()), n->parent);
         },
         false},
        {"child past the end of the file",
         [&](auto& im, auto& t) { fixture::set_child(im, t.root, root_n(t), 100000); }, false},
        {"child past any 32-bit position",
         [&](auto& im, auto& t) { fixture::set_child(im, t.root, root_n(t), INT32_MAX); }, false},
        {"negative child",
         [&](auto& im, auto& t) { fixture::set_child(im, t.root, root_n(t), -7); }, false},
        {"root past the end of the file", [](auto& im, auto&) { fixture::set_root(im, 3, 5000); },
         false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Index x({make(3, INT16_KEY, triples(), 3, 4)});
        const TreeInfo t = x.tree();
        ASSERT_EQ(t.depth, 4);
        ASSERT_NE(inner(t)->parent, t.root);
        // The cursor on the first entry of the last leaf, whose predecessor
        // lies in an inner node.
        std::size_t i = t.sorted.size() - 1;
        while (t.place[i - 1].first == last_leaf(t))
            i--;
        ASSERT_EQ(x.loc(1, t.sorted[i].rec, t.sorted[i].key), t.sorted[i].rec);
        ASSERT_EQ(x.step(BACK), t.sorted[i - 1].rec); // sound before the damage
        ASSERT_EQ(x.loc(1, t.sorted[i].rec, t.sorted[i].key), t.sorted[i].rec);
        Cursor set = x.cursor();
        d.harm(x.img, t);
        x.rewrite();
        velko::dlockr_observe(record);

        struct Op {
            const char* what;
            std::function<std::int32_t()> run;
            bool rewind;
        } ops[] = {
            {"last before a key above all", [&] { return x.loc(3, 0, fixture::le16(999)); }, false},
            {"first at or after a key above all", [&] { return x.loc(1, 0, fixture::le16(999)); },
             false},
            {"last of the last key", [&] { return x.loc(4, 0, fixture::le16(150)); }, false},
            {"step back into the damage", [&] { return x.step(BACK); }, false},
            {"rewind to the last end", [&] { return velko::dxrewind(&x.f, 4); }, true},
        };
        for (const Op& op : ops) {
            SCOPED_TRACE(op.what);
            x.restore(set);
            events.clear();
            velko::derror_reset();
            bool rewind = op.rewind;
            host::count_reset();
            EXPECT_EQ(op.run(), rewind ? 0 : -1);
            // No node is read twice: the cursor node, a root entry, one node a level.
            EXPECT_LE(host::calls(host::Service::Read), 2 + t.depth);
            if (d.empty && rewind)
                EXPECT_EQ(x.cursor(), (Cursor{0, -1, Bytes(velko::NODE_SIZE, 0)}));
            else
                EXPECT_EQ(x.cursor(), set);
            EXPECT_FALSE(velko::derrstate()->pending);
            EXPECT_EQ(velko::derrstate()->code, 0);
            EXPECT_TRUE(balanced(events));
        }
        velko::dlockr_observe(nullptr);
    }
}

// A step whose own cursor is damaged: a position outside the node, a node
// that names no block or lies past the file, or a cursor node now broken.
TEST_F(Btree, DamagedCursorEndsTheStep)
{
    Index x({make(0, INT16_KEY, triples(), 6)});
    ASSERT_EQ(x.loc(1, 0, fixture::le16(50)), 500);
    Cursor good = x.cursor();
    struct Case {
        const char* what;
        std::int32_t node;
        std::int16_t pos;
    } cases[] = {
        {"position K", good.node, 50},
        {"position 32767", good.node, 32767},
        {"position -2", good.node, -2},
        {"position -32768", good.node, -32768},
        {"node past the end", 4000, 0},
        {"node negative", -3, 0},
        {"node past any position", INT32_MAX, 0},
    };
    velko::dlockr_observe(record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cursor bad = good;
        bad.node = c.node;
        bad.pos = c.pos;
        for (int direction : {NEXT, BACK}) {
            x.restore(bad);
            events.clear();
            EXPECT_EQ(x.step(direction), -1);
            EXPECT_EQ(x.cursor(), bad);
            EXPECT_TRUE(balanced(events));
        }
    }
    EXPECT_FALSE(velko::derrstate()->pending);
}

// Another writer has moved the cursor's leaf to a new block and left the old
// block empty, or with a count no node can hold: the step finds its place
// again from the root, and the walk goes on to the end from there.
TEST_F(Btree, StepFromANodeNoLongerSoundSearchesFromTheRoot)
{
    for (int count : {0, -1, 51}) { // K = 50 for a 2-byte key
        for (int direction : {NEXT, BACK}) {
            SCOPED_TRACE("old block count " + std::to_string(count) +
                         (direction == NEXT ? ", forward" : ", back"));
            Index x({make(0, INT16_KEY, triples(), 6)});
            ASSERT_EQ(x.f.keys_per_node, 50);
            // An entry inside a leaf that has a parent.
            std::size_t i = 0;
            int pos = 0;
            const fixture::NodeInfo* leaf = nullptr;
            for (; i < x.tree().sorted.size(); i++) {
                leaf = x.tree().holder(i, &pos);
                if (leaf->leaf() && leaf->parent != 0 && pos >= 1 &&
                    pos + 1 < static_cast<int>(leaf->entries.size()))
                    break;
            }
            ASSERT_LT(i, x.tree().sorted.size());
            const auto s = x.tree().sorted;
            ASSERT_EQ(x.loc(1, s[i].rec, s[i].key), s[i].rec);

            const fixture::NodeInfo* parent = x.tree().node(leaf->parent);
            std::size_t j = 0;
            while (j < parent->children.size() && parent->children[j] != leaf->number)
                j++;
            ASSERT_LT(j, parent->children.size());
            const std::int32_t moved = static_cast<std::int32_t>(x.img.bytes.size() / 512);
            fixture::put_node(
                x.img, moved,
                fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, {}, leaf->entries));
            fixture::set_child(x.img, parent->number, static_cast<int>(j), moved);
            fixture::set_count(x.img, leaf->number, static_cast<std::int16_t>(count));
            x.rewrite();

            std::size_t to = direction == NEXT ? i + 1 : i - 1;
            EXPECT_EQ(x.step(direction), s[to].rec);
            EXPECT_EQ(x.f.cursor_node, moved);
            EXPECT_EQ(x.cursor().copy, x.block(moved));
            std::vector<std::int32_t> rest;
            for (std::int32_t r; rest.size() <= s.size() && (r = x.step(direction)) != -1;)
                rest.push_back(r);
            std::vector<std::int32_t> want;
            if (direction == NEXT)
                for (std::size_t k = to + 1; k < s.size(); k++)
                    want.push_back(s[k].rec);
            else
                for (std::size_t k = to; k-- > 0;)
                    want.push_back(s[k].rec);
            EXPECT_EQ(rest, want);
        }
    }
}

// Runs of identical entries (the same key and record pointer), twice and
// three times: a walk passes them and every entry after them, in order,
// each other entry once. A run that lies in one leaf is delivered whole; of
// a run spread over nodes the walk delivers at least one, since a step that
// crosses nodes lands strictly beyond its entry and so passes the rest.
// Every walk ends.
::testing::AssertionResult delivers_runs(const TreeInfo& t, const std::vector<std::int32_t>& got,
                                         bool forward)
{
    std::vector<std::size_t> order(t.sorted.size());
    for (std::size_t i = 0; i < order.size(); i++)
        order[i] = forward ? i : order.size() - 1 - i;
    std::size_t at = 0;
    for (std::size_t i = 0; i < order.size();) {
        std::int32_t rec = t.sorted[order[i]].rec;
        std::size_t j = i;
        bool one_leaf = t.node(t.place[order[i]].first)->leaf();
        for (; j < order.size() && t.sorted[order[j]].rec == rec; j++)
            one_leaf = one_leaf && t.place[order[j]].first == t.place[order[i]].first;
        std::size_t run = j - i, k = 0;
        while (at < got.size() && got[at] == rec) {
            at++;
            k++;
        }
        if (one_leaf ? k != run : (k < 1 || k > run))
            return ::testing::AssertionFailure()
                   << rec << " delivered " << k << " times of " << run
                   << (one_leaf ? ", all in one leaf" : "") << ", at " << at;
        i = j;
    }
    if (at != got.size())
        return ::testing::AssertionFailure() << "more after the last entry: " << got[at];
    return ::testing::AssertionSuccess();
}

TEST_F(Btree, WalksPassIdenticalEntries)
{
    std::vector<IndexEntry> entries = triples();
    for (std::int32_t rec : {400, 401, 700, 700, 1102, 1500, 1301, 1301})
        entries.push_back(ikey(rec, static_cast<std::int16_t>(rec / 10)));
    for (const Shape& sh : SHAPES) {
        SCOPED_TRACE(sh.what);
        Index x({make(0, INT16_KEY, entries, sh.fill, sh.depth, sh.shuffle)});
        EXPECT_TRUE(delivers_runs(x.tree(), walk(x, 0, NEXT), true));
        EXPECT_TRUE(delivers_runs(x.tree(), walk(x, 4, BACK), false));
    }
}

// One entry held three times at the start of a leaf, right after the entry
// of its parent: the search from the root for the entry after the parent's
// meets the run at its second entry, and the search back from the run's
// first meets a twin of it before the entry in front. The step takes the
// run whole both ways.
TEST_F(Btree, RunOfIdenticalEntriesAfterAParentEntry)
{
    Index x({make(0, INT16_KEY, {ikey(1, 1)})});
    const IndexEntry s = ikey(1102, 110);
    int len = x.f.entry_len, k = x.f.keys_per_node;
    fixture::put_node(x.img, 1, fixture::node_bytes(len, k, {2, 3}, {ikey(1101, 110)}));
    fixture::put_node(x.img, 2, fixture::node_bytes(len, k, {}, {ikey(1000, 100)}));
    fixture::put_node(x.img, 3, fixture::node_bytes(len, k, {}, {s, s, s, ikey(1200, 120)}));
    fixture::set_root(x.img, 0, 1);
    x.rewrite();
    const std::vector<std::int32_t> all = {1000, 1101, 1102, 1102, 1102, 1200};
    velko::dxrewind(&x.f, 1);
    std::vector<std::int32_t> got;
    for (std::int32_t r; got.size() < 10 && (r = x.step(NEXT)) != -1;)
        got.push_back(r);
    EXPECT_EQ(got, all);
    velko::dxrewind(&x.f, 4);
    got.clear();
    for (std::int32_t r; got.size() < 10 && (r = x.step(BACK)) != -1;)
        got.push_back(r);
    EXPECT_EQ(got, std::vector<std::int32_t>(all.rbegin(), all.rend()));
}

// Nodes that are sound one by one but form a chain deeper than any tree of
// the file's size can be (every child pointer leads one node further down),
// and an index whose keys leave no room for an entry in a node (K = 0).
TEST_F(Btree, EndlessDescentsAndEntryFreeLayouts)
{
    {
        SCOPED_TRACE("a chain of 40 nodes");
        Index x({make(0, INT16_KEY, {ikey(1, 5)})});
        const int chain = 40;
        for (int n = 1; n <= chain; n++) {
            std::vector<std::int32_t> kids;
            if (n < chain)
                kids = {n + 1, n + 1};
            fixture::put_node(
                x.img, n,
                fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, kids, {ikey(n, 5)}));
        }
        fixture::set_root(x.img, 0, 1);
        x.rewrite();
        velko::dlockr_observe(record);
        Cursor c = x.cursor();
        host::count_reset();
        EXPECT_EQ(x.loc(1, 0, fixture::le16(5)), -1);
        EXPECT_EQ(x.loc(3, 0, fixture::le16(9)), -1);
        EXPECT_EQ(x.loc(4, 0, fixture::le16(5)), -1);
        EXPECT_EQ(velko::dxrewind(&x.f, 1), 0);
        EXPECT_EQ(velko::dxrewind(&x.f, 4), 0);
        EXPECT_EQ(x.cursor(), c);
        EXPECT_LE(host::calls(host::Service::Read), 5 * (1 + 32));
        EXPECT_TRUE(balanced(events));
    }
    for (std::int16_t key_len : {246, 256}) {
        SCOPED_TRACE("a key of " + std::to_string(key_len) + " bytes");
        std::vector<KeyPartDef> parts = {{key_len, 0, 1, 1, 0}};
        IndexDef s = make(0, parts, {{4, fixture::text_data("A", 256)}});
        s.keys_per_node = 1; // a node as a writer of another layout would leave it
        Index x({s});
        ASSERT_EQ(x.f.keys_per_node, 0);
        velko::dlockr_observe(record);
        events.clear();
        x.f.cursor_node = 1;
        x.f.cursor_pos = -1;
        Cursor c = x.cursor();
        EXPECT_EQ(x.loc(1, 0, fixture::text_data("A", 256)), -1);
        EXPECT_EQ(x.loc(4, 0, fixture::text_data("A", 256)), -1);
        EXPECT_EQ(velko::dxrewind(&x.f, 1), 0);
        EXPECT_EQ(x.step(NEXT), -1);
        EXPECT_EQ(x.step(BACK), -1);
        EXPECT_EQ(x.cursor(), c);
        EXPECT_TRUE(balanced(events));
        int pos = 7;
        EXPECT_EQ(velko::dxsearch(&x.f, x.search(4, fixture::text_data("A", 256)),
                                  x.block(1).data(), &pos),
                  0);
        EXPECT_EQ(pos, 0);
    }
}

// The node search as every reader of these indexes has done it, written
// out: halve from lo = 1, hi = n, comparing the search entry with e[mid - 1]
// (a result <= 0 sets hi = mid - 1, >= 0 sets lo = mid + 1) until hi < lo;
// the position is hi, found when lo - hi > 1. The fixture writer's order is
// the comparison.
std::pair<int, int> node_search(const std::vector<KeyPartDef>& parts, int len,
                                const std::vector<IndexEntry>& node, const IndexEntry& s)
{
    Bytes key = fixture::entry_bytes(s, len);
    int lo = 1;
    int hi = static_cast<int>(node.size());
    while (hi >= lo) {
        int mid = (lo + hi) / 2;
        Bytes e = fixture::entry_bytes(node[static_cast<std::size_t>(mid - 1)], len);
        int c = fixture::compare_entry_bytes(parts, key, e, true);
        if (c <= 0)
            hi = mid - 1;
        if (c >= 0)
            lo = mid + 1;
    }
    return {lo - hi > 1 ? 1 : 0, hi};
}

// Nodes in order and out of order, of odd and even counts, with one entry
// held once, twice and three times at every place of the node: the search
// lands where the halving lands, for every entry of the node and for search
// entries just before and after each. Where a node holds an entry more than
// once that is not always the first of them, and in a node out of order not
// the place the entry would have in order.
TEST_F(Btree, NodeSearch)
{
    Index x({make(0, INT16_KEY, {ikey(1, 1)})});
    const IndexEntry s = ikey(5, 10);
    const std::vector<std::vector<IndexEntry>> nodes = {
        {ikey(5, 10), ikey(9, 10), ikey(1, 20), ikey(2, 30)},
        {s},
        {s, s},
        {s, s, s},
        {s, s, ikey(1, 20)},
        {ikey(1, 5), s, s},
        {ikey(1, 5), s, s, ikey(2, 30)},
        {ikey(1, 5), s, s, ikey(1, 20), ikey(2, 30)},
        {ikey(1, 5), ikey(2, 6), s, s, ikey(2, 30)},
        {s, s, s, ikey(1, 20)},
        {ikey(1, 5), s, s, s},
        {ikey(1, 5), s, s, s, ikey(2, 30)},
        {ikey(1, 5), ikey(2, 6), s, s, s, ikey(2, 30)},
        {ikey(1, 5), s, s, s, ikey(1, 20), ikey(2, 30), ikey(3, 40)},
        // Out of order.
        {ikey(1, 10), ikey(2, 20), ikey(3, 5), ikey(4, 40)},
        {ikey(3, 30), ikey(2, 20), ikey(1, 10)},
        {ikey(7, 50), ikey(1, 10), s, ikey(2, 60), ikey(4, 5), s},
        {s, ikey(1, 5), s, ikey(2, 3), s},
    };
    for (const auto& entries : nodes) {
        std::string shown;
        for (const IndexEntry& e : entries)
            shown += " " + std::to_string(fixture::le::get16(e.key.data())) + "/" +
                     std::to_string(e.rec);
        SCOPED_TRACE("node" + shown);
        Bytes node = fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, {}, entries);
        std::vector<IndexEntry> searched;
        for (const IndexEntry& e : entries)
            for (std::int32_t d : {-1, 0, 1})
                searched.push_back({e.rec + d, e.key});
        searched.push_back(ikey(0, -100));
        searched.push_back(ikey(0, 100));
        for (const IndexEntry& e : searched) {
            auto [found, pos] = node_search(INT16_KEY, x.f.entry_len, entries, e);
            int got = -1;
            EXPECT_EQ(velko::dxsearch(&x.f, x.search(e.rec, e.key), node.data(), &got), found)
                << fixture::le::get16(e.key.data()) << "/" << e.rec;
            EXPECT_EQ(got, pos) << fixture::le::get16(e.key.data()) << "/" << e.rec;
        }
    }
    // Where the halving meets three identical entries: the middle one.
    Bytes three = fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, {},
                                      {ikey(1, 5), s, s, s, ikey(2, 30)});
    int at = -1;
    EXPECT_EQ(velko::dxsearch(&x.f, x.search(5, fixture::le16(10)), three.data(), &at), 1);
    EXPECT_EQ(at, 2);
    // No entries, or more than a node holds: nothing, position 0.
    Bytes node = fixture::node_bytes(x.f.entry_len, x.f.keys_per_node, {}, nodes.front());
    for (std::int16_t count : {0, -1, 51, 32767}) {
        Bytes bad = node;
        fixture::le::put16(bad.data(), static_cast<std::uint16_t>(count));
        int pos = -1;
        EXPECT_EQ(velko::dxsearch(&x.f, x.search(1, fixture::le16(20)), bad.data(), &pos), 0);
        EXPECT_EQ(pos, 0);
    }
}

// --- cost ------------------------------------------------------------------------

TEST_F(Btree, ReadsPerLocateAndStep)
{
    for (const Shape& sh : SHAPES) {
        SCOPED_TRACE(sh.what);
        Index x({make(0, INT16_KEY, triples(), sh.fill, sh.depth, sh.shuffle)});
        const TreeInfo& t = x.tree();
        long d = t.depth;
        auto reads = [](const std::function<void()>& op) {
            host::count_reset();
            op();
            return host::calls(host::Service::Read);
        };
        // One root entry and one node per level.
        EXPECT_EQ(reads([&] { x.loc(3, 0, fixture::le16(999)); }), 1 + d);
        EXPECT_EQ(reads([&] { x.loc(1, 0, fixture::le16(0)); }), 1 + d);
        EXPECT_EQ(reads([&] { x.loc(4, 0, fixture::le16(70)); }), 1 + d);
        EXPECT_EQ(reads([&] { velko::dxrewind(&x.f, 4); }), 1 + d);
        // An exact match in the root stops there.
        const IndexEntry& top = t.nodes.front().entries.front();
        EXPECT_EQ(reads([&] { x.loc(1, top.rec, top.key); }), 2);
        // A step within an unchanged leaf: the one node.
        std::size_t i = x.pair_in_leaf();
        ASSERT_EQ(x.loc(1, t.sorted[i].rec, t.sorted[i].key), t.sorted[i].rec);
        EXPECT_EQ(reads([&] { x.step(NEXT); }), 1);
        EXPECT_EQ(reads([&] { x.step(BACK); }), 1);
        if (d == 1)
            continue;
        // Out of the first leaf's last entry: the leaf, then a descent for the
        // entry after it (pointer + 1), which stops early where that is exact.
        std::int32_t leaf = t.place.front().first;
        std::size_t end = 0;
        while (t.place[end + 1].first == leaf)
            end++;
        const IndexEntry& next = t.sorted[end + 1];
        bool exact = next.rec == t.sorted[end].rec + 1 && next.key == t.sorted[end].key;
        long levels = exact ? t.node(t.place[end + 1].first)->level + 1 : d;
        ASSERT_EQ(x.loc(1, t.sorted[end].rec, t.sorted[end].key), t.sorted[end].rec);
        EXPECT_EQ(reads([&] { x.step(NEXT); }), 1 + 1 + levels);
        EXPECT_TRUE(x.on(end + 1));
        // Back into it from the inner node: a descent to the leaf.
        EXPECT_EQ(reads([&] { x.step(BACK); }), 1 + 1 + d);
        EXPECT_TRUE(x.on(end));
    }
}

// --- a large random tree -----------------------------------------------------------

TEST_F(Btree, RandomTreeAgainstItsSortedList)
{
    std::mt19937 gen(20240601);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    // A two-part key: a 3-byte blank-filled string over a small alphabet and
    // a 16-bit number in a small range, so that many records share keys.
    const std::vector<KeyPartDef> parts = {{3, 0, 1, 1, 0}, {2, 3, 2, 1, 0}};
    const char alphabet[] = {'A', 'B', ' ', '\xE9', 0};
    auto random_key = [&] {
        Bytes k(5, 0);
        int n = pick(0, 3);
        for (int i = 0; i < n; i++)
            k[static_cast<std::size_t>(i)] = static_cast<unsigned char>(alphabet[pick(0, 3)]);
        fixture::le::put16(k.data() + 3, static_cast<std::uint16_t>(pick(-3, 3)));
        return k;
    };
    std::vector<IndexEntry> entries;
    std::vector<std::int32_t> recs(6000);
    for (std::size_t i = 0; i < recs.size(); i++)
        recs[i] = static_cast<std::int32_t>(3 * i + 1);
    std::shuffle(recs.begin(), recs.end(), gen);
    for (std::int32_t r : recs)
        entries.push_back({r, random_key()});

    for (int fill : {0, 3}) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        Index x({make(0, parts, entries, fill, 0, static_cast<unsigned>(fill + 1))});
        const TreeInfo& t = x.tree();
        ASSERT_GE(t.depth, fill ? 6 : 3);
        std::vector<std::int32_t> want = x.recs();
        EXPECT_EQ(walk(x, 1, NEXT), want);
        std::vector<std::int32_t> back = walk(x, 4, BACK);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);

        // Locates against the sorted list, by the fixture's order.
        // The sorted list is ordered by the fixture's comparison: the first
        // entry not before s, and the first whose key is after that of s.
        auto model = [&](int mode, const IndexEntry& s) -> long {
            auto first_not_before =
                std::partition_point(t.sorted.begin(), t.sorted.end(), [&](const IndexEntry& e) {
                    return fixture::compare_entries(parts, e, s, true) < 0;
                });
            auto after_key =
                std::partition_point(t.sorted.begin(), t.sorted.end(), [&](const IndexEntry& e) {
                    return fixture::compare_entries(parts, e, s, false) <= 0;
                });
            long lo = first_not_before - t.sorted.begin();
            long hi = after_key - t.sorted.begin();
            long n = static_cast<long>(t.sorted.size());
            if (mode == 1)
                return lo < n ? lo : -1;
            if (mode == 3)
                return lo - 1;
            bool has_key =
                hi > 0 && fixture::compare_entries(
                              parts, t.sorted[static_cast<std::size_t>(hi - 1)], s, false) == 0;
            return has_key ? hi - 1 : -1;
        };
        for (int q = 0; q < 300; q++) {
            IndexEntry s{pick(-5, 18010), random_key()};
            if (q % 3 == 0)
                s = t.sorted[static_cast<std::size_t>(pick(0, 5999))];
            for (int mode : {1, 3, 4}) {
                long i = model(mode, s);
                std::int32_t got = x.loc(mode, s.rec, s.key);
                ASSERT_EQ(got, i < 0 ? -1 : t.sorted[static_cast<std::size_t>(i)].rec)
                    << "query " << q << " mode " << mode;
                if (i >= 0) {
                    ASSERT_TRUE(x.on(static_cast<std::size_t>(i)));
                }
            }
        }
        // Steps in both directions from a locate, against a position.
        long at = 2999;
        ASSERT_EQ(x.loc(1, t.sorted[2999].rec, t.sorted[2999].key), t.sorted[2999].rec);
        for (int s = 0; s < 2000; s++) {
            bool forward = pick(0, 1) == 0;
            long to = forward ? at + 1 : at - 1;
            std::int32_t got = x.step(forward ? NEXT : BACK);
            if (to < 0 || to >= 6000) {
                ASSERT_EQ(got, -1);
                continue;
            }
            ASSERT_EQ(got, t.sorted[static_cast<std::size_t>(to)].rec) << "step " << s;
            at = to;
        }
    }
}

// --- through the open of a data file -----------------------------------------------

TEST_F(Btree, KeyedFileOpenedByPath)
{
    fixture::TempDir dir;
    std::string path = dir / "stock";
    fixture::Dict d;
    d.org = 5;
    d.rec_len = 16;
    d.data_off = 2;
    d.fields = {{"code", 1, 8, 0}, {"qty", 2, 2, 8}, {"bin", 4, 4, 10}};
    d.indexes = {{{1}}, {{2, 3}}};
    fixture::write_dict(path, d);
    fixture::DataFile df;
    df.rec_len = d.rec_len;
    df.data_off = d.data_off;
    std::vector<IndexEntry> by_code, by_qty;
    const char* codes[] = {"PEAR", "APPLE", "FIG", "KIWI", "APPLE", "DATE", "LIME"};
    for (int i = 0; i < 7; i++) {
        Bytes data = fixture::text_data(codes[i], 8);
        Bytes qty = fixture::le16(static_cast<std::int16_t>(i % 3 - 1));
        Bytes bin = fixture::le32(700 - 100 * i);
        data.insert(data.end(), qty.begin(), qty.end());
        data.insert(data.end(), bin.begin(), bin.end());
        df.slots.push_back({'a', data});
        by_code.push_back({i + 1, fixture::key_of(d, data, 0)});
        by_qty.push_back({i + 1, fixture::key_of(d, data, 1)});
    }
    fixture::write_data(path, df);
    fixture::IndexImage img =
        fixture::write_index(path, {make(0, fixture::key_parts(d, 0), by_code, 2),
                                    make(1, fixture::key_parts(d, 1), by_qty)});

    velko::FileControlBlock* f = velko::dopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dxstep(f, NEXT), -1); // right after the open: no cursor
    EXPECT_EQ(velko::dxstep(f, BACK), -1);
    ASSERT_EQ(velko::dseti(0, f), 12);
    std::vector<std::int32_t> got;
    velko::dxrewind(f, 1);
    for (std::int32_t r; (r = velko::dxstep(f, NEXT)) != -1;)
        got.push_back(r);
    EXPECT_EQ(got, (std::vector<std::int32_t>{2, 5, 6, 3, 4, 7, 1}));
    ASSERT_EQ(velko::dseti(1, f), 10);
    got.clear();
    velko::dxrewind(f, 4);
    for (std::int32_t r; (r = velko::dxstep(f, BACK)) != -1;)
        got.push_back(r);
    // qty -1, 0, 1 for records 1, 2, 3, ...; then bin descending with the record.
    EXPECT_EQ(got, (std::vector<std::int32_t>{3, 6, 2, 5, 1, 4, 7}));
    (void)img;
    EXPECT_EQ(velko::dclose(f), 1);
}

// The index file written as it goes is the file build_index makes of the
// same entries, byte for byte: one, two and three levels, a few entries a
// node and the full node, two indexes in one file, an empty index; entries
// out of order are refused.
TEST(IndexWriter, WritesWhatBuildIndexBuilds)
{
    const std::vector<KeyPartDef> by_number = {{4, 0, 4, 1, 0}};
    const std::vector<KeyPartDef> by_name = {{6, 4, 1, 1, 0}};
    // Entry i of the name index: few names, so that records share keys.
    auto name_entry = [](std::int32_t i, std::int32_t n) {
        std::int32_t group = i * 7 / n;
        std::int32_t rec = i - group * n / 7 + 1;
        return IndexEntry{rec * 7 + group, fixture::text_data("N" + std::to_string(group), 6)};
    };
    struct Case {
        std::int32_t n;
        int fill;
    };
    const std::vector<Case> cases = {{0, 0},  {1, 0},   {5, 2},    {41, 0},   {42, 0},
                                     {43, 0}, {300, 3}, {2000, 0}, {50000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", fill " + std::to_string(c.fill));
        std::vector<IndexEntry> numbers, names;
        for (std::int32_t i = 0; i < c.n; i++) {
            numbers.push_back({c.n - i, fixture::le32(i * 3 - 50)});
            names.push_back(name_entry(i, c.n));
        }
        IndexDef a{0, by_number, numbers};
        a.fill = c.fill;
        IndexDef b{2, by_name, names};
        b.fill = c.fill;
        fixture::IndexImage built = fixture::build_index({a, b});

        fixture::TempDir t;
        fixture::IndexWriter w(t / "stock");
        std::int32_t i = 0;
        EXPECT_EQ(
            w.add(
                0, by_number, c.n, [&] { return numbers[static_cast<std::size_t>(i++)]; }, c.fill),
            built.tree(0).root);
        std::int32_t j = 0;
        EXPECT_EQ(w.add(
                      2, by_name, c.n, [&] { return name_entry(j++, c.n); }, c.fill),
                  built.tree(2).root);
        w.close();
        EXPECT_TRUE(fixture::read_file(t / "stock.i") == built.bytes);
        if (c.n >= 2) {
            fixture::IndexWriter bad(t / "bad");
            std::int32_t k = 0;
            EXPECT_THROW(bad.add(0, by_number, c.n,
                                 [&] {
                                     return IndexEntry{1, fixture::le32(k++ % 2)};
                                 }),
                         std::invalid_argument);
        }
    }
}

} // namespace
