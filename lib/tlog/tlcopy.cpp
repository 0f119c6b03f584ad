#include <cerrno>

#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

// The data chunk of a file operation: the whole content of the image file
// (none for null) behind a length word of its size, then the commit. An image
// that cannot be examined (1002) or is larger than 32767 bytes (1040 with
// EFBIG) gets the length word 0 and fails. Exactly as many bytes as the
// length word says are copied, read straight into the record; a read that fails
// (1018) or ends before that leaves the bytes read so far in the log and
// fails. Nothing while logging is off. 1, or 0 with the error recorded.
int tlcopy(const char* image)
{
    if (!state.logging)
        return 1;
    std::int64_t size = 0;
    bool examined = true;
    if (image != nullptr && host::fsize(image, &size) != 0) {
        dseterr(0, DE_OPEN, image, host::err());
        examined = false;
    }
    if (!examined || size > tlog::IMAGE_MAX) {
        bool written = tlsize(0);
        tlog::abandon();
        if (examined && written)
            dseterr(0, DE_LOGWRITE, nullptr, EFBIG);
        return 0;
    }
    if (!tlsize(static_cast<int>(size))) {
        tlog::abandon();
        return 0;
    }
    if (size == 0)
        return tlunlock();
    int fd = host::open(image, host::RDONLY);
    if (fd < 0) {
        int e = host::err();
        tlog::abandon();
        dseterr(0, DE_OPEN, image, e);
        return 0;
    }
    std::int64_t copied = 0;
    while (copied < size) {
        long got = tlog::put_read(fd, static_cast<std::size_t>(size - copied));
        if (got <= 0) {
            dseterr(0, DE_IO, image, got < 0 ? host::err() : EIO);
            host::close(fd);
            tlog::abandon();
            return 0;
        }
        copied += got;
    }
    host::close(fd);
    return tlunlock();
}

} // namespace velko
