// Faults the fuzz targets found, each with its input rebuilt as a small
// fixture: the library must end every search and scan, however the files
// that drive it are damaged.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "host.h"
#include "index.h"
#include "velko.h"

using fixture::Bytes;
using namespace velko;

namespace {

// A call of the library that makes more host calls than a budget allows has
// gone round in circles (or as good as: billions of slots). The watch ends it
// with this exception, which fails the test instead of hanging it.
struct Endless {};

class CallBudget {
  public:
    explicit CallBudget(long most)
    {
        left = most;
        host::on_call(watch);
    }
    ~CallBudget() { host::on_call(nullptr); }
    CallBudget(const CallBudget&) = delete;
    CallBudget& operator=(const CallBudget&) = delete;

  private:
    static inline long left = 0;
    static void watch(host::Service, host::Gate, int)
    {
        if (--left < 0) {
            left = LONG_MAX;
            throw Endless{};
        }
    }
};

constexpr long BUDGET = 20000; // host calls; a sound run needs a few hundred

void reset()
{
    derror_reset();
    names_reset();
    tlog_reset();
    dxlock_reset();
}

// Slots of 24 bytes, the data area from byte 2: code (type 7, 8 bytes, the
// primary key), value (type 2, 4 bytes).
fixture::Dict data_dict(std::int16_t org)
{
    fixture::Dict d;
    d.org = org;
    d.rec_len = 24;
    d.data_off = 2;
    d.fields = {{"code", 7, 8, 0}, {"value", 2, 4, 8}};
    d.indexes = {{{1}}};
    return d;
}

Bytes area(const std::string& code, std::int32_t value)
{
    Bytes a = fixture::text_data(code, 8);
    fixture::addbytes(a, fixture::le32(value));
    return a;
}

// Records r1, r2, r3 with values 10, 20, 30, all active.
fixture::DataFile three_records(const fixture::Dict& d)
{
    fixture::DataFile f;
    f.rec_len = d.rec_len;
    f.data_off = d.data_off;
    for (int i = 1; i <= 3; i++)
        f.slots.push_back({'a', area("r" + std::to_string(i), 10 * i)});
    return f;
}

// Steps from the cursor in one direction until none is left; the record
// pointers reached. More than `most` means the walk came round again.
std::vector<std::int32_t> walk(FileControlBlock* f, int direction, std::size_t most)
{
    std::vector<std::int32_t> seen;
    for (;;) {
        std::int32_t r = dxstep(f, direction);
        if (r == -1 || seen.size() > most)
            return seen;
        seen.push_back(r);
    }
}

} // namespace

// A hashed file's scan reads slots 1 to the slot count of its dictionary. A
// dictionary that gives far more slots than the data file holds (a damaged
// header, or a data file cut short) must not make the scan read billions of
// slots past the end: it ends with the records the file holds.
TEST(FuzzRegressions, HashedScanEndsAtTheEndOfTheDataFile)
{
    fixture::TempDir t;
    reset();
    fixture::Dict d = data_dict(ORG_HASHED);
    d.nrec = INT32_MAX;
    fixture::write_dict(t / "h", d);
    fixture::write_data(t / "h", three_records(d));
    FileControlBlock* f = dopen((t / "h").c_str(), "r");
    ASSERT_NE(f, nullptr) << derrmsg();

    std::vector<std::int32_t> got;
    unsigned char rec[64] = {};
    {
        CallBudget budget(BUDGET);
        try {
            for (std::int32_t r = dfind(rec, f); r != -1; r = dfindn(rec, f))
                got.push_back(r);
        } catch (const Endless&) {
            ADD_FAILURE() << "the scan went on past the end of the data file";
        }
    }
    EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(derrstate()->code, DE_EOF);
    EXPECT_EQ(dclose(f), 1);
}

// The same scan behind the registry: dbnth on a hashed registry whose
// dictionary gives INT32_MAX slots, asked for a position beyond its records.
TEST(FuzzRegressions, DbnthOnAHashedRegistryWithTooManySlotsEnds)
{
    fixture::TempDir t;
    reset();
    fixture::TableLayout l;
    l.org = fixture::TableOrg::Hashed;
    l.slots = INT32_MAX;
    fixture::Dict d = fixture::registry_dict(l, 1);
    std::string reg = t / "home/dbase/dbase";
    fixture::mkdirs(t / "home/dbase");
    fixture::write_dict(reg, d);
    fixture::DataFile df;
    df.rec_len = d.rec_len;
    df.data_off = d.data_off;
    df.slots.push_back({'a', fixture::db_area({"sales", "/db/sales", ""})});
    fixture::write_data(reg, df);
    ::setenv("VELKO", (t / "home").c_str(), 1);

    DatabaseEntry* e = nullptr;
    {
        CallBudget budget(BUDGET);
        try {
            e = dbnth(2);
        } catch (const Endless&) {
            ADD_FAILURE() << "dbnth went on past the end of the registry";
        }
    }
    EXPECT_EQ(e, nullptr);
    ::unsetenv("VELKO");
}

