// The virtual table module "velko": a data file as a read-only table, made
// with CREATE VIRTUAL TABLE t USING velko(NAME, ...) or used as the
// table-valued function velko(NAME).
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "coding.h"
#include "host.h"
#include "velko_sqlite.h"

namespace velkosql {

namespace {

// An argument of CREATE VIRTUAL TABLE without its SQL quotes.
std::string unquote(const char* a)
{
    std::string s = a;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        char q = s.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < s.size(); i++) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q)
                i++;
        }
        return out;
    }
    return s;
}

const char NAMED_SCHEMA[] = "CREATE TABLE x(slot INTEGER, status TEXT, record TEXT, name HIDDEN)";
enum NamedColumn { N_SLOT, N_STATUS, N_RECORD, N_NAME };

std::string schema_of(const Table* t)
{
    std::string s = "CREATE TABLE x(";
    for (const Column& c : t->cols)
        s += velkocmd::sql_name(c.name) + " " + velkocmd::sql_type(c) + ", ";
    return s + "slot INTEGER HIDDEN, status TEXT HIDDEN)";
}

int connect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* t = new Table();
    *static_cast<sqlite3_vtab*>(t) = sqlite3_vtab{};
    if (argc <= 3) {
        t->named = true;
        int rc = sqlite3_declare_vtab(db, NAMED_SCHEMA);
        if (rc != SQLITE_OK) {
            delete t;
            return rc;
        }
        sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
        *out = t;
        return SQLITE_OK;
    }
    auto refuse = [&](const std::string& why) {
        *err = sqlite3_mprintf("velko: %s", why.c_str());
        close_blocks(t);
        delete t;
        return SQLITE_ERROR;
    };
    t->given = unquote(argv[3]);
    for (int i = 4; i < argc; i++) {
        std::string a = unquote(argv[i]);
        if (a == "deleted") {
            t->deleted = true;
        } else if (a.rfind("codepage=", 0) == 0) {
            if (!velkocmd::parse_codepage(unquote(a.c_str() + 9).c_str(), &t->cp))
                return refuse("no code page '" + a.substr(9) + "': 437, 850 or raw");
        } else {
            return refuse("unknown argument '" + a + "': deleted or codepage=CP");
        }
    }
    velkocmd::codepage = t->cp;
    std::string why;
    if (!resolve(t->given, &t->path, &why))
        return refuse(why);
    velko::FileControlBlock* f = open_data(t->given, t->path, &why);
    if (f == nullptr)
        return refuse(why);
    describe(t, f);
    give_block(t, f);
    int rc = sqlite3_declare_vtab(db, schema_of(t).c_str());
    if (rc != SQLITE_OK)
        return refuse("the columns of the dictionary do not make a table");
    // Reading a file has no side effect: the table may be used from
    // triggers and views.
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    *out = t;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* vt)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* t = static_cast<Table*>(vt);
    close_blocks(t);
    sqlite3_free(t->zErrMsg);
    delete t;
    return SQLITE_OK;
}

struct Cursor : sqlite3_vtab_cursor {
    velko::FileControlBlock* f = nullptr;
    Plan::Way way = Plan::SCAN;
    int index = 0;     // INDEX: the index number
    bool desc = false; // INDEX: last entry first
    bool eof = true;
    std::int32_t rec = 0;                // the slot of the current row
    const unsigned char* slot = nullptr; // its bytes
    // The index file's name was checked in this statement.
    bool index_checked = false;

    // A scan: slots read in blocks, and the shown slots of a block found in
    // one pass over its status bytes.
    std::vector<unsigned char> block;
    std::vector<std::int32_t> shown_at; // the shown slots of the block, by place
    std::int32_t shown_n = 0;
    std::int32_t shown_i = 0;
    std::int32_t bad_at = -1;     // the place of a status byte of no meaning, after the shown ones
    std::int32_t block_first = 0; // the record of block[0]
    std::size_t len = 0;          // the length of a slot
    std::int32_t per = 0;         // the slots of the next block read
    std::int32_t most = 0;        // and of the largest
    std::int32_t next_rec = 1;
    bool scanning = false;
    bool last_block = false;
    // A scan that only proves that there is no active record: the tree of
    // the plan's index is empty, and any record is then one it lost.
    bool proving = false;

    // A walk of an index between bounds: search entries, the parts that
    // each bound takes part in.
    unsigned char lo[velko::SEARCH_AREA];
    unsigned char hi[velko::SEARCH_AREA];
    int lo_parts = 0;
    int hi_parts = 0;
    velko::KeyPart lo_keys[velko::MAX_KEY_PARTS];
    velko::KeyPart hi_keys[velko::MAX_KEY_PARTS];
    bool walking = false;
    // The batch of a walk: records of consecutive entries of one node (see
    // fill), their slots, record numbers and places in the node; why it
    // stopped, the place of a refused entry and the reason.
    std::vector<unsigned char> batch;
    std::int32_t batch_rec[64]; // no node holds more entries
    int batch_pos[64];
    int batch_n = 0;
    int batch_i = 0;
    enum Stop { END, MORE, REFUSED, STEP } stop = END;
    int stop_pos = 0;
    std::string why;

