// The key hash of hashed files and their probe sequences, forward and
// backward, watched through the find driver on files that the fixture writer
// lays out with its own hash and probes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "findtest.h"
#include "hashed.h"
#include "host.h"
#include "velko.h"

using fixture::Block;
using fixture::Bytes;
using fixture::Probe;
using fixture::probe;
using namespace velko;

namespace {

constexpr int REC_LEN = 24;
constexpr int DATA_OFF = 2;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;
constexpr int KEY_AT = 3; // the key field's offset in the data area

Bytes bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A hashed file of n slots whose primary key is one field of key_len bytes,
// behind a 3-byte field, so that a key taken from the wrong place shows.
fixture::Dict hashed_dict(std::int32_t n, int key_len, int hash_method, int probe_method)
{
    fixture::Dict d;
    d.org = ORG_HASHED;
    d.nrec = n;
    d.rec_len = REC_LEN;
    d.data_off = DATA_OFF;
    d.hash_method = static_cast<std::int16_t>(hash_method);
    d.probe_method = static_cast<std::int16_t>(probe_method);
    d.fields = {{"lead", 1, KEY_AT, 0},
                {"key", 1, static_cast<std::int16_t>(key_len), KEY_AT},
                {"rest", 1, static_cast<std::int16_t>(DATA_LEN - KEY_AT - key_len),
                 static_cast<std::int16_t>(KEY_AT + key_len)}};
    d.indexes = {{{2}}};
    return d;
}

// A data area holding the key; the lead bytes vary so that only the key
// field can make two records equal.
Bytes record(const Bytes& key, unsigned char lead = 'L')
{
    Bytes d(DATA_LEN, 0);
    d[0] = lead;
    for (std::size_t i = 0; i < key.size(); i++)
        d[KEY_AT + i] = key[i];
    return d;
}

// The record whose key the next search looks for goes into the record buffer.
void seek_key(FileControlBlock* f, const Bytes& key, unsigned char lead = 'Q')
{
    Bytes d = record(key, lead);
    dxfer(f, d.data(), 'i');
}

// A key of len bytes whose home slot in n slots under hash method 0 is
// `home`, by the fixture's own hash.
Bytes key_with_home(std::int32_t home, std::int32_t n, int len)
{
    for (char a = 'a'; a <= 'z'; a++)
        for (char b = 'a'; b <= 'z'; b++) {
            Bytes k(static_cast<std::size_t>(len), 0);
            k[0] = 'h';
            k[1] = static_cast<unsigned char>(a);
            k[2] = static_cast<unsigned char>(b);
            if (fixture::home_of(fixture::hash_value(k, 0), n) == home)
                return k;
        }
    ADD_FAILURE() << "no key with home slot " << home;
    return {};
}

TEST(KeyHash, ValuesUnderEachMethod)
{
    Bytes most_negative(32, 0); // 1, doubled 31 times: 2^31 under method 0
    most_negative[0] = 1;
    struct Case {
        Bytes key;
        int method;
        std::int32_t hash;
    } cases[] = {
        {bytes("abc"), 0, 683},
        {bytes("abc"), 2, 100387},
        {bytes("abc"), 1, 0},
        {bytes("abc"), 7, 0},
        {bytes("abc"), -1, 0},
        {bytes("\xE1\xE2\xE3"), 0, 683}, // the top bit of every byte is ignored
        {bytes("\xE1\xE2\xE3"), 2, 100387},
        {bytes("ABCDEFGHIJ"), 2, 0x71B5369D},
        {bytes("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA"), 2, 0x71B5369D},
        {Bytes{}, 0, 0},
        {Bytes{}, 2, 0},
        {most_negative, 0, INT32_MIN}, // negation leaves it negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " key of " +
                     std::to_string(c.key.size()) + " bytes");
        EXPECT_EQ(dhash(c.key.data(), static_cast<int>(c.key.size()), c.method), c.hash);
        EXPECT_EQ(fixture::hash_value(c.key, c.method), c.hash);
    }
    // Before the sign is fixed, 'ABCDEFGHIJ' hashes to a negative value.
    EXPECT_EQ(fixture::hash_bits(bytes("ABCDEFGHIJ"), 2), 0x8E4AC963u);
    // Only the first m bytes count.
    EXPECT_EQ(dhash(bytes("abcdef").data(), 3, 0), 683);
}

