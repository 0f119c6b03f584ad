// The arguments every subcommand of one operand parses the same way.
#include <cstring>

#include "velko_cmd.h"

namespace velkocmd {

bool take_flag(const char* arg, const char* flag, bool* on)
{
    if (std::strcmp(arg, flag) != 0)
        return false;
    *on = true;
    return true;
}

const char* take_arguments(const Command& self, int argc, char** argv, const char* what,
                           bool required, const std::function<bool(int* i)>& own)
{
    const char* operand = nullptr;
    for (int i = 1; i < argc; i++) {
        if (own && own(&i))
            continue;
        else if (take_codepage(self, argc, argv, &i))
            continue;
        else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc && operand == nullptr)
            operand = argv[++i];
        else if (is_option(argv[i]))
            usage_error(self, "unknown option '%s'", text(argv[i]).c_str());
        else if (operand != nullptr)
            usage_error(self, "one %s only", what);
        else
            operand = argv[i];
    }
    if (required && operand == nullptr)
        usage_error(self, "%s missing", what);
    return operand;
}

} // namespace velkocmd
