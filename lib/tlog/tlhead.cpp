#include "coding.h"
#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// The header chunk of a record: the length word 8, then the code and the
// time at which it is written. The first record after dlon is preceded by
// the program record. Nothing while logging is off. 1, or 0 with 1040
// recorded.
int tlhead(int code)
{
    if (!state.logging)
        return 1;
    if (!tlprogram())
        return 0;
    clrb(state.header, sizeof state.header);
    state.header[0] = static_cast<unsigned char>(code);
    coding::put32(state.header + 2, static_cast<std::uint32_t>(host::now()));
    return tlsize(tlog::HEADER_LEN) && tlog::put(state.header, sizeof state.header);
}

// The program record (code 14): the program block of 24 zero bytes, then the
// program tag without a zero byte. It goes out in the one write of the record
// it precedes; should that write not bring it whole, the mark is cleared
// again. Written once after each dlon; the mark is
// set first so that its own header asks for no other program record, and a
// failure clears it so that the next record tries again. 1, or 0 with 1040
// recorded.
int tlprogram()
{
    if (!state.logging || state.mark)
        return 1;
    state.mark = true;
    int taglen = 0;
    while (state.tag[taglen] != '\0')
        taglen++;
    if (tlhead(LOG_PROGRAM) && tlsize(tlog::PROGRAM_LEN) &&
        tlog::put(state.program, sizeof state.program) && tlsize(taglen) &&
        tlog::put(state.tag, static_cast<std::size_t>(taglen))) {
        state.program_end = state.pending;
        return 1;
    }
    state.mark = false;
    return 0;
}

} // namespace velko
