#include <cerrno>
#include <cstring>

#include "coding.h"
#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

namespace {

unsigned char assembly[tlog::ASSEMBLY];

} // namespace

int tlog::flush(bool record_error)
{
    std::size_t n = state.pending;
    std::size_t program_end = state.program_end;
    state.pending = 0;
    state.program_end = 0;
    if (n == 0)
        return 1;
    long got = state.fd < 0 ? -1 : host::write(state.fd, assembly, n);
    // A program record that did not reach the log whole, or was cut back
    // with the rest of its write, is due again.
    if (program_end > 0 && got != static_cast<long>(n))
        state.mark = false;
    if (program_end > 0 && got == static_cast<long>(n))
        state.span_program = true;
    if (got != static_cast<long>(n)) {
        int e = errno;
        cut();
        errno = e;
        if (record_error)
            dseterr(0, DE_LOGWRITE, nullptr, state.fd < 0 ? EBADF : host::err());
        return 0;
    }
    return 1;
}

int tlog::put(const void* bytes, std::size_t n)
{
    if (n == 0)
        return 1;
    if (state.pending + n > sizeof assembly && !flush(true))
        return 0;
    if (n > sizeof assembly) {
        // Larger than any record: straight to the log.
        long got = host::write(state.fd, bytes, n);
        if (got != static_cast<long>(n)) {
            dseterr(0, DE_LOGWRITE, nullptr, host::err());
            cut();
            return 0;
        }
        return 1;
    }
    std::memcpy(assembly + state.pending, bytes, n);
    state.pending += n;
    return 1;
}

void tlog::cut()
{
    if (state.fd < 0 || state.start < 0 || state.device)
        return;
    int e = errno;
    host::truncate(state.fd, state.start);
    host::seek(state.fd, state.start, 0);
    if (state.span_program)
        state.mark = false;
    state.span_program = false;
    errno = e;
}

long tlog::put_read(int fd, std::size_t n)
{
    if (n > sizeof assembly - state.pending)
        n = sizeof assembly - state.pending;
    long got = host::read(fd, assembly + state.pending, n);
    if (got > 0)
        state.pending += static_cast<std::size_t>(got);
    return got;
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
