// The logical files of a data base, as its table lists them, and the
// operand that names a whole data base.
#include <algorithm>
#include <cstring>

#include "host.h"

#include "velko_cmd.h"

namespace velkocmd {

bool logical_files(const velko::DatabaseEntry& db, std::vector<velko::LogicalFileEntry>* out)
{
    out->clear();
    std::string name(db.name, strnlen(db.name, sizeof db.name));
    for (int n = 1;; n++) {
        const velko::LogicalFileEntry* e = velko::dlnth(name.c_str(), n);
        if (e == nullptr) {
            if (velko::derrstate()->code == velko::DE_LFNOTFOUND)
                break;
            fail("the logical file table does not open: %s", libmsg().c_str());
            return false;
        }
        out->push_back(*e);
    }
    auto name_of = [](const velko::LogicalFileEntry& e) {
        return std::string(e.logical, strnlen(e.logical, sizeof e.logical));
    };
    std::sort(out->begin(), out->end(),
              [&](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
    // One logical name names one file, however often the scan met it (a
    // read of the table that failed hands out the entry before it again).
    out->erase(std::unique(out->begin(), out->end(),
                           [&](const auto& a, const auto& b) { return name_of(a) == name_of(b); }),
               out->end());
    return true;
}

bool names_database(const char* arg, std::string* db)
{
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
    if (host::exists(local.c_str()) != 0 || host::exists((local + ".d").c_str()) != 0 ||
        velko::dbfind(arg) == nullptr)
        return false;
    *db = a;
    return true;
}

} // namespace velkocmd
