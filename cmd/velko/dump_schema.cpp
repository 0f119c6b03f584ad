// velko dump's columns and the SQL schema of a data file: the table, its
// indexes from the dictionary's key lists, and the check that a primary key
// the data must keep holds.
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "dump.h"
#include "host.h"

namespace velkocmd {

namespace {

// SQLite folds the ASCII letters of a name, and only those.
std::string folded(const std::string& s)
{
    std::string f = s;
    for (char& c : f)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return f;
}

// The column of field n (counted from 1) among the columns dumped, or -1.
int chosen_of_field(const DumpColumns& l, int n)
{
    // Fields count from 1 and chosen holds indexes into l.all from 0, so field 3 is found where
    // chosen holds 2. The result is a position in chosen, not in l.all, and the first one when a
    // column was asked for twice.
    for (std::size_t i = 0; i < l.chosen.size(); i++)
        if (l.chosen[i] == n - 1)
            return static_cast<int>(i);
    return -1;
}

// The field numbers of index k, in key order.
std::vector<int> key_fields(const velko::Dictionary* dict, int k)
{
    std::vector<int> out;
    // The list ends at the first number below 1 or after MAX_KEY_PARTS entries. A null dictionary
    // or a null list gives an empty vector, which callers take as no such index.
    const std::int16_t* nums = dict != nullptr ? velko::dtfindk(dict, k) : nullptr;
    for (int i = 0; nums != nullptr && i < velko::MAX_KEY_PARTS && nums[i] >= 1; i++)
        out.push_back(nums[i]);
    return out;
}

std::string name_list(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

} // namespace

// Tries base, then base_2, base_3 and so on until the folded form is not in used, then records it
// there. With "t_index1" taken, "T_Index1" comes back as "T_Index1_2": the comparison ignores
// ASCII case, but the result keeps its own.
std::string unique_sql_name(const std::string& base, SqlNames* used)
{
    std::string name = base;
    for (int n = 2; used->count(folded(name)); n++)
        name = base + "_" + std::to_string(n);
    used->insert(folded(name));
    return name;
}

bool columns_for(const DumpOptions& o, const Source& src, DumpColumns* l)
{
    // The lead names go to columns_of as taken, so a field called "slot" becomes "slot_2" when the
    // slot column is dumped. sql_create_table puts the two in this same order.
    l->lead.clear();
    if (o.slots)
        l->lead.push_back("slot");
    if (status_column(o))
        l->lead.push_back("status");
    const Target& t = src.t;
    if (src.lay.dict != nullptr) {
        l->all = columns_of(src.lay.dict, l->lead);
    } else {
        // Without a dictionary: the bytes of the slot after its status byte.
        Column c;
        c.name = "data";
        c.type = 0;
        c.offset = 0;
        // The offset counts from data_off, so the length leaves out the bytes before it: a
        // 128-byte slot with data_off 1 gives 127.
        c.length = c.width = src.lay.rec_len - src.lay.data_off;
        c.count = 1;
        c.kind = Kind::BYTES;
        l->all = {c};
    }
    // Set before any value is decoded: decoding then keeps trailing blanks and the bytes after a
    // NUL in texts.
    for (Column& c : l->all)
        c.whole = o.raw;
    l->chosen.clear();
    if (o.columns.empty()) {
        for (std::size_t i = 0; i < l->all.size(); i++)
            l->chosen.push_back(static_cast<int>(i));
        return true;
    }
    // Names match exactly, case included, and against the names after renaming. The columns keep
    // the order asked for, and a name given twice is dumped twice.
    for (const std::string& want : o.columns) {
        int at = -1;
        for (std::size_t i = 0; i < l->all.size() && at < 0; i++)
            if (l->all[i].name == want)
                at = static_cast<int>(i);
        if (at < 0) {
            std::vector<std::string> names;
            for (const Column& c : l->all)
                names.push_back(c.name);
            fail("%s: no column '%s'; its columns are: %s", text(t.given.c_str()).c_str(),
                 text(want.c_str()).c_str(), name_list(names).c_str());
            return false;
        }
        l->chosen.push_back(at);
    }
    return true;
}

std::string sql_create_table(const DumpOptions& o, const velko::Dictionary* dict,
                             const DumpColumns& l, const std::string& table)
{
    std::string s = "CREATE TABLE " + sql_name(table) + " (";
    bool first = true;
    auto add = [&](const std::string& col) {
        s += first ? "" : ", ";
        s += col;
        first = false;
    };
    if (o.slots)
        add(sql_name("slot") + " INTEGER");
    if (status_column(o))
        add(sql_name("status") + " TEXT");
    for (int i : l.chosen)
        add(sql_name(l.all[static_cast<std::size_t>(i)].name) + " " +
            sql_type(l.all[static_cast<std::size_t>(i)]));
    // The key must not be empty, or the clause would read PRIMARY KEY (); primary_key_columns
    // refuses that case. Field n is l.all[n - 1] because columns_of makes one column per field, in
    // order.
    if (o.primary_key) {
        std::string key;
        for (int n : key_fields(dict, 0))
            key +=
                (key.empty() ? "" : ", ") + sql_name(l.all[static_cast<std::size_t>(n - 1)].name);
        add("PRIMARY KEY (" + key + ")");
    }
    return s + ");\n";
}

std::string sql_create_indexes(const DumpOptions& o, const velko::Dictionary* dict,
                               const DumpColumns& l, const std::string& table, SqlNames* used)
{
    std::string s;
    // Without a dictionary, -1 keeps the loop from running at all. Index 0 is the primary key,
    // skipped when the table already declares it; nindex itself is included, so 2 gives indexes 0,
    // 1 and 2.
    const int nindex = dict != nullptr ? dict->nindex() : -1;
    for (int k = o.primary_key ? 1 : 0; k <= nindex; k++) {
        std::vector<int> fields = key_fields(dict, k);
        if (fields.empty())
            continue;
        std::string cols;
        bool whole = true;
        for (int n : fields) {
            int c = chosen_of_field(l, n);
            // One key column left out of the dump drops the whole index, since the table has no
            // such column to name.
            if (c < 0) {
                whole = false;
                break;
            }
            cols +=
                (cols.empty() ? "" : ", ") +
                sql_name(
                    l.all[static_cast<std::size_t>(l.chosen[static_cast<std::size_t>(c)])].name);
        }
        if (!whole)
            continue;
        std::string name =
            unique_sql_name(table + (k == 0 ? "_primary" : "_index" + std::to_string(k)), used);
        s += "CREATE INDEX " + sql_name(name) + " ON " + sql_name(table) + " (" + cols + ");\n";
    }
    return s;
}

// Fills cols with indexes into l.all, in key order, as primary_key_unique expects them. On failure
// cols may hold part of the key.
bool primary_key_columns(const velko::Dictionary* dict, const DumpColumns& l,
                         const std::string& shown, std::vector<int>* cols)
{
    cols->clear();
    std::vector<int> fields = key_fields(dict, 0);
    if (fields.empty()) {
        fail("%s: --primary-key: the file has no primary key", shown.c_str());
        return false;
    }
    for (int n : fields) {
        int c = chosen_of_field(l, n);
        if (c < 0) {
            fail("%s: --primary-key: the key's column '%s' is not among the columns dumped",
                 shown.c_str(), l.all[static_cast<std::size_t>(n - 1)].name.c_str());
            return false;
        }
        cols->push_back(l.chosen[static_cast<std::size_t>(c)]);
    }
    return true;
}

// The key of a record as SQL compares the values written: the literals of
// its key columns one after the other (each literal ends where the next
// begins), a real zero of either sign written as 0.
bool primary_key_unique(const DumpOptions& o, const Source& src, const DumpColumns& l,
                        const std::vector<int>& cols, const std::string& shown)
{
    // Maps each key to the number of the first record that holds it, so memory grows with the
    // number of records dumped.
    std::unordered_map<std::string, std::int32_t> seen;
    const Layout& lay = src.lay;
    // Reads about 1 MiB at a time: 100-byte slots give 10485 per block. A slot longer than 1 MiB
    // would give 0, hence the minimum of one.
    std::int32_t per = (1 << 20) / lay.rec_len;
    if (per < 1)
        per = 1;
    std::vector<unsigned char> block(static_cast<std::size_t>(per) *
                                     static_cast<std::size_t>(lay.rec_len));
    std::string key, lit;
    for (std::int32_t r = 1;;) {
        std::int32_t got = read_slots(src, r, block.data(), per);
        if (got < 0) {
            fail("%s: %s", shown.c_str(), text(host::strerror(host::err())).c_str());
            return false;
        }
        for (std::int32_t i = 0; i < got; i++) {
            const unsigned char* slot =
                block.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(lay.rec_len);
            // Slots the dump leaves out must not count as duplicates of those it writes.
            if (!dumped(o, slot[0]))
                continue;
            key.clear();
            for (int c : cols) {
                const Column& col = l.all[static_cast<std::size_t>(c)];
                lit.clear();
                // put_value appends, so lit is cleared first. Using the dump's own SQL form means
                // texts that differ only in trimmed blanks collide here too.
                put_value(lit, col, slot, lay.rec_len, lay.data_off, Format::SQL);
                // -0.0 and 0.0 are different texts but equal values in SQL; both become 0 and so
                // count as the same key.
                if (std::string(sql_type(col)) == "REAL" && !lit.empty() && lit[0] != '\'' &&
                    std::strtod(lit.c_str(), nullptr) == 0)
                    lit = "0";
                key += lit;
                key += ',';
            }
            // emplace leaves an existing entry alone, so at->second is still the earlier record.
            // Slot numbers start at 1, and r + i is the number of slot i in this block.
            auto [at, fresh] = seen.emplace(key, r + i);
            if (!fresh) {
                // Drops the comma after the last literal, for the message only.
                key.pop_back();
                fail("%s: --primary-key: records %ld and %ld hold the same key (%s); nothing "
                     "written",
                     shown.c_str(), static_cast<long>(at->second), static_cast<long>(r + i),
                     key.c_str());
                return false;
            }
        }
        // A short block is the end of the file. The second test stops before r + got would
        // overflow 32 bits.
        if (got < per || r > INT32_MAX - got)
            break;
        r += got;
    }
    return true;
}

} // namespace velkocmd
