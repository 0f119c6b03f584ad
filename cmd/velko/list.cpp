// velko list [DB]: the data bases of the registry, or the logical files of
// one data base.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const char list_usage[] =
    "usage: velko list [--json] [--codepage 437|850|raw] [DB]\n"
    "\n"
    "Without DB: the data bases of the registry, in key order, with\n"
    "their directory and log path ('-': no log). With DB: its logical\n"
    "files, whether each is logged, the table's path, the physical path\n"
    "and the count of active records ('-': the file does not open).\n"
    "\n"
    "  --json              the same facts as one JSON document\n"
    "  --codepage CP       DOS code page of the texts (437, 850, raw)\n";

namespace {

struct Db {
    std::string name, directory, logpath;
};

// The entries of the registry, or false with the reason printed.
bool registry(std::vector<Db>* out)
{
    for (int n = 1;; n++) {
        const velko::DatabaseEntry* e = velko::dbnth(n);
        if (e == nullptr) {
            if (velko::derrstate()->code == velko::DE_DBNOTFOUND)
                break;
            fail("the registry does not open: %s", libmsg().c_str());
            return false;
        }
        out->push_back({std::string(e->name, strnlen(e->name, sizeof e->name)),
                        std::string(e->directory, strnlen(e->directory, sizeof e->directory)),
                        std::string(e->logpath, strnlen(e->logpath, sizeof e->logpath))});
    }
    std::sort(out->begin(), out->end(), [](const Db& a, const Db& b) { return a.name < b.name; });
    return true;
}

int list_databases(bool json)
{
    std::vector<Db> dbs;
    if (!registry(&dbs))
        return FAILED;
    std::string out;
    if (json) {
        out = "{\"databases\":[";
        for (std::size_t i = 0; i < dbs.size(); i++) {
            const Db& d = dbs[i];
            out += i ? "," : "";
            out += "{\"name\":" + json_string(text(d.name.c_str())) +
                   ",\"directory\":" + json_string(text(d.directory.c_str())) + ",\"log\":" +
                   (d.logpath.empty() ? "null" : json_string(text(d.logpath.c_str()))) + "}";
        }
        out += "]}\n";
    } else {
        for (const Db& d : dbs)
            out += text(d.name.c_str()) + "\t" + text(d.directory.c_str()) + "\t" +
                   (d.logpath.empty() ? "-" : text(d.logpath.c_str())) + "\n";
    }
    host::oprint("%s", out.c_str());
    return OK;
}

} // namespace

int list_logical(const char* db, bool json);

int cmd_list(const Command& self, int argc, char** argv)
{
    bool json = false;
    const char* db = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (take_codepage(self, argc, argv, &i))
            continue;
        else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc && db == nullptr)
            db = argv[++i];
        else if (is_option(argv[i]))
            usage_error(self, "unknown option '%s'", text(argv[i]).c_str());
        else if (db != nullptr)
            usage_error(self, "one DB only");
        else
            db = argv[i];
    }
    return db == nullptr ? list_databases(json) : list_logical(db, json);
}

int list_logical(const char*, bool)
{
    fail("not built yet");
    return FAILED;
}

} // namespace velkocmd
