#include <cerrno>

#include "host.h"
#include "tlog.h"

namespace velko {

using tlog::state;

namespace {

// Zero bytes to complete a data chunk with, a piece at a time.
constexpr std::size_t ZERO_PIECE = 512;
const unsigned char zeros[ZERO_PIECE] = {};

// Complete a data chunk whose image could not be copied whole with `missing`
// zero bytes, up to its length word, so that a reader still finds every later
// record where the length words put it; commit the log and fail with the
// image's error (code, number), over whatever a failed padding recorded.
int pad(std::int64_t missing, std::int16_t code, const char* image, int number)
{
    while (missing > 0) {
        std::size_t n = missing < static_cast<std::int64_t>(ZERO_PIECE)
                            ? static_cast<std::size_t>(missing)
                            : ZERO_PIECE;
        if (!tlog::put(zeros, n))
            break;
        missing -= static_cast<std::int64_t>(n);
    }
    tlog::abandon();
    dseterr(0, code, image, number);
    return 0;
}

} // namespace

// The data chunk of a file operation: the whole content of the image file
// (none for null) behind a length word of its size, then the commit. An image
// that cannot be examined (1002) or is larger than 32767 bytes (1040 with
// EFBIG) gets the length word 0 and fails. Exactly as many bytes as the
// length word says are copied, read straight into the record. An image that
// does not open (1002) or whose read fails or ends early (1018) has the rest
// of its chunk filled with zero bytes, so that the chunk still matches its
// length word, and fails. Nothing while logging is off. 1, or 0 with the
// error recorded.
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
    if (fd < 0)
        return pad(size, DE_OPEN, image, host::err());
    std::int64_t copied = 0;
    while (copied < size) {
        long got = tlog::put_read(fd, static_cast<std::size_t>(size - copied));
        if (got <= 0) {
            int e = got < 0 ? host::err() : EIO;
            host::close(fd);
            return pad(size - copied, DE_IO, image, e);
        }
        copied += got;
    }
    host::close(fd);
    return tlunlock();
}

} // namespace velko
