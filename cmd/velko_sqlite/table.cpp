// The data file of a virtual table: the name resolved, the file opened for
// reading, its columns and indexes described, and the blocks that cursors
// read through, kept open between statements and checked against the names
// before each statement uses one again.
#include <cstring>

#include "coding.h"
#include "host.h"
#include "velko_sqlite.h"

namespace velkosql {

std::recursive_mutex& library_lock()
{
    static std::recursive_mutex m;
    return m;
}

std::string libmsg()
{
    return velkocmd::text(velko::derrmsg());
}

void set_error(sqlite3_vtab* vt, const std::string& msg)
{
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
}

std::string status_text(unsigned char st)
{
    if (st == velko::SLOT_ACTIVE)
        return "active";
    if (st == velko::SLOT_DELETED)
        return "deleted";
    static const char hex[] = "0123456789abcdef";
    std::string s = "0x";
    s += hex[st >> 4];
    s += hex[st & 15];
    return s;
}

namespace {

// An extension is a last '.' that is not followed by a path separator.
bool has_extension(const std::string& s)
{
    std::size_t dot = s.rfind('.');
    return dot != std::string::npos &&
           (dot + 1 == s.size() || (s[dot + 1] != '/' && s[dot + 1] != '\\'));
}

} // namespace

bool resolve(const std::string& given, std::string* path, std::string* why)
{
    using velkocmd::text;
    std::string shown = text(given.c_str());
    if (given.empty()) {
        *why = "empty name";
        return false;
    }
    if (given.find('\0') != std::string::npos || given.size() > velkocmd::NAME_MAX_LEN) {
        *why = shown + ": name too long";
        return false;
    }
    if (has_extension(given)) {
        *why = shown + ": no extension allowed: name the data file without \".d\" or \".i\"";
        return false;
    }
    std::string name = given.find_first_of("/\\~") == std::string::npos ? "./" + given : given;
    if (name.find('~') == std::string::npos) {
        *path = name;
        return true;
    }
    char* db = nullptr;
    char* lf = nullptr;
    if (velko::dlsplit(name.c_str(), &db, &lf) < 0) {
        *why = shown + ": " + libmsg();
        return false;
    }
    std::string dbname = db ? db : "";
    std::string lfname = lf ? lf : "";
    const velko::DatabaseEntry* d = velko::dbfind(dbname.c_str());
    if (d == nullptr) {
        *why = shown + ": no registry entry for the data base " + text(dbname.c_str()) + ": " +
               libmsg();
        return false;
    }
    velko::DatabaseEntry dbe = *d;
    const velko::LogicalFileEntry* e = velko::dlfind(dbname.c_str(), lfname.c_str());
    if (e == nullptr) {
        *why = shown + ": no table entry for the logical file " + text(lfname.c_str()) +
               " of the data base " + text(dbname.c_str()) + ": " + libmsg();
        return false;
    }
    velko::LogicalFileEntry lfe = *e;
    *path = velko::dljoin(&dbe, &lfe);
    if (!host::exists(path->c_str())) {
        *why = shown + ": the physical file " + text(path->c_str()) + " does not exist";
        return false;
    }
    return true;
}

velko::FileControlBlock* open_data(const std::string& given, const std::string& path,
                                   std::string* why)
{
    // Mode "r", and nothing created: a missing index file stays missing.
    velko::FileControlBlock* f = velko::dopenr(path.c_str());
    if (f == nullptr)
        *why = velkocmd::text(given.c_str()) + ": " + libmsg();
    return f;
}

namespace {

// Key parts of types whose B-tree order is the order of their SQL values:
// the signed integers and the signed byte, read whole from the part.
bool orders_as_sql(const Column& c, const velko::KeyPart& k)
{
    if (k.count != 1 || c.count != 1)
        return false;
    if (c.kind == velkocmd::Kind::INTEGER)
        return k.length == 2 || k.length == 4;
    if (c.kind == velkocmd::Kind::BYTE)
        return k.length == 1;
    return false;
}

// Text parts: the key comparison finds equal exactly the stored texts that
// show as the same SQL text (trailing blanks and what follows a NUL do not
// count, as the decoder shows them).
bool equal_as_sql(const Column& c, const velko::KeyPart& k)
{
    if (orders_as_sql(c, k))
        return true;
    return k.count == 1 && c.count == 1 && k.length >= 1 &&
           (c.kind == velkocmd::Kind::TEXT_BLANK || c.kind == velkocmd::Kind::TEXT_NUL);
}

// Levels of the selected index's tree, down its first children.
int depth_of(velko::FileControlBlock* f)
{
    std::int32_t n = velko::dxrroot(f);
    unsigned char node[velko::NODE_SIZE];
    int depth = 0;
    while (n > 0 && depth < 32) {
        if (!velko::dxrnode(f, node, n))
            break;
        depth++;
        n = coding::get32(node + 2);
    }
    return depth;
}

// What the dictionary fixes about the file, to see it changed under a table.
std::size_t layout_of(velko::FileControlBlock* f, unsigned char* out, std::size_t cap)
{
    std::size_t n = 0;
    auto add = [&](std::int32_t v) {
        if (n + 4 <= cap)
            coding::put32(out + n, static_cast<std::uint32_t>(v));
        n += 4;
    };
    add(f->rec_len);
    add(f->data_off);
    add(f->org);
    add(f->nindex);
    add(f->dict->nfield());
    // A digest of the field and index records: a field moved or retyped.
    std::uint32_t h = 2166136261u;
    auto mix = [&](const void* p, std::size_t len) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < len; i++)
            h = (h ^ b[i]) * 16777619u;
    };
    for (int i = 0; i < f->dict->nfield(); i++) {
        const velko::FieldDescriptor& d = f->dict->fields[i];
        mix(d.name, sizeof d.name);
        std::int16_t v[] = {d.type, d.length, d.offset, d.count, d.elem_len};
        mix(v, sizeof v);
    }
    for (int i = 0; i <= f->nindex; i++)
        mix(f->dict->indexes[i].field, sizeof f->dict->indexes[i].field);
    add(static_cast<std::int32_t>(h));
    return n < cap ? n : cap;
}

} // namespace

