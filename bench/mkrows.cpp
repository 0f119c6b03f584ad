// The files of the dump and check benchmarks (bench/dump_check.sh,
// bench/check_memory.sh), made with the fixture writer: a keyed data file
// DIR/stock of N records of 64 bytes with its dictionary and an index file
// holding the primary key (id) and a secondary index (city), and the same
// rows as CSV in DIR/rows.csv for the sqlite3 shell to import. With ORG
// "hashed" the data file is hashed instead (N + N/4 slots, keyed by the
// name, the records at the probe paths of their name, linear probing) and
// its index file holds the secondary index; with "sequential" the records
// are in a sequential file with the secondary index. FLAGS, a list between
// commas: "nocsv", no rows.csv; "nocity", no secondary index (an index file
// holds at most 2 GiB of nodes, 4194303 of them, which both indexes of a
// keyed file pass beyond about 5.5 * 10^7 records).
//
//   mkrows DIR [N [keyed|hashed|sequential [FLAGS]]]      (N default 1000000)
//
// The files are written as they are made (the data file a slot at a time,
// the index file by fixture::IndexWriter from the records' numbers in index
// order), so their size is bounded by the disk: the program holds 4 bytes a
// record for a keyed or sequential file, and for a hashed one 12 bytes a
// record and 4 a slot (which record each slot holds).
//
// Record (64-byte slot: status byte, then 63 bytes):
//   id     type 4, 4 bytes   primary key: a permutation of 1..N
//   name   type 1, 20 bytes  "Customer <id>" (hashed: "Customer " and 7 letters)
//   city   type 1, 16 bytes  one of 997 cities; secondary index
//   code   type 7, 12 bytes  "C" and 8 hex digits
//   qty    type 2, 2 bytes
//   price  type 5, 8 bytes   a multiple of 0.25
//   flag   type 6, 1 byte
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "index.h"
#include "table.h"

