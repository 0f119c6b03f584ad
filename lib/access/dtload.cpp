#include "host.h"
#include "velko.h"

namespace velko {

namespace {

constexpr int LOAD_CLASS = 15;

// Bytes of a key: its parts' lengths, up to eight parts, ending at the first
// part whose length is below 1.
int key_length(const KeyPart* list)
{
    int n = 0;
    for (int i = 0; i < MAX_KEY_PARTS && list[i].length >= 1; i++)
        n += list[i].length;
    return n;
}

// A slot must hold at least its status byte, and its data area must lie
// within it; the record transfer and the record count rest on that.
bool sound_layout(const FileControlBlock* f)
{
    return f->rec_len >= 1 && f->data_off >= 0 && f->data_off <= f->rec_len;
}

int refuse(Dictionary* d)
{
    dseterr(LOAD_CLASS, DE_DICTFMT, nullptr, 0);
    dtclose(d);
    return 0;
}

} // namespace

// Build the key list of index k: one KeyPart per field number of the index,
// in key order, up to the first number below 1. 0 when built; 1 with 1006
// recorded when the index or one of its fields does not exist.
int dtkeys(const Dictionary* d, KeyPart* list, int k)
{
    const std::int16_t* numbers = dtfindk(d, k);
    if (!numbers) {
        dseterr(LOAD_CLASS, DE_DICTFMT, nullptr, 0);
        return 1;
    }
    for (int i = 0; i < MAX_KEY_PARTS; i++) {
        if (numbers[i] < 1)
            return 0;
        const FieldDescriptor* fd = dtfindn(d, numbers[i]);
        if (!fd) {
            dseterr(LOAD_CLASS, DE_DICTFMT, nullptr, 0);
            return 1;
        }
        list[i] = KeyPart{fd->length, fd->offset, fd->type, fd->count, fd->elem_len};
    }
    return 0;
}

// Load the dictionary of the block's data file into the block: its header
// values, the probe limit of a hashed file, and the key lists of indexes 0
// to nindex, whose parts lie in one block (list i begins 8 * i parts in). A
// dictionary whose slot layout cannot hold a record, or with a key longer
// than the find driver's 256-byte key areas, is refused with 1006. 1, or 0
// with the error recorded.
int dtload(FileControlBlock* f)
{
    Dictionary* d = dt_open(f->path, "r");
    if (!d)
        return 0;
    f->nrec = d->nrec();
    f->rec_len = d->rec_len();
    f->data_off = d->data_off();
    f->org = d->org();
    f->flags = static_cast<std::uint16_t>(d->flags());
    f->hash_method = d->hash_method();
    f->probe_method = d->probe_method();
    f->nindex = d->nindex();
    f->probe_limit = f->org == ORG_HASHED ? f->nrec / 2 + 1 : 0;
    if (!sound_layout(f)) {
        return refuse(d);
    }

    std::size_t lists = static_cast<std::size_t>(f->nindex) + 1;
    auto* refs = static_cast<KeyPart**>(host::zalloc(lists * sizeof(KeyPart*)));
    auto* parts = static_cast<KeyPart*>(host::zalloc(lists * MAX_KEY_PARTS * sizeof(KeyPart)));
    if (!refs || !parts) {
        dseterr(LOAD_CLASS, DE_KEYMEM, nullptr, 0);
        host::release(refs);
        host::release(parts);
        dtclose(d);
        return 0;
    }
    f->key_lists = refs;
    for (std::size_t i = 0; i < lists; i++) {
        refs[i] = parts + MAX_KEY_PARTS * i;
        if (dtkeys(d, refs[i], static_cast<int>(i)) != 0) {
            dtclose(d);
            return 0;
        }
        if (key_length(refs[i]) > KEY_AREA) {
            return refuse(d);
        }
    }
    f->dict = d;
    return 1;
}

} // namespace velko
