// The records of a table of the library home, read one by one so that a
// slot that does not read is told from the end of the table.
#include <cstring>
#include <string>
#include <vector>

#include "velko_cmd.h"

namespace velkocmd {

// dbnth and dlnth read with dfind and dfindn, which pass over a slot that
// does not read, and they take any failure for the end: a listing built on
// them would lack rows, or show one twice, with nothing said. Here the
// records are read by number in the order of that scan (inactive slots
// passed over, the count taken again once when it runs out, the end at the
// first slot past the end of the file), and any other failure stops the
// reading. velko's listings and the SQLite module's velko_files both read
// through here.
bool read_table(const char* table, const char* what, std::size_t size,
                const std::function<void(const void*)>& each, std::string* why)
{
    velko::FileControlBlock* f = velko::tableopen(table);
    if (f == nullptr) {
        *why = std::string("the ") + what + " does not open: " + text(velko::derrmsg());
        return false;
    }
    std::vector<unsigned char> area(static_cast<std::size_t>(f->rec_len - f->data_off));
    std::vector<unsigned char> entry(size);
    bool sound = true;
    bool recounted = false;
    std::int32_t nrec = velko::dnrec(f);
    for (std::int32_t r = 1;; r++) {
        if (r > nrec) {
            if (recounted || (nrec = velko::dnrec(f)) < r)
                break;
            recounted = true;
        }
        if (velko::dread(area.data(), r, f) != -1) {
            std::memset(entry.data(), 0, size);
            std::memcpy(entry.data(), area.data(), area.size() < size ? area.size() : size);
            each(entry.data());
            continue;
        }
        std::int16_t code = velko::derrstate()->code;
        if (code == velko::DE_INACTIVE)
            continue;
        if (code == velko::DE_RECNO)
            break;
        *why = std::string("the ") + what + " does not read: " + text(velko::derrmsg());
        sound = false;
        break;
    }
    velko::dclose(f);
    return sound;
}

} // namespace velkocmd
