// Private to wipedat: what the main sequence and the re-creation share.
#pragma once

#include "velko.h"

namespace wipedat {

// Program name: first argument of every message, prefix of the system error line.
constexpr const char* PROGRAM = "wipedat";

// The operating-system handles that the run holds open, which the keyboard
// interrupt closes itself: the data file and index file of the open block,
// and the re-creation's new file.
enum Held : int { HELD_DATA, HELD_INDEX, HELD_NEW, HELD_COUNT };

// Note that the run holds handle fd in place `which` (-1: holds none there).
// A handle is noted once it is open and forgotten before it is closed.
void hold(Held which, int fd);

// Clear the data file at path, the file that the open block f proved, by a
// new file renamed over it; a hashed file gets its preset slots, all bytes
// zero. 0; 2 when cleared but its directory could not be committed; 1 on
// failure with the old file left whole.
int recreate(const char* path, velko::FileControlBlock* f);

// After a clearing: remove the cleared file's index file, its name followed
// by suffix in the file's directory (see host::replace_companion). 0, or -1
// with errno set when it stays.
int remove_index(const char* suffix);

// What a failed re-creation was refused for when it is not the data file
// itself (the new file's name, an extended attribute), else null.
const char* refused_what();

// In the interrupt handler: true when the interrupt came while the new file
// was being made; it is then taken as soon as that is done.
bool defer_interrupt();

// Remove the re-creation's new file when it has not been renamed yet. Safe
// inside the interrupt handler.
void abandon();

// Release what the re-creation holds open.
void finish();

// The moment of no return of a clearing, just before the rename: from here
// on the keyboard interrupt is ignored.
void commit_point();

} // namespace wipedat
