// The logical files of a data base, as its table lists them, and the
// operand that names a whole data base.
#include <algorithm>
#include <cstring>

#include "host.h"

#include "velko_cmd.h"

namespace velkocmd {

bool logical_files(const velko::DatabaseEntry& db, std::vector<velko::LogicalFileEntry>* out,
                   std::string* why)
{
    out->clear();
    std::string name(db.name, strnlen(db.name, sizeof db.name));
    bool read = read_table(
        "/lfile", "logical file table", sizeof(velko::LogicalFileEntry),
        [&](const void* rec) {
            const auto* e = static_cast<const velko::LogicalFileEntry*>(rec);
            if (std::string(e->database, strnlen(e->database, sizeof e->database)) == name)
                out->push_back(*e);
        },
        why);
    auto name_of = [](const velko::LogicalFileEntry& e) {
        return std::string(e.logical, strnlen(e.logical, sizeof e.logical));
    };
    std::sort(out->begin(), out->end(),
              [&](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
    // One logical name names one file, however often the table holds it (a
    // damaged table may hold a key twice).
    out->erase(std::unique(out->begin(), out->end(),
                           [&](const auto& a, const auto& b) { return name_of(a) == name_of(b); }),
               out->end());
    return read;
}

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
        if (!read_table("/dbase", "registry", sizeof(velko::DatabaseEntry), [&](const void* rec) {
                all.push_back(*static_cast<const velko::DatabaseEntry*>(rec));
            }))
            return -1;
        e = velko::dbfind(name);
        if (e == nullptr) {
            for (const velko::DatabaseEntry& d : all)
                if (std::string(d.name, strnlen(d.name, sizeof d.name)) == name) {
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
