// The check of a data file (dcheck) on an arbitrary dictionary, data file
// and index file. Whatever the files hold, the check ends (within the run's
// budget of host calls), leaves nothing open, changes no byte of them, counts
// every slot once and reports as many problems as it counts; a check that
// cannot be made has recorded why.
#include <cstdint>
#include <cstring>
#include <string>

#include "common.h"
#include "files.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_check";

void count(void* ctx, const velko::CheckProblem& p)
{
    if (p.what < velko::CK_PARTIAL_SLOT || p.what > velko::CK_KEY_LAYOUT)
        fuzz::finding("a problem of no known kind was reported", WHERE);
    ++*static_cast<std::int64_t*>(ctx);
}

void same(const std::string& path, const fuzz::Part& p, bool present)
{
    if (!present) {
        if (fixture::file_exists(path))
            fuzz::finding("the check created a file", WHERE);
        return;
    }
    fixture::Bytes now = fixture::read_file(path);
    if (now.size() != p.size || (p.size && std::memcmp(now.data(), p.data, p.size) != 0))
        fuzz::finding("the check changed a file", WHERE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::reset();
    fuzz::Input in = fuzz::take(data, size, fuzzin::CHECK_CTL, 3);
    std::string base = fuzz::at("chk");
    bool index = !(in.ctl[0] & 1);
    fuzz::put(base + ".d", in.parts[0]);
    fuzz::put(base, in.parts[1]);
    if (index)
        fuzz::put(base + ".i", in.parts[2]);
    else
        fuzz::drop(base + ".i");

    fuzz::budget(fuzz::budget_for(size));
    std::int64_t reported = 0;
    velko::CheckSink sink{count, &reported};
    velko::CheckTotals t{};
    try {
        if (velko::dcheck(base.c_str(), &sink, &t)) {
            if (t.problems != reported)
                fuzz::finding("the problems counted are not the problems reported", WHERE);
            if (std::int64_t{t.active} + t.deleted + t.unused + t.other != t.slots)
                fuzz::finding("the slots counted do not add up", WHERE);
        } else {
            fuzz::check_error(WHERE);
        }
    } catch (const fuzz::Endless&) {
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    same(base + ".d", in.parts[0], true);
    same(base, in.parts[1], true);
    same(base + ".i", in.parts[2], index);
    return 0;
}
