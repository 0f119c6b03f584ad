// The counting walks on arbitrary bytes behind the fixed dictionary of the
// B-tree target (inputs.h: btree_dict): the input is the index file of the
// fixed data file, whose every B-tree is walked by dxcount, and also a data
// file of its own, whose slots dcount counts. Every walk must end within its
// bounds (no node read twice, never more nodes than the file holds), and the
// counts must add up.
#include <cstdint>
#include <string>

#include "common.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_count";

std::string base, other;

void setup()
{
    base = fuzz::at("cnt");
    other = fuzz::at("cntd");
    fixture::Dict d = fuzzin::btree_dict();
    fixture::write_dict(base, d);
    fixture::write_dict(other, d);
    fixture::DataFile df;
    df.rec_len = d.rec_len;
    df.data_off = d.data_off;
    for (int i = 0; i < fuzzin::BTREE_RECORDS; i++)
        df.slots.push_back({'a', fuzzin::btree_record(i)});
    fixture::write_data(base, df);
}

void walks(std::size_t size)
{
    velko::FileControlBlock* f = velko::dopenr(base.c_str());
    if (f == nullptr)
        fuzz::finding("the fixed keyed file did not open", WHERE);
    const std::int64_t blocks = static_cast<std::int64_t>(size) / velko::NODE_SIZE;
    for (int k = 0; k <= f->nindex; k++) {
        velko::IndexCounts c;
        int ok = velko::dxcount(f, k, &c);
        if (c.file_size != static_cast<std::int64_t>(size))
            fuzz::finding("dxcount gave another size of the index file", WHERE);
        if (c.nodes > (blocks > 0 ? blocks - 1 : 0) || c.depth > c.nodes || c.depth > 32)
            fuzz::finding("dxcount read more nodes than the file holds", WHERE);
        if (c.entries > c.nodes * f->keys_per_node)
            fuzz::finding("dxcount counted more entries than its nodes hold", WHERE);
        if (ok == (c.damaged != 0))
            fuzz::finding("dxcount's result and its damage mark disagree", WHERE);
    }
    if (velko::dclose(f) != 1)
        fuzz::finding("dclose refused the block of dopenr", WHERE);
}

void count(std::size_t size)
{
    velko::FileControlBlock* f = velko::dopenr(other.c_str());
    if (f == nullptr)
        fuzz::finding("the data file did not open", WHERE);
    velko::SlotCounts c;
    if (velko::dcount(f, &c) != 1)
        fuzz::finding("dcount failed on a readable file", WHERE);
    const std::int64_t r = f->rec_len;
    if (c.size != static_cast<std::int64_t>(size) || c.slots != (c.size + r - 1) / r ||
        c.active + c.deleted + c.unused + c.other != c.slots || c.tail != c.size % r)
        fuzz::finding("dcount's counts do not add up", WHERE);
    velko::dclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    fuzz::reset();
    fuzz::put(base + ".i", data, size);
    fuzz::put(other, data, size);
    fuzz::budget(fuzz::budget_for(size));
    try {
        walks(size);
        count(size);
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    return 0;
}
