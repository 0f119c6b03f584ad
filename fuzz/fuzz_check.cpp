// The check of a data file (dcheck) on an arbitrary dictionary, data file
// and index file. Whatever the files hold, the check ends (within the run's
// budget of host calls), leaves nothing open, changes no byte of them, counts
// every slot once and reports as many problems as it counts; a check that
// cannot be made has recorded why. With bit 2 of the control byte set, the
// check of a hashed file is made a second time with a side buffer of two
// entries in place of its per-slot tables, and must report the same problems
// in the same order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "files.h"
#include "inputs.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_check";

using Seen = std::vector<velko::CheckProblem>;

void count(void* ctx, const velko::CheckProblem& p)
{
    if (p.what < velko::CK_PARTIAL_SLOT || p.what > velko::CK_KEY_LAYOUT)
        fuzz::finding("a problem of no known kind was reported", WHERE);
    static_cast<Seen*>(ctx)->push_back(p);
}

bool equal(const Seen& a, const Seen& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        const velko::CheckProblem &x = a[i], &y = b[i];
        if (x.what != y.what || x.index != y.index || x.node != y.node || x.entry != y.entry ||
            x.slot != y.slot || x.a != y.a || x.b != y.b)
            return false;
    }
    return true;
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
    Seen reported;
    velko::CheckSink sink{count, &reported};
    velko::CheckTotals t{};
    try {
        if (velko::dcheck(base.c_str(), &sink, &t)) {
            if (t.problems != static_cast<std::int64_t>(reported.size()))
                fuzz::finding("the problems counted are not the problems reported", WHERE);
            if (std::int64_t{t.active} + t.deleted + t.unused + t.other != t.slots)
                fuzz::finding("the slots counted do not add up", WHERE);
            if (in.ctl[0] & 2) {
                Seen again;
                velko::CheckSink sink2{count, &again};
                velko::CheckTotals t2{};
                velko::dhbudget(2 * 16);
                fuzz::budget(fuzz::budget_for(size));
                int ok = velko::dcheck(base.c_str(), &sink2, &t2);
                velko::dhbudget(0);
                if (ok && !equal(reported, again))
                    fuzz::finding("the side buffer reports other problems than the tables", WHERE);
            }
        } else {
            fuzz::check_error(WHERE);
        }
    } catch (const fuzz::Endless&) {
        velko::dhbudget(0);
        fuzz::close_all();
    }
    fuzz::check_closed(WHERE);
    same(base + ".d", in.parts[0], true);
    same(base, in.parts[1], true);
    same(base + ".i", in.parts[2], index);
    return 0;
}
