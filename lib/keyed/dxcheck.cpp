#include "btree.h"
#include "coding.h"
#include "host.h"
#include "keys.h"
#include "velko.h"

namespace velko {

namespace {

struct Against {
    FileControlBlock* f;
    const SlotImage* img;
    unsigned char* seen; // one bit per record: in the index already
    const CheckSink* sink;
    std::int64_t* problems;
    std::int64_t visited;           // entries handed to visit
    unsigned char own[SEARCH_AREA]; // the entry a record's own key makes

    void report(int what, std::int32_t node, int entry, std::int32_t slot, std::int64_t a) const
    {
        CheckProblem p{what, f->cur_index, node, entry, slot, a, -1};
        ++*problems;
        if (sink && sink->report)
            sink->report(sink->ctx, p);
    }
};

bool sink_stopped(const CheckSink* sink)
{
    return sink != nullptr && sink->stopped();
}

bool bit(const unsigned char* bits, std::int32_t r)
{
    return (bits[r >> 3] >> (r & 7)) & 1;
}

void set_bit(unsigned char* bits, std::int32_t r)
{
    bits[r >> 3] = static_cast<unsigned char>(bits[r >> 3] | (1 << (r & 7)));
}

// One entry of the walk against the record it points at.
void visit(void* ctx, std::int32_t node, int pos, const unsigned char* e)
{
    auto* a = static_cast<Against*>(ctx);
    if (a->sink)
        a->sink->step(CS_INDEX, ++a->visited, a->img->records);
    std::int32_t r = btree::pointer_of(e);
    if (r < 1 || r > a->img->records) {
        a->report(CK_ENTRY_RANGE, node, pos, -1, r);
        return;
    }
    if (a->sink && a->sink->quick)
        return;
    const unsigned char* slot = a->img->record(a->f, r);
    if (slot[0] != SLOT_ACTIVE) {
        a->report(CK_ENTRY_STATUS, node, pos, r, slot[0]);
        return;
    }
    movb(a->own, e, btree::POINTER_LEN);
    keyget(a->f, a->f->cur_index, slot, a->own + btree::POINTER_LEN);
    if (dxcmp(a->f, e, a->own, 0) != 0)
        a->report(CK_ENTRY_KEY, node, pos, r, -1);
    if (bit(a->seen, r))
        a->report(CK_ENTRY_TWICE, node, pos, r, -1);
    set_bit(a->seen, r);
}

} // namespace

// Check the selected index against the records in memory: the index is
// walked once in order (dxwalk), each entry is looked up in the records by
// its pointer, and the records no entry reached are reported last, in slot
// order. A quick check walks the tree and checks where each entry points,
// but reads no record. A record's key is taken as the find driver takes it and compared
// with the entry's by the reader's own key comparison, so what the check
// calls sound is what a search finds.
int dxcheck(FileControlBlock* f, const SlotImage* img, std::int32_t blocks, std::int16_t* owner,
            const CheckSink* sink, std::int64_t* problems, std::int64_t* entries)
{
    std::size_t bytes = static_cast<std::size_t>(img->records) / 8 + 1;
    auto* seen = static_cast<unsigned char*>(host::zalloc(bytes));
    if (!seen) {
        dseterr(15, DE_OPENMEM, f->path, 0);
        return 0;
    }
    Against a{f, img, seen, sink, problems, 0, {}};
    WalkVisitor v{visit, sink, &a};
    *entries = dxwalk(f, blocks, owner, &v, problems);
    if (*entries < 0) {
        *entries = 0;
        host::release(seen);
        return 0;
    }
    bool quick = sink && sink->quick;
    for (std::int32_t r = 1; !quick && r <= img->records && !sink_stopped(sink); r++) {
        if (sink)
            sink->step(CS_RECORDS, r, img->records);
        if (img->record(f, r)[0] == SLOT_ACTIVE && !bit(seen, r))
            a.report(CK_NOT_INDEXED, -1, -1, r, -1);
    }
    host::release(seen);
    return 1;
}

} // namespace velko
