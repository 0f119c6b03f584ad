// What every fuzz target shares: the per-process working directory, the
// splitting of an input into control bytes and files, the reset of the
// library's process state before each run, and the checks that every run
// must pass whatever its input (nothing left open, every index lock
// released). A failed check aborts, which the fuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// One file of an input: bytes borrowed from the input.
struct Part {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// An input taken apart: `ctl` control bytes (zero where the input is
// shorter), then up to `most` files separated by the cut mark; files the
// input lacks are empty, and a last file takes the rest, marks included.
struct Input {
    std::vector<std::uint8_t> ctl;
    std::vector<Part> parts;
};
Input take(const std::uint8_t* data, std::size_t size, std::size_t ctl, std::size_t most);

// The working directory of this process, made once and removed at exit.
const std::string& dir();
// A path in it.
std::string at(const std::string& name);
// Write the bytes as the whole file; remove a file (no error when missing).
void put(const std::string& path, const std::uint8_t* data, std::size_t size);
void put(const std::string& path, const Part& p);
void drop(const std::string& path);

// The library's process state back to program start: error state, name
// resolution, transaction log, kept index locks, and the lock watch.
void reset();

// A fault of the library: print what was seen and abort.
[[noreturn]] void finding(const char* what, const char* where);
// No FileControlBlock is open and no SharedHandle is left.
void check_closed(const char* where);
// A failed operation has recorded an error.
void check_error(const char* where);

// The budget of one run: a call of the library that makes more host calls
// than its input can call for goes round in circles. Arm it after reset()
// with the most calls a sound run of this input needs; reaching it is a
// finding, reported at once with the stack of the loop. With the environment
// variable FUZZ_LOOPS=stop (for local runs that look for other faults while
// an endless loop is known and open) it throws Endless instead, which the
// target catches, closing what the run left open.
struct Endless {};
void budget(long calls);
// A budget for an input of n bytes, far above what a sound run calls for:
// every file read through makes a few calls per slot, entry or chunk.
constexpr long BASE_BUDGET = 20000;
constexpr long BUDGET_PER_BYTE = 16;
inline long budget_for(std::size_t n)
{
    return BASE_BUDGET + BUDGET_PER_BYTE * static_cast<long>(n);
}
// An endless loop seen by the target itself (a walk that comes round).
void endless(const char* what, const char* where);
// Close every block still open (after an Endless).
void close_all();

// The watch of the index locks: every region lock must be released by the
// operation that took it, and no region is unlocked that is not locked.
void watch_locks();
void check_locks(const char* where);

} // namespace fuzz
