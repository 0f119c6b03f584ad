// usrzero: repair the lock registry of a data base directory.
//
// Opens "KESTRON.LOK" in the directory named by the first argument, shows the
// file and user counts recorded there, sets the registry's user count and the
// users byte of every announced file entry to zero and reports each entry as
// it clears it. Every message goes to the standard output. It uses nothing of
// the data base library, only the host's file services.
//
// The registry's layout is in registry.h, shared with velko's view of it.
//
// Exit codes: 0 every announced entry cleared; 3 every announced entry
// cleared, but the report could not be written; 4 a seek failed; 5 a write or
// the final close failed; 6 an entry read short; 7 the user count read short;
// 8 the registry did not open (a symbolic link does not), or the drive map
// VELKO_DRIVES is malformed; 9 no directory given (also an unknown option).
// --help and -h print the usage, --version the version, both with 0.
//
// The report never stops the repair: a write to a pipe whose reader has gone
// fails instead of ending the process, and a report that could not be
// written is said on the standard error stream once the repair is over.
//
// Written without the C++ runtime (no std::string, streams, exceptions or
// new): the command loads the C library alone, and starts like a C program.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding.h"
#include "host.h"
#include "registry.h"
#include "usrzero.h"

namespace {

using lockreg::COUNT_FIELD;
using lockreg::ENTRY_SIZE;
using lockreg::USERS_AT;
using lockreg::USERS_AT_ENTRY;
constexpr const char* REGISTRY = lockreg::NAME;

enum Exit : int {
    EXIT_DONE = 0,
    EXIT_REPORT = EXIT_REPORT_LOST,
    EXIT_SEEK = 4,
    EXIT_WRITE = 5,
    EXIT_ENTRY = 6,
    EXIT_COUNTS = 7,
    EXIT_OPEN = 8,
    EXIT_USAGE = 9,
};

using lockreg::separator;

// The registry path: the directory, the separator, the registry's name. Null
// when there is no memory for it.
char* registry_path(const char* dir)
{
    const char* sep = separator(dir);
    std::size_t n = std::strlen(dir), s = std::strlen(sep), name = std::strlen(REGISTRY);
    auto* path = static_cast<char*>(std::malloc(n + s + name + 1));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, dir, n);
    std::memcpy(path + n, sep, s);
    std::memcpy(path + n + s, REGISTRY, name + 1);
    return path;
}

// One header count: its value when the read filled both bytes, -1 otherwise.
// Returns what the read gave.
long read_count(int fd, std::int16_t* count)
{
    unsigned char field[COUNT_FIELD];
    long got = host::read(fd, field, sizeof field);
    *count = got == COUNT_FIELD ? coding::get16(field) : static_cast<std::int16_t>(-1);
    return got;
}

int terminal = -1; // the standard output is a terminal; -1 until asked

// The name of an entry as the FILE line shows it (lockreg::entry_of has cut
// it at its NUL, never past its 13 bytes). On a terminal every byte that is
// not printable ASCII shows as '?', so that a name cannot move the cursor,
// clear the screen or retitle the window; to a pipe or file the bytes go as
// they are.
char* shown_name(char* name)
{
    if (terminal < 0)
        terminal = host::is_terminal(1);
    for (char* p = name; *p != '\0'; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (terminal && (c < 0x20 || c > 0x7E))
            *p = '?';
    }
    return name;
}

// Print a failure with the registry path and give its exit code.
int fail(const char* message, const char* path, int status)
{
    host::oprint(message, path);
    return status;
}

// Seek and write in one; 0, or the exit code of the failure (printed).
int rewrite(int fd, std::int64_t off, int whence, const unsigned char* bytes, int n,
            const char* path)
{
    if (host::seek(fd, off, whence) < 0)
        return fail("SEEK ERROR on %s \n", path, EXIT_SEEK);
    if (host::write(fd, bytes, static_cast<std::size_t>(n)) != n)
        return fail("WRITE ERROR on %s \n", path, EXIT_WRITE);
    return 0;
}

