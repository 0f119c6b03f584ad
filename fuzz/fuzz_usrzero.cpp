// usrzero's registry reader on arbitrary lock registries, in-process: the
// repair of "KESTRON.LOK" in the working directory. Whatever the file holds,
// the repair ends with one of its exit codes, keeps the file's size and
// changes nothing but the header's user count and the users byte of the
// entries it cleared: all announced entries when it ends with 0, those before
// a short one when it ends with 6, nothing when the counts are short (7).
#include <cstdint>
#include <string>
#include <vector>

#include "coding.h"
#include "common.h"
#include "files.h"
#include "usrzero.h"

namespace {

constexpr const char* WHERE = "fuzz_usrzero";
constexpr std::size_t HEADER = 4;
constexpr std::size_t ENTRY = 18;
constexpr std::size_t USERS_AT = 13;

// What the repair must leave of the bytes it read.
fixture::Bytes expected(const std::uint8_t* data, std::size_t size, int status)
{
    fixture::Bytes b(data, data + size);
    if (status == 7)
        return b;
    b[2] = 0;
    b[3] = 0;
    std::int16_t files = coding::get16(b.data());
    for (long k = 0; k < files; k++) {
        std::size_t at = HEADER + ENTRY * static_cast<std::size_t>(k);
        if (at + ENTRY > size)
            break;
        b[at + USERS_AT] = 0;
    }
    return b;
}

// The exit code the registry's bytes call for.
int status_of(const std::uint8_t* data, std::size_t size)
{
    if (size < HEADER)
        return 7;
    long files = coding::get16(data);
    long whole = static_cast<long>((size - HEADER) / ENTRY);
    return files > whole ? 6 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string dir = fuzz::dir();
    static const std::string registry = fuzz::at("KESTRON.LOK");
    fuzz::reset();
    fuzz::put(registry, data, size);

    std::string arg0 = "usrzero", arg1 = dir;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    fuzz::budget(fuzz::budget_for(size));
    int status;
    try {
        status = usrzero(2, argv);
    } catch (const fuzz::Endless&) {
        return 0;
    }

    int want = status_of(data, size);
    if (status != want)
        fuzz::finding("usrzero ended with another exit code than the registry calls for", WHERE);
    if (fixture::read_file(registry) != expected(data, size, status))
        fuzz::finding("usrzero left other bytes than the users counts changed", WHERE);
    return 0;
}
