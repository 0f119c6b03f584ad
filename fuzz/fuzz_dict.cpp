// The dictionary loader on arbitrary bytes: dt_open of the dictionary file
// and the accessors on what it read; then the open of the data file (empty)
// through the same dictionary, index selection over every index, a find by
// primary key and a scan, and the close. An empty data file holds no record,
// so neither the find nor the scan may deliver one.
#include <cstdint>
#include <string>

#include "common.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_dict";
// The caller's record: larger than any data area a dictionary can describe.
constexpr std::size_t RECORD = 32768;
unsigned char record[RECORD];

void accessors(const velko::Dictionary* d)
{
    if (velko::dtfindh(d) != d)
        fuzz::finding("dtfindh did not give the dictionary's header", WHERE);
    if (velko::dtacces(d) != d->org())
        fuzz::finding("dtacces did not give the organization", WHERE);
    int nindex = d->nindex();
    int nfield = d->nfield();
    for (int k = -1; k <= nindex + 1; k++) {
        bool exists = k >= 0 && k <= nindex;
        if ((velko::dtfindk(d, k) != nullptr) != exists)
            fuzz::finding("dtfindk answered for an index out of range, or not for one in it",
                          WHERE);
    }
    for (int n = 0; n <= nfield + 1; n++) {
        const velko::FieldDescriptor* fd = velko::dtfindn(d, n);
        bool exists = n >= 1 && n <= nfield;
        if ((fd != nullptr) != exists)
            fuzz::finding("dtfindn answered for a field out of range, or not for one in it", WHERE);
        if (fd != nullptr && fd->name[15] != '\0')
            fuzz::finding("a field name holds more than 15 bytes", WHERE);
    }
}

void use(velko::FileControlBlock* f)
{
    for (int k = 0; k <= f->nindex + 1; k++)
        velko::dseti(static_cast<std::int16_t>(k), f);
    velko::dnrec(f);
    if (velko::dfindk(record, f) != -1)
        fuzz::finding("dfindk delivered a record from an empty data file", WHERE);
    if (velko::dfind(record, f) != -1)
        fuzz::finding("dfind delivered a record from an empty data file", WHERE);
}

// The load, the accessors, and the open with its uses.
void run(const std::string& base)
{
    velko::Dictionary* d = velko::dt_open(base.c_str(), "r");
    bool loaded = d != nullptr;
    if (loaded) {
        accessors(d);
        velko::dtclose(d);
    } else {
        fuzz::check_error(WHERE);
    }

    velko::derror_reset();
    velko::FileControlBlock* f = velko::dopen(base.c_str(), "r");
    if (f != nullptr) {
        if (f->dict == nullptr || f->key_lists == nullptr)
            fuzz::finding("an open block lacks its dictionary or key lists", WHERE);
        if (!loaded)
            fuzz::finding("dopen accepted a dictionary that dt_open refused", WHERE);
        use(f);
        if (velko::dclose(f) != 1)
            fuzz::finding("dclose refused a block that dopen gave", WHERE);
    } else {
        fuzz::check_error(WHERE);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string base = fuzz::at("f");
    fuzz::reset();
    fuzz::put(base + ".d", data, size);
    fuzz::put(base, nullptr, 0);
    fuzz::drop(base + ".i");
    fuzz::budget(fuzz::budget_for(size));
    try {
        run(base);
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    return 0;
}
