// The host layer: the one door between the system and the operating system.
//
// It stands in for the MS-DOS services the library and the commands call:
// file services, the current drive and directory, the environment, the time
// of day, the keyboard interrupt, the system error texts and the heap.
//
// DOS paths are mapped onto the host at the moment a file service is called:
// '\' is a separator and a leading drive prefix (a letter and ':') is dropped,
// so "C:x" is "x" in the current directory and "C:\x" is "/x". Everything
// above this layer keeps the DOS spelling.
//
// Every service counts its calls and can be made to fail on its n-th call
// (fault injection for tests). Nothing in an installed binary turns that on:
// only code that calls fault() does, or the test-only object fault_env.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Services, for call counting and fault injection.
enum class Service : int {
    Open,
    Close,
    Read,
    Write,
    Seek,
    Unlink,
    Stat, // exists, fsize, same_file
    Commit,
    Curdir,
    Alloc,
    Zerofill, // the fast reservation of zero-fill (fallocate)
    Count
};

// --- fault injection and call counting ---------------------------------

// Make the nth call (counted from 1, from now on) of service s fail with
// error number err. With short_io set, a read or write moves half of what
// was asked (at least one byte less) instead of failing with -1.
// Service::Count stands for "any service": the nth host call of all.
void fault(Service s, long nth, int err, bool short_io = false);
void fault_clear();
// Calls of service s since the last count_reset (Service::Count: all).
long calls(Service s);
void count_reset();
// Watch every host call as it passes the gate (null: stop watching).
void on_call(void (*watch)(Service s));
// Name of a service ("open", "write", ...) and back; -1 when unknown.
const char* service_name(Service s);
int service_by_name(const char* name);

// --- file services -------------------------------------------------------

enum OpenFlags : int {
    RDONLY = 0,
    WRONLY = 1,
    RDWR = 2,
    CREATE = 4,   // create when missing (permission bits 0666)
    TRUNCATE = 8, // truncate to zero length
};

// Each returns -1 on failure with errno set (see err()).
int open(const char* dospath, int flags);
int close(int fd);
long read(int fd, void* buf, std::size_t n);
long write(int fd, const void* buf, std::size_t n);
// whence: 0 from the start, 1 from the current position, 2 from the end.
std::int64_t seek(int fd, std::int64_t off, int whence);
int unlink(const char* dospath);
// 1 when the path exists, 0 when not (errno set).
int exists(const char* dospath);
// Size of the named file into *size; 0, or -1 with errno set.
int fsize(const char* dospath, std::int64_t* size);
// 1 when the named file is the file open on fd, 0 when not or unknown.
int same_file(const char* dospath, int fd);
// Make the system write the file's buffers and its size (the DOS
// duplicate-and-close idiom). 0, or -1 with errno set.
int commit(int fd);
// Append n zero bytes at the current position of fd, as allocated blocks
// (never a sparse file). 0, or -1 with errno set.
int zerofill(int fd, std::int64_t n);

// The last error number of a failed service.
int err();

// --- drives and directories ----------------------------------------------

// The current drive, numbered from 1 (A). Always C (3) on this host.
int curdrive();
// The current directory of a drive, with '\' separators and without the
// leading one, into buf; 0, or -1 with errno set (also when it does not fit).
int curdir(int drive, char* buf, std::size_t cap);

// --- environment, time -----------------------------------------------------

const char* env(const char* name);
std::int64_t now(); // seconds since 1 January 1970 UTC

// --- heap ------------------------------------------------------------------

// Zeroed memory, or null (also under fault injection). Never throws.
void* zalloc(std::size_t n);
void release(void* p);

// --- keyboard interrupt (SIGINT) -------------------------------------------

// 1 when the interrupt is ignored right now.
int intr_ignored();
// Install a handler. The handler must do only async-signal-safe work.
void intr_catch(void (*handler)(int));
void intr_ignore();

// --- system error texts, output, exit ----------------------------------------

// The count of error texts the system provides: one past the highest error
// number the C library has a name for.
int nerr();
const char* strerror(int e);

// Formatted print to the standard error and standard output streams.
void eprint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void oprint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Flush the standard output stream: 0, or -1 (errno set) when anything
// printed to it since the start was lost (a full disk, a closed pipe).
int oflush();
// The system error line: prefix, ": ", the text for errno, new line (stderr).
void perror(const char* prefix);
// Flush the streams and end the process.
[[noreturn]] void exit(int status);
// End the process at once; safe inside a signal handler.
[[noreturn]] void exit_now(int status);

} // namespace host
