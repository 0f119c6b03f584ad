// The files of the dump and check benchmark (bench/dump_check.sh), made with
// the fixture writer: a keyed data file DIR/stock of N records of 64 bytes
// with its dictionary and an index file holding the primary key (id) and a
// secondary index (city), and the same rows as CSV in DIR/rows.csv for the
// sqlite3 shell to import.
//
//   mkrows DIR [N]      (N default 1000000)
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
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "index.h"
#include "table.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: mkrows DIR [N]\n");
        return 2;
    }
    std::string dir = argv[1];
    long n = argc == 3 ? std::atol(argv[2]) : 1000000;
    if (n < 1 || n > 100000000) {
        std::fprintf(stderr, "mkrows: N out of range\n");
        return 2;
    }
    fixture::mkdirs(dir);
    fixture::Dict d;
    d.org = 5;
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
    slots.reserve(static_cast<std::size_t>(n));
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
        slots.push_back({'a', b});
        std::fprintf(csv, "%d,%s,%s,%s,%d,%.17g,%d\n", id, name.c_str(), city.c_str(), code, qty,
                     price, flag);
    }
    std::fclose(csv);
    fixture::write_table(dir + "/stock", d, slots);
    return 0;
}
