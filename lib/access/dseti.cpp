#include "velko.h"

namespace velko {

namespace {

// Usable bytes of an index node for its entries, and the gap that goes with
// each entry.
constexpr int NODE_ENTRIES_AREA = 506;
constexpr int ENTRY_EXTRA = 4;

} // namespace

// Select index k without checks: its key list becomes the current one, the
// entry length L is 4 plus its key's length and the keys per node the largest
// even count of entries that fits a node. Returns L.
int dseticore(std::int16_t k, FileControlBlock* f)
{
    f->cur_index = k;
    f->cur_keys = f->key_lists[k];
    int len = 4;
    for (int i = 0; i < MAX_KEY_PARTS && f->cur_keys[i].length >= 1; i++)
        len += f->cur_keys[i].length;
    f->entry_len = static_cast<std::int16_t>(len);
    f->keys_per_node =
        static_cast<std::int16_t>(2 * ((NODE_ENTRIES_AREA / (len + ENTRY_EXTRA)) / 2));
    return len;
}

// Select index k of an open file with indexes: 0 is the primary key, which
// only a keyed file indexes; 1 to nindex are the secondary indexes. A refused
// number leaves no key list selected (cur_index stays). The entry length, or
// -1 with the error recorded.
int dseti(std::int16_t k, FileControlBlock* f)
{
    if (!dvalid(f, WANT_INDEX))
        return -1;
    f->cur_keys = nullptr;
    if (k == 0 && f->org != ORG_KEYED) {
        dseterr(21, DE_PRIMARY, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > f->nindex) {
        dseterr(20, DE_INDEXNO, nullptr, 0);
        return -1;
    }
    return dseticore(k, f);
}

} // namespace velko
