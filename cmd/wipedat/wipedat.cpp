// wipedat: empty one data file of a data base.
//
//   wipedat datafile
//
// datafile is a path without extension, a plain name (a file of the current
// directory), or a qualified logical name: a database name and a logical
// file name joined by '~'. The file is opened for update through its
// dictionary and locked, and a new empty file is renamed over it; a hashed
// file's new file holds its full preset number of slots, all bytes zero. The
// clearing of a logged logical file is recorded in its data base's
// transaction log, and the index file (the path followed by ".i") is deleted
// so that the next open starts with empty indexes. Every message goes to the
// standard error stream; the exit status is 0 when the file was cleared or
// the run was ended by the keyboard interrupt (the file then whole), 1 for
// every failure.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host.h"
#include "velko.h"
#include "wipedat.h"

namespace wipedat {
namespace {

constexpr std::size_t NAME_AREA = 74;     // the name, terminator included
constexpr std::size_t PART_AREA = 32;     // a database or logical name copy
constexpr std::size_t PHYSICAL_AREA = 70; // the physical path of a logical file
constexpr const char* INDEX_SUFFIX = ".i";
constexpr const char* LOG_TAG = "velko/wipedat";
// How long the run waits for the transaction log's lock, before anything is
// changed; after the rename nothing waits.
constexpr int LOG_WAIT = 5;

char name[NAME_AREA];
char dbcopy[PART_AREA];
char lfcopy[PART_AREA];
char physical[PHYSICAL_AREA];

// What the keyboard interrupt reads: set by the main flow, read by onintr.
static_assert(std::atomic<velko::FileControlBlock*>::is_always_lock_free);
std::atomic<velko::FileControlBlock*> block{nullptr};
volatile std::sig_atomic_t locked = 0;
volatile std::sig_atomic_t held[HELD_COUNT] = {-1, -1, -1};

// Copy text into an area of cap bytes; false, copying nothing, when it does
// not fit whole. Names are never cut: a cut name would name another file.
bool fits(char* area, std::size_t cap, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n + 1 > cap)
        return false;
    std::memcpy(area, text, n + 1);
    return true;
}

[[noreturn]] void too_long()
{
    host::eprint("%s: datafile name too long\n", PROGRAM);
    host::exit(1);
}

// The system error line for error number e, the one that the failure left
// before its message was printed.
void system_error_line(int e)
{
    errno = e;
    host::perror(PROGRAM);
}

// The line that follows the message of a failure: why it failed. A library
// call that fails records its error (the caller drops any older pending
// error first, so a pending one is the failure's own): the line then gives
// the text of the system error number it recorded, or, where it recorded
// none (a damaged dictionary, a name of the wrong form, a read-only shared
// handle), the library's own message for the error. A failure that recorded
// nothing is a host call's: the text of its error number e.
void reason_line(int e)
{
    if (velko::derror() == 0) {
        system_error_line(e);
        return;
    }
    if (int sys = velko::derrsys(); sys != 0)
        system_error_line(sys);
    else
        host::eprint("%s: %s\n", PROGRAM, velko::derrmsg());
}

// The end of a run that printed its help or version: 0 when the text went
// out, else 1 with the reason (a full disk, a closed pipe).
[[noreturn]] void printed()
{
    if (int e = host::oflush()) {
        host::eprint("%s: standard output: %s\n", PROGRAM, host::strerror(e));
        host::exit(1);
    }
    host::exit(0);
}

// --help and -h: the usage and what the command does, on the standard
// output; --version: the version. Any other argument that begins with '-' is
// no option of this command: a data file of such a name is given as ./-name.
[[noreturn]] void option(const char* arg)
{
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        host::oprint("Usage: %s datafile\n", PROGRAM);
        host::oprint("Empty a data file of a data base, named by a path without extension or "
                     "as database~logical.\n");
        printed();
    }
    if (std::strcmp(arg, "--version") == 0) {
        host::oprint("%s (velko-tools) %s\n", PROGRAM, VELKO_VERSION);
        printed();
    }
    host::eprint("%s: unknown option %s\n", PROGRAM, arg);
    host::eprint("Usage: %s datafile\n", PROGRAM);
    host::exit(1);
}

