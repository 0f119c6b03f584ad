// The check of a data file in the library (dcheck): on hashed files damaged
// at random, what the check says of each record agrees with what dfindk
// finds; on keyed files, the check reads each B-tree node once.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "findtest.h"
#include "hashed.h"
#include "host.h"
#include "index.h"
#include "table.h"
#include "velko.h"

using namespace fixture;

namespace {

constexpr int DATA = 8 + 4; // key of 8 bytes, value of 4

Dict hashed_dict(std::int32_t slots, int hash, int probe)
{
    Dict d;
    d.org = 3;
    d.nrec = slots;
    d.rec_len = 1 + DATA;
    d.hash_method = static_cast<std::int16_t>(hash);
    d.probe_method = static_cast<std::int16_t>(probe);
    d.fields = {{"key", 1, 8, 0}, {"value", 2, 4, 8}};
    d.indexes = {{{1}}};
    return d;
}

Bytes record(int k, int v)
{
    Bytes b = text_data("K" + std::to_string(k), 8);
    Bytes x = le32(v);
    b.insert(b.end(), x.begin(), x.end());
    return b;
}

struct Found {
    std::vector<velko::CheckProblem> all;
};

void collect(void* ctx, const velko::CheckProblem& p)
{
    static_cast<Found*>(ctx)->all.push_back(p);
}

Found run_check(const std::string& path, velko::CheckTotals* totals)
{
    Found f;
    velko::CheckSink sink{collect, &f};
    EXPECT_EQ(velko::dcheck(path.c_str(), &sink, totals), 1) << velko::derrmsg();
    return f;
}

// A hashed file of random size and probe method (linear, quadratic, none by
// round), filled at random and then damaged: records cleared, deleted, moved
// and copied.
Hashed damaged(std::mt19937& rng, int round)
{
    int probe = round % 3 == 2 ? 7 : 1 + round % 2;
    std::int32_t n = 7 + static_cast<std::int32_t>(rng() % 40);
    Dict d = hashed_dict(n, round % 4 == 0 ? 0 : 2, probe);
    Hashed h(d);
    int keys = static_cast<int>(rng() % static_cast<unsigned>(n));
    for (int k = 0; k < keys; k++)
        h.place(record(static_cast<int>(rng() % 60), k));
    // Damage: clear, delete, move and copy records at random.
    for (int i = 0; i < 4; i++) {
        auto s = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(n));
        auto to = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(n));
        Bytes data(h.image().begin() + (s - 1) * d.rec_len + 1, h.image().begin() + s * d.rec_len);
        switch (rng() % 4) {
        case 0:
            h.put(s, Bytes(DATA, 0), 0);
            break;
        case 1:
            if (h.status(s) == 'a')
                h.put(s, data, 'd');
            break;
        case 2:
            if (h.status(s) == 'a' && h.status(to) != 'a') {
                h.put(to, data);
                h.put(s, Bytes(DATA, 0), 0);
            }
            break;
        default:
            if (h.status(s) == 'a' && h.status(to) != 'a')
                h.put(to, data);
            break;
        }
    }
    return h;
}

