// velko: see inside a data base without changing it.
//
//   velko [--help | --version]
//   velko help [SUBCOMMAND]
//   velko SUBCOMMAND [OPTIONS] [ARGUMENTS]
//
// One table maps each subcommand to its function, its operand, its options,
// its help and its summary; `velko --help`, `velko help SUB`, `velko SUB
// --help`, the usage errors and the shell's completion all come from it.
#include <cstring>
#include <string>

#include "host.h"
#include "velko_cmd.h"

#ifndef VELKO_VERSION
#define VELKO_VERSION "0"
#endif

namespace velkocmd {

const Command commands[] = {
    {"list", cmd_list, "DB", true, list_options, list_about,
     "list the data bases, or the logical files of one"},
    {"info", cmd_info, "NAME", false, info_options, info_about,
     "show what a name stands for and what its data file holds"},
    {"log", cmd_log, "FILE|DB", false, log_options, log_about, "decode a transaction log"},
    {"dump", cmd_dump, "NAME|DB", false, dump_options, dump_about,
     "write the records of a data file or data base as CSV, TSV, JSON or SQL"},
    {"check", cmd_check, "NAME|DB", false, check_options, check_about,
     "check that a data file and its indexes agree, or a whole data base"},
    {"locks", cmd_locks, "DIR", false, locks_options, locks_about,
     "show the lock registry of a data base directory"},
    {"help", cmd_help, "SUBCOMMAND", true, help_options, help_about,
     "show the help of velko or of one subcommand"},
    {nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr},
};

const Command* find_command(const char* name)
{
    for (const Command* c = commands; c->name != nullptr; c++)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

extern const Option help_options[] = {{nullptr, nullptr, nullptr, nullptr}};
extern const char help_about[] =
    "Without SUBCOMMAND: the subcommands, each with what it does. With one:\n"
    "its synopsis, what it does and its options, as 'velko SUBCOMMAND --help'\n"
    "shows them.\n";

int cmd_help(const Command& self, int argc, char** argv)
{
    const char* name = take_arguments(self, argc, argv);
    if (name == nullptr) {
        host::oprint("%s", overview().c_str());
        return OK;
    }
    const Command* c = find_command(name);
    if (c == nullptr)
        usage_error(self, "no subcommand '%s'", text(name).c_str());
    host::oprint("%s", usage_of(*c).c_str());
    return OK;
}

namespace {

// A usage error of velko itself, before any subcommand: one line and where
// to read more, status 2.
[[noreturn]] void main_usage_error(const std::string& message)
{
    host::eprint("velko: %s\nTry 'velko help'.\n", message.c_str());
    host::exit(USAGE);
}

bool is_help(const char* arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// The exit status once the output is out: what was printed must have
// reached the standard output, or the run failed.
int finish(int status)
{
    int e = host::oflush();
    if (e != 0) {
        fail("standard output: %s", host::strerror(e));
        return status == OK ? FAILED : status;
    }
    return status;
}

} // namespace

} // namespace velkocmd

int main(int argc, char** argv)
{
    using namespace velkocmd;
    // Descriptors 0 to 2 open before any file is: a file opened in place of a
    // closed standard output would receive the listing. A reader that leaves
    // a pipe early ends velko as it ends any other printing program.
    if (host::start() != 0)
        host::exit_now(FAILED);
    // velko sets no bus error disposition of its own behind the library's
    // back (check's guard of whole-file maps goes behind the library's
    // handler): the library looks at the disposition once, not per read.
    velko::dsigfix();
    if (argc < 2)
        main_usage_error("no subcommand given");
    const char* first = argv[1];
    if (is_help(first)) {
        host::oprint("%s", overview().c_str());
        host::exit(finish(OK));
    }
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        host::oprint("velko (velko-tools) %s\n", VELKO_VERSION);
        host::exit(finish(OK));
    }
    if (std::strcmp(first, "--complete") == 0)
        host::exit(finish(complete(argc - 2, argv + 2)));
    if (is_option(first))
        main_usage_error("unknown option '" + text(first) + "'");
    const Command* c = find_command(first);
    if (c == nullptr)
        main_usage_error("no subcommand '" + text(first) + "'");
    // SUB --help, anywhere before "--".
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; i++)
        if (is_help(argv[i])) {
            host::oprint("%s", usage_of(*c).c_str());
            host::exit(finish(OK));
        }
    // A malformed drive map would make every name fail for no visible
    // reason: it is refused before anything is opened.
    if (c->run != cmd_help)
        if (const char* why = host::drives_error()) {
            fail("%s", why);
            host::exit(FAILED);
        }
    host::exit(finish(c->run(*c, argc - 1, argv + 1)));
}