void describe(Table* t, velko::FileControlBlock* f)
{
    t->cols = velkocmd::columns_of(f->dict, {"slot", "status"});
    t->org = f->org;
    t->rec_len = f->rec_len;
    t->data_off = f->data_off;
    std::int64_t size = 0;
    if (host::fsize(f->path, &size) == 0 && f->rec_len > 0)
        t->records = size / f->rec_len - ((f->flags & 1) ? 1 : 0);
    if (f->org == velko::ORG_HASHED)
        t->records = f->nrec;
    if (t->records < 0)
        t->records = 0;
    t->layout_len = layout_of(f, t->layout, sizeof t->layout);
    t->indexes.clear();
    auto parts_of = [&](int k) {
        std::vector<Part> parts;
        const std::int16_t* fields = velko::dtfindk(f->dict, k);
        velko::KeyPart* keys = f->key_lists ? f->key_lists[k] : nullptr;
        for (int i = 0; keys && i < velko::MAX_KEY_PARTS && keys[i].length >= 1; i++) {
            Part p;
            p.key = keys[i];
            p.column = -1;
            int fn = fields ? fields[i] : 0;
            if (fn >= 1 && fn <= static_cast<int>(t->cols.size()))
                p.column = fn - 1;
            p.order =
                p.column >= 0 && orders_as_sql(t->cols[static_cast<std::size_t>(p.column)], p.key);
            p.equality =
                p.column >= 0 && equal_as_sql(t->cols[static_cast<std::size_t>(p.column)], p.key);
            parts.push_back(p);
        }
        return parts;
    };
    if (f->org == velko::ORG_HASHED) {
        t->hash_key = Index{0, parts_of(0), 0, false};
        bool all = !t->hash_key.parts.empty();
        for (const Part& p : t->hash_key.parts)
            all = all && p.equality;
        t->hash_key.usable = all;
    }
    if (!velko::has_indexes(f))
        return;
    for (int k = f->org == velko::ORG_KEYED ? 0 : 1; k <= f->nindex; k++) {
        Index ix;
        ix.number = k;
        ix.depth = 0;
        ix.usable = false;
        ix.parts = parts_of(k);
        // A tree is used when the index file is there and holds one: an
        // empty tree under a file of records is a lost index, not an
        // answer.
        if (f->idx_fd >= 0 && velko::dseticore(static_cast<std::int16_t>(k), f) > 4 &&
            f->keys_per_node > 0) {
            ix.depth = depth_of(f);
            ix.usable = ix.depth > 0 || t->records == 0;
        }
        t->indexes.push_back(ix);
    }
}

namespace {

std::string index_path(const char* path)
{
    return std::string(path) + ".i";
}

} // namespace

bool index_current(velko::FileControlBlock* f)
{
    if (!velko::has_indexes(f))
        return true;
    std::string ipath = index_path(f->path);
    if (f->idx_fd >= 0)
        return host::same_file(ipath.c_str(), f->idx_fd) == 1;
    return host::exists(ipath.c_str()) == 0;
}

velko::FileControlBlock* take_block(Table* t, std::string* why)
{
    while (!t->idle.empty()) {
        velko::FileControlBlock* f = t->idle.back();
        t->idle.pop_back();
        if (host::same_file(f->path, f->fd) == 1)
            return f;
        // Replaced (or removed) since the last statement: every kept block
        // goes, and the file is opened again.
        velko::dclose(f);
        close_blocks(t);
    }
    velko::FileControlBlock* f = open_data(t->given, t->path, why);
    if (f == nullptr)
        return nullptr;
    unsigned char layout[sizeof t->layout];
    std::size_t n = layout_of(f, layout, sizeof layout);
    if (n != t->layout_len || std::memcmp(layout, t->layout, n) != 0) {
        *why = velkocmd::text(t->given.c_str()) +
               ": the dictionary changed since the table was made: make the table again";
        velko::dclose(f);
        return nullptr;
    }
    return f;
}

void give_block(Table* t, velko::FileControlBlock* f)
{
    if (t->idle.size() < KEEP_OPEN)
        t->idle.push_back(f);
    else
        velko::dclose(f);
}

void close_blocks(Table* t)
{
    for (velko::FileControlBlock* f : t->idle)
        velko::dclose(f);
    t->idle.clear();
}

} // namespace velkosql
