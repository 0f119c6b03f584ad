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

TEST(CheckHashed, WhatTheCheckSaysOfARecordIsWhatDfindkFinds)
{
    std::mt19937 rng(15);
    int unreachable_seen = 0;
    for (int round = 0; round < 300; round++) {
        int probe = round % 3 == 2 ? 7 : 1 + round % 2; // linear, quadratic, none
        std::int32_t n = 7 + static_cast<std::int32_t>(rng() % 40);
        Dict d = hashed_dict(n, round % 4 == 0 ? 0 : 2, probe);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) +
                     " slots, probe method " + std::to_string(probe));
        Hashed h(d);
        int keys = static_cast<int>(rng() % static_cast<unsigned>(n));
        for (int k = 0; k < keys; k++)
            h.place(record(static_cast<int>(rng() % 60), k));
        // Damage: clear, delete, move and copy records at random.
        for (int i = 0; i < 4; i++) {
            auto s = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(n));
            auto to = static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(n));
            Bytes data(h.image().begin() + (s - 1) * d.rec_len + 1,
                       h.image().begin() + s * d.rec_len);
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
    EXPECT_GT(unreachable_seen, 50) << "the damage hardly ever moved a record off its path";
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
