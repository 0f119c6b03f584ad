// velko log FILE | DB: a transaction log decoded.
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const char log_usage[] =
    "usage: velko log [--json] [--codepage 437|850|raw] FILE|DB\n"
    "\n"
    "FILE is a transaction log; a DB that is no existing file but a data\n"
    "base of the registry stands for that data base's log.\n"
    "\n"
    "  --json              one JSON object per line: the identification,\n"
    "                      then one per record\n"
    "  --codepage CP       DOS code page of the texts (437, 850, raw)\n";

int cmd_log(const Command& self, int argc, char** argv)
{
    const char* name = nullptr;
    for (int i = 1; i < argc; i++) {
        if (take_codepage(self, argc, argv, &i))
            continue;
        if (is_option(argv[i]) && std::string(argv[i]) != "--json")
            usage_error(self, "unknown option '%s'", text(argv[i]).c_str());
        if (!is_option(argv[i]))
            name = argv[i];
    }
    if (name == nullptr)
        usage_error(self, "FILE or DB missing");
    fail("%s: the log reader is not built yet", text(name).c_str());
    return FAILED;
}

} // namespace velkocmd
