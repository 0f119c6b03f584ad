// The registry entry of a data base, told from a registry that does not
// read, and the operand that names a whole data base.
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

#include "velko_cmd.h"

namespace velkocmd {

int find_database(const char* name, velko::DatabaseEntry* out)
{
    const velko::DatabaseEntry* e = velko::dbfind(name);
    if (e == nullptr && velko::derrstate()->code != velko::DE_DBNOTFOUND) {
        // No registry is no data base; one that is there and does not open
        // is a failure.
        std::string registry = std::string(velko::velkodir("dbase")) + "/dbase";
        if (host::exists(registry.c_str()) == 0)
            return 0;
        fail("the registry does not open: %s", libmsg().c_str());
        return -1;
    }
    if (e == nullptr) {
        // The key search takes a read that fails for the end of the search:
        // "not there" holds only once every record has been read and a
        // second search agrees.
        std::vector<velko::DatabaseEntry> all;
        std::string why;
        if (!read_table(
                "/dbase", "registry", sizeof(velko::DatabaseEntry),
                [&](const void* rec) {
                    all.push_back(*static_cast<const velko::DatabaseEntry*>(rec));
                },
                &why)) {
            fail("%s", why.c_str());
            return -1;
        }
        e = velko::dbfind(name);
        if (e == nullptr) {
            for (const velko::DatabaseEntry& d : all)
                if (field_bytes(d.name, sizeof d.name) == name) {
                    fail("the registry holds the data base %s, which its index does not find",
                         text(name).c_str());
                    return -1;
                }
            return 0;
        }
    }
    *out = *e;
    return 1;
}

bool names_database(const char* arg, std::string* db, bool* failed)
{
    *failed = false;
    std::string a = arg;
    if (a.find_first_of("/\\") != std::string::npos || a.empty())
        return false;
    std::size_t tilde = a.find('~');
    if (tilde != std::string::npos) {
        if (a.size() < 2 || tilde != a.size() - 1)
            return false;
        *db = a.substr(0, tilde);
        return true;
    }
    std::string local = "./" + a;
    if (host::exists(local.c_str()) != 0 || host::exists((local + ".d").c_str()) != 0)
        return false;
    velko::DatabaseEntry e;
    int found = find_database(arg, &e);
    *failed = found < 0;
    if (found <= 0)
        return false;
    *db = a;
    return true;
}

} // namespace velkocmd