// A secondary index whose only leaf holds its entries out of order (a
// damaged index): a step forward from the last entry searches from the root
// for the entry after it and lands on the first entry again. The find driver
// steps through a secondary index of a sequential file until it meets the
// key, so a key that no record has made it search for ever; a walk of steps
// must instead reach an end, each entry once at most.
TEST(FuzzRegressions, SearchThroughAnIndexOutOfOrderEnds)
{
    fixture::TempDir t;
    reset();
    fixture::Dict d = data_dict(ORG_SEQUENTIAL);
    d.indexes = {{{1}}, {{2}}};
    fixture::write_dict(t / "s", d);
    fixture::write_data(t / "s", three_records(d));
    std::vector<fixture::KeyPartDef> parts = fixture::key_parts(d, 1);
    int len = fixture::entry_length(parts);
    int keys = fixture::keys_per_node(len);
    fixture::IndexDef desc{1, parts, {{1, fixture::le32(10)}}};
    fixture::IndexImage img = fixture::build_index({desc});
    std::int32_t leaf = img.tree(1).root;
    fixture::put_node(
        img, leaf,
        fixture::node_bytes(
            len, keys, {},
            {{1, fixture::le32(10)}, {3, fixture::le32(30)}, {2, fixture::le32(20)}}));
    fixture::write_index(t / "s", img);
    FileControlBlock* f = dopen((t / "s").c_str(), "r");
    ASSERT_NE(f, nullptr) << derrmsg();
    ASSERT_EQ(dseti(1, f), len);

    std::int32_t r = -1; // stays so when the search is ended by the budget
    std::vector<std::int32_t> seen;
    {
        CallBudget budget(BUDGET);
        try {
            unsigned char rec[64] = {};
            Bytes a = area("", 25); // a value no record has
            std::copy(a.begin(), a.end(), rec);
            clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
            dxfer(f, rec, 'i');
            r = dloc(f, 1, 1);
        } catch (const Endless&) {
            ADD_FAILURE() << "the search through the index did not end";
        }
        try {
            dxrewind(f, 1);
            seen = walk(f, 2, 3);
        } catch (const Endless&) {
            ADD_FAILURE() << "the walk through the index did not end";
        }
    }
    EXPECT_EQ(r, -1);
    EXPECT_LE(seen.size(), 3u) << "the walk came round to the first entry again";
    EXPECT_EQ(dclose(f), 1);
}

// A keyed file whose primary key is a double real, one record's key a NaN.
// The comparison takes an unordered pair as equal, so the entries have no
// consistent order: here the writer's order puts the NaN second of six, and
// with two entries a node the forward step from the end of a leaf searches
// from the root for the entry after it and lands on an entry it has passed.
// A walk from the first end must still end, each entry once at most.
TEST(FuzzRegressions, WalkThroughAnIndexWithANanKeyEnds)
{
    fixture::TempDir t;
    reset();
    fixture::Dict d;
    d.org = ORG_KEYED;
    d.rec_len = 9;
    d.data_off = 1;
    d.fields = {{"price", 5, 8, 0}};
    d.indexes = {{{1}}};
    fixture::write_dict(t / "k", d);
    fixture::write_data(t / "k", fixture::DataFile{9, 1, {}, {}});
    const double keys[] = {1.0, NAN, 2.0, 3.0, 4.0, 5.0};
    std::vector<fixture::IndexEntry> entries;
    for (int i = 0; i < 6; i++)
        entries.push_back({6 - i, fixture::lef64(keys[i])});
    fixture::IndexDef desc{0, fixture::key_parts(d, 0), entries, 2};
    fixture::write_index(t / "k", {desc});
    FileControlBlock* f = dopen((t / "k").c_str(), "r");
    ASSERT_NE(f, nullptr) << derrmsg();

    std::vector<std::int32_t> seen;
    {
        CallBudget budget(BUDGET);
        try {
            dxrewind(f, 1);
            seen = walk(f, 2, entries.size());
        } catch (const Endless&) {
            ADD_FAILURE() << "the walk through the index did not end";
        }
    }
    EXPECT_LE(seen.size(), entries.size()) << "the walk came round to an entry it had passed";
    EXPECT_EQ(dclose(f), 1);
}