// The home slot, seen as the one slot the driver reads: the key lies only
// there, every other slot holds another key, so a wrong home would cost
// further reads along the linear sequence.
TEST(KeyHash, HomeSlotIsTheFirstSlotRead)
{
    struct Case {
        std::string key;
        int method;
        std::int32_t n;
        std::int32_t home;
    } cases[] = {
        {"abc", 0, 11, 2},       {"abc", 2, 11, 2},  {"abc", 1, 11, 1},
        {"abc", 7, 11, 1},       {"zzz", 1, 11, 1},  {"ABCDEFGHIJ", 2, 11, 6},
        {"ABCDEFGHIJ", 2, 1, 1}, {"abc", 0, 683, 1}, {"abc", 0, 684, 684},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " method " + std::to_string(c.method) + " in " + std::to_string(c.n));
        fixture::TempDir t;
        Bytes key = bytes(c.key);
        fixture::Dict d = hashed_dict(c.n, static_cast<int>(key.size()), c.method, 1);
        fixture::Hashed h(d);
        for (std::int32_t r = 1; r <= c.n; r++) {
            Bytes other = key;
            other[0] = static_cast<unsigned char>('0' + r % 10);
            other[other.size() - 1] ^= 0x20;
            h.put(r, record(other));
        }
        h.put(c.home, record(key));
        h.write(t / "h");
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, key);
        Probe p = probe(b.f, 1);
        EXPECT_EQ(p.r, c.home);
        EXPECT_EQ(p.reads, 1);
        EXPECT_EQ(b.f->cur_rec, c.home);
    }
}

// The hash value that negation leaves negative has no home slot: nothing is
// read, not slot 1 (where a remainder of 0 would point) nor the header slot.
TEST(KeyHash, MostNegativeHashFindsNothing)
{
    Bytes key(8, 0); // under method 2 byte 1's bit 1 is rotated to bit 31
    key[1] = 2;
    ASSERT_EQ(fixture::hash_bits(key, 2), 0x80000000u);
    struct Case {
        std::int32_t n;
        std::uint16_t flags;
    } cases[] = {{8, 0}, {8, 1}, {5, 0}, {5, 1}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " slots, flags " + std::to_string(c.flags));
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(c.n, 8, 2, 1);
        d.flags = c.flags;
        fixture::Hashed h(d);
        for (std::int32_t r = 1; r <= c.n; r++)
            h.put(r, record(key));
        fixture::Bytes image = h.image();
        if (c.flags & 1) { // the header slot holds the key as an active record too
            fixture::Bytes head = fixture::slot_bytes(REC_LEN, DATA_OFF, {'a', record(key)});
            std::copy(head.begin(), head.end(), image.begin());
        }
        fixture::write_dict(t / "h", d);
        fixture::write_file(t / "h", image);
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, key);
        Probe p = probe(b.f, 1);
        EXPECT_EQ(p.r, -1);
        EXPECT_EQ(p.reads, 0);

        Bytes rec = record(key);
        derror();
        EXPECT_EQ(dfindk(rec.data(), b.f), -1);
        EXPECT_EQ(derror(), DE_NOTFOUND);
        EXPECT_EQ(b.f->cur_rec, -1);
    }
}

