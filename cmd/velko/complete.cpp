// velko --complete WORD...: the words that may follow, for the shell's
// completion (completion/velko.bash). The words are those of the command
// line after "velko", the last one the word being completed (it may be
// empty); a "=" of their own joins an option and its value, as bash splits
// "--codepage=437". The first line of the answer says what the shell adds of
// its own ("files", "dirs" or "-" for nothing), every further line is one
// candidate that begins with the word being completed. Everything comes
// from the table of subcommands and, for names, from the library's tables,
// read as `velko list` reads them; nothing is printed on an error.
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

struct Answer {
    const char* shell = "-";
    std::vector<std::string> words;
    std::string prefix; // what every candidate begins with
    std::string lead;   // put before each candidate ("--format=")

    void add(const std::string& w)
    {
        if (w.compare(0, prefix.size(), prefix) == 0)
            words.push_back(lead + w);
    }
    void add_choices(const char* choices)
    {
        std::string all = choices;
        for (std::size_t at = 0; at <= all.size();) {
            std::size_t end = all.find(' ', at);
            if (end == std::string::npos)
                end = all.size();
            add(all.substr(at, end - at));
            at = end + 1;
        }
    }
};

// The tables are read by record number (read_table), so that a record that
// does not read is not taken for the end of the table: a table that does
// not read whole offers no names at all rather than some of them, and says
// nothing (the shell shows no message).
void database_names(Answer* a, const char* suffix)
{
    std::vector<std::string> names;
    std::string why;
    if (!read_table(
            "/dbase", "registry", sizeof(velko::DatabaseEntry),
            [&](const void* rec) {
                const auto* e = static_cast<const velko::DatabaseEntry*>(rec);
                names.push_back(field_bytes(e->name, sizeof e->name));
            },
            &why))
        return;
    for (const std::string& n : names)
        a->add(n + suffix);
}

// DB~FILE names: the data bases with their "~" until one is typed, then the
// logical files of that data base ("~FILE": the data base DBASE names).
void logical_names(Answer* a)
{
    std::size_t tilde = a->prefix.find('~');
    if (tilde == std::string::npos) {
        database_names(a, "~");
        return;
    }
    std::string db = a->prefix.substr(0, tilde);
    std::string given = db;
    if (db.empty()) {
        const char* dbase = host::env("DBASE");
        if (dbase == nullptr || *dbase == '\0')
            return;
        db = dbase;
    }
    if (db.size() > sizeof(velko::DatabaseEntry::name))
        return; // no data base has so long a name
    velko::DatabaseEntry dbe{};
    std::memcpy(dbe.name, db.data(), db.size());
    std::vector<velko::LogicalFileEntry> files;
    std::string why;
    if (!logical_files(dbe, &files, &why))
        return;
    for (const velko::LogicalFileEntry& e : files)
        a->add(given + "~" + field_bytes(e.logical, sizeof e.logical));
}

const Option* option_named(const Command& c, const std::string& name)
{
    const Option* o = find_option(c.options, name.c_str());
    return o != nullptr && std::strlen(o->name) == name.size() ? o : nullptr;
}

// The names that may stand for the operand, by the words of its synopsis:
// NAME a DB~FILE name or a file, FILE a file, DB a data base, DIR a
// directory, SUBCOMMAND a subcommand ("FILE|DB": a file or a data base).
void operand(const Command& c, Answer* a)
{
    std::vector<std::string> kinds;
    std::string what = c.operand;
    for (std::size_t at = 0; at <= what.size();) {
        std::size_t end = what.find('|', at);
        if (end == std::string::npos)
            end = what.size();
        kinds.push_back(what.substr(at, end - at));
        at = end + 1;
    }
    auto has = [&](const char* k) {
        for (const std::string& x : kinds)
            if (x == k)
                return true;
        return false;
    };
    if (has("SUBCOMMAND"))
        for (const Command* k = commands; k->name != nullptr; k++)
            a->add(k->name);
    if (has("DIR"))
        a->shell = "dirs";
    if (has("NAME") || has("FILE"))
        a->shell = "files";
    // A path names no data base.
    if (a->prefix.find('/') != std::string::npos)
        return;
    if (has("NAME"))
        logical_names(a);
    if (has("DB"))
        database_names(a, "");
}

} // namespace

int complete(int argc, char** argv)
{
    // The words, with "X" "=" "V" joined into "X=V" but for the last word.
    std::vector<std::string> words;
    std::vector<bool> joined; // the word came with a "=" of its own
    for (int i = 0; i < argc; i++) {
        std::string w = argv[i];
        if (w == "=" && !words.empty()) {
            words.back() += "=";
            joined.back() = true;
            if (i + 1 < argc) {
                words.back() += argv[++i];
            }
            continue;
        }
        words.push_back(w);
        joined.push_back(false);
    }
    Answer a;
    if (words.empty()) {
        words.push_back("");
        joined.push_back(false);
    }
    std::string cur = words.back();
    bool split_value = joined.back();
    words.pop_back();
    a.prefix = cur;

    if (words.empty()) {
        if (cur.rfind("-", 0) == 0) {
            for (const char* o : {"--help", "--version", "-h", "-V"})
                a.add(o);
        } else {
            for (const Command* c = commands; c->name != nullptr; c++)
                a.add(c->name);
        }
    } else if (const Command* c = find_command(words[0].c_str())) {
        const Option* pending = nullptr; // an option waiting for its value
        bool options_end = false;
        int operands = 0;
        for (std::size_t i = 1; i < words.size(); i++) {
            if (pending != nullptr) {
                pending = nullptr;
            } else if (!options_end && words[i] == "--") {
                options_end = true;
            } else if (options_end || !is_option(words[i].c_str())) {
                operands++;
            } else if (const Option* o = option_named(*c, words[i]); o && o->value != nullptr) {
                pending = o;
            }
        }
        std::size_t eq = cur.find('=');
        if (pending != nullptr) {
            if (pending->choices != nullptr)
                a.add_choices(pending->choices);
            else
                a.shell = "files";
        } else if (!options_end && cur.rfind("-", 0) == 0 && eq != std::string::npos) {
            // "--format=j": the value, after the option when it is one word.
            const Option* o = option_named(*c, cur.substr(0, eq));
            if (o != nullptr && o->choices != nullptr) {
                a.prefix = cur.substr(eq + 1);
                if (!split_value)
                    a.lead = cur.substr(0, eq + 1);
                a.add_choices(o->choices);
            }
        } else if (!options_end && cur.rfind("-", 0) == 0) {
            for (const Option* o = c->options; o != nullptr && o->name != nullptr; o++)
                a.add(o->name);
            a.add("--help");
        } else if (operands == 0) {
            operand(*c, &a);
        }
    }
    std::string out = std::string(a.shell) + "\n";
    for (const std::string& w : a.words)
        out += w + "\n";
    host::oprint("%s", out.c_str());
    return OK;
}

} // namespace velkocmd
