#include "coding.h"
#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// Append bytes to the open log; a write that moves fewer bytes than asked
// records 1040 with the system error number.
int tlog::put(const void* bytes, std::size_t n)
{
    if (n == 0)
        return 1;
    long got = host::write(state.fd, bytes, n);
    if (got != static_cast<long>(n)) {
        dseterr(0, DE_LOGWRITE, nullptr, host::err());
        return 0;
    }
    return 1;
}

// Write a length word: n, or 0 for a negative n. Nothing while logging is
// off. 1, or 0 with 1040 recorded.
int tlsize(int n)
{
    if (!state.logging)
        return 1;
    unsigned char word[2];
    coding::put16(word, static_cast<std::uint16_t>(n > 0 ? n : 0));
    return tlog::put(word, sizeof word);
}

} // namespace velko