namespace {

constexpr int CITIES = 997;
constexpr long STRIDE = 7919; // record i has id (i * STRIDE) mod N + 1

// The name of a hashed file's record: "Customer " and seven letters, id
// times an odd number modulo 2^32 in base 26, which is one name per id. The
// system's key hash rotates by 5 bits a byte and mixes by exclusive or, so
// the decimal digits of "Customer <id>" (four bits of each of a few bytes)
// reach about 3.5 million of 12.5 million home slots at 10^7 records and
// linear clusters grow to thousands of slots; these names reach about as
// many home slots as random keys would.
std::string spread_name(std::int32_t id)
{
    std::uint32_t v = static_cast<std::uint32_t>(id) * 2654435761u;
    std::string name = "Customer ";
    for (int i = 0; i < 7; i++) {
        name += static_cast<char>('A' + v % 26);
        v /= 26;
    }
    return name;
}

// The random numbers of the rows, one a record.
struct Rand {
    std::uint32_t x = 12345;
    std::uint32_t next()
    {
        x = x * 1664525u + 1013904223u;
        return x;
    }
};

std::string city_of(std::uint32_t x)
{
    return "City" + std::to_string(x % CITIES);
}

// Record i's data area, and its CSV line.
fixture::Bytes row(long i, long n, std::uint32_t x, bool hashed, std::string* csv)
{
    auto id = static_cast<std::int32_t>((i * STRIDE) % n + 1);
    std::string name = hashed ? spread_name(id) : "Customer " + std::to_string(id);
    std::string city = city_of(x);
    char code[16];
    std::snprintf(code, sizeof code, "C%08x", x);
    auto qty = static_cast<std::int16_t>(x >> 20);
    double price = static_cast<double>(x % 100000) * 0.25;
    auto flag = static_cast<signed char>(x % 7) - 3;
    fixture::Bytes b = fixture::le32(id);
    auto add = [&b](const fixture::Bytes& v) { b.insert(b.end(), v.begin(), v.end()); };
    add(fixture::text_data(name, 20));
    add(fixture::text_data(city, 16));
    add(fixture::text_data(code, 12));
    add(fixture::le16(qty));
    add(fixture::lef64(price));
    b.push_back(static_cast<unsigned char>(flag));
    if (csv) {
        char line[160];
        std::snprintf(line, sizeof line, "%d,%s,%s,%s,%d,%.17g,%d\n", id, name.c_str(),
                      city.c_str(), code, qty, price, flag);
        *csv = line;
    }
    return b;
}

// The inverse of STRIDE modulo n, or -1 when there is none (the ids are then
// no permutation).
long inverse(long n)
{
    long r0 = n, r1 = STRIDE % n, t0 = 0, t1 = 1;
    while (r1 != 0) {
        long q = r0 / r1;
        long r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        long t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    if (r0 != 1 && n != 1)
        return -1;
    return (t0 % n + n) % n;
}

// The records of a file in record order, each as its record number and its
// random number (which gives its city), given to the callback.
using EachRecord = std::function<void(const std::function<void(std::int32_t, std::uint32_t)>&)>;

// The index file, written as it goes: the id index of a keyed file from
// the inverse of the id permutation (records 1..n), then the city index from
// the records grouped by city, the cities in the index's order and each
// city's records in record order. `each` is walked twice.
void write_indexes(const std::string& path, const fixture::Dict& d, long n, const EachRecord& each)
{
    if (d.org != 5 && d.indexes.size() < 2)
        return; // no B-tree, no index file
    fixture::IndexWriter w(path);
    if (d.org == 5) {
        long inv = inverse(n);
        long k = 0;
        w.add(0, fixture::key_parts(d, 0), n, [&] {
            ++k;
            auto rec = static_cast<std::int32_t>((k - 1) * inv % n + 1);
            return fixture::IndexEntry{rec, fixture::le32(static_cast<std::int32_t>(k))};
        });
    }
    if (d.indexes.size() < 2) {
        w.close();
        return;
    }
    std::vector<fixture::KeyPartDef> parts = fixture::key_parts(d, 1);
    std::vector<fixture::IndexEntry> cities;
    for (int c = 0; c < CITIES; c++)
        cities.push_back({c, fixture::text_data(city_of(static_cast<std::uint32_t>(c)), 16)});
    std::sort(cities.begin(), cities.end(),
              [&](const fixture::IndexEntry& a, const fixture::IndexEntry& b) {
                  return fixture::compare_entries(parts, a, b, false) < 0;
              });
    std::vector<long> count(CITIES, 0);
    each([&](std::int32_t, std::uint32_t x) { count[x % CITIES]++; });
    std::vector<long> at(CITIES);
    long sum = 0;
    for (const fixture::IndexEntry& c : cities) {
        at[static_cast<std::size_t>(c.rec)] = sum;
        sum += count[static_cast<std::size_t>(c.rec)];
    }
    std::vector<std::int32_t> recs(static_cast<std::size_t>(n));
    each([&](std::int32_t r, std::uint32_t x) {
        recs[static_cast<std::size_t>(at[x % CITIES]++)] = r;
    });
    long j = 0;
    std::size_t group = 0; // cities[group] holds recs[j]
    long left = 0;         // records of that city still to come
    w.add(1, parts, n, [&] {
        while (left == 0)
            left = count[static_cast<std::size_t>(cities[group++].rec)];
        left--;
        return fixture::IndexEntry{recs[static_cast<std::size_t>(j++)], cities[group - 1].key};
    });
    w.close();
}

bool put(std::FILE* f, const fixture::Bytes& b)
{
    if (std::fwrite(b.data(), 1, b.size(), f) == b.size())
        return true;
    std::perror("mkrows: stock");
    return false;
}

// A hashed file of n records in d.nrec slots, placed as fixture::Hashed
// places them one after the other (the first never-used slot of the linear
// sequence from the home slot of the key, within the probe limit), with a
// table of which record each slot holds and each record's random number in
// place of the slots themselves (8 bytes a record and 4 a slot); then the
// slots are written in order, each record made again.
bool write_hashed(const std::string& path, const fixture::Dict& d, long n, std::FILE* csv)
{
    const std::int32_t slots = d.nrec;
    const std::int32_t limit = fixture::probe_limit(slots);
    std::vector<std::int32_t> holds(static_cast<std::size_t>(slots) + 1, 0); // record in slot
    std::vector<std::uint32_t> xs(static_cast<std::size_t>(n));
    Rand rnd;
    std::string line;
    for (long i = 0; i < n; i++) {
        std::uint32_t x = rnd.next();
        xs[static_cast<std::size_t>(i)] = x;
        fixture::Bytes b = row(i, n, x, true, csv ? &line : nullptr);
        if (csv)
            std::fputs(line.c_str(), csv);
        fixture::Bytes key = fixture::key_of(d, b, 0);
        std::int32_t home = fixture::home_of(fixture::hash_value(key, d.hash_method), slots);
        std::int32_t at = 0;
        for (std::int32_t j = 0; home >= 1 && j < limit && at == 0; j++) {
            std::int32_t s = (home - 1 + j) % slots + 1;
            if (holds[static_cast<std::size_t>(s)] == 0)
                at = s;
        }
        if (at == 0) {
            std::fprintf(stderr, "mkrows: record %ld has no free slot\n", i + 1);
            return false;
        }
        holds[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(i + 1);
    }
    fixture::write_dict(path, d);
    std::FILE* data = std::fopen(path.c_str(), "wb");
    if (!data) {
        std::perror("mkrows: stock");
        return false;
    }
    const fixture::Bytes never(static_cast<std::size_t>(d.rec_len), 0);
    for (std::int32_t s = 1; s <= slots; s++) {
        std::int32_t r = holds[static_cast<std::size_t>(s)];
        bool ok = r == 0 ? put(data, never)
                         : put(data, fixture::slot_bytes(
                                         d.rec_len, d.data_off,
                                         {'a', row(r - 1, n, xs[static_cast<std::size_t>(r - 1)],
                                                   true, nullptr)}));
        if (!ok) {
            std::fclose(data);
            return false;
        }
    }
    if (std::fclose(data) != 0) {
        std::perror("mkrows: stock");
        return false;
    }
    write_indexes(path, d, n, [&](const std::function<void(std::int32_t, std::uint32_t)>& f) {
        for (std::int32_t s = 1; s <= slots; s++)
            if (std::int32_t r = holds[static_cast<std::size_t>(s)])
                f(s, xs[static_cast<std::size_t>(r - 1)]);
    });
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool with_csv = true, with_city = true;
    if (argc == 5) {
        std::string flags = std::string(argv[4]) + ",";
        for (std::size_t at = 0, comma; (comma = flags.find(',', at)) != std::string::npos;
             at = comma + 1) {
            std::string flag = flags.substr(at, comma - at);
            if (flag == "nocsv")
                with_csv = false;
            else if (flag == "nocity")
                with_city = false;
            else
                argc = 0; // a usage error
        }
    }
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: mkrows DIR [N [keyed|hashed|sequential [nocsv,nocity]]]\n");
        return 2;
    }
    std::string dir = argv[1];
    long n = argc >= 3 ? std::atol(argv[2]) : 1000000;
    const char* org = argc >= 4 ? argv[3] : "keyed";
    if (std::strcmp(org, "keyed") != 0 && std::strcmp(org, "hashed") != 0 &&
        std::strcmp(org, "sequential") != 0) {
        std::fprintf(stderr, "mkrows: no organization %s\n", org);
        return 2;
    }
    if (n < 1 || n > 100000000 || inverse(n) < 0) {
        std::fprintf(stderr, "mkrows: N out of range (1 to 10^8, no multiple of %ld)\n", STRIDE);
        return 2;
    }
    fixture::mkdirs(dir);
    fixture::Dict d;
    d.org = org[0] == 'k' ? 5 : org[0] == 'h' ? 3 : 1;
    d.rec_len = 64;
    d.data_off = 1;
    d.fields = {{"id", 4, 4, 0},   {"name", 1, 20, 4},  {"city", 1, 16, 24}, {"code", 7, 12, 40},
                {"qty", 2, 2, 52}, {"price", 5, 8, 54}, {"flag", 6, 1, 62}};
    d.indexes = {{{1}}, {{3}}};
    bool hashed = d.org == 3;
    if (hashed) {
        // Keyed by the name: the hash of a four-byte id takes too few values.
        d.nrec = static_cast<std::int32_t>(n + n / 4);
        d.hash_method = 2;
        d.probe_method = 1;
        d.indexes = {{{2}}, {{3}}};
    } else {
        d.nrec = static_cast<std::int32_t>(n);
    }

    std::string path = dir + "/stock";
    std::FILE* csv = nullptr;
    if (!with_city)
        d.indexes.pop_back();
    if (with_csv) {
        csv = std::fopen((dir + "/rows.csv").c_str(), "w");
        if (!csv) {
            std::perror("mkrows: rows.csv");
            return 1;
        }
        std::fprintf(csv, "id,name,city,code,qty,price,flag\n");
    }
    if (hashed) {
        bool made = write_hashed(path, d, n, csv);
        if (csv && std::fclose(csv) != 0) {
            std::perror("mkrows: rows.csv");
            return 1;
        }
        return made ? 0 : 1;
    }
    fixture::write_dict(path, d);
    std::FILE* data = std::fopen(path.c_str(), "wb");
    if (!data) {
        std::perror("mkrows: stock");
        return 1;
    }
    Rand rnd;
    std::string line;
    for (long i = 0; i < n; i++) {
        fixture::Bytes b = row(i, n, rnd.next(), false, csv ? &line : nullptr);
        if (!put(data, fixture::slot_bytes(d.rec_len, d.data_off, {'a', b})))
            return 1;
        if (csv)
            std::fputs(line.c_str(), csv);
    }
    if (csv && std::fclose(csv) != 0) {
        std::perror("mkrows: rows.csv");
        return 1;
    }
    if (std::fclose(data) != 0) {
        std::perror("mkrows: stock");
        return 1;
    }
    write_indexes(path, d, n, [n](const std::function<void(std::int32_t, std::uint32_t)>& f) {
        Rand again;
        for (long i = 0; i < n; i++)
            f(static_cast<std::int32_t>(i + 1), again.next());
    });
    return 0;
}
