#include "velko.h"

namespace velko {

// The sequence check of the find operations: a sequence that an earlier
// refusal cancelled (cur_rec negative) is not continued. 1, or 0 with 1033.
int dseqchk(FileControlBlock* f)
{
    if (f->cur_rec < 0) {
        dseterr(0, DE_SEQ, nullptr, 0);
        f->cur_rec = -1;
        return 0;
    }
    return 1;
}

} // namespace velko
