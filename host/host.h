// The host layer: the one door between the system and the operating system.
//
// It stands in for the MS-DOS services the library and the commands call:
// file services, the current drive and directory, the environment, the time
// of day, the keyboard interrupt, the system error texts and the heap.
//
// DOS paths are mapped onto the host at the moment a file service is called.
// '\' is a separator. The drive map VELKO_DRIVES ("C=/srv/dos/c,D=/mnt/d")
// mounts drives on host directories: "C:\x" is the drive's directory and x,
// "C:x" lies in the drive's current directory, "\x" on drive C when C is
// mapped; an unmapped drive's prefix is dropped ("C:x" is "x" in the current
// directory, "C:\x" is "/x"), and a path that begins with '/' is a host path
// that no map moves. A name that does not exist as spelled is looked up in
// its directory ignoring letter case, then by its 8.3 form (map_path.cpp);
// the exact path is always tried first. Everything above this layer keeps
// the DOS spelling.
//
// Every service counts its calls and can be made to fail on its n-th call
// (fault injection for tests). Nothing in an installed binary turns that on:
// only code that calls fault() does, or the test-only object fault_env.cpp.
#pragma once

#include <csignal>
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
    Rename,   // the rename of a replacement over its file
    Lock,     // an advisory lock of a whole file
    Owner,    // owner, group, attributes and permission bits copied to a new file
    Truncate, // a file cut to a length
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
// What the gate did to one call: let it pass, fail it with the injected error
// number, or make a read or write move less than asked.
enum class Gate { Pass, Fail, Short };
// Watch every host call as it passes the gate, with what the gate did to it
// and the error number of a failure (0 otherwise); null: stop watching.
void on_call(void (*watch)(Service s, Gate g, int err));
// Watch the size of every block zalloc is asked for (null: stop watching).
void on_alloc(void (*watch)(std::size_t n));
// Name of a service ("open", "write", ...) and back; -1 when unknown.
const char* service_name(Service s);
int service_by_name(const char* name);

// --- file services -------------------------------------------------------

enum OpenFlags : int {
    RDONLY = 0,
    WRONLY = 1,
    RDWR = 2,
    CREATE = 4,    // create when missing (permission bits 0666)
    TRUNCATE = 8,  // truncate to zero length
    EXCL = 16,     // with CREATE: fail (EEXIST) when the name exists, even as a link
                   // or in another spelling
    NOFOLLOW = 32, // fail (ELOOP) when the name is a symbolic link
    DEVICE = 64    // a character device opens too (a log sent to /dev/null)
};

// Each returns -1 on failure with errno set (see err()). A name that matches
// two or more files in its directory, none of them exactly, fails with
// ENOTUNIQ. A create opens the file the name resolves to, in whatever
// spelling; a name that matches nothing is created as spelled inside the
// host spelling of its directories, and a name "base.ext" beside a file that
// base resolves to takes that file's spelling and case (STOCK.I beside STOCK).
//
// The host keeps the file position of every handle that open gives out and
// reads and writes at it with positioned I/O, so a seek that only sets or
// reports a position makes no system call; a seek from the end asks the file
// system for the size.
//
// open never waits (a FIFO without a writer, a device) and gives only
// regular files, with DEVICE also character devices: a directory is
// refused with EISDIR, a FIFO, block device or socket (and without DEVICE a
// character device) with ENXIO. A device stays non-blocking, so a write it
// cannot take at once fails instead of waiting; it has no positions of its
// own, and is_device tells it.
int open(const char* dospath, int flags);
// 1 when the handle is open on a character device, else 0.
int is_device(int fd);
int close(int fd);
long read(int fd, void* buf, std::size_t n);
long write(int fd, const void* buf, std::size_t n);
// A read or write at byte position off: a seek to off and a read or write in
// one call (counted as a read or a write), the position left after the bytes
// moved.
long read_at(int fd, void* buf, std::size_t n, std::int64_t off);
long write_at(int fd, const void* buf, std::size_t n, std::int64_t off);
// A hint that bytes [off, off + n) of the handle are likely read soon in
// this operation: when a mapping serves its reads, their memory is fetched
// ahead. No service, no system call, nothing read, nothing recorded: a read
// after it gives and costs at the gate what it would without it.
void read_soon(int fd, std::int64_t off, std::size_t n);
// whence: 0 from the start, 1 from the current position, 2 from the end.
std::int64_t seek(int fd, std::int64_t off, int whence);
int unlink(const char* dospath);
// 1 when the path exists, 0 when not (errno set), -1 when that cannot be
// told (an ambiguous name, a malformed drive map, no permission; errno set).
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
// Cut the file open on fd to len bytes; a position beyond it moves back to
// len. 0, or -1 with errno set.
int truncate(int fd, std::int64_t len);

