// The B-tree reader on arbitrary index file bytes behind a fixed dictionary
// (inputs.h: btree_dict): the control bytes select the index and give the
// search entry; then a locate in each mode, each followed by steps forward
// and back until nothing is left, and a rewind to either end followed by
// steps. Every operation must release the index locks it took, and a walk of
// steps must end: the cursor's state is a node and a position in it, so a
// walk that yields more results than the file has entry places has come
// round to a state it was in before and would never end.
#include <cstdint>
#include <cstring>
#include <string>

#include "common.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_btree";
constexpr int MAX_PER_NODE = 64; // more entries than any node layout holds

std::string base;

void setup()
{
    base = fuzz::at("bt");
    fixture::Dict d = fuzzin::btree_dict();
    fixture::write_dict(base, d);
    fixture::DataFile df;
    df.rec_len = d.rec_len;
    df.data_off = d.data_off;
    for (int i = 0; i < fuzzin::BTREE_RECORDS; i++)
        df.slots.push_back({'a', fuzzin::btree_record(i)});
    fixture::write_data(base, df);
    fuzz::watch_locks();
}

// Steps in one direction until none is left, within the bound.
void walk(velko::FileControlBlock* f, int direction, long bound, const char* what)
{
    for (long n = 0;; n++) {
        std::int32_t r = velko::dxstep(f, direction);
        fuzz::check_locks(what);
        if (r == -1)
            return;
        if (n > bound)
            fuzz::endless("a walk of dxstep does not end", what);
    }
}

// The locates, steps and rewinds of one input.
void run(const fuzz::Input& in, long bound)
{
    velko::FileControlBlock* f = velko::dopen(base.c_str(), "r");
    if (f == nullptr)
        fuzz::finding("the fixed keyed file did not open", WHERE);
    if (velko::dxstep(f, 2) != -1 || velko::dxstep(f, 3) != -1)
        fuzz::finding("a step right after the open found an entry", WHERE);

    auto k = static_cast<std::int16_t>(in.ctl[0] % fuzzin::BTREE_INDEXES);
    if ((in.ctl[1] & 1) && velko::dseti(fuzzin::BTREE_INDEXES, f) != -1)
        fuzz::finding("dseti selected an index the file lacks", WHERE);
    if (velko::dseti(k, f) < 0)
        fuzz::finding("dseti refused an index of the file", WHERE);

    unsigned char s[velko::SEARCH_AREA] = {};
    std::memcpy(s, in.ctl.data() + 2, fuzzin::BTREE_CTL - 2);
    for (int mode : {1, 3, 4}) {
        std::int32_t r = velko::dxloc(f, s, mode);
        fuzz::check_locks("fuzz_btree dxloc");
        if (r == -1)
            continue;
        walk(f, 2, bound, "fuzz_btree dxstep forward after dxloc");
        velko::dxloc(f, s, mode);
        fuzz::check_locks("fuzz_btree dxloc");
        walk(f, 3, bound, "fuzz_btree dxstep back after dxloc");
    }
    for (int end : {1, 4}) {
        velko::dxrewind(f, end);
        fuzz::check_locks("fuzz_btree dxrewind");
        walk(f, end == 1 ? 2 : 3, bound, "fuzz_btree dxstep after dxrewind");
    }

    if (velko::dclose(f) != 1)
        fuzz::finding("dclose refused the block", WHERE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (base.empty())
        setup();
    fuzz::reset();
    fuzz::Input in = fuzz::take(data, size, fuzzin::BTREE_CTL, 1);
    fuzz::put(base + ".i", in.parts[0]);
    long bound = static_cast<long>(in.parts[0].size / velko::NODE_SIZE + 1) * MAX_PER_NODE;

    fuzz::budget(fuzz::budget_for(size));
    try {
        run(in, bound);
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    return 0;
}
