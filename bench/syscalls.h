// The system calls a benchmark makes, counted where the program calls the C
// library: the functions of the file, memory and signal services are
// defined by syscalls.cpp in the benchmark program itself, so that every
// call of them, by the library linked in and by any shared library the
// program loads (SQLite), passes a counter on its way to the C library's
// own. One call of these functions is one system call.
#pragma once

namespace bench::sys {

enum Kind : int {
    READ,  // read, pread
    SIZE,  // fstat, stat, lstat, fstatat, statx, lseek: sizes and positions
    MAP,   // mmap, munmap, mremap, madvise
    LOCK,  // fcntl, flock
    OTHER, // open, close, write, pwrite, ftruncate, fsync, access, unlink, statfs,
           // fstatfs, sigaction, sigprocmask
    KINDS
};

// The calls of each kind since the last reset.
long count(Kind k);
long total();
void reset();

// The read system calls (read, pread and the like) the kernel counted for
// this process so far (syscr of /proc/self/io), less those this query makes;
// -1 where there is no such count. The check of the counts above for reads.
long kernel_reads();

} // namespace bench::sys
