// velko: see inside a data base without changing it.
//
//   velko [--help | --version]
//   velko help [SUBCOMMAND]
//   velko SUBCOMMAND [OPTIONS] [ARGUMENTS]
//
// One table maps each subcommand to its function, its usage text and its
// summary; `velko --help`, `velko help SUB` and `velko SUB --help` all come
// from it.
#include <cstring>
#include <string>

#include "host.h"
#include "velko_cmd.h"

#ifndef VELKO_VERSION
#define VELKO_VERSION "0"
#endif

namespace velkocmd {

const Command commands[] = {
    {"list", cmd_list, list_usage, "list the data bases, or the logical files of one"},
    {"info", cmd_info, info_usage, "show what a name stands for and what its data file holds"},
    {"log", cmd_log, log_usage, "decode a transaction log"},
    {"dump", cmd_dump, dump_usage, "write the records of a data file as CSV, JSON or SQL"},
    {"check", cmd_check, check_usage, "check that a data file and its indexes agree"},
    {nullptr, nullptr, nullptr, nullptr},
};

const Command* find_command(const char* name)
{
    for (const Command* c = commands; c->name != nullptr; c++)
        if (std::strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

namespace {

const char MAIN_USAGE[] = "usage: velko [--help | --version]\n"
                          "       velko help [SUBCOMMAND]\n"
                          "       velko SUBCOMMAND [OPTIONS] [ARGUMENTS]\n";

std::string overview()
{
    std::string s = MAIN_USAGE;
    s += "\nvelko reads data bases, their data files and transaction logs; it changes nothing.\n"
         "\nSubcommands:\n";
    for (const Command* c = commands; c->name != nullptr; c++) {
        std::string name = c->name;
        name.resize(8, ' ');
        s += "  " + name + c->summary + "\n";
    }
    s += "\nRun 'velko help SUBCOMMAND' for the options of one.\n"
         "Exit status: 0 success, 1 something asked for could not be read, 2 usage error.\n";
    return s;
}

[[noreturn]] void main_usage_error(const std::string& message)
{
    host::eprint("velko: %s\n%s", message.c_str(), MAIN_USAGE);
    host::exit(USAGE);
}

bool is_help(const char* arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int help(int argc, char** argv)
{
    if (argc == 1) {
        host::oprint("%s", overview().c_str());
        return OK;
    }
    if (argc > 2)
        main_usage_error("help takes one subcommand, not '" + text(argv[2]) + "'");
    const Command* c = find_command(argv[1]);
    if (c == nullptr)
        main_usage_error("no subcommand '" + text(argv[1]) + "'");
    host::oprint("%s", usage_of(*c).c_str());
    return OK;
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

std::string usage_of(const Command& c)
{
    return c.usage;
}

} // namespace velkocmd

int main(int argc, char** argv)
{
    using namespace velkocmd;
    // Descriptors 0 to 2 open before any file is: a file opened in place of a
    // closed standard output would receive the listing. A reader that leaves
    // a pipe early ends velko as it ends any other printing program.
    if (host::start() != 0)
        host::exit_now(FAILED);
    if (argc < 2) {
        host::eprint("%s", MAIN_USAGE);
        host::exit(USAGE);
    }
    const char* first = argv[1];
    if (is_help(first))
        host::exit(finish(help(1, argv + 1)));
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        host::oprint("velko (velko-tools) %s\n", VELKO_VERSION);
        host::exit(finish(OK));
    }
    if (std::strcmp(first, "help") == 0)
        host::exit(finish(help(argc - 1, argv + 1)));
    if (is_option(first))
        main_usage_error("unknown option '" + text(first) + "'");
    const Command* c = find_command(first);
    if (c == nullptr)
        main_usage_error("no subcommand '" + text(first) + "' (see 'velko --help')");
    // SUB --help, anywhere before "--".
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; i++)
        if (is_help(argv[i])) {
            host::oprint("%s", usage_of(*c).c_str());
            host::exit(finish(OK));
        }
    // A malformed drive map would make every name fail for no visible
    // reason: it is refused before anything is opened.
    if (const char* why = host::drives_error()) {
        host::eprint("velko: %s\n", why);
        host::exit(FAILED);
    }
    host::exit(finish(c->run(*c, argc - 1, argv + 1)));
}
