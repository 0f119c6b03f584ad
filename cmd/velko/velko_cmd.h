// Private to velko: what the dispatcher and the subcommands share.
//
// velko is read-only. Every subcommand opens what it reads through the
// library's read paths (mode "r"), takes no lock and writes no log record.
// Output goes to the standard output stream, errors to the standard error
// stream as "velko: ...". Exit status: 0 success, 1 something asked for could
// not be read, 2 a usage error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velko.h"

namespace velkocmd {

constexpr const char* PROGRAM = "velko";

enum Status : int { OK = 0, FAILED = 1, USAGE = 2 };

// One option of a subcommand, as its help, its parser and the shell's
// completion know it: its name ("--json"), the name of its value in the help
// ("CP"; null for an option without a value), the values it takes, blank
// separated ("437 850 raw"; null for any value) and what it does ('\n' starts
// another line of the help).
struct Option {
    const char* name;
    const char* value;
    const char* choices;
    const char* help;
};

// The code page option every subcommand that shows texts takes.
inline constexpr Option CODEPAGE_OPTION{"--codepage", "CP", "437 850 raw",
                                        "DOS code page of the texts (437, 850, raw)"};

// One subcommand: its name, the function that runs it, its operand as the
// synopsis and the messages name it ("NAME", "FILE|DB"), whether the operand
// may be left out, its options (ended by an entry with a null name), what it
// does (for `velko help NAME`) and the one-line summary of `velko --help`.
// The usage text, the option parser, the usage errors and the shell's
// completion all come from this entry. The function gets the table entry and
// the arguments from the subcommand's name on (argv[0] is the name) and
// returns the exit status.
struct Command {
    const char* name;
    int (*run)(const Command& self, int argc, char** argv);
    const char* operand;
    bool optional;
    const Option* options;
    const char* about;
    const char* summary;
};

// The answer to `velko --complete WORD...` for the shell's completion; the
// words are those after "--complete". Its exit status.
int complete(int argc, char** argv);

// The table of subcommands, ended by an entry with a null name.
extern const Command commands[];
const Command* find_command(const char* name);

// Each subcommand, its options and help text beside it in its own file.
int cmd_help(const Command& self, int argc, char** argv);
int cmd_list(const Command& self, int argc, char** argv);
int cmd_info(const Command& self, int argc, char** argv);
int cmd_log(const Command& self, int argc, char** argv);
int cmd_dump(const Command& self, int argc, char** argv);
int cmd_check(const Command& self, int argc, char** argv);
int cmd_locks(const Command& self, int argc, char** argv);
extern const Option help_options[], list_options[], info_options[], log_options[], dump_options[],
    check_options[], locks_options[];
extern const char help_about[], list_about[], info_about[], log_about[], dump_about[],
    check_about[], locks_about[];

// What a log record's code means ("unknown code" for a code no record has),
// and why a log that tlread stops on cannot go on.
const char* log_meaning(int code);
const char* log_damage(int damage);
bool log_known(int code); // a code some record of the log has

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// "velko: " and the formatted text and a new line, on the standard error
// stream. The text is shown as it stands: pass names through `text` first.
void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The library's message for its last error, as text (code page applied).
std::string libmsg();
// A usage error: "velko SUB: " and the text, then "Try 'velko help SUB'.",
// on the standard error stream; ends the process with status 2.
[[noreturn]] void usage_error(const Command& self, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// The usage text of a subcommand, as `velko help SUB` prints it: the
// synopsis, what it does and its options, from its table entry.
std::string usage_of(const Command& c);
// The overview of `velko --help`: the synopsis and every subcommand.
std::string overview();

// ---------------------------------------------------------------------------
// Options shared by the subcommands
// ---------------------------------------------------------------------------

// True when arg starts with '-' and is not "-" alone: an option.
bool is_option(const char* arg);
// The option of the table named by arg ("--name" or "--name=value"), or null.
const Option* find_option(const Option* options, const char* arg);
// The arguments of a subcommand, argv[1] on, as its table entry declares
// them: each option of its table (with its value, "--name VALUE" or
// "--name=VALUE", checked against its choices) is handed to `own` with its
// value (null for an option without one), --codepage also sets the code
// page; "--" ends the options. An option that is not in the table, a value
// missing or not among the choices, a second operand or, when the operand is
// not optional, none at all is a usage error. The operand, or null when it is
// optional and not given.
const char* take_arguments(const Command& self, int argc, char** argv,
                           const std::function<void(const Option& o, const char* value)>& own = {});
// True when the option o is the one named `name`.
bool is(const Option& o, const char* name);

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

// A command that runs longer than about a second (VELKO_PROGRESS_AFTER
// milliseconds from progress_setup, default 1000) shows one line on the
// standard error stream while that is a terminal: the task it is at, what it
// is doing and how far (a share of its slots or entries), redrawn in place at
// most ten times a second (and whenever it turns to another task or stage),
// cleared when the task ends, output is written or a message is told.
// Nothing when the stream is no terminal, or after progress_setup(true)
// (--quiet).
void progress_setup(bool quiet);
void progress_begin(const std::string& what);
void progress_show(const char* doing, std::int64_t done, std::int64_t total);
void progress_clear();
// Output that ended with the byte `last` went to the stream fd: while the
// standard output is the terminal and its cursor is inside a line, no
// progress line is drawn (it would be drawn over that line and erased with it).
void progress_output(int fd, char last);

// ---------------------------------------------------------------------------
// Output in blocks
// ---------------------------------------------------------------------------

// Output gathered in `buf` and written to the standard output (or the file
// open on `fd`) by flush(), by maybe_flush() once `block` bytes are waiting.
// A write that falls short sets `failed`, and what follows is dropped.
struct Output {
    explicit Output(std::size_t block) : block(block) {}
    std::string buf;
    bool failed = false;
    int err = 0; // the reason of the write that failed, as it failed
    std::size_t block;
    int fd = 1;

    void flush();
    void maybe_flush()
    {
        if (buf.size() >= block)
            flush();
    }
    // True when every write went out; else false, with "cannot write the
    // output" and the host's reason printed.
    bool written() const;
};

// ---------------------------------------------------------------------------
// Text: DOS code pages to UTF-8, JSON strings
// ---------------------------------------------------------------------------

enum class Codepage { CP437, CP850, RAW };

// The code page of every text shown (default 437); set by --codepage.
extern Codepage codepage;
// Parse "437", "850" or "raw"; false for anything else.
bool parse_codepage(const char* text, Codepage* out);

// n bytes of a DOS text as UTF-8: bytes below 0x80 as they are, the others
// through the code page; with RAW every byte as it is.
std::string text(const char* bytes, std::size_t n, Codepage cp);
std::string text(const char* bytes, std::size_t n); // the option's code page
std::string text(const char* s);                    // a NUL-ended text
// A text field of a fixed width: the bytes up to the first NUL within it.
std::string field_text(const char* field, std::size_t width);
// The same bytes as they are stored, with no code page applied (for names
// compared, sorted or passed on rather than shown).
std::string field_bytes(const char* field, std::size_t width);

// A JSON string literal (quotes included) of UTF-8 text. Control characters
// (C0, DEL and C1), the line and paragraph separators, '"' and '\' are
// escaped. With the raw code page every byte above 0x7F is the character of
// its own code point (U+0080 to U+00FF); otherwise so is a byte that does not
// start a valid UTF-8 sequence.
std::string json_string(const std::string& s);

// A UTF-8 text with its control characters as '?': bytes below 0x20, 0x7F,
// and the C1 characters U+0080 to U+009F (with the raw code page also such a
// byte that is no part of a UTF-8 sequence). Printable characters stay.
std::string printable(const std::string& s);
// The text as it goes to the standard stream fd (1 or 2): printable() on a
// terminal, else as it is (files and pipes get the bytes).
std::string shown_on(int fd, const std::string& s);

// Rows of UTF-8 texts as aligned columns: two blanks between columns, the
// last column not padded, each row ended by a new line.
std::string columns(const std::vector<std::vector<std::string>>& rows);

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

constexpr std::size_t NAME_MAX_LEN = 255;

// What a name given on the command line stands for, opened for reading.
struct Target {
    velko::FileControlBlock* f = nullptr;
    std::string given;    // the argument as typed
    std::string name;     // the name as the library is asked ("./" added to a plain name)
    std::string path;     // the data file's path, without extension
    bool logical = false; // a logical file of a data base
    std::string db;       // for a logical file: its data base and logical name
    std::string lfile;
    velko::DatabaseEntry dbentry{};    // ... the data base's registry entry
    velko::LogicalFileEntry lfentry{}; // ... and its logical file table entry
    int dir_fd = -1;                   // the directory handle of a deep file
};

// The name of a data file (path without extension) that the library is
// given: the path itself, or, when the canonical form of its index file's
// path would pass the library's 79 characters, a short name through a
// handle of its directory, left in *dir_fd (to close with host::close; -1
// when none was needed or it could not be made).
std::string library_path(const std::string& path, int* dir_fd);

// Resolve a name as wipedat takes it: a path without extension, a plain
// name (a file of the current directory), or a qualified name "db~file"
// ("~file": the data base DBASE names). A name that names an existing data
// file is a path even when it holds '~' (the short names of a DOS copy's
// directories, SALES~1); only one that does not and has the qualified form
// is a logical name. Fills `t` with what the name stands
// for; false, with the step that failed and why printed as "velko: ..."
// (an extension, the form of the name, the data base not in the registry,
// the logical file not in its table), when the name does not resolve. Reads
// nothing but the library's tables, for reading.
bool resolve_name(const char* arg, Target* t);
// Resolve the name and open the data file for reading into t->f with
// dopenr, which creates nothing (a missing index file stays missing). False,
// with the reason printed, when it does not resolve, its physical file does
// not exist, or it does not open (the path tried and the library's message).
bool open_target(const char* arg, Target* t);
// The target of a logical file whose entries are in hand (its data base's
// and its own, as the tables gave them): named DB~LOGICAL, nothing read.
void logical_target(const velko::DatabaseEntry& db, const velko::LogicalFileEntry& lf, Target* t);
// Open the data file of a resolved target as open_target does.
bool open_resolved(Target* t);
// Why the data file `path` (no extension) did not open for reading, just
// after the library refused it: the data file or its dictionary file missing,
// the byte where the dictionary file breaks, else the library's message.
std::string why_not_open(const std::string& path);
// Where the chunks of a dictionary file break, or "" when they hold together
// (or the file cannot be read).
std::string dict_break(const std::string& dpath);
// Close t->f when it is open.
void close_target(Target* t);
// Each active record of the table `table` of the library home ("/dbase" or
// "/lfile") in reading order, as an entry of `size` bytes (its data area,
// cut or zero padded). False with the reason in *why, `what` naming the
// table, when it does not open or a record does not read.
bool read_table(const char* table, const char* what, std::size_t size,
                const std::function<void(const void*)>& each, std::string* why);
// The entries of the logical files of a data base, in key order (by logical
// name); false with the reason in *why when the table does not open or does
// not read, *out then holding those read before it (in key order too).
bool logical_files(const velko::DatabaseEntry& db, std::vector<velko::LogicalFileEntry>* out,
                   std::string* why);
// The registry entry of the data base `name` into *out: 1; 0 when the
// registry holds none (or there is no registry); -1, with the reason
// printed, when the registry does not open or does not read, so that a read
// that fails is never taken for a data base that is not there.
int find_database(const char* name, velko::DatabaseEntry* out);
// True when the operand names a whole data base, its name into *db: "DB~"
// alone, or a plain name that is no data file of the current directory
// (neither NAME nor NAME.d exists) but a data base of the registry. False
// with *failed set (the reason printed) when the registry could not say.
bool names_database(const char* arg, std::string* db, bool* failed);

// The library's name of a file organization: "sequential", "hashed",
// "keyed", or "unknown".
const char* org_name(int org);

// Seconds since 1970-01-01 UTC as ISO 8601, "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_time(std::int64_t seconds);

} // namespace velkocmd