// Visiting orders, forward (searches of type 2 after a first search) and
// backward (type 3). Each slot of the sequence holds its own key; every
// other slot holds a filler key, so each probe that lands right finds its
// key in one read, and one that lands wrong reads on or finds nothing.
TEST(ProbeSequence, VisitingOrdersForwardAndBackward)
{
    struct Back {
        std::size_t from;  // position in the order reached before the step back
        std::int32_t slot; // -1: no slot
    };
    struct Case {
        const char* name;
        std::int32_t n;
        int probe_method;
        std::int32_t home;
        std::vector<std::int32_t> order;
        std::vector<Back> back;
    } cases[] = {
        {"linear 7 from 6", 7, 1, 6, {6, 7, 1, 2}, {{2, 7}, {1, 6}, {0, 5}}},
        {"linear 5 from 5", 5, 1, 5, {5, 1, 2}, {{1, 5}, {0, 4}}},
        {"quadratic 11 from 3", 11, 2, 3, {3, 4, 7, 1, 8}, {{2, 4}, {0, -1}, {4, 1}, {1, 3}}},
        {"quadratic 7 from 5", 7, 2, 5, {5, 6, 2, 7}, {{2, 6}, {1, 5}, {0, -1}}},
    };
    constexpr int KEY_LEN = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            fixture::probe_path(c.home, c.n, c.probe_method, static_cast<int>(c.order.size())),
            c.order);
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(c.n, KEY_LEN, 0, c.probe_method);
        fixture::Hashed h(d);
        std::map<std::int32_t, Bytes> key_at;
        for (std::int32_t r = 1; r <= c.n; r++)
            key_at[r] = {'f', static_cast<unsigned char>('A' + r), 0, 0};
        for (std::size_t j = 0; j < c.order.size(); j++)
            key_at[c.order[j]] = j == 0 ? key_with_home(c.home, c.n, KEY_LEN)
                                        : Bytes{'k', static_cast<unsigned char>('A' + j), 0, 0};
        for (const auto& [r, key] : key_at)
            h.put(r, record(key));
        h.write(t / "h");
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);

        // Start at the home slot and go forward to order[upto].
        auto walk = [&](std::size_t upto) {
            seek_key(b.f, key_at[c.order[0]]);
            Probe p = probe(b.f, 1);
            EXPECT_EQ(p.r, c.order[0]);
            EXPECT_EQ(p.reads, 1);
            for (std::size_t j = 1; j <= upto; j++) {
                seek_key(b.f, key_at[c.order[j]]);
                p = probe(b.f, 2);
                EXPECT_EQ(p.r, c.order[j]) << "forward probe " << j;
                EXPECT_EQ(p.reads, 1) << "forward probe " << j;
            }
        };
        walk(c.order.size() - 1);
        for (const Back& k : c.back) {
            SCOPED_TRACE("back from position " + std::to_string(k.from));
            walk(k.from);
            std::int32_t at = b.f->cur_rec;
            seek_key(b.f, k.slot > 0 ? key_at[k.slot] : Bytes(KEY_LEN, 'x'));
            Probe p = probe(b.f, 3);
            EXPECT_EQ(p.r, k.slot);
            EXPECT_EQ(p.reads, k.slot > 0 ? 1 : 0);
            EXPECT_EQ(b.f->cur_rec, k.slot > 0 ? k.slot : at); // none leaves it
        }
    }
}

// The hash methods agree between the fixture writer and the driver on many
// keys: records placed by the fixture along their sequences are all found
// where it put them.
TEST(ProbeSequence, FixturePlacementIsWhereTheDriverLooks)
{
    struct Case {
        int hash_method;
        int probe_method;
        std::int32_t n;
    } cases[] = {{0, 1, 97}, {2, 1, 97}, {0, 2, 101}, {2, 2, 64}, {1, 1, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("hash " + std::to_string(c.hash_method) + " probe " +
                     std::to_string(c.probe_method) + " n " + std::to_string(c.n));
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(c.n, 6, c.hash_method, c.probe_method);
        fixture::Hashed h(d);
        std::vector<std::pair<Bytes, std::int32_t>> placed;
        for (int i = 0; i < c.n; i++) {
            Bytes key = bytes("r" + std::to_string(i * 7919 % 100000));
            key.resize(6, 0);
            std::int32_t at = h.place(record(key));
            if (at > 0)
                placed.emplace_back(key, at);
        }
        ASSERT_GT(placed.size(), static_cast<std::size_t>(c.n / 4));
        h.write(t / "h");
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        for (const auto& [key, at] : placed) {
            Bytes rec = record(key, 'Z');
            ASSERT_EQ(dfindk(rec.data(), b.f), at);
            EXPECT_EQ(rec, record(key)) << "the stored record is delivered";
        }
    }
}

// A probe method other than linear and quadratic has no next slot: a key
// that is not at its home slot is not found, after one read.
TEST(ProbeSequence, OtherProbeMethodsHaveNoNextSlot)
{
    for (int method : {0, 3, -2}) {
        SCOPED_TRACE(method);
        fixture::TempDir t;
        fixture::Dict d = hashed_dict(7, 4, 0, method);
        fixture::Hashed h(d);
        Bytes key = key_with_home(4, 7, 4);
        h.put(4, record(bytes("oth\0")));
        h.put(5, record(key));
        h.put(3, record(key));
        h.write(t / "h");
        Block b(t / "h");
        ASSERT_NE(b.f, nullptr);
        seek_key(b.f, key);
        Probe p = probe(b.f, 1);
        EXPECT_EQ(p.r, -1);
        EXPECT_EQ(p.reads, 1);
        EXPECT_EQ(b.f->cur_rec, 4);
        EXPECT_EQ(b.f->probe_count, 0);
        for (int type : {2, 3}) {
            seek_key(b.f, key);
            p = probe(b.f, type);
            EXPECT_EQ(p.r, -1);
            EXPECT_EQ(p.reads, 0);
        }
    }
}

} // namespace