// An extension is a last '.' that is not followed by a path separator: the
// dot of a parent-directory prefix (../data) is none, a dot in a directory
// name (old.d7/data) or at the very end (data.) is one.
bool has_extension(const char* arg)
{
    const char* dot = std::strrchr(arg, '.');
    return dot != nullptr && dot[1] != '/' && dot[1] != '\\';
}

// The name: the argument, or "./" and the argument when it holds none of
// '/', '\' and '~', so that a plain name always means a file of the current
// directory. False when it does not fit the name area.
bool take_name(const char* arg)
{
    if (std::strpbrk(arg, "/\\~") != nullptr)
        return fits(name, sizeof name, arg);
    if (std::strlen(arg) + 3 > sizeof name)
        return false;
    std::memcpy(name, "./", 2);
    std::memcpy(name + 2, arg, std::strlen(arg) + 1);
    return true;
}

// The file in the file system that the name stands for. A name that
// dlsplit takes for a qualified name and whose logical file the logical file
// table holds is that file's physical path (empty when it has none);
// anything else is the name itself, a local path, and clears *logical.
const char* resolve(bool* logical)
{
    char* db = nullptr;
    char* lf = nullptr;
    if (velko::dlsplit(name, &db, &lf) < 0) {
        *logical = false;
        return name;
    }
    if (!fits(dbcopy, sizeof dbcopy, db ? db : "") || !fits(lfcopy, sizeof lfcopy, lf ? lf : ""))
        too_long();
    const char* phys = velko::dlphys(dbcopy, lfcopy);
    bool phys_fits = fits(physical, sizeof physical, phys ? phys : "");
    if (velko::dlfind(dbcopy, lfcopy) == nullptr) {
        *logical = false;
        return name;
    }
    if (!phys_fits)
        too_long();
    return physical;
}

// The handler of the keyboard interrupt: end the run as quit(0) would, the
// new file of an unfinished re-creation removed, the lock released, the
// block's handles closed, status 0. It runs in place of the interrupted
// code, which may be inside the library or the heap, so it does only
// async-signal-safe work: the removal of the new file, a close of every
// handle the run holds open (which releases the locks held through them),
// and the immediate end of the process.
void onintr(int)
{
    if (defer_interrupt())
        return;
    abandon();
    for (int i = 0; i < HELD_COUNT; i++) {
        int fd = held[i];
        bool twice = false;
        for (int j = 0; j < i; j++)
            twice = twice || held[j] == fd;
        if (fd >= 0 && !twice)
            host::close(fd);
    }
    host::exit_now(0);
}

// Whether the command was started with the keyboard interrupt ignored; it
// then stays ignored all along.
bool started_ignored = false;

// Set the keyboard interrupt to the handler (which also learns whether it
// was ignored at the start), or to ignored, unless it is ignored already.
void on_interrupt(void (*handler)(int))
{
    if (handler)
        started_ignored = host::intr_catch(handler) != 0;
    else if (!started_ignored)
        host::intr_ignore();
}

// The one end of a run after the open: release the lock, close the block,
// exit with the status. Each item is forgotten by the interrupt's state
// before it is released, so that an interrupt here does not release it twice.
// The lock is held through the block's data handle: when the block holds
// that handle's only use, the close of the block closes the handle and that
// releases the lock, so it is not released by a call of its own first.
[[noreturn]] void quit(int status)
{
    velko::FileControlBlock* f = block.load();
    if (locked) {
        if (f->data_handle == nullptr || f->data_handle->uses != 1)
            velko::dunlockf(f);
        locked = 0;
    }
    int fd = held[HELD_NEW];
    if (fd >= 0) {
        hold(HELD_NEW, -1);
        host::close(fd);
    }
    finish();
    if (f != nullptr) {
        hold(HELD_DATA, -1);
        hold(HELD_INDEX, -1);
        block.store(nullptr);
        velko::dclose(f);
    }
    host::exit(status);
}

