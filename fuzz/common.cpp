/*
 * Gives each fuzz run a known start, bounds its length and turns what goes wrong into a report.
 * Two callbacks feed state shared here: one counts host calls down from the run's budget, the
 * other tallies index regions as they are locked and unlocked, for the lock check to read
 * afterwards. A target resets, splits its input, writes the files, arms the budget, runs and then
 * checks. The reset must precede the budget because it disarms it.
 */
#include "common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string.h>
#include <string>
#include <utility>

#include <unistd.h>

#include "host.h"
#include "inputs.h"
#include "velko.h"

namespace fuzz {

namespace {

// Short, so that a library home made in it stays within the 57 characters
// the table paths leave for it. A memory file system where there is one:
// every run writes its files anew, and truncating a file on a disk costs
// more than the run itself.
constexpr char MEM_TEMPLATE[] = "/dev/shm/vfz-XXXXXX";
constexpr char DISK_TEMPLATE[] = "/tmp/vfz-XXXXXX";

std::string made;

void remove_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
}

// Regions locked now: (position, length) -> times locked.
std::map<std::pair<std::int64_t, std::int32_t>, int> held;
const char* unmatched = nullptr;

// Regions match only on the same position and length. One locked twice and unlocked once keeps a
// count of 1 and stays in held; an entry goes when its count reaches 0, so an empty map means
// nothing is locked.
void on_lock(velko::FileControlBlock*, int mode, std::int64_t pos, std::int32_t length)
{
    auto key = std::make_pair(pos, length);
    if (mode == 1) {
        held[key]++;
        return;
    }
    auto it = held.find(key);
    if (it == held.end()) {
        unmatched = "an index region was unlocked that was not locked";
        return;
    }
    if (--it->second == 0)
        held.erase(it);
}

// The run's budget of host calls, and whether reaching it stops the run
// rather than aborting.
long left = -1;
// -1 until the environment is first read, then 0 or 1 for the rest of the process.
int stop = -1;

bool stopping()
{
    if (stop < 0) {
        const char* v = std::getenv("FUZZ_LOOPS");
        stop = v != nullptr && std::strcmp(v, "stop") == 0 ? 1 : 0;
    }
    return stop == 1;
}

// A budget of 2 lets two calls through (left goes 2, 1, 0) and the third trips it; a negative left
// means no budget is armed.
void on_host_call(host::Service, host::Gate, int)
{
    if (left < 0 || --left >= 0)
        return;
    // Disarmed first, so that host calls made while a stopped run is closed do not trip it again.
    left = -1;
    endless("a call of the library does not end: it makes more host calls than its input "
            "calls for",
            "the library");
}

} // namespace

// The parts point into data, which must outlive the result. With ctl 2 and most 3, two control
// bytes, then A, the mark and B give the parts A, B and an empty one; with most 1 no mark is
// looked for.
Input take(const std::uint8_t* data, std::size_t size, std::size_t ctl, std::size_t most)
{
    Input in;
    in.ctl.assign(ctl, 0);
    std::size_t n = size < ctl ? size : ctl;
    std::memcpy(in.ctl.data(), data, n);
    const std::uint8_t* p = data + n;
    std::size_t left = size - n;
    while (in.parts.size() + 1 < most) {
        const void* cut = ::memmem(p, left, fuzzin::CUT, fuzzin::CUT_LEN);
        if (cut == nullptr)
            break;
        auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cut) - p);
        in.parts.push_back({p, len});
        p += len + fuzzin::CUT_LEN;
        left -= len + fuzzin::CUT_LEN;
    }
    in.parts.push_back({p, left});
    while (in.parts.size() < most)
        in.parts.push_back({});
    return in;
}

const std::string& dir()
{
    if (made.empty()) {
        // mkdtemp writes the chosen name over the X's, so it needs writable copies, terminator
        // included.
        char mem[sizeof MEM_TEMPLATE];
        char disk[sizeof DISK_TEMPLATE];
        std::memcpy(mem, MEM_TEMPLATE, sizeof mem);
        std::memcpy(disk, DISK_TEMPLATE, sizeof disk);
        const char* got = ::mkdtemp(mem);
        if (got == nullptr)
            got = ::mkdtemp(disk);
        if (got == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        made = got;
        std::atexit(remove_dir);
    }
    return made;
}

std::string at(const std::string& name)
{
    return dir() + "/" + name;
}

void put(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void put(const std::string& path, const Part& p)
{
    put(path, p.data, p.size);
}

void drop(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void reset()
{
    velko::derror_reset();
    velko::names_reset();
    velko::tlog_reset();
    velko::dxlock_reset();
    left = -1;
    held.clear();
    unmatched = nullptr;
}

void budget(long calls)
{
    left = calls;
    host::on_call(on_host_call);
}

// Never returns: it throws Endless or aborts.
void endless(const char* what, const char* where)
{
    if (stopping()) {
        // Said once per place, so that a long run shows which loops it met.
        static std::set<std::string> told;
        if (told.insert(where).second)
            std::fprintf(stderr, "\n*** stopped (FUZZ_LOOPS=stop) in %s: %s\n", where, what);
        throw Endless{};
    }
    finding(what, where);
}

void close_all()
{
    left = -1;
    // Each pass must take the block off the open list, or the loop would not end; one that dclose
    // refuses is freed instead.
    while (velko::FileControlBlock* f = velko::dopenlist())
        if (velko::dclose(f) != 1)
            velko::dfree(f);
    held.clear();
    unmatched = nullptr;
}

void finding(const char* what, const char* where)
{
    std::fprintf(stderr, "\n*** FINDING in %s: %s\n", where, what);
    std::fflush(stderr);
    // abort runs no exit handlers, so the working directory and the run's files stay behind.
    std::abort();
}

void check_closed(const char* where)
{
    if (velko::dopenlist() != nullptr)
        finding("a FileControlBlock was left open", where);
    if (velko::dhandlelist() != nullptr)
        finding("a SharedHandle was left in the handle list", where);
}

void check_error(const char* where)
{
    const velko::ErrorState* e = velko::derrstate();
    if (e->code < velko::DE_NOFCB || e->code > velko::DE_LOCK)
        finding("a failure recorded no error code of the table", where);
    const char* msg = velko::derrmsg();
    // A length of ERR_MSG already fails, since the terminator needs a place too.
    if (msg == nullptr || std::strlen(msg) >= static_cast<std::size_t>(velko::ERR_MSG))
        finding("the message of the error does not fit its buffer", where);
}

void watch_locks()
{
    velko::dlockr_observe(on_lock);
}

void check_locks(const char* where)
{
    if (unmatched != nullptr)
        finding(unmatched, where);
    if (!held.empty())
        finding("an index lock was still held after the operation returned", where);
}

} // namespace fuzz
