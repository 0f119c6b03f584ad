#include <cerrno>
#include <cstring>
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// An extension is a last '.' that is not followed by a path separator: the
// dot of a parent-directory prefix (../data) is none.
bool has_extension(const char* arg)
{
    const char* dot = std::strrchr(arg, '.');
    return dot != nullptr && dot[1] != '/' && dot[1] != '\\';
}

} // namespace

bool resolve_name(const char* arg, Target* t)
{
    t->given = arg;
    std::string shown = text(arg);
    if (arg[0] == '\0') {
        fail("empty name");
        return false;
    }
    if (has_extension(arg)) {
        fail("%s: no extension allowed: name the data file without \".d\" or \".i\"",
             shown.c_str());
        return false;
    }
    if (std::strlen(arg) > NAME_MAX_LEN) {
        fail("%s: name too long", shown.c_str());
        return false;
    }
    // A plain name is a file of the current directory, as wipedat takes it.
    if (std::strpbrk(arg, "/\\~") == nullptr)
        t->name = std::string("./") + arg;
    else
        t->name = arg;
    t->logical = false;
    if (std::strchr(t->name.c_str(), '~') == nullptr) {
        t->path = t->name;
        return true;
    }
    // An existing data file is a path, '~' or not: a DOS copy's directories
    // have short names such as SALES~1.
    std::string as_path =
        std::strpbrk(arg, "/\\") != nullptr ? std::string(arg) : "./" + std::string(arg);
    if (host::exists(as_path.c_str()) == 1) {
        t->name = t->path = as_path;
        return true;
    }

    // A qualified name: split, then the registry entry of its data base, then
    // the table entry of its logical file, then the physical path.
    char* db = nullptr;
    char* lf = nullptr;
    if (velko::dlsplit(t->name.c_str(), &db, &lf) < 0) {
        fail("%s: %s", shown.c_str(), libmsg().c_str());
        return false;
    }
    t->db = db != nullptr ? db : "";
    t->lfile = lf != nullptr ? lf : "";
    const velko::DatabaseEntry* d = velko::dbfind(t->db.c_str());
    if (d == nullptr) {
        fail("%s: no registry entry for the data base %s: %s", shown.c_str(),
             text(t->db.c_str()).c_str(), libmsg().c_str());
        return false;
    }
    t->dbentry = *d;
    const velko::LogicalFileEntry* e = velko::dlfind(t->db.c_str(), t->lfile.c_str());
    if (e == nullptr) {
        fail("%s: no table entry for the logical file %s of the data base %s: %s", shown.c_str(),
             text(t->lfile.c_str()).c_str(), text(t->db.c_str()).c_str(), libmsg().c_str());
        return false;
    }
    t->lfentry = *e;
    t->logical = true;
    t->path = velko::dljoin(&t->dbentry, &t->lfentry);
    return true;
}

void logical_target(const velko::DatabaseEntry& db, const velko::LogicalFileEntry& lf, Target* t)
{
    t->db = std::string(db.name, strnlen(db.name, sizeof db.name));
    t->lfile = std::string(lf.logical, strnlen(lf.logical, sizeof lf.logical));
    t->given = t->name = t->db + "~" + t->lfile;
    t->dbentry = db;
    t->lfentry = lf;
    t->logical = true;
    t->path = velko::dljoin(&t->dbentry, &t->lfentry);
}

bool open_target(const char* arg, Target* t)
{
    return resolve_name(arg, t) && open_resolved(t);
}

bool open_resolved(Target* t)
{
    std::string shown = text(t->given.c_str());
    if (t->logical && !host::exists(t->path.c_str())) {
        fail("%s: the physical file %s does not exist", shown.c_str(),
             text(t->path.c_str()).c_str());
        return false;
    }
    // Mode "r", and nothing created: a missing index file stays missing.
    std::string lib = library_path(t->path, &t->dir_fd);
    t->f = velko::dopenr(lib.c_str());
    if (t->f == nullptr) {
        std::string why = why_not_open(t->path);
        if (t->logical)
            fail("%s: the physical file %s does not open: %s", shown.c_str(),
                 text(t->path.c_str()).c_str(), why.c_str());
        else
            fail("%s: %s", shown.c_str(), why.c_str());
        return false;
    }
    return true;
}

void close_target(Target* t)
{
    if (t->f != nullptr)
        velko::dclose(t->f);
    t->f = nullptr;
    if (t->dir_fd >= 0)
        host::close(t->dir_fd);
    t->dir_fd = -1;
}

std::string library_path(const std::string& path, int* dir_fd)
{
    *dir_fd = -1;
    char canon[velko::CANON_PATH];
    std::string index = path + ".i";
    if (velko::hcanon(index.c_str(), canon) || velko::derrsys() != ENAMETOOLONG)
        return path;
    char alias[64];
    int fd = host::dir_alias(path.c_str(), alias, sizeof alias);
    if (fd < 0)
        return path; // the open that follows tells why
    *dir_fd = fd;
    return alias;
}

} // namespace velkocmd
