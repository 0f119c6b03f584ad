// The logical files of a data base, as its table lists them: for velko's
// listings and dumps and the SQLite module's velko_files.
#include <algorithm>
#include <cstring>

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

} // namespace velkocmd
