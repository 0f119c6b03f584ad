// The find driver on arbitrary data files behind fixed dictionaries
// (inputs.h: find_dict): a find by primary key with the key from the control
// bytes, the search types of the driver on index 0 and on a secondary index,
// and a scan from the first to the last active record. What is found is
// checked against the data file's bytes: a record found by key is an active
// slot holding that key, and a scan delivers active slots in rising order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_find";
constexpr std::size_t RECORD = 256; // the caller's record, larger than the data area
constexpr std::size_t CODE_LEN = 8; // the primary key: the code field

struct Kind {
    std::string base;
    fixture::Dict dict;
};
std::vector<Kind> kinds;

void setup()
{
    for (int i = 0; i < fuzzin::FIND_DICTS; i++) {
        Kind k{fuzz::at("find" + std::to_string(i)), fuzzin::find_dict(i)};
        fixture::write_dict(k.base, k.dict);
        kinds.push_back(k);
    }
}

// The slot bytes of record r in the data file, or null when it lies past its
// end.
const std::uint8_t* slot_of(const fixture::Dict& d, const fuzz::Part& file, std::int32_t r)
{
    if (r < 0 || (r == 0 && !(d.flags & 1)))
        return nullptr;
    std::size_t slot = static_cast<std::size_t>(r) - ((d.flags & 1) ? 0 : 1);
    std::size_t at = slot * static_cast<std::size_t>(d.rec_len);
    if (at + static_cast<std::size_t>(d.rec_len) > file.size)
        return nullptr;
    return file.data + at;
}

// Record r was delivered into rec: it must be an active slot of the file
// whose data area the record now holds.
void check_delivered(const fixture::Dict& d, const fuzz::Part& file, std::int32_t r,
                     const unsigned char* rec, const char* what)
{
    const std::uint8_t* s = slot_of(d, file, r);
    if (s == nullptr)
        fuzz::finding("a record was delivered from outside the data file", what);
    if (s[0] != 'a')
        fuzz::finding("a record was delivered from a slot that is not active", what);
    auto area = static_cast<std::size_t>(d.rec_len - d.data_off);
    if (std::memcmp(rec, s + d.data_off, area) != 0)
        fuzz::finding("the record delivered differs from its slot", what);
}

// The driver's search types on index k, from the record sought.
void searches(velko::FileControlBlock* f, int k, unsigned char* sought)
{
    for (int type = 1; type <= 4; type++) {
        if (velko::has_indexes(f) && (k > 0 || f->org == velko::ORG_KEYED))
            velko::dseti(static_cast<std::int16_t>(k), f);
        velko::clrb(f->rec_buf, static_cast<std::size_t>(f->rec_len));
        velko::dxfer(f, sought, 'i');
        velko::dloc(f, static_cast<std::int16_t>(k), type);
        fuzz::check_locks("fuzz_find dloc");
    }
}

// The finds and the scan of one input.
void run(const Kind& kind, const fuzz::Input& in)
{
    const fixture::Dict& d = kind.dict;
    const fuzz::Part& file = in.parts[0];
    velko::FileControlBlock* f = velko::dopen(kind.base.c_str(), "r");
    if (f == nullptr)
        fuzz::finding("the fixed data file did not open", WHERE);

    unsigned char sought[RECORD] = {};
    std::memcpy(sought, in.ctl.data() + fuzzin::FIND_KEY_AT,
                fuzzin::FIND_CTL - fuzzin::FIND_KEY_AT);
    unsigned char rec[RECORD];
    std::memcpy(rec, sought, sizeof rec);
    std::int32_t r = velko::dfindk(rec, f);
    fuzz::check_locks("fuzz_find dfindk");
    if (r != -1) {
        check_delivered(d, file, r, rec, "fuzz_find dfindk");
        if (std::memcmp(rec, sought, CODE_LEN) != 0)
            fuzz::finding("dfindk delivered a record with another key", "fuzz_find dfindk");
    }

    searches(f, 0, sought);
    if (f->nindex >= 1)
        searches(f, 1, sought);

    // The scan: active slots of the file, in rising order, so each once.
    std::int32_t last = -1;
    r = velko::dfind(rec, f);
    while (r != -1) {
        if (r <= last)
            fuzz::finding("a scan went back to a record it had passed", "fuzz_find dfindn");
        check_delivered(d, file, r, rec, "fuzz_find dfindn");
        last = r;
        r = velko::dfindn(rec, f);
    }

    if (velko::dclose(f) != 1)
        fuzz::finding("dclose refused the block", WHERE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (kinds.empty()) {
        setup();
        fuzz::watch_locks();
    }
    fuzz::reset();
    fuzz::Input in = fuzz::take(data, size, fuzzin::FIND_CTL, 2);
    const Kind& kind = kinds[in.ctl[0] % kinds.size()];
    fuzz::put(kind.base, in.parts[0]);
    fuzz::put(kind.base + ".i", in.parts[1]);

    fuzz::budget(fuzz::budget_for(size));
    try {
        run(kind, in);
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    return 0;
}
