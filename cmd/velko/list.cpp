// velko list [DB]: the data bases of the registry, or the logical files of
// one data base.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "account.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

// Prints either the registry's data bases or the logical files of one data base, as a table or as
// JSON; cmd_list chooses by whether a name was given. Both ways read their entries completely
// before they print, so a registry or entry list that does not read gives a message and no partial
// list. For a data base, list_logical also opens each physical file, counts its active records and
// closes it again before the next. A file that fails there keeps its row, and only the status
// becomes FAILED.
extern const Option list_options[] = {
    {"--json", nullptr, nullptr, "the same facts as one JSON document"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char list_about[] =
    "Without DB: the data bases of the registry, in key order: name,\n"
    "directory and log path ('-': it keeps none). With DB: its logical files,\n"
    "in key order: logical name, logged (yes/no), the table's path, the\n"
    "physical path and the count of active records ('-': the file does not\n"
    "open; the reason goes to the standard error stream, and the status is 1).\n"
    "Damage to a file (a slot cut short, bad status bytes, a dictionary that\n"
    "does not describe it) is told on the standard error stream, status 1.\n";

namespace {

// The entries of the registry, in key order, or false with the reason
// printed when it does not open or a record does not read.
bool registry(std::vector<velko::DatabaseEntry>* out)
{
    // Filled by read_table when it returns false; the caller gets only the false, as the reason is
    // printed here.
    std::string why;
    bool read = read_table(
        "/dbase", "registry", sizeof(velko::DatabaseEntry),
        [&](const void* rec) { out->push_back(*static_cast<const velko::DatabaseEntry*>(rec)); },
        &why);
    if (!read) {
        fail("%s", why.c_str());
        return false;
    }
    // read_table promises no order here, so the key order is made by this sort. It compares the
    // names as field_bytes gives them, not the converted text that is printed.
    std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
        return field_bytes(a.name, sizeof a.name) < field_bytes(b.name, sizeof b.name);
    });
    return true;
}

// An empty string means that there is no log path, which JSON shows as null and the table as "-".
std::string json_or_null(const std::string& s)
{
    return s.empty() ? "null" : json_string(s);
}

int list_databases(bool json)
{
    std::vector<velko::DatabaseEntry> dbs;
    // The reason is already printed by then, so only the status is left to return.
    if (!registry(&dbs))
        return FAILED;
    std::string out;
    if (json) {
        out = "{\"databases\":[";
        for (std::size_t i = 0; i < dbs.size(); i++) {
            const velko::DatabaseEntry& d = dbs[i];
            out += std::string(i ? "," : "") +
                   "{\"name\":" + json_string(field_text(d.name, sizeof d.name)) +
                   ",\"directory\":" + json_string(field_text(d.directory, sizeof d.directory)) +
                   ",\"log\":" + json_or_null(field_text(d.logpath, sizeof d.logpath)) + "}";
        }
        out += "]}\n";
    } else {
        // The first row is the heading; columns gets it together with the data rows, so an empty
        // registry still prints the heading.
        std::vector<std::vector<std::string>> rows{{"DATA BASE", "DIRECTORY", "LOG"}};
        for (const velko::DatabaseEntry& d : dbs) {
            std::string log = field_text(d.logpath, sizeof d.logpath);
            rows.push_back({field_text(d.name, sizeof d.name),
                            field_text(d.directory, sizeof d.directory), log.empty() ? "-" : log});
        }
        out = columns(rows);
    }
    host::oprint("%s", out.c_str());
    return OK;
}

struct Logical {
    velko::LogicalFileEntry entry;
    std::string physical;
    // Set only once the records have been counted, not when the file merely opens. While it is
    // false, active means nothing and is printed as "-" or null.
    bool opened = false;
    std::int64_t active = 0;
};

// Works in three passes: read the entries, visit every physical file to fill in its path and
// count, then print. Messages about single files therefore come out before the list itself.
int list_logical(const char* db, bool json)
{
    std::string shown = text(db);
    const velko::DatabaseEntry* found = velko::dbfind(db);
    if (found == nullptr) {
        fail("no registry entry for the data base %s: %s", shown.c_str(), libmsg().c_str());
        return FAILED;
    }
    // An own copy, so that the calls below and both printouts do not depend on the pointer that
    // dbfind returned.
    velko::DatabaseEntry dbe = *found;
    std::vector<velko::LogicalFileEntry> entries;
    std::string why;
    if (!logical_files(dbe, &entries, &why)) {
        fail("%s", why.c_str());
        return FAILED;
    }
    std::vector<Logical> files;
    for (const velko::LogicalFileEntry& e : entries) {
        Logical l;
        l.entry = e;
        files.push_back(l);
    }
    int status = OK;
    for (Logical& l : files) {
        l.physical = velko::dljoin(&dbe, &l.entry);
        // The DB~FILE form names the file in every message of this pass, since one run may
        // complain about several files.
        std::string qualified = shown + "~" + field_text(l.entry.logical, sizeof l.entry.logical);
        velko::FileControlBlock* f = nullptr;
        // library_path can hand back a directory descriptor along with the path for the library;
        // -1 stands for none. It is held while the file is in use and closed at the end of each
        // round.
        int dir_fd = -1;
        std::string lib = library_path(l.physical, &dir_fd);
        // Existence is tested first so that a missing file and one that is there but does not open
        // get different messages. Neither case ends the loop.
        if (!host::exists(l.physical.c_str())) {
            fail("%s: the physical file %s does not exist", qualified.c_str(),
                 text(l.physical.c_str()).c_str());
        } else if ((f = velko::dopenr(lib.c_str())) == nullptr) {
            fail("%s: the physical file %s does not open: %s", qualified.c_str(),
                 text(l.physical.c_str()).c_str(), why_not_open(l.physical).c_str());
        } else {
            Layout lay = layout_of(f);
            Account c;
            int err = 0;
            if (account_of(f->fd, lay, &c, &err)) {
                // From here the count is shown even if the file proves damaged: misfits and damage
                // are told and set the status, but do not take the number away.
                l.opened = true;
                l.active = c.active;
                for (const std::string& why : c.misfit)
                    fail("%s: the dictionary does not describe the data file: %s",
                         qualified.c_str(), why.c_str());
                for (const std::string& line : damage_lines(c, lay, COUNTED))
                    fail("%s: %s", qualified.c_str(), line.c_str());
                if (!c.misfit.empty() || c.damaged())
                    status = FAILED;
            } else {
                fail("%s: %s", qualified.c_str(), text(host::strerror(err)).c_str());
            }
            // Reached whether or not the count succeeded, so no file stays open into the next
            // round.
            velko::dclose(f);
        }
        if (dir_fd >= 0)
            host::close(dir_fd);
        // One place covers the three ways to have no count: the file is missing, does not open, or
        // fails while it is read.
        if (!l.opened)
            status = FAILED;
    }
    std::string out;
    if (json) {
        out = "{\"database\":" + json_string(field_text(dbe.name, sizeof dbe.name)) +
              ",\"directory\":" + json_string(field_text(dbe.directory, sizeof dbe.directory)) +
              ",\"log\":" + json_or_null(field_text(dbe.logpath, sizeof dbe.logpath)) +
              ",\"files\":[";
        for (std::size_t i = 0; i < files.size(); i++) {
            const Logical& l = files[i];
            out += std::string(i ? "," : "") + "{\"logical\":" +
                   json_string(field_text(l.entry.logical, sizeof l.entry.logical)) +
                   ",\"logged\":" + (l.entry.logging ? "true" : "false") +
                   ",\"path\":" + json_string(field_text(l.entry.path, sizeof l.entry.path)) +
                   ",\"physical\":" + json_string(text(l.physical.c_str())) +
                   ",\"active\":" + (l.opened ? std::to_string(l.active) : "null") + "}";
        }
        out += "]}\n";
    } else {
        std::vector<std::vector<std::string>> rows{
            {"LOGICAL FILE", "LOGGED", "PATH", "PHYSICAL PATH", "ACTIVE"}};
        for (const Logical& l : files)
            rows.push_back({field_text(l.entry.logical, sizeof l.entry.logical),
                            l.entry.logging ? "yes" : "no",
                            field_text(l.entry.path, sizeof l.entry.path), text(l.physical.c_str()),
                            l.opened ? std::to_string(l.active) : "-"});
        out = columns(rows);
    }
    host::oprint("%s", out.c_str());
    return status;
}

} // namespace

int cmd_list(const Command& self, int argc, char** argv)
{
    bool json = false;
    const char* db = take_arguments(self, argc, argv, [&](const Option& o, const char*) {
        if (is(o, "--json"))
            json = true;
    });
    // Without an operand take_arguments returns null, which selects the list of data bases.
    return db == nullptr ? list_databases(json) : list_logical(db, json);
}

} // namespace velkocmd