// Every way of checking (the per-slot tables; a side buffer of a few entries
// in their place, with bitmaps of the slots for linear probing or without)
// is held to what dfindk finds.
TEST(CheckHashed, WhatTheCheckSaysOfARecordIsWhatDfindkFinds)
{
    int unreachable_seen = 0;
    for (std::size_t budget : {std::size_t{0}, std::size_t{64}, std::size_t{16}}) {
        velko::dhbudget(budget);
        std::mt19937 rng(15);
        for (int round = 0; round < 300; round++) {
            Hashed h = damaged(rng, round);
            const Dict& d = h.dict();
            std::int32_t n = d.nrec;
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) +
                         " slots, probe method " + std::to_string(d.probe_method) + ", budget " +
                         std::to_string(budget));
            TempDir t;
            std::string p = t / "h";
            h.write(p);

            velko::CheckTotals tot{};
            Found found = run_check(p, &tot);
            std::set<std::int32_t> flagged, duplicated;
            for (const velko::CheckProblem& q : found.all) {
                if (q.what == velko::CK_DUP_KEY) {
                    duplicated.insert(q.slot);
                    duplicated.insert(static_cast<std::int32_t>(q.a));
                } else {
                    ASSERT_TRUE(q.what == velko::CK_PROBE_STOP || q.what == velko::CK_PROBE_LIMIT ||
                                q.what == velko::CK_PROBE_OTHER || q.what == velko::CK_NO_HOME)
                        << "problem " << q.what;
                    flagged.insert(q.slot);
                }
            }

            Block b(p);
            ASSERT_NE(b.f, nullptr) << velko::derrmsg();
            for (std::int32_t s = 1; s <= n; s++) {
                if (h.status(s) != 'a')
                    continue;
                Bytes rec(h.image().begin() + (s - 1) * d.rec_len + 1,
                          h.image().begin() + s * d.rec_len);
                bool reached = velko::dfindk(rec.data(), b.f) == s;
                if (!reached)
                    unreachable_seen++;
                if (duplicated.count(s)) {
                    if (flagged.count(s)) {
                        EXPECT_FALSE(reached) << "slot " << s;
                    }
                } else {
                    EXPECT_EQ(flagged.count(s) == 0, reached) << "slot " << s;
                }
            }
        }
    }
    velko::dhbudget(0);
    EXPECT_GT(unreachable_seen, 100) << "the damage hardly ever moved a record off its path";
}

// Both ways report the same problems in the same order, also when many
// slots hold one key (a key's slots then span several passes of the buffer).
TEST(CheckHashed, SideBufferReportsWhatTheTablesReport)
{
    std::mt19937 rng(16);
    for (int round = 0; round < 300; round++) {
        Hashed h = damaged(rng, round);
        const Dict& d = h.dict();
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(d.nrec) +
                     " slots, probe method " + std::to_string(d.probe_method));
        if (round % 5 < 3) {
            // Copies of one record into free slots: active, deleted, or with a
            // status byte of no meaning (compared by the search all the same).
            std::int32_t from = 1 + static_cast<std::int32_t>(rng() % d.nrec);
            Bytes data(h.image().begin() + (from - 1) * d.rec_len + 1,
                       h.image().begin() + from * d.rec_len);
            for (std::int32_t s = 1; s <= d.nrec; s++)
                if (h.status(s) != 'a' && rng() % 2 == 0)
                    h.put(s, data, static_cast<unsigned char>("aadx"[rng() % 4]));
            // The original itself with a status byte of no meaning: the copies
            // past it on its sequence are then never found.
            if (h.status(from) == 'a' && rng() % 2 == 0)
                h.put(from, data, 'x');
        }
        TempDir t;
        h.write(t / "h");
        // The tables; a buffer of two entries with the bitmaps; without them.
        std::vector<std::vector<std::int64_t>> seen[3];
        std::size_t budgets[3] = {0, 2 * 16, 16};
        for (int i = 0; i < 3; i++) {
            velko::dhbudget(budgets[i]);
            velko::CheckTotals tot{};
            for (const velko::CheckProblem& q : run_check(t / "h", &tot).all)
                seen[i].push_back({q.what, q.slot, q.a, q.b});
        }
        velko::dhbudget(0);
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
    }
}

std::vector<std::size_t> asked; // sizes of the blocks zalloc was asked for

void note_alloc(std::size_t n)
{
    asked.push_back(n);
}