[[noreturn]] void run(int argc, char** argv)
{
    if (host::start() != 0)
        host::exit_now(1);
    // wipedat sets no bus error disposition of its own: the library looks
    // at the disposition once, not in every operation.
    velko::dsigfix();
    if (argc != 2) {
        host::eprint("Usage: %s datafile\n", PROGRAM);
        host::exit(1);
    }
    const char* arg = argv[1];
    if (arg[0] == '-')
        option(arg);
    if (const char* why = host::drives_error()) {
        host::eprint("%s: %s\n", PROGRAM, why);
        host::exit(1);
    }
    if (has_extension(arg)) {
        host::eprint("%s: no extension allowed on datafile\n", PROGRAM);
        host::exit(1);
    }
    if (!take_name(arg))
        too_long();

    bool logical = true;
    velko::dloff();
    const char* path = resolve(&logical);

    on_interrupt(onintr);
    // A name that cannot be resolved (two files match it, none exactly) is
    // left to the open, which fails and says why in the system error line.
    if (host::exists(path) == 0) {
        host::eprint("%s: %s does not exist.\n", PROGRAM, name);
        host::exit(1);
    }
    // A clearing never waits on another user's file: an open that finds it
    // held exclusively fails at once, as busy.
    velko::dsetwait(0);
    velko::derror();
    velko::FileControlBlock* f = velko::dlopen(name, "u");
    if (f == nullptr) {
        int e = host::err();
        if (velko::derrstate()->pending && velko::derrsys() == EWOULDBLOCK)
            host::eprint("%s: Datafile busy\n", PROGRAM);
        else
            host::eprint("%s: unable to open %s\n", PROGRAM, name);
        reason_line(e);
        host::exit(1);
    }
    hold(HELD_DATA, f->data_handle ? f->data_handle->fd : -1);
    hold(HELD_INDEX, f->index_handle ? f->index_handle->fd : -1);
    block.store(f);

    // Every lock before the first change: the data file's, exclusive over
    // every other user of it, then the log's, waited for a few seconds at
    // most.
    velko::derror();
    locked = velko::dlockall(f) != 0 ? 1 : 0;
    if (!locked) {
        int e = host::err();
        host::eprint("%s: Datafile busy\n", PROGRAM);
        reason_line(e);
        quit(1);
    }
    if (logical && f->logging && !velko::tlhold(LOG_WAIT)) {
        int e = velko::derrsys();
        host::eprint("%s: Datafile busy\n", PROGRAM);
        errno = e;
        host::eprint("%s: %s: %s\n", PROGRAM, velko::tlname(), host::strerror(e));
        quit(1);
    }
    velko::derror();
    errno = 0;
    int made = recreate(path, f);
    if (made == 1) {
        int e = host::err();
        host::eprint("%s: cannot recreate %s\n", PROGRAM, name);
        if (const char* what = refused_what())
            host::eprint("%s: %s: %s\n", PROGRAM, what, host::strerror(e));
        else
            reason_line(e);
        quit(1);
    }
    if (made == 2)
        host::eprint("%s: warning: %s cleared, but its directory was not committed: %s\n", PROGRAM,
                     name, host::strerror(host::err()));

    if (logical) {
        velko::dlon(LOG_TAG);
        if (!velko::dlfclear(name)) {
            host::eprint("%s: %s\n", PROGRAM, velko::derrmsg());
            velko::dloff();
            quit(1);
        }
        velko::dloff();
    }
    // The index file goes, so that the next open starts with empty indexes.
    // No index file is no error; one that stays would still hold the keys of
    // the cleared records, so the clearing is then not done.
    if (remove_index(INDEX_SUFFIX) != 0) {
        int e = host::err();
        host::eprint("%s: cannot recreate %s\n", PROGRAM, name);
        system_error_line(e);
        quit(1);
    }
    quit(0);
}

} // namespace

void hold(Held which, int fd)
{
    held[which] = fd;
}

void commit_point()
{
    on_interrupt(nullptr);
}

} // namespace wipedat

int main(int argc, char** argv)
{
    wipedat::run(argc, argv);
}
