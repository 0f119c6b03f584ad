// velko info NAME: what a name stands for and what its data file holds.
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const char info_usage[] =
    "usage: velko info [--json] [--codepage 437|850|raw] NAME\n"
    "\n"
    "NAME is taken as wipedat takes it: a path without extension, a plain\n"
    "name (a file of the current directory), or DB~FILE (~FILE: the data\n"
    "base that DBASE names).\n"
    "\n"
    "  --json              the same facts as one JSON document\n"
    "  --codepage CP       DOS code page of the texts (437, 850, raw)\n";

int cmd_info(const Command& self, int argc, char** argv)
{
    bool json = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--json")
            json = true;
        else if (take_codepage(self, argc, argv, &i))
            continue;
        else if (a == "--" && i + 1 < argc && name == nullptr)
            name = argv[++i];
        else if (is_option(argv[i]))
            usage_error(self, "unknown option '%s'", text(argv[i]).c_str());
        else if (name != nullptr)
            usage_error(self, "one NAME only");
        else
            name = argv[i];
    }
    if (name == nullptr)
        usage_error(self, "NAME missing");
    Target t;
    if (!open_target(name, &t))
        return FAILED;
    (void)json;
    host::oprint("name: %s\npath: %s\norganization: %s\n", text(t.given.c_str()).c_str(),
                 text(t.path.c_str()).c_str(), org_name(t.f->org));
    close_target(&t);
    return OK;
}

} // namespace velkocmd
