// The options and the operand of a subcommand, parsed from its table entry.
#include <cstring>
#include <string>

#include "velko_cmd.h"

namespace velkocmd {

namespace {

// The choices of an option as the messages list them: "437, 850 or raw".
std::string choice_list(const char* choices)
{
    std::string s = choices;
    std::size_t last = s.rfind(' ');
    // A single choice has no blank and comes back unchanged. The last blank is replaced first
    // because the loop below stops at " or ".
    if (last != std::string::npos)
        s.replace(last, 1, " or ");
    // "437 850 or raw" has its blank at 3 turned into ", "; the next blank, at 8, begins " or "
    // and ends the loop. Resuming at at + 2 skips the blank just put in, which would otherwise be
    // found again without end.
    for (std::size_t at = s.find(' '); at != std::string::npos && at < s.rfind(" or ");
         at = s.find(' ', at + 2))
        s.replace(at, 1, ", ");
    return s;
}

bool among(const char* value, const char* choices)
{
    std::size_t n = std::strlen(value);
    for (const char* p = choices; *p != '\0';) {
        const char* end = std::strchr(p, ' ');
        std::size_t len = end == nullptr ? std::strlen(p) : static_cast<std::size_t>(end - p);
        // The lengths must agree too, so "85" does not pass for "850".
        if (len == n && std::strncmp(p, value, n) == 0)
            return true;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return false;
}

// "NAME" as the messages name the operand, "FILE or DB" for "FILE|DB".
std::string operand_words(const char* operand)
{
    std::string s = operand;
    for (std::size_t at = s.find('|'); at != std::string::npos; at = s.find('|', at))
        s.replace(at, 1, " or ");
    return s;
}

} // namespace

// A lone "-" counts as an operand. "--" passes this test, so take_arguments looks for it first.
bool is_option(const char* arg)
{
    return arg[0] == '-' && arg[1] != '\0';
}

bool is(const Option& o, const char* name)
{
    return std::strcmp(o.name, name) == 0;
}

// Compares the whole name up to any '=': "--memory=4M" finds "--memory", "--mem" finds nothing.
// The table must end with a null name.
const Option* find_option(const Option* options, const char* arg)
{
    if (options == nullptr)
        return nullptr;
    const char* eq = std::strchr(arg, '=');
    std::size_t n = eq == nullptr ? std::strlen(arg) : static_cast<std::size_t>(eq - arg);
    for (const Option* o = options; o->name != nullptr; o++)
        if (std::strlen(o->name) == n && std::strncmp(o->name, arg, n) == 0)
            return o;
    return nullptr;
}

// Hands each option to own as soon as it is parsed, so own has already seen the earlier ones when
// a later argument is refused. The operand returned points into argv; it is null only if
// self.optional allows that.
const char* take_arguments(const Command& self, int argc, char** argv,
                           const std::function<void(const Option& o, const char* value)>& own)
{
    const char* operand = nullptr;
    std::string what = operand_words(self.operand);
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!options_end && std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        if (options_end || !is_option(arg)) {
            if (operand != nullptr)
                usage_error(self, "one %s only", what.c_str());
            operand = arg;
            continue;
        }
        const Option* o = find_option(self.options, arg);
        // The code below dereferences o, so it relies on usage_error not returning.
        if (o == nullptr)
            usage_error(self, "unknown option '%s'", text(arg).c_str());
        const char* eq = std::strchr(arg, '=');
        const char* value = nullptr;
        if (o->value == nullptr) {
            if (eq != nullptr)
                usage_error(self, "%s takes no value", o->name);
        } else if (eq != nullptr) {
            // "--memory=" gives an empty value, not a missing one.
            value = eq + 1;
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: "--max-errors --json" makes
            // "--json" the value.
            value = argv[++i];
        } else {
            usage_error(self, "%s needs a value: %s", o->name,
                        o->choices != nullptr ? choice_list(o->choices).c_str() : o->value);
        }
        if (value != nullptr && o->choices != nullptr && !among(value, o->choices))
            usage_error(self, "unknown value '%s' for %s (%s)", text(value).c_str(), o->name,
                        choice_list(o->choices).c_str());
        // Set here for whichever subcommand lists the option; own is still called with it
        // afterwards.
        if (is(*o, CODEPAGE_OPTION.name))
            parse_codepage(value, &codepage);
        if (own)
            own(*o, value);
    }
    if (!self.optional && operand == nullptr)
        usage_error(self, "%s missing", what.c_str());
    return operand;
}

} // namespace velkocmd
