// velko locks DIR: the lock registry "KESTRON.LOK" of a data base directory,
// read as usrzero reads it, and what usrzero would clear there. The file is
// opened for reading only.
#include <cstring>
#include <string>
#include <vector>

#include "../usrzero/registry.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

// Reads a lock registry into a Registry, adds up what usrzero would set to 0 and prints both as
// text or JSON. read_registry tells two kinds of trouble apart: a failed open or read is printed
// at once and ends the command, while damage is stored as text and lets cmd_locks print what was
// read first. The counted flag decides how much can be shown, since without the two counts there
// are no entries and no totals.
extern const Option locks_options[] = {
    {"--json", nullptr, nullptr, "the same facts as one JSON document"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char locks_about[] =
    "Shows the lock registry KESTRON.LOK of the data base directory DIR\n"
    "without changing it: the data base's user count, then every file entry\n"
    "that the file count announces, with its users and unique number, then\n"
    "what 'usrzero DIR' would set to 0. The registry's path is built as\n"
    "usrzero builds it (DIR, a backslash unless DIR ends in ':', '/' or '\\',\n"
    "KESTRON.LOK). A registry shorter than its counts or than the entries it\n"
    "announces, or with a negative count, shows what could be read, then what\n"
    "is wrong, with status 1.\n";

namespace {

std::string num(long long v)
{
    return std::to_string(v);
}

// A name for a terminal or a pipe: the code page applied, and a control
// character shown as '?', so that a damaged name cannot move the cursor.
std::string plain_name(const char* name)
{
    std::string s = name;
    // The cast matters where char is signed: a byte such as 0xE4 would be negative there, count as
    // less than 0x20 and turn into '?'. As unsigned it is 228 and is left for the code page.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text(s.c_str());
}

struct Registry {
    std::string path;
    long long size = 0; // bytes read: the header and the announced entries at most
    // True once the whole header was read; files, users and entries say nothing while it is false.
    bool counted = false;
    int files = 0, users = 0;
    std::vector<lockreg::Entry> entries;
    // Empty when nothing is wrong; otherwise it becomes the closing message and makes the status
    // FAILED.
    std::string damage;
};

// Reads the header and the entries it announces, and no further. False with
// the reason printed when the registry does not open or a read fails;
// damage is recorded in r->damage.
bool read_registry(const char* dir, Registry* r)
{
    r->path = std::string(dir) + lockreg::separator(dir) + lockreg::NAME;
    int fd = host::open(r->path.c_str(), host::RDONLY);
    if (fd < 0) {
        fail("%s: %s", text(r->path.c_str()).c_str(), text(host::strerror(host::err())).c_str());
        return false;
    }
    unsigned char header[lockreg::HEADER_SIZE];
    long got = host::read(fd, header, sizeof header);
    std::vector<unsigned char> body;
    if (got == lockreg::HEADER_SIZE) {
        r->counted = true;
        r->files = coding::get16(header);
        r->users = coding::get16(header + lockreg::COUNT_FIELD);
        // A negative count must not get as far as the resize, where the conversion to an unsigned
        // size would ask for a huge buffer. It is left for the damage check below.
        if (r->files > 0) {
            body.resize(static_cast<std::size_t>(r->files) * lockreg::ENTRY_SIZE);
            long more = host::read(fd, body.data(), body.size());
            if (more < 0) {
                // A failed read of the entries is folded into got, so the single test after the
                // close serves both reads.
                got = -1;
            } else {
                // Cut to the bytes that arrived; otherwise the zeros from the first resize would
                // later pass for entries.
                body.resize(static_cast<std::size_t>(more));
                r->size = got + more;
            }
        } else {
            r->size = got;
        }
    } else if (got >= 0) {
        r->size = got;
    }
    // Taken before the close, which may change the error number.
    int err = host::err();
    host::close(fd);
    if (got < 0) {
        fail("%s: %s", text(r->path.c_str()).c_str(), text(host::strerror(err)).c_str());
        return false;
    }
    if (!r->counted) {
        r->damage = "the registry ends inside its counts, after " + num(r->size) +
                    (r->size == 1 ? " byte" : " bytes");
        return true;
    }
    // Takes whole entries only. If 3 are announced and the file ends in the middle of the third,
    // the loop stops after 2 and the damage reads "holds 2 of the 3 entries".
    for (std::size_t at = 0; at + lockreg::ENTRY_SIZE <= body.size(); at += lockreg::ENTRY_SIZE)
        r->entries.push_back(lockreg::entry_of(body.data() + at));
    // Only one damage is recorded, and a negative count comes before missing entries; if both
    // counts are negative, the file count is the one told.
    if (r->files < 0 || r->users < 0)
        r->damage = std::string("a negative ") + (r->files < 0 ? "file count" : "user count") +
                    " (" + num(r->files < 0 ? r->files : r->users) + ")";
    else if (static_cast<int>(r->entries.size()) < r->files)
        r->damage = "the registry holds " + num(static_cast<long long>(r->entries.size())) +
                    " of the " + num(r->files) + " entries it announces: it ends at byte " +
                    num(r->size);
    return true;
}

} // namespace

int cmd_locks(const Command& self, int argc, char** argv)
{
    bool json = false;
    const char* dir = take_arguments(self, argc, argv, [&](const Option& o, const char*) {
        if (is(o, "--json"))
            json = true;
    });
    Registry r;
    if (!read_registry(dir, &r))
        return FAILED;
    // What usrzero would set to 0: the header's user count and the users of
    // every entry it reaches.
    long long file_users = 0, busy = 0;
    // Only entries with users above 0 count: with users 2, 0 and 3, file_users is 5 and busy is 2.
    for (const lockreg::Entry& e : r.entries)
        if (e.users > 0) {
            file_users += e.users;
            busy++;
        }
    int db_users = r.counted ? r.users : 0;
    std::string out;
    std::string shown = text(r.path.c_str());
    if (json) {
        out = "{\"registry\":" + json_string(shown);
        // With a header cut short the document has just "registry" and "damage"; the keys for
        // counts, entries and "to_clear" are left out and not given as 0.
        if (r.counted) {
            out += ",\"files\":" + num(r.files) + ",\"users\":" + num(r.users) + ",\"entries\":[";
            for (std::size_t i = 0; i < r.entries.size(); i++) {
                const lockreg::Entry& e = r.entries[i];
                // Names go through json_string here, not plain_name, so a control character is not
                // turned into '?' as it is in the table.
                out += std::string(i ? "," : "") + "{\"name\":" + json_string(text(e.name)) +
                       ",\"users\":" + num(e.users) + ",\"unique\":" + num(e.unique) +
                       ",\"kept\":" + num(e.kept) + "}";
            }
            out += "],\"to_clear\":{\"users\":" + num(db_users) + ",\"files\":" + num(busy) +
                   ",\"file_users\":" + num(file_users) + "}";
        }
        if (!r.damage.empty())
            out += ",\"damage\":" + json_string(r.damage);
        out += "}\n";
    } else if (r.counted) {
        out = "lock registry " + shown + ": " + num(r.files) +
              (r.files == 1 ? " file, " : " files, ") + num(r.users) +
              (r.users == 1 ? " user\n" : " users\n");
        if (!r.entries.empty()) {
            std::vector<std::vector<std::string>> rows{{"FILE", "USERS", "UNIQUE"}};
            for (const lockreg::Entry& e : r.entries)
                rows.push_back({plain_name(e.name), num(e.users), num(e.unique)});
            out += columns(rows);
        }
        // Both sums must be 0, as the data base's user count and those of the files are separate
        // numbers and either can be left over alone.
        if (db_users == 0 && file_users == 0)
            out += "every count is 0: usrzero would change no count\n";
        else
            out += "usrzero would clear " + num(db_users) + " users of the data base and " +
                   num(file_users) + " users of " + num(busy) +
                   (busy == 1 ? " file\n" : " files\n");
    }
    // What was read is printed before the damage is told, so a damaged registry still shows its
    // entries although the status is FAILED.
    host::oprint("%s", out.c_str());
    if (!r.damage.empty()) {
        fail("%s: %s", shown.c_str(), r.damage.c_str());
        return FAILED;
    }
    return OK;
}

} // namespace velkocmd