// The host path a DOS path stands for, as the file services resolve it,
// into out (cap bytes): 1 when it names an existing entry (out: its host
// spelling, which may differ from the DOS one in case or be its 8.3 match);
// 0 when its directories exist but the name matches nothing (out: the name a
// file created there gets, errno ENOENT); -1 with errno set when it cannot
// be resolved. out has room for HOST_PATH bytes at most.
int hostpath(const char* dospath, char* out, std::size_t cap);

// A short host name of the file at a DOS path, through a handle of its
// directory: "/proc/self/fd/N/NAME" into out (cap bytes), N the handle of the
// file's directory (found as the file services find it), NAME its last
// component. The handle holds that directory until close(N). N, or -1 with
// errno set. Counted as an open.
int dir_alias(const char* dospath, char* out, std::size_t cap);

// The file a handle that open gave out is open on: its device and inode
// into *dev and *ino. 0, or -1 for a handle open did not give.
int file_id(int fd, std::uint64_t* dev, std::uint64_t* ino);

// The last error number of a failed service.
int err();

// --- locks -------------------------------------------------------------------

// An exclusive advisory lock of the whole file open on fd, held until
// unlock or until the last handle of that open is closed. With wait clear
// a lock that another process holds is refused at once (EWOULDBLOCK). On a
// file system that keeps no locks the lock is granted. 0, or -1 with errno.
int lock(int fd, bool wait);
// The same lock, waiting at most the given seconds for another process to
// release it (asked again every few milliseconds, so nothing waits without
// end); not granted by then, EWOULDBLOCK.
int lock_within(int fd, int seconds);
void unlock(int fd);

// The presence lock: a shared lock that a handle open for writing holds on
// its file until its last close, so that a process about to replace the
// file sees every other user. It is a POSIX lock of the open file (not of the
// process) on one byte far beyond any data, where the record locks of other
// programs never reach. While another process holds the file exclusively
// (lock_all), it waits at most the given seconds (0: not at all), then
// EWOULDBLOCK. 0, or -1 with errno.
int share(int fd, int seconds);
// Exclusive over every other process's presence lock and POSIX record lock
// of the file: a write lock of the whole file, held until the last close of
// the handle; never waits (EWOULDBLOCK). The handle must be open for
// writing. 0, or -1 with errno.
int lock_all(int fd);

// --- whole-file replacement ------------------------------------------------

