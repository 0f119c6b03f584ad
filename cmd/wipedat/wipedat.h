// Private to wipedat: what the main sequence and the re-creation share.
#pragma once

namespace wipedat {

// Program name: first argument of every message, prefix of the system error line.
constexpr const char* PROGRAM = "wipedat";

// The operating-system handles that the run holds open, which the keyboard
// interrupt closes itself: the data file and index file of the open block,
// the re-creation's new handle, and the data file of the block that counts
// the slots of a hashed file.
enum Held : int { HELD_DATA, HELD_INDEX, HELD_NEW, HELD_CHECK, HELD_COUNT };

// Note that the run holds handle fd in place `which` (-1: holds none there).
// A handle is noted once it is open and forgotten before it is closed.
void hold(Held which, int fd);

// Delete the data file at path, whose host spelling is hpath, and create it
// anew under that spelling, empty; a hashed file is refilled with its preset
// slots, all bytes zero. 0, or 1 on failure.
int recreate(const char* path, const char* hpath);

} // namespace wipedat
