// The texts of `velko --help` and `velko help SUB`, and the usage error,
// all made from the table of subcommands.
#include <cstdarg>
#include <cstring>
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// Turns the Command table into help at run time, so a new table row shows up with no change here.
// usage_of joins a folded synopsis, the about text and an aligned block for each option; overview
// sets the names and summaries between fixed texts. Both return a string for the caller to print,
// while usage_error prints its message itself and ends the process.
constexpr std::size_t WIDTH = 79;   // the synopsis is folded before this column
constexpr std::size_t HELP_AT = 22; // where an option's help begins

const char MAIN_SYNOPSIS[] = "usage: velko [--help | --version]\n"
                             "       velko help [SUBCOMMAND]\n"
                             "       velko SUBCOMMAND [OPTIONS] [ARGUMENTS]\n";

// An option as the synopsis shows it: "[--json]", "[--codepage 437|850|raw]".
std::string synopsis_item(const Option& o)
{
    std::string s = std::string("[") + o.name;
    if (o.value != nullptr) {
        std::string v = o.choices != nullptr ? o.choices : o.value;
        for (char& c : v)
            if (c == ' ')
                c = '|';
        s += " " + v;
    }
    return s + "]";
}

// A head of up to 20 characters shares its line with the help: "  --codepage CP" has 15, so 7
// blanks follow. A longer one sends the help to the next line, which keeps at least two blanks
// between them.
std::string option_lines(const Option& o)
{
    std::string head = std::string("  ") + o.name;
    if (o.value != nullptr)
        head += std::string(" ") + o.value;
    std::string s = head;
    if (head.size() + 2 > HELP_AT)
        s += "\n" + std::string(HELP_AT, ' ');
    else
        s += std::string(HELP_AT - head.size(), ' ');
    for (const char* p = o.help; *p != '\0'; p++) {
        s += *p;
        if (*p == '\n')
            s += std::string(HELP_AT, ' ');
    }
    return s + "\n";
}

} // namespace

std::string usage_of(const Command& c)
{
    std::string lead = std::string("usage: velko ") + c.name;
    std::string s = lead;
    std::size_t column = s.size();
    std::string operand = c.optional ? std::string("[") + c.operand + "]" : c.operand;
    auto add = [&](const std::string& item) {
        // An item is never split. At column 70 one of 8 characters still fits (79); one of 9 goes
        // to a new line indented by the lead's length, so it lines up under the first item.
        if (column + 1 + item.size() > WIDTH) {
            s += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
        }
        s += " " + item;
        column += 1 + item.size();
    };
    for (const Option* o = c.options; o != nullptr && o->name != nullptr; o++)
        add(synopsis_item(*o));
    add(operand);
    s += "\n\n";
    s += c.about;
    if (c.options != nullptr && c.options->name != nullptr) {
        s += "\n";
        for (const Option* o = c.options; o->name != nullptr; o++)
            s += option_lines(*o);
    }
    return s;
}

std::string overview()
{
    std::string s = MAIN_SYNOPSIS;
    s += "\nvelko reads data bases, their data files, transaction logs and lock\n"
         "registries; it changes nothing.\n"
         "\nSubcommands:\n";
    for (const Command* c = commands; c->name != nullptr; c++) {
        std::string name = c->name;
        // A name of up to seven characters keeps a blank before its summary; resize cuts one
        // longer than eight.
        name.resize(8, ' ');
        s += "  " + name + c->summary + "\n";
    }
    s += "\nOptions:\n"
         "  -h, --help          this help; 'velko SUBCOMMAND --help': the help of one\n"
         "  -V, --version       the version\n"
         "\nRun 'velko help SUBCOMMAND' for the options of one.\n"
         "Exit status: 0 success, 1 something asked for could not be read, 2 usage error.\n";
    return s;
}

void usage_error(const Command& self, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    // A message longer than 1023 bytes is cut, not refused.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    host::eprint("%s %s: %s\nTry '%s help %s'.\n", PROGRAM, self.name, shown_on(2, buf).c_str(),
                 PROGRAM, self.name);
    // Must not return: cmd_help dereferences a null Command right after this call if it does.
    host::exit(USAGE);
}

} // namespace velkocmd