// A file whose whole content is replaced gets a new file beside it, which is
// filled and committed and then renamed over the old name, so that the name
// holds the old file whole or the new one whole at every instant. The name is
// resolved once from the DOS path (the old file's own spelling, whatever case
// the DOS name gave); its directory is opened once and proven to hold the
// file, and every later step (create, rename, removal of a companion file,
// commit) works relative to that handle, so that a directory swapped for a
// link meanwhile leads nowhere. The new file's name is the old one's followed
// by REPLACE_SUFFIX, so that one left behind by a killed run says what it is.
constexpr const char* REPLACE_SUFFIX = ".wipedat-new";
constexpr std::size_t HOST_PATH = 4096;
constexpr std::size_t HOST_NAME = 256;
struct Replacement {
    char target[HOST_PATH];           // the file replaced, its host path
    char temp[HOST_PATH];             // the new file's host path
    char name[HOST_NAME];             // the replaced file's name in its directory
    char temp_name[HOST_NAME + 16];   // the new file's name there
    char what[HOST_PATH];             // what a refusal is about ("" the file itself)
    int dir = -1;                     // the directory proven to hold the file
    int dir_read = 0;                 // dir is open for reading (it can be committed)
    int proven = -1;                  // the handle of the proven file
    int refused = 0;                  // the directory refused the new file (EACCES, EPERM)
    unsigned long links = 0;          // the proven file's link count
    unsigned int uid = 0, gid = 0;    // the proven file's owner and group
    unsigned int mode = 0;            // and its permission bits
    volatile std::sig_atomic_t made;  // the new file exists under temp_name
    volatile std::sig_atomic_t busy;  // the create is under way: an interrupt waits
    volatile std::sig_atomic_t later; // an interrupt came while busy
};
// Begin the replacement of the file named dospath, which must be the very
// file open on proven_fd (else ESTALE: the name, or the directory opened for
// it, stands for another file). A file under the new file's name is removed
// only when it is a leftover of a killed replacement: a regular file of one
// link, owned by the running user with permission bits 0600 (or with the
// proven file's owner and bits, as the last steps give them), empty or all
// zero bytes, locked by no other process; anything else refuses with EEXIST
// (EISDIR for a directory, EWOULDBLOCK for one that is locked), its path in
// what. The new file is created exclusively, without following links, owned
// by the running user, mode 0600. Its handle open for writing, or -1 with
// errno set (nothing is then left behind; refused is set when the directory
// did not let the file be made).
int replace_begin(Replacement* r, const char* dospath, int proven_fd);
// Give the new file the proven file's owner and group (the group alone, or
// neither, when the running user may not give the owner), then every extended
// attribute the proven file has (its access control list among them) and no
// other, then its permission bits, so that it grants what the old file did.
// 0, or -1 with errno set (what: the attribute that could not be copied).
int replace_rights(Replacement* r, int fd);
// Rename the new file over the old name, then commit the directory. 0; 1 when
// the file was renamed but the directory could not be committed (errno says
// why); -1 with errno set when the rename failed (the new file is then left
// for replace_abandon).
int replace_commit(Replacement* r);
// Remove the companion of the replaced file, its name followed by suffix, in
// the proven directory. A companion found only in another letter case or by
// its 8.3 form is removed only when its own base name (without its
// extension) resolves to the file open on fd, the file that took the name:
// one that belongs to another file is no companion. 0 when it is gone or
// there is none, -1 with errno set when it stays.
int replace_companion(Replacement* r, const char* suffix, int fd);
// Whether the companion of the replaced file, its name followed by suffix
// (found as the file services find it), in the proven directory is the file
// of device dev and inode ino: the dictionary or index file that the open
// read. 0, or -1 with errno set (ESTALE: another file or none), so that no
// file is cleared whose companions were read in another directory.
int replace_check(Replacement* r, const char* suffix, std::uint64_t dev, std::uint64_t ino);
// Remove the new file when it is still there. Safe inside a signal handler.
void replace_abandon(Replacement* r);
// Close the directory handle.
void replace_end(Replacement* r);

// --- drives and directories ----------------------------------------------

// Null when the drive map VELKO_DRIVES is unset, empty or sound; else one
// line, without a new line, that names the variable and the bad entry
// (static storage). While the map is malformed every path fails (EINVAL), so
// a command refuses it before it opens anything.
const char* drives_error();

// The current drive, numbered from 1 (A). Always C (3) on this host.
int curdrive();
// The current directory of a drive, with '\' separators and without the
// leading one, into buf; 0, or -1 with errno set (also when it does not fit).
// A mapped drive's is the host's below the drive's directory when the host's
// lies inside it; else drive C has the host's and another mapped drive its
// root. An unmapped drive has the host's.
int curdir(int drive, char* buf, std::size_t cap);

// --- environment, time -----------------------------------------------------

const char* env(const char* name);
std::int64_t now(); // seconds since 1 January 1970 UTC
// Milliseconds of a clock that only moves forward (for how long a task runs).
std::int64_t ticks();

// --- files mapped for reading ----------------------------------------------

// The first n bytes of the file open on fd, mapped for reading only: its
// pages are the system's cache, read as they are touched, never the
// process's own memory. Counted as a read (a read's fault fails it). n == 0
// gives a pointer to no bytes. Null with errno set when it cannot be mapped.
const unsigned char* map(int fd, std::size_t n);
void unmap(const unsigned char* p, std::size_t n);
// A page of a mapping that the file no longer has (another program cut the
// file shorter while it was mapped) would end the process by a bus error:
// from now on `line` (static storage) goes to the standard error stream and
// the process ends with `status` instead.
void map_guard(const char* line, int status);

// --- reads of library operations -------------------------------------------

// A library operation that reads (the outermost of nested ones counts):
// positioned reads inside it may be served from read-only shared mappings of
// the files (see mapped.cpp), which ask each file's size at most once per
// operation and check the bus error handler once; outside one, every read is
// made by the system. Mapping is off while VELKO_NOMAP is set to anything
// but "" or "0".
void op_enter();
void op_leave();
struct ReadOp {
    ReadOp() { op_enter(); }
    ~ReadOp() { op_leave(); }
    ReadOp(const ReadOp&) = delete;
    ReadOp& operator=(const ReadOp&) = delete;
};
// The system calls of the mapped reads, which are no services of their own
// (the gate sees every read as a read, mapped or not), and the reads a
// mapping served. count_reset clears them too.
enum class Sys : int {
    Mapped, // reads served from a mapping: no system call
    Size,   // size queries (fstat) of mapped files
    Map,    // fstatfs, mmap and munmap of the mappings
    Signal, // sigaction: the bus error handler looked at or installed
    Count
};
long sys_calls(Sys s);
// The program's promise that the disposition of SIGBUS stays as it is from
// now on: the bus error handler is then looked at once (at the next copy
// from a mapping) instead of once in every operation.
void bus_fixed();
// 1 when reads of the handle are served from a mapping now, else 0.
int mapped(int fd);