    // The columns and the name of the file read: the table's, or for the
    // table-valued form those of this query's file.
    const std::vector<Column>* cols = nullptr;
    std::vector<Column> named_cols;
    const std::string* given = nullptr;
    std::string named_given;
    Codepage cp = Codepage::CP437;
    bool deleted = false;
};

Table* table_of(sqlite3_vtab_cursor* c)
{
    return static_cast<Table*>(c->pVtab);
}

int open_cursor(sqlite3_vtab* vt, sqlite3_vtab_cursor** out)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* t = static_cast<Table*>(vt);
    auto* c = new Cursor();
    c->cols = &c->named_cols;
    c->given = &c->named_given;
    if (!t->named) {
        std::string why;
        c->f = take_block(t, &why);
        if (c->f == nullptr) {
            set_error(vt, "velko: " + why);
            delete c;
            return SQLITE_ERROR;
        }
        c->cols = &t->cols;
        c->given = &t->given;
        c->cp = t->cp;
        c->deleted = t->deleted;
    }
    *out = c;
    return SQLITE_OK;
}

int close_cursor(sqlite3_vtab_cursor* vc)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* c = static_cast<Cursor*>(vc);
    Table* t = table_of(vc);
    if (c->f != nullptr) {
        if (t->named)
            velko::dclose(c->f);
        else
            give_block(t, c->f);
    }
    delete c;
    return SQLITE_OK;
}

int fail(Cursor* c, const std::string& why)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    set_error(c->pVtab, "velko: " + velkocmd::text(c->given->c_str()) + ": " + why);
    c->eof = true;
    return SQLITE_ERROR;
}

std::string num(std::int64_t v)
{
    return std::to_string(v);
}

// The slot status a row of the table must have.
bool shown(const Cursor* c, unsigned char st)
{
    return st == velko::SLOT_ACTIVE || (c->deleted && st != velko::SLOT_UNUSED);
}

// The end of a scan: a data file that ends inside a slot is cut short.
int scan_end(Cursor* c)
{
    velko::FileControlBlock* f = c->f;
    c->eof = true;
    if (f->org == velko::ORG_HASHED)
        return SQLITE_OK;
    std::int64_t size = host::seek(f->fd, 0, 2);
    std::int64_t whole =
        (static_cast<std::int64_t>(c->next_rec) - 1 + ((f->flags & 1) ? 1 : 0)) * f->rec_len;
    if (size > whole && size - whole < f->rec_len)
        return fail(c, "the data file ends inside slot " + num(c->next_rec) + " (at byte " +
                           num(size) + ")");
    return SQLITE_OK;
}

// The shown slots of the block just read, in one pass over its status
// bytes; it stops at a status byte of no meaning, which is an error once the
// scan reaches it.
void find_shown(Cursor* c, std::int32_t got)
{
    auto len = static_cast<std::size_t>(c->f->rec_len);
    const unsigned char* s = c->block.data();
    std::int32_t* out = c->shown_at.data();
    std::int32_t n = 0;
    c->bad_at = -1;
    if (c->deleted) {
        for (std::int32_t i = 0; i < got; i++, s += len)
            if (s[0] != velko::SLOT_UNUSED)
                out[n++] = i;
    } else {
        for (std::int32_t i = 0; i < got; i++, s += len) {
            unsigned char st = s[0];
            if (st == velko::SLOT_ACTIVE) {
                out[n++] = i;
            } else if (st != velko::SLOT_DELETED && st != velko::SLOT_UNUSED) {
                c->bad_at = i;
                break;
            }
        }
    }
    c->shown_n = n;
    c->shown_i = 0;
}

