/*
 * Builds a key part by part, zeroing each part's span in the output before copying the bytes that
 * fall inside the slot.
 */
#include "keys.h"

namespace velko {

int keyget(const FileControlBlock* f, int k, const unsigned char* slot, unsigned char* out)
{
    if (f->key_lists == nullptr || k < 0 || k > f->nindex || f->key_lists[k] == nullptr)
        return -1;
    const KeyPart* parts = f->key_lists[k];
    int m = 0;
    // A length below 1 ends the list early; a full list needs no end mark.
    for (int i = 0; i < MAX_KEY_PARTS && parts[i].length >= 1 && m < KEY_AREA; i++) {
        int len = parts[i].length < KEY_AREA - m ? parts[i].length : KEY_AREA - m;
        // The part's bytes within the slot: [lo, hi) of [from, from + len).
        long from = static_cast<long>(f->data_off) + parts[i].offset;
        // With from -2 and len 5, a long enough slot gives [0, 3): two zeros, then three slot
        // bytes.
        long lo = from < 0 ? 0 : from;
        long hi = from + len < f->rec_len ? from + len : static_cast<long>(f->rec_len);
        clrb(out + m, static_cast<std::size_t>(len));
        if (lo < hi)
            movb(out + m + (lo - from), slot + lo, static_cast<std::size_t>(hi - lo));
        // Advances by bytes left zero too, so later parts keep their places.
        m += len;
    }
    return m;
}

} // namespace velko