// --- heap ------------------------------------------------------------------

// Zeroed memory, or null (also under fault injection). Never throws.
void* zalloc(std::size_t n);
void release(void* p);

// --- keyboard interrupt (SIGINT) -------------------------------------------

// 1 when the interrupt is ignored right now.
int intr_ignored();
// Install a handler, unless the interrupt is ignored now, in which case it
// stays ignored: 1 when it was ignored, else 0. One call both installs and
// learns the disposition before. The handler must do only async-signal-safe
// work.
int intr_catch(void (*handler)(int));
void intr_ignore();

// --- system error texts, output, exit ----------------------------------------

// The count of error texts the system provides: one past the highest error
// number the C library has a name for.
int nerr();
const char* strerror(int e);

// 1 when the handle is a terminal (the standard output: 1), 0 otherwise.
int is_terminal(int fd);
// Formatted print to the standard error and standard output streams. What
// was printed to the standard output goes out before a message on the
// standard error stream (and perror's line), so that the two keep their order
// on one pipe.
void eprint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void oprint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The system error line: prefix, ": ", the text for errno, new line (stderr).
void perror(const char* prefix);
// At the start of a command: make sure descriptors 0, 1 and 2 are open
// (the null device in place of a closed one), so that no file the command
// opens takes one of their numbers, and let a write past the file size
// limit fail with EFBIG instead of ending the process. 0, or -1 when the
// null device cannot be opened for a closed one.
int start();
// Let a write to a pipe without reader fail with EPIPE instead of ending
// the process.
void pipe_ignore();
// Flush the standard output stream. 0 when everything printed to it went
// out, else the error number of its first failure.
int oflush();
// Flush the streams and end the process.
[[noreturn]] void exit(int status);
// End the process at once; safe inside a signal handler.
[[noreturn]] void exit_now(int status);

} // namespace host

// --- output files ----------------------------------------------------------

namespace host {

// A file a command writes whole for its user (velko dump's output): the
// content goes to a new file beside the target, created exclusively without
// following links under a name of its own (the target's followed by
// OUTFILE_SUFFIX and six random characters), and is committed and renamed
// over the target's name once it is whole. The name then holds the old file
// (or nothing) or the whole new one, never half an output. The paths are
// host paths as the user gave them: no drive map, no case folding. The
// directory is opened once and every later step is taken relative to it.
constexpr const char* OUTFILE_SUFFIX = ".velko-";
struct OutFile {
    int dir = -1;                        // the target's directory, open
    char name[HOST_PATH] = {};           // the target's name in it
    char temp[HOST_PATH] = {};           // the new file's name in it
    int fd = -1;                         // the new file, open for writing
    volatile std::sig_atomic_t made = 0; // the new file exists under temp
};
// Open the directory `path` for the files of outfile_begin: its handle, or
// -1 with errno set (ENOTDIR: it is no directory). With `create` a missing
// directory is made first (mode 0777 less the umask); one that another
// process makes at the same moment serves as well.
int outdir_open(const char* path, bool create);
void outdir_close(int dir);
// Split a file's path into its directory (opened with outdir_open) and its
// name: 0, or -1 with errno set (EISDIR: the path ends in '/', or names a
// directory).
int outfile_at(const char* path, int* dir, char* name, std::size_t cap);
// Begin the file `name` (no '/') in the directory `dir`: the new file's
// handle (also in o->fd), or -1 with errno set (EISDIR when the name is a
// directory). The directory handle stays the caller's. From now until
// outfile_commit or outfile_abandon, an interrupt, hang-up or termination
// signal removes the new file before the process ends as the signal says.
int outfile_begin(OutFile* o, int dir, const char* name);
// Commit the new file, close it, rename it over the name and commit the
// directory: 0, or -1 with errno set and the new file removed.
int outfile_commit(OutFile* o);
// Close and remove the new file when it is there. Safe inside a signal
// handler.
void outfile_abandon(OutFile* o);

} // namespace host