// Scans: the next shown slot, from the block or from the next one read.
int scan_next(Cursor* c)
{
    velko::FileControlBlock* f = c->f;
    auto len = static_cast<std::size_t>(f->rec_len);
    for (;;) {
        if (c->shown_i < c->shown_n) {
            std::int32_t i = c->shown_at[static_cast<std::size_t>(c->shown_i++)];
            if (c->proving)
                return fail(c, "index " + num(c->index) +
                                   " is empty or missing, yet the data file holds active "
                                   "records (slot " +
                                   num(c->block_first + i) + ")");
            c->rec = c->block_first + i;
            c->slot = c->block.data() + static_cast<std::size_t>(i) * len;
            return SQLITE_OK;
        }
        if (c->bad_at >= 0) {
            std::int32_t i = c->bad_at;
            return fail(c, "slot " + num(c->block_first + i) + " has the status byte " +
                               status_text(c->block[static_cast<std::size_t>(i) * len]) +
                               ", which no record has (the option 'deleted' shows it)");
        }
        std::lock_guard<std::recursive_mutex> hold(library_lock());
        host::ReadOp op;
        if (c->last_block)
            return scan_end(c);
        auto per = static_cast<std::size_t>(c->per);
        if (c->shown_at.size() < per) {
            c->block.resize(per * len);
            c->shown_at.resize(per);
        }
        std::int32_t got = velko::dslots(f, c->next_rec, c->block.data(), c->per);
        if (got < 0)
            return fail(c, libmsg());
        c->block_first = c->next_rec;
        c->next_rec += got;
        if (got < c->per)
            c->last_block = true;
        else
            c->per = std::min(c->per * 2, c->most);
        find_shown(c, got);
    }
}

// Read slots in blocks of about this many bytes: the first of a scan, then
// twice as many each block up to the most, so that a small file costs
// little and a large one is read in large blocks.
constexpr std::size_t FIRST_BLOCK = 16 * 1024;
constexpr std::size_t SCAN_BLOCK = 256 * 1024;

int start_scan(Cursor* c, bool proving)
{
    auto len = static_cast<std::size_t>(c->f->rec_len);
    c->per = static_cast<std::int32_t>(std::max<std::size_t>(FIRST_BLOCK / len, 1));
    c->most = static_cast<std::int32_t>(std::max<std::size_t>(SCAN_BLOCK / len, 1));
    c->len = len;
    c->scanning = true;
    c->proving = proving;
    c->last_block = false;
    c->shown_n = c->shown_i = 0;
    c->bad_at = -1;
    c->next_rec = 1;
    c->eof = false;
    return scan_next(c);
}

// The comparison of entry e with the search entry s over the first parts
// given by keys (the key comparison, record pointers left out).
int compare_prefix(velko::FileControlBlock* f, velko::KeyPart* keys, const unsigned char* e,
                   const unsigned char* s)
{
    velko::KeyPart* full = f->cur_keys;
    f->cur_keys = keys;
    int r = velko::dxcmp(f, e, s, 0);
    f->cur_keys = full;
    return r;
}

// A locate over the first parts given by keys only: the index's order over
// those parts is the order of the whole key, so the search lands where the
// whole key would.
std::int32_t locate_prefix(velko::FileControlBlock* f, velko::KeyPart* keys, const unsigned char* s,
                           int mode)
{
    velko::KeyPart* full = f->cur_keys;
    f->cur_keys = keys;
    std::int32_t r = velko::dxloc(f, s, mode);
    f->cur_keys = full;
    return r;
}

// Entry j of a node of f's selected index.
const unsigned char* entry_at(const velko::FileControlBlock* f, const unsigned char* node, int j)
{
    return node + 2 + 4 * (f->keys_per_node + 1) +
           static_cast<std::size_t>(f->entry_len) * static_cast<std::size_t>(j);
}

// Why entry e, of record r, cannot be taken when its slot holds `slot`: the
// slot is not active, or holds another key. Empty when it can.
std::string refusal(Cursor* c, const unsigned char* e, std::int32_t r, const unsigned char* slot)
{
    velko::FileControlBlock* f = c->f;
    unsigned char st = slot[0];
    if (st != velko::SLOT_ACTIVE)
        return "index " + num(c->index) + ": the entry of record " + num(r) + " points at slot " +
               num(r) + ", which is " +
               (st == velko::SLOT_DELETED  ? std::string("deleted")
                : st == velko::SLOT_UNUSED ? std::string("never used")
                                           : "of status " + status_text(st));
    // The record's own key, laid out as an entry.
    unsigned char own[velko::SEARCH_AREA] = {};
    int at = 4;
    for (int i = 0; i < velko::MAX_KEY_PARTS && f->cur_keys[i].length >= 1; i++) {
        const velko::KeyPart& k = f->cur_keys[i];
        for (int b = 0; b < k.length && at < velko::SEARCH_AREA; b++, at++) {
            long pos = static_cast<long>(f->data_off) + k.offset + b;
            own[at] = pos >= 0 && pos < f->rec_len ? slot[pos] : 0;
        }
    }
    // The same bytes are the same key (the comparison reads nothing outside
    // an entry); other bytes may be too (a text's blank fill), which the key
    // comparison tells.
    if (std::memcmp(e + 4, own + 4, static_cast<std::size_t>(at - 4)) != 0 &&
        velko::dxcmp(f, e, own, 0) != 0)
        return "index " + num(c->index) + ": the entry of record " + num(r) +
               ": its key differs from the key of slot " + num(r);
    return {};
}