// A hashed file of a million and a half records in four million slots of
// 13 bytes: the per-slot tables would take 80 MB, the data file 52 MB. The
// data file is mapped, not read into memory: the check must ask for less
// than 64 MiB in all.
TEST(CheckHashed, ShortSlotsKeepTheSideMemoryBounded)
{
    const std::int32_t n = 4000000;
    Dict d = hashed_dict(n, 2, 1);
    Hashed h(d);
    std::int32_t placed = 0;
    for (int k = 0; k < 1500000; k++) {
        Bytes rec = record(k, k);
        std::int32_t v = velko::dhash(rec.data(), 8, 2);
        for (std::int32_t j = 0; j < n; j++) {
            std::int32_t s = (v % n + j) % n + 1;
            if (h.status(s) == 0) {
                h.put(s, rec);
                placed++;
                break;
            }
        }
    }
    TempDir t;
    h.write(t / "h");
    asked.clear();
    host::on_alloc(note_alloc);
    velko::CheckTotals tot{};
    Found found = run_check(t / "h", &tot);
    host::on_alloc(nullptr);
    EXPECT_TRUE(found.all.empty()) << found.all.size() << " problems, first " << found.all[0].what;
    EXPECT_EQ(tot.active, placed);
    ASSERT_FALSE(asked.empty());
    std::size_t all = 0;
    for (std::size_t b : asked)
        all += b;
    EXPECT_LT(all, std::size_t{64} << 20);
}

// A linear sequence whose slots up to the record's hold other keys: the
// record is found within the probe limit and lost one slot past it.
TEST(CheckHashed, ProbeLimitIsWhereDfindkStops)
{
    const std::int32_t n = 11; // probe limit 6
    for (int pos : {0, 5, 6, 9}) {
        SCOPED_TRACE("place " + std::to_string(pos) + " of the sequence");
        Dict d = hashed_dict(n, 2, 1);
        Hashed h(d);
        std::vector<std::int32_t> path = h.path_of(record(1, 0));
        std::vector<std::int32_t> all = probe_path(path[0], n, 1, n);
        for (int j = 0; j < pos; j++)
            h.put(all[static_cast<std::size_t>(j)], record(100 + j, j));
        h.put(all[static_cast<std::size_t>(pos)], record(1, 0));
        TempDir t;
        h.write(t / "h");
        velko::CheckTotals tot{};
        Found found = run_check(t / "h", &tot);
        Block b(t / "h");
        Bytes rec = record(1, 0);
        bool reached = velko::dfindk(rec.data(), b.f) == all[static_cast<std::size_t>(pos)];
        EXPECT_EQ(reached, pos < 6);
        // The other keys lie off their own paths; what counts is the record's.
        std::vector<int> mine;
        for (const velko::CheckProblem& q : found.all)
            if (q.slot == all[static_cast<std::size_t>(pos)])
                mine.push_back(q.what);
        EXPECT_EQ(mine, pos < 6 ? std::vector<int>{} : std::vector<int>{velko::CK_PROBE_LIMIT});
    }
}

TEST(CheckKeyed, EachNodeIsReadOnceAndTheDataFileInLargeReads)
{
    TempDir t;
    std::string p = t / "k";
    Dict d;
    d.org = 5;
    d.rec_len = 1 + DATA;
    d.fields = {{"key", 1, 8, 0}, {"value", 2, 4, 8}};
    d.indexes = {{{1}}, {{2}}};
    std::vector<Slot> rows;
    for (int i = 0; i < 20000; i++)
        rows.push_back({'a', record(i, i % 97)});
    IndexImage img = write_table(p, d, rows, 6);
    std::size_t nodes = img.tree(0).nodes.size() + img.tree(1).nodes.size();
    ASSERT_GT(img.tree(0).depth, 3);

    // The reads of loading the dictionary, as every open makes them.
    host::count_reset();
    velko::dtclose(velko::dt_open(p.c_str(), "r"));
    long dict_reads = host::calls(host::Service::Read);

    host::count_reset();
    velko::CheckTotals tot{};
    Found found = run_check(p, &tot);
    long reads = host::calls(host::Service::Read);
    EXPECT_TRUE(found.all.empty());
    EXPECT_EQ(tot.entries, 40000);
    // Then the data file in 1 MiB reads (it is smaller: one), a root entry
    // per index and every node once.
    EXPECT_EQ(reads, dict_reads + 1 + 2 + static_cast<long>(nodes));
}

} // namespace