// Everything after the open; the caller closes the registry on failure.
int repair(int fd, const char* path)
{
    // The counts line comes before the check of the reads. A first read that
    // fails while the second succeeds would take the file count for the user
    // count and report an untouched registry as cleared, so both are checked.
    std::int16_t files, users;
    long first = read_count(fd, &files);
    long got = read_count(fd, &users);
    host::oprint("FILES=%d     USERS=%d \n", files, users);
    if (first != COUNT_FIELD || got != COUNT_FIELD)
        return fail("Error reading counts in %s \n", path, EXIT_COUNTS);

    unsigned char zero[COUNT_FIELD];
    coding::put16(zero, 0);
    if (int status = rewrite(fd, USERS_AT, 0, zero, COUNT_FIELD, path))
        return status;

    // The file position is now at the first entry.
    for (int k = 0; k < files; k++) {
        unsigned char entry[ENTRY_SIZE];
        if (host::read(fd, entry, sizeof entry) != ENTRY_SIZE)
            return fail("READ ERROR on %s \n", path, EXIT_ENTRY);
        lockreg::Entry e = lockreg::entry_of(entry);
        host::oprint("FILE: %s has %u user(s), Unique #: %u ", shown_name(e.name), e.users,
                     e.unique);
        entry[USERS_AT_ENTRY] = 0;
        if (int status = rewrite(fd, -ENTRY_SIZE, 1, entry, ENTRY_SIZE, path))
            return status;
        host::oprint("CLEARED \n");
    }
    return EXIT_DONE;
}

// --help, -h and --version, each as the first argument; any other first
// argument that begins with '-' is no option of this command (a directory of
// such a name is given as ./-name). Its exit code, or -1 for no option.
int option(const char* arg)
{
    if (arg[0] != '-')
        return -1;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        host::oprint("USAGE: usrzero [database path to fix] \n");
        host::oprint("Reset the user counts in the lock registry KESTRON.LOK of a data base "
                     "directory.\n");
        return EXIT_DONE;
    }
    if (std::strcmp(arg, "--version") == 0) {
        host::oprint("usrzero (velko-tools) %s\n", VELKO_VERSION);
        return EXIT_DONE;
    }
    host::oprint("usrzero: unknown option %s\n", arg);
    host::oprint("USAGE: usrzero [database path to fix] \n");
    return EXIT_USAGE;
}

} // namespace

// The repair of the registry at path, from its open to its close. A
// registry that is a symbolic link (as spelled, or in the spelling the
// lookup finds) does not open: whoever may write the data base directory
// could point it at a file of the repairing user's, whose bytes the repair
// would zero.
static int repair_at(const char* path)
{
    int fd = host::open(path, host::RDWR | host::NOFOLLOW);
    if (fd < 0)
        return fail("Unable to open %s, ERROR \n", path, EXIT_OPEN);
    if (int status = repair(fd, path)) {
        host::close(fd); // the registry is left as far as it was written
        return status;
    }
    if (host::close(fd) != 0)
        return fail("WRITE ERROR on %s \n", path, EXIT_WRITE);
    host::oprint("%s cleared \n", path);
    return EXIT_DONE;
}

// The repair proper; its exit code.
static int run(int argc, char** argv)
{
    if (argc < 2) {
        host::oprint("USAGE: usrzero [database path to fix] \n");
        return EXIT_USAGE;
    }
    if (int status = option(argv[1]); status >= 0)
        return status;
    // A malformed drive map could send the repair to another directory's
    // registry: refused before anything is opened, as a registry that does
    // not open.
    if (const char* why = host::drives_error()) {
        host::oprint("%s \n", why);
        return EXIT_OPEN;
    }
    char* path = registry_path(argv[1]);
    if (path == nullptr) {
        // No memory for the path: the registry is not opened.
        host::oprint("Unable to open %s%s%s, ERROR \n", argv[1], separator(argv[1]), REGISTRY);
        return EXIT_OPEN;
    }
    int status = repair_at(path);
    std::free(path);
    return status;
}

// The report is checked last: the repair's own exit code comes first, and
// a report that did not go out makes a run that succeeded end with 3.
int usrzero(int argc, char** argv)
{
    int status = run(argc, argv);
    int e = host::oflush();
    if (e != 0) {
        host::eprint("usrzero: the report could not be written: %s\n", host::strerror(e));
        if (status == EXIT_DONE)
            status = EXIT_REPORT;
    }
    return status;
}
