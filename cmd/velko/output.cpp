// Output gathered in memory and written to the standard output (or a file)
// in blocks.
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

void Output::flush()
{
    if (!buf.empty())
        progress_clear();
    if (!failed && !buf.empty()) {
        if (host::write(fd, buf.data(), buf.size()) != static_cast<long>(buf.size())) {
            failed = true;
            err = host::err();
        }
        progress_output(fd, buf.back());
    }
    buf.clear();
}

bool Output::written() const
{
    if (!failed)
        return true;
    fail("cannot write the output: %s", host::strerror(err));
    return false;
}

} // namespace velkocmd
