#include "velko.h"

namespace velko {

namespace {

FieldDescriptor field;

} // namespace

// Field n (counted from 1), copied into an area that the next call
// overwrites; null for no dictionary or a number out of 1..nfield.
const FieldDescriptor* dtfindn(const Dictionary* d, int n)
{
    if (!d || n < 1 || n > d->nfield())
        return nullptr;
    field = d->fields[n - 1];
    return &field;
}

} // namespace velko