// Entry e lies past the walk's bound.
bool past_bound(Cursor* c, const unsigned char* e)
{
    if (!c->desc)
        return c->hi_parts > 0 && compare_prefix(c->f, c->hi_keys, e, c->hi) > 0;
    return c->lo_parts > 0 && compare_prefix(c->f, c->lo_keys, e, c->lo) < 0;
}

// The slots of a batch: at most this many bytes, and one slot at least.
constexpr std::size_t BATCH_BYTES = 64 * 1024;

// Read the batch of the walk: the entries of the cursor's node copy from
// position q on in the walk's direction, each with its record read and
// checked, until the bound, the end of the leaf, an entry the library's step
// would not land on (one that does not lie beyond the one before it, in a
// leaf out of order), a refused entry, or the batch's room. An entry of an
// inner node is a batch of its own. fresh: the entry at q was just reached
// by a locate or a step; otherwise it comes after one already delivered.
// Every record of a batch is read in one operation of the host layer, which
// asks the data file's size once.
void fill(Cursor* c, int q, bool fresh)
{
    velko::FileControlBlock* f = c->f;
    const unsigned char* node = f->node_copy;
    int n = coding::get16(node);
    bool leaf = coding::get32(node + 2) == 0;
    int dir = c->desc ? -1 : 1;
    auto len = static_cast<std::size_t>(f->rec_len);
    std::size_t room =
        std::min(std::max<std::size_t>(BATCH_BYTES / len, 1), std::size(c->batch_rec));
    c->batch_n = c->batch_i = 0;
    c->stop = Cursor::STEP;
    c->why.clear();
    if (n < 1 || n > f->keys_per_node || q < 0 || q >= n)
        return;
    if (!fresh && !leaf)
        return;
    if (!fresh) {
        int order = velko::dxorder(f, entry_at(f, node, q), entry_at(f, node, q - dir), 1);
        if (c->desc ? order > 0 : order < 0)
            return;
    }
    // The entries first, then their records, read one after the other
    // (their reads overlap in the processor), then checked. When the
    // farthest entry the batch can take is within the bound, so are those
    // before it wherever they are in order (the batch takes them only so),
    // and they need no comparison of their own.
    int left = leaf ? (dir > 0 ? n - q : q + 1) : 1;
    int far = q + dir * (std::min(left, static_cast<int>(room)) - 1);
    bool within = !past_bound(c, entry_at(f, node, far));
    for (;;) {
        const unsigned char* e = entry_at(f, node, q);
        if (!within && past_bound(c, e)) {
            c->stop = Cursor::END;
            break;
        }
        if (static_cast<std::size_t>(c->batch_n) == room) {
            c->stop = Cursor::MORE;
            break;
        }
        auto i = static_cast<std::size_t>(c->batch_n++);
        c->batch_rec[i] = static_cast<std::int32_t>(coding::get32(e));
        c->batch_pos[i] = q;
        int next = q + dir;
        if (!leaf || next < 0 || next >= n)
            break;
        int order = velko::dxorder(f, entry_at(f, node, next), e, 1);
        if (c->desc ? order > 0 : order < 0)
            break;
        q = next;
    }
    // Entries in order end within the bound if the last one taken does; in
    // a leaf out of order the first one past it ends the batch.
    if (within && c->batch_n > 0 &&
        past_bound(c, entry_at(f, node, c->batch_pos[c->batch_n - 1]))) {
        int k = 0;
        while (k < c->batch_n && !past_bound(c, entry_at(f, node, c->batch_pos[k])))
            k++;
        c->batch_n = k;
        c->stop = Cursor::END;
    }
    if (c->batch.size() < static_cast<std::size_t>(c->batch_n) * len)
        c->batch.resize(static_cast<std::size_t>(c->batch_n) * len);
    auto refuse = [&](int i, std::string why) {
        c->stop = Cursor::REFUSED;
        c->stop_pos = c->batch_pos[static_cast<std::size_t>(i)];
        c->why = std::move(why);
        c->batch_n = i;
    };
    host::ReadOp op;
    // The slots of a batch lie anywhere in the data file: the host is told
    // of them all first, so that their cache misses overlap. A hint reads
    // nothing and records nothing.
    for (int i = 0; i < c->batch_n; i++) {
        std::int64_t pos = velko::dslotpos(f, c->batch_rec[static_cast<std::size_t>(i)]);
        if (pos >= 0)
            host::read_soon(f->fd, pos, len);
    }
    // Each slot is read straight into its place in the batch: the block's
    // record buffer stands there while dgetslot reads.
    unsigned char* rec_buf = f->rec_buf;
    for (int i = 0; i < c->batch_n; i++) {
        auto at = static_cast<std::size_t>(i);
        std::int32_t r = c->batch_rec[at];
        f->rec_buf = c->batch.data() + at * len;
        int got = velko::dgetslot(f, r);
        f->rec_buf = rec_buf;
        if (!got) {
            refuse(i, velko::derror() == velko::DE_RECNO
                          ? "index " + num(c->index) + ": the entry of record " + num(r) +
                                " points at a record the data file does not have"
                          : "-");
            break;
        }
    }
    for (int i = 0; i < c->batch_n; i++) {
        auto at = static_cast<std::size_t>(i);
        std::string why = refusal(c, entry_at(f, node, c->batch_pos[at]), c->batch_rec[at],
                                  c->batch.data() + at * len);
        if (!why.empty()) {
            refuse(i, why);
            break;
        }
    }
}

