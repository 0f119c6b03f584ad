// The name resolution's table lookups on arbitrary registry and logical file
// table files behind fixed dictionaries (inputs.h: table_layout), one
// organization per run: dbfind, dbnth, dlfind, dlnth and the physical path of
// a logical file. An entry found by name must carry that name, and an entry
// found by position within a database must belong to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdlib.h>
#include <string>
#include <vector>

#include "common.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_tables";

struct Org {
    fixture::Bytes registry_dict;
    fixture::Bytes table_dict;
    bool keyed;
};
std::vector<Org> orgs;
std::string registry, table;

void setup()
{
    std::string home = fuzz::at("home");
    fixture::mkdirs(home + "/dbase");
    registry = home + "/dbase/dbase";
    table = home + "/dbase/lfile";
    for (int i = 0; i < fuzzin::TABLE_ORGS; i++) {
        fixture::TableLayout l = fuzzin::table_layout(i);
        orgs.push_back({fixture::dict_bytes(fixture::registry_dict(l, 0)),
                        fixture::dict_bytes(fixture::table_dict(l, 0)),
                        l.org == fixture::TableOrg::Keyed});
    }
    // The environment is set once: the home, and the default database.
    ::setenv("VELKO", home.c_str(), 1);
    ::setenv("DBASE", fuzzin::DB_MAIN, 1);
}

// The text of a field of `width` bytes equals name.
bool named(const char* field, std::size_t width, const char* name)
{
    std::size_t n = std::strlen(name);
    if (n > width)
        return false;
    if (std::memcmp(field, name, n) != 0)
        return false;
    return n == width || field[n] == '\0';
}

void check_db(const velko::DatabaseEntry* e, const char* name, const char* what)
{
    if (e != nullptr && !named(e->name, sizeof e->name, name))
        fuzz::finding("the registry entry found carries another name", what);
}

void check_lf(const velko::LogicalFileEntry* e, const char* db, const char* lf, const char* what)
{
    if (e == nullptr)
        return;
    if (!named(e->database, sizeof e->database, db))
        fuzz::finding("the table entry found belongs to another database", what);
    if (lf != nullptr && !named(e->logical, sizeof e->logical, lf))
        fuzz::finding("the table entry found carries another logical name", what);
}

// The lookups of one input.
void run(const fuzz::Input& in)
{
    int n = 1 + in.ctl[1] % 8;
    // Each bit of the mask runs one group of lookups (0: all of them).
    unsigned mask = in.ctl[2] != 0 ? in.ctl[2] : 0xffu;
    using namespace fuzzin;
    if (mask & 1) {
        check_db(velko::dbfind(DB_MAIN), DB_MAIN, "fuzz_tables dbfind");
        check_db(velko::dbfind(DB_MAIN), DB_MAIN, "fuzz_tables dbfind again");
    }
    if (mask & 2)
        check_db(velko::dbfind(""), DB_MAIN, "fuzz_tables dbfind default");
    if (mask & 4)
        check_db(velko::dbfind(DB_OTHER), DB_OTHER, "fuzz_tables dbfind");
    if (mask & 8) {
        velko::dbnth(1);
        velko::dbnth(n);
        velko::dbnth(n);
    }
    if (mask & 16) {
        check_lf(velko::dlfind(DB_MAIN, LF_MAIN), DB_MAIN, LF_MAIN, "fuzz_tables dlfind");
        check_lf(velko::dlfind(nullptr, LF_OTHER), DB_MAIN, LF_OTHER, "fuzz_tables dlfind default");
    }
    if (mask & 32)
        check_lf(velko::dlfind(DB_OTHER, LF_MAIN), DB_OTHER, LF_MAIN, "fuzz_tables dlfind");
    if (mask & 64) {
        check_lf(velko::dlnth(DB_MAIN, 1), DB_MAIN, nullptr, "fuzz_tables dlnth");
        check_lf(velko::dlnth(DB_MAIN, n), DB_MAIN, nullptr, "fuzz_tables dlnth");
        check_lf(velko::dlnth("", 2), DB_MAIN, nullptr, "fuzz_tables dlnth default");
        check_lf(velko::dlnth(DB_OTHER, n), DB_OTHER, nullptr, "fuzz_tables dlnth");
    }
    if (mask & 128) {
        // The physical paths join the two tables' entries.
        velko::dlphys(DB_MAIN, LF_MAIN);
        velko::dlphys("", LF_OTHER);
        velko::dlpath("sales~orders");
        velko::dlpath(LF_MAIN);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (orgs.empty())
        setup();
    fuzz::reset();
    fuzz::Input in = fuzz::take(data, size, fuzzin::TABLES_CTL, 4);
    const Org& org = orgs[in.ctl[0] % orgs.size()];
    fuzz::put(registry + ".d", org.registry_dict.data(), org.registry_dict.size());
    fuzz::put(table + ".d", org.table_dict.data(), org.table_dict.size());
    fuzz::put(registry, in.parts[0]);
    fuzz::put(table, in.parts[1]);
    if (org.keyed) {
        fuzz::put(registry + ".i", in.parts[2]);
        fuzz::put(table + ".i", in.parts[3]);
    }

    fuzz::budget(fuzz::budget_for(size));
    try {
        run(in);
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    return 0;
}
