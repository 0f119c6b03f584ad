// The logical files of a data base, as its table lists them.
#include <algorithm>
#include <cstring>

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
    std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
        return std::string(a.logical, strnlen(a.logical, sizeof a.logical)) <
               std::string(b.logical, strnlen(b.logical, sizeof b.logical));
    });
    return true;
}

} // namespace velkocmd