// Row i of the batch as the cursor's row, the index cursor on its entry.
void deliver(Cursor* c, int i)
{
    auto at = static_cast<std::size_t>(i);
    c->batch_i = i;
    c->rec = c->batch_rec[at];
    c->slot = c->batch.data() + at * static_cast<std::size_t>(c->f->rec_len);
    c->f->cursor_pos = static_cast<std::int16_t>(c->batch_pos[at]);
}

// The walk from position q of the cursor's node copy (fresh: reached just
// now by a locate or a step). An entry refused in a leaf read earlier is
// taken again through the library's step from the entry before it, which
// reads the leaf afresh and finds its place by key when another program
// changed it meanwhile; an entry refused just after a locate or step is
// damage.
int walk_from(Cursor* c, int q, bool fresh)
{
    velko::FileControlBlock* f = c->f;
    int dir = c->desc ? -1 : 1;
    for (;;) {
        fill(c, q, fresh);
        if (c->batch_n > 0) {
            deliver(c, 0);
            return SQLITE_OK;
        }
        if (c->stop == Cursor::END) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (c->stop == Cursor::REFUSED && fresh)
            return fail(c, c->why == "-" ? libmsg() : c->why);
        f->cursor_pos = static_cast<std::int16_t>(q - dir);
        if (velko::dxstep(f, c->desc ? 3 : 2) < 0) {
            c->eof = true;
            return SQLITE_OK;
        }
        q = f->cursor_pos;
        fresh = true;
    }
}

// The walk's start at the entry that a locate or step reached (r < 0: none).
int walk_start(Cursor* c, std::int32_t r)
{
    if (r < 0) {
        c->eof = true;
        return SQLITE_OK;
    }
    return walk_from(c, c->f->cursor_pos, true);
}

// The next row of a walk whose batch is used up (next delivers the rows of
// a batch): from where the batch stopped.
int walk_next(Cursor* c)
{
    velko::FileControlBlock* f = c->f;
    int dir = c->desc ? -1 : 1;
    int last = c->batch_pos[static_cast<std::size_t>(c->batch_n - 1)];
    switch (c->stop) {
    case Cursor::END:
        c->eof = true;
        return SQLITE_OK;
    case Cursor::MORE:
        return walk_from(c, last + dir, false);
    case Cursor::REFUSED:
        return walk_from(c, c->stop_pos, false);
    default:
        f->cursor_pos = static_cast<std::int16_t>(last);
        return walk_start(c, velko::dxstep(f, c->desc ? 3 : 2));
    }
}

void prefix_keys(const velko::KeyPart* full, int n, velko::KeyPart* out)
{
    for (int i = 0; i < velko::MAX_KEY_PARTS; i++) {
        out[i] = i < n ? full[i] : velko::KeyPart{};
        if (i >= n)
            out[i].length = 0;
    }
}

const Index* index_of(const Table* t, int k)
{
    for (const Index& ix : t->indexes)
        if (ix.number == k)
            return &ix;
    return nullptr;
}

