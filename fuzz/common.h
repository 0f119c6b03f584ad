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

// The watch of the index locks: every region lock must be released by the
// operation that took it, and no region is unlocked that is not locked.
void watch_locks();
void check_locks(const char* where);

} // namespace fuzz
