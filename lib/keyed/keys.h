// Key extraction of the find operations.
#pragma once

#include "velko.h"

namespace velko {

// Copy the key of index k out of a slot (rec_len bytes, status byte first)
// into out, a KEY_AREA area, and return the key's length: the parts of list
// k of key_lists one after the other, each from the data area at its offset.
// At most KEY_AREA bytes are written, and bytes of a part that lie outside the
// slot are taken as 0, so a damaged dictionary can move nothing past either
// area. -1 when the file has no key list k.
int keyget(const FileControlBlock* f, int k, const unsigned char* slot, unsigned char* out);

} // namespace velko