int start_index(Cursor* c, const Plan& plan, int argc, sqlite3_value** argv)
{
    Table* t = table_of(c);
    // The index file is read from here on: its name must still stand for
    // the file open (or still name none), once in each statement.
    if (!c->index_checked) {
        c->index_checked = true;
        if (!index_current(c->f)) {
            std::string why;
            velko::dclose(c->f);
            close_blocks(t);
            c->f = take_block(t, &why);
            if (c->f == nullptr)
                return fail(c, why);
        }
    }
    velko::FileControlBlock* f = c->f;
    const Index* ix = index_of(t, c->index);
    if (ix == nullptr || f->idx_fd < 0 || velko::dseti(static_cast<std::int16_t>(c->index), f) < 0)
        return start_scan(c, true);
    int n = static_cast<int>(ix->parts.size());
    int terms = static_cast<int>(plan.terms.size());
    // The values of the terms: equal parts first, then the bounds of the
    // part after them.
    int eq_at[velko::MAX_KEY_PARTS];
    int offset[velko::MAX_KEY_PARTS + 1];
    offset[0] = 4;
    for (int i = 0; i < n; i++) {
        eq_at[i] = -1;
        offset[i + 1] = offset[i] + ix->parts[static_cast<std::size_t>(i)].key.length;
    }
    for (int i = 0; i < argc && i < terms; i++)
        if (plan.terms[static_cast<std::size_t>(i)].op == EQ)
            eq_at[plan.terms[static_cast<std::size_t>(i)].part] = i;
    unsigned char key[velko::SEARCH_AREA] = {};
    int m = 0;
    for (; m < n && eq_at[m] >= 0; m++) {
        const Part& p = ix->parts[static_cast<std::size_t>(m)];
        if (offset[m + 1] > velko::SEARCH_AREA)
            break;
        int r = key_bytes(t, p, argv[eq_at[m]], key + offset[m]);
        if (r == 0) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (r < 0)
            break;
    }
    std::memcpy(c->lo, key, sizeof key);
    std::memcpy(c->hi, key, sizeof key);
    c->lo_parts = c->hi_parts = m;
    // The range of the next part, as inclusive bounds.
    if (m < n && offset[m + 1] <= velko::SEARCH_AREA) {
        const Part& p = ix->parts[static_cast<std::size_t>(m)];
        bool has_lo = false, has_hi = false;
        std::int64_t lo = 0, hi = 0;
        for (int i = 0; i < argc && i < terms; i++) {
            const Term& term = plan.terms[static_cast<std::size_t>(i)];
            if (term.part != m || term.op == EQ || !p.order)
                continue;
            std::int64_t b;
            int r = int_bound(p, term.op, argv[i], &b);
            if (r == 0) {
                c->eof = true;
                return SQLITE_OK;
            }
            if (r != 1)
                continue;
            if (term.op == GE || term.op == GT) {
                if (!has_lo || b > lo)
                    lo = b;
                has_lo = true;
            } else {
                if (!has_hi || b < hi)
                    hi = b;
                has_hi = true;
            }
        }
        if (has_lo && has_hi && lo > hi) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (has_lo) {
            put_int(p, lo, c->lo + offset[m]);
            c->lo_parts = m + 1;
        }
        if (has_hi) {
            put_int(p, hi, c->hi + offset[m]);
            c->hi_parts = m + 1;
        }
    }
    prefix_keys(f->cur_keys, c->lo_parts, c->lo_keys);
    prefix_keys(f->cur_keys, c->hi_parts, c->hi_keys);
    c->walking = true;
    c->eof = false;
    std::int32_t r;
    if (!c->desc) {
        if (c->lo_parts > 0) {
            coding::put32(c->lo, static_cast<std::uint32_t>(INT32_MIN));
            r = locate_prefix(f, c->lo_keys, c->lo, 1);
        } else {
            velko::dxrewind(f, 0);
            r = velko::dxstep(f, 2);
        }
    } else {
        if (c->hi_parts > 0) {
            coding::put32(c->hi, static_cast<std::uint32_t>(INT32_MAX));
            r = locate_prefix(f, c->hi_keys, c->hi, 3);
        } else {
            velko::dxrewind(f, 4);
            r = velko::dxstep(f, 3);
        }
    }
    // Nothing found in an empty tree: the file must then hold no record.
    if (r < 0 && velko::dxrroot(f) < 1)
        return start_scan(c, true);
    return walk_start(c, r);
}

// A hashed file's record by its whole primary key: one dfindk. A text part
// is sought as stored blank-filled, then NUL-filled.
int start_hash(Cursor* c, const Plan& plan, int argc, sqlite3_value** argv)
{
    Table* t = table_of(c);
    velko::FileControlBlock* f = c->f;
    const Index* ix = &t->hash_key;
    auto area = static_cast<std::size_t>(f->rec_len - f->data_off);
    std::vector<unsigned char> rec(area);
    std::vector<unsigned char> nul_rec(area);
    bool texts = false;
    for (int i = 0; i < argc && i < static_cast<int>(plan.terms.size()); i++) {
        const Part& p =
            ix->parts[static_cast<std::size_t>(plan.terms[static_cast<std::size_t>(i)].part)];
        unsigned char bytes[velko::KEY_AREA];
        int r = key_bytes(t, p, argv[i], bytes);
        if (r == 0) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (r < 0)
            return start_scan(c, false);
        for (int b = 0; b < p.key.length; b++) {
            std::size_t at = static_cast<std::size_t>(p.key.offset) + static_cast<std::size_t>(b);
            if (p.key.offset < 0 || at >= area)
                continue;
            nul_rec[at] = bytes[b];
            bool pad =
                t->cols[static_cast<std::size_t>(p.column)].kind == velkocmd::Kind::TEXT_BLANK &&
                bytes[b] == 0;
            rec[at] = pad ? ' ' : bytes[b];
            texts = texts || pad;
        }
    }
    c->eof = true;
    for (int tries = 0; tries < (texts ? 2 : 1); tries++) {
        std::int32_t r = velko::dfindk(tries == 0 ? rec.data() : nul_rec.data(), f);
        if (r >= 0) {
            c->rec = r;
            c->slot = f->rec_buf;
            c->eof = false;
            return SQLITE_OK;
        }
        int code = velko::derror();
        if (code != velko::DE_NOTFOUND && code != velko::DE_FULL)
            return fail(c, libmsg());
    }
    return SQLITE_OK;
}

