// The files of the dump and check benchmarks (bench/dump_check.sh,
// bench/check_memory.sh), made with the fixture writer: a keyed data file
// DIR/stock of N records of 64 bytes with its dictionary and an index file
// holding the primary key (id) and a secondary index (city), and the same
// rows as CSV in DIR/rows.csv for the sqlite3 shell to import. With ORG
// "hashed" the data file is hashed instead (N + N/4 slots, the records at
// the probe paths of their name, linear probing) and its index file holds
// the secondary index; with "sequential" the records are in a sequential file
// with the secondary index.
//
//   mkrows DIR [N [keyed|hashed|sequential]]      (N default 1000000)
//
// Record (64-byte slot: status byte, then 63 bytes):
//   id     type 4, 4 bytes   primary key: a permutation of 1..N
//   name   type 1, 20 bytes  "Customer <id>"
//   city   type 1, 16 bytes  one of 997 cities; secondary index
//   code   type 7, 12 bytes  "C" and 8 hex digits
//   qty    type 2, 2 bytes
//   price  type 5, 8 bytes   a multiple of 0.25
//   flag   type 6, 1 byte
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "index.h"
#include "table.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: mkrows DIR [N [keyed|hashed|sequential]]\n");
        return 2;
    }
    std::string dir = argv[1];
    long n = argc >= 3 ? std::atol(argv[2]) : 1000000;
    const char* org = argc == 4 ? argv[3] : "keyed";
    if (std::strcmp(org, "keyed") != 0 && std::strcmp(org, "hashed") != 0 &&
        std::strcmp(org, "sequential") != 0) {
        std::fprintf(stderr, "mkrows: no organization %s\n", org);
        return 2;
    }
    if (n < 1 || n > 100000000) {
        std::fprintf(stderr, "mkrows: N out of range\n");
        return 2;
    }
    fixture::mkdirs(dir);
    fixture::Dict d;
    d.org = org[0] == 'k' ? 5 : org[0] == 'h' ? 3 : 1;
    if (d.org == 3) {
        // Keyed by the name: the hash of a four-byte id takes too few values.
        d.nrec = static_cast<std::int32_t>(n + n / 4);
        d.hash_method = 2;
        d.probe_method = 1;
        d.indexes = {{{2}}, {{3}}};
    }
    d.rec_len = 64;
    d.data_off = 1;
    d.fields = {{"id", 4, 4, 0},   {"name", 1, 20, 4},  {"city", 1, 16, 24}, {"code", 7, 12, 40},
                {"qty", 2, 2, 52}, {"price", 5, 8, 54}, {"flag", 6, 1, 62}};
    d.indexes = {{{1}}, {{3}}};

    std::FILE* csv = std::fopen((dir + "/rows.csv").c_str(), "w");
    if (!csv) {
        std::perror("mkrows: rows.csv");
        return 1;
    }
    std::fprintf(csv, "id,name,city,code,qty,price,flag\n");
    std::vector<fixture::Slot> slots;
    if (d.org != 3)
        slots.reserve(static_cast<std::size_t>(n));
    std::optional<fixture::Hashed> h;
    if (d.org == 3)
        h.emplace(d);
    std::uint32_t x = 12345;
    for (long i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        auto id = static_cast<std::int32_t>((i * 7919L) % n + 1);
        std::string name = "Customer " + std::to_string(id);
        std::string city = "City" + std::to_string(x % 997);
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
        if (h)
            h->place(b);
        else
            slots.push_back({'a', b});
        std::fprintf(csv, "%d,%s,%s,%s,%d,%.17g,%d\n", id, name.c_str(), city.c_str(), code, qty,
                     price, flag);
    }
    std::fclose(csv);
    if (h) {
        h->write(dir + "/stock");
        fixture::write_index(dir + "/stock", fixture::trees_of(d, h->image()));
    } else {
        fixture::write_table(dir + "/stock", d, slots);
    }
    return 0;
}
