#include "velko.h"

namespace velko {

namespace {

std::int16_t numbers[MAX_KEY_PARTS];

} // namespace

// The eight field numbers of index k, copied into an area that the next call
// overwrites; null for no dictionary or an index number out of 0..nindex.
const std::int16_t* dtfindk(const Dictionary* d, int k)
{
    if (!d || k < 0 || k > d->nindex())
        return nullptr;
    for (int i = 0; i < MAX_KEY_PARTS; i++)
        numbers[i] = d->indexes[k].field[i];
    return numbers;
}

} // namespace velko