int start_slot(Cursor* c, sqlite3_value* v)
{
    c->eof = true;
    int type = sqlite3_value_numeric_type(v);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
        return SQLITE_OK;
    double d = sqlite3_value_double(v);
    if (type == SQLITE_FLOAT && d != static_cast<double>(static_cast<std::int64_t>(d)))
        return SQLITE_OK;
    std::int64_t r = sqlite3_value_int64(v);
    if (r < 1 || r > INT32_MAX)
        return SQLITE_OK;
    velko::FileControlBlock* f = c->f;
    if (!velko::dgetslot(f, static_cast<std::int32_t>(r))) {
        if (velko::derror() == velko::DE_RECNO)
            return SQLITE_OK;
        return fail(c, libmsg());
    }
    if (!shown(c, f->rec_buf[0]))
        return SQLITE_OK;
    c->rec = static_cast<std::int32_t>(r);
    c->slot = f->rec_buf;
    c->eof = false;
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* vc, int idx, const char*, int argc, sqlite3_value** argv)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    host::ReadOp op;
    auto* c = static_cast<Cursor*>(vc);
    Table* t = table_of(vc);
    velkocmd::codepage = c->cp;
    c->scanning = c->walking = c->proving = false;
    c->eof = true;
    if (idx < 0 || idx >= static_cast<int>(t->plans.size()))
        return fail(c, "no such plan");
    const Plan& plan = t->plans[static_cast<std::size_t>(idx)];
    c->way = plan.way;
    c->index = plan.index;
    c->desc = plan.desc;
    if (t->named) {
        if (c->f != nullptr)
            velko::dclose(c->f);
        c->f = nullptr;
        if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT)
            return fail(c, "velko(NAME) needs the name of a data file");
        c->named_given = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        std::string path, why;
        if (!resolve(c->named_given, &path, &why) ||
            (c->f = open_data(c->named_given, path, &why)) == nullptr) {
            set_error(vc->pVtab, "velko: " + why);
            return SQLITE_ERROR;
        }
        c->named_cols = velkocmd::columns_of(c->f->dict, {});
        return start_scan(c, false);
    }
    if (c->f == nullptr)
        return fail(c, "the file could not be opened again");
    switch (plan.way) {
    case Plan::SLOT:
        return argc >= 1 ? start_slot(c, argv[0]) : start_scan(c, false);
    case Plan::INDEX:
        return start_index(c, plan, argc, argv);
    case Plan::HASH:
        return start_hash(c, plan, argc, argv);
    default:
        return start_scan(c, false);
    }
}

// What next does beyond the rows already read: a scan's next block, or a
// walk's next batch, under the library lock.
[[gnu::noinline]] int next_read(Cursor* c)
{
    if (c->scanning)
        return scan_next(c);
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    host::ReadOp op;
    if (c->walking)
        return walk_next(c);
    c->eof = true;
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* vc)
{
    auto* c = static_cast<Cursor*>(vc);
    if (c->eof)
        return SQLITE_OK;
    // The rows of a scan's block and of a walk's batch are read already.
    if (c->scanning && c->shown_i < c->shown_n && !c->proving) {
        std::int32_t i = c->shown_at[static_cast<std::size_t>(c->shown_i++)];
        c->rec = c->block_first + i;
        c->slot = c->block.data() + static_cast<std::size_t>(i) * c->len;
        return SQLITE_OK;
    }
    if (c->walking && c->batch_i + 1 < c->batch_n) {
        deliver(c, c->batch_i + 1);
        return SQLITE_OK;
    }
    return next_read(c);
}

int eof(sqlite3_vtab_cursor* vc)
{
    return static_cast<Cursor*>(vc)->eof ? 1 : 0;
}

// Bytes of a value that lie outside the slot, read as 0.
unsigned char outside[velkocmd::VALUE_MAX];

// A decoded INTEGER, BYTE or REAL value as its SQL value.
void result_number(sqlite3_context* ctx, const velkocmd::Value& v)
{
    if (v.kind != velkocmd::Kind::REAL)
        sqlite3_result_int64(ctx, v.integer);
    else if (v.real != v.real)
        sqlite3_result_null(ctx); // NaN: SQL has no such value
    else
        sqlite3_result_double(ctx, velkocmd::real_shown(v));
}

void result_field(sqlite3_context* ctx, const Cursor* c, const Column& col)
{
    const velko::FileControlBlock* f = c->f;
    if (col.count > 1) {
        std::string json;
        velkocmd::put_value(json, col, c->slot, f->rec_len, f->data_off, velkocmd::Format::JSON);
        sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
        return;
    }
    velkocmd::Value v = velkocmd::decode(col, c->slot, f->rec_len, f->data_off, 0, outside);
    switch (v.kind) {
    case velkocmd::Kind::TEXT_BLANK:
    case velkocmd::Kind::TEXT_NUL: {
        std::string scratch;
        std::string_view s = velkocmd::utf8(v, scratch);
        sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case velkocmd::Kind::INTEGER:
    case velkocmd::Kind::BYTE:
    case velkocmd::Kind::REAL:
        result_number(ctx, v);
        break;
    case velkocmd::Kind::BYTES:
        sqlite3_result_blob(ctx, v.bytes, v.len, SQLITE_TRANSIENT);
        break;
    }
}

// A number decoded from the slot alone: no shared state is touched, so no
// lock is taken. False for the other columns.
bool number_column(sqlite3_context* ctx, const Cursor* c, const Column& col)
{
    using velkocmd::Kind;
    if (col.count != 1 || col.width > 8 ||
        (col.kind != Kind::INTEGER && col.kind != Kind::BYTE && col.kind != Kind::REAL))
        return false;
    unsigned char tmp[16];
    velkocmd::Value v = velkocmd::decode(col, c->slot, c->f->rec_len, c->f->data_off, 0, tmp);
    if (v.kind != Kind::INTEGER && v.kind != Kind::BYTE && v.kind != Kind::REAL)
        return false;
    result_number(ctx, v);
    return true;
}

int column(sqlite3_vtab_cursor* vc, sqlite3_context* ctx, int n)
{
    auto* c = static_cast<Cursor*>(vc);
    Table* t = table_of(vc);
    if (!t->named && n >= 0 && n < static_cast<int>(c->cols->size()) &&
        number_column(ctx, c, (*c->cols)[static_cast<std::size_t>(n)]))
        return SQLITE_OK;
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    velkocmd::codepage = c->cp;
    if (t->named) {
        switch (n) {
        case N_SLOT:
            sqlite3_result_int64(ctx, c->rec);
            break;
        case N_STATUS: {
            std::string s = status_text(c->slot[0]);
            sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            break;
        }
        case N_RECORD: {
            std::string json = "{";
            for (std::size_t i = 0; i < c->cols->size(); i++) {
                if (i)
                    json += ',';
                json += velkocmd::json_string((*c->cols)[i].name) + ":";
                velkocmd::put_value(json, (*c->cols)[i], c->slot, c->f->rec_len, c->f->data_off,
                                    velkocmd::Format::JSON);
            }
            json += '}';
            sqlite3_result_text(ctx, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
            break;
        }
        default:
            sqlite3_result_text(ctx, c->given->data(), static_cast<int>(c->given->size()),
                                SQLITE_TRANSIENT);
        }
        return SQLITE_OK;
    }
    if (n >= 0 && n < static_cast<int>(c->cols->size())) {
        result_field(ctx, c, (*c->cols)[static_cast<std::size_t>(n)]);
    } else if (n == slot_column(t)) {
        sqlite3_result_int64(ctx, c->rec);
    } else {
        std::string s = status_text(c->slot[0]);
        sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* vc, sqlite3_int64* out)
{
    *out = static_cast<Cursor*>(vc)->rec;
    return SQLITE_OK;
}

// Names of the functions a table may overload: none; and a table cannot be
// renamed in place of its file.
int rename(sqlite3_vtab* vt, const char*)
{
    set_error(vt, "velko: a table over a data file is read-only");
    return SQLITE_READONLY;
}

} // namespace

sqlite3_module data_module = {
    /* iVersion */ 0,
    /* xCreate */ connect,
    /* xConnect */ connect,
    /* xBestIndex */ best_index,
    /* xDisconnect */ disconnect,
    /* xDestroy */ disconnect,
    /* xOpen */ open_cursor,
    /* xClose */ close_cursor,
    /* xFilter */ filter,
    /* xNext */ next,
    /* xEof */ eof,
    /* xColumn */ column,
    /* xRowid */ rowid,
    /* xUpdate: none, so every INSERT, UPDATE and DELETE is refused */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ rename,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

} // namespace velkosql
