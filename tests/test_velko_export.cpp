// velko dump as an export: a whole data base at once, the SQL schema from
// the dictionary, batched INSERTs, key order, output files and the options of
// the CSV, TSV and SQL forms. Every output is read back by a real reader:
// the sqlite3 shell for SQL, Python's csv and json modules for the others.
#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "json.h"
#include "table.h"

using namespace fixture;

namespace {

using Rows = std::vector<std::vector<std::string>>;

fixture::Run velko(const std::vector<std::string>& args, const std::string& dir = "",
                   const std::vector<std::string>& env = {})
{
    std::vector<std::string> a = {"dump"};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(VELKO_BIN, a, dir, {"HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="}, env);
}

fixture::Run sqlite(const std::string& db, const std::string& sql)
{
    return run({SQLITE3_BIN, db, sql});
}

// The rows of a CSV or TSV file as Python's csv module reads them.
Rows python_csv(const std::string& path, char delimiter)
{
    std::string script = "import csv, json, sys\n"
                         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                         "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2], "
                         "strict=True))))\n";
    fixture::Run r = run({PYTHON3_BIN, "-c", script, path, std::string(1, delimiter)});
    EXPECT_EQ(r.status, 0) << r.err;
    Rows rows;
    Json j = parse_json(r.out);
    for (const Json& row : j.array) {
        rows.emplace_back();
        for (const Json& v : row.array)
            rows.back().push_back(v.str());
    }
    return rows;
}

// JSON Lines as Python's json module reads them: per line the member names
// in order and the values, each value's JSON text as Python writes it back.
Rows python_jsonl(const std::string& path)
{
    std::string script = "import json, sys\n"
                         "out = []\n"
                         "for line in open(sys.argv[1], encoding='utf-8'):\n"
                         "    o = json.loads(line)\n"
                         "    out.append([k + '=' + json.dumps(v) for k, v in o.items()])\n"
                         "print(json.dumps(out))\n";
    fixture::Run r = run({PYTHON3_BIN, "-c", script, path});
    EXPECT_EQ(r.status, 0) << r.err;
    Rows rows;
    for (const Json& row : parse_json(r.out).array) {
        rows.emplace_back();
        for (const Json& v : row.array)
            rows.back().push_back(v.str());
    }
    return rows;
}

// A text as Python's json.dumps writes it (the texts here are ASCII).
std::string python_string(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '\t' ? std::string("\\t") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

std::vector<std::string> dir_names(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Bytes area(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// orders: keyed, primary key id, a secondary index on customer (two records
// share one), a deleted record; customers that hold ';', a tab and a quote.
Dict orders_dict()
{
    Dict d;
    d.org = 5;
    d.rec_len = 1 + 20;
    d.fields = {{"id", 2, 2, 0}, {"customer", 1, 10, 2}, {"total", 5, 8, 12}};
    d.indexes = {{{1}}, {{2}}};
    return d;
}
struct Order {
    unsigned char st;
    int id;
    std::string customer;
    double total;
    std::string total_text;
};
const std::vector<Order> ORDERS = {
    {'a', 3, "Ann", 10.5, "10.5"}, {'a', 1, "Bob;x", 2.25, "2.25"},  {'d', 9, "Gone", 0, "0"},
    {'a', 2, "Ann", -1.5, "-1.5"}, {'a', 7, "C\ty \"q\"", 7, "7.0"}, {'a', 5, "Abe", 0.5, "0.5"}};

std::vector<Slot> order_slots(const std::vector<Order>& rows)
{
    std::vector<Slot> s;
    for (const Order& o : rows)
        s.push_back({o.st, area({le16(static_cast<std::int16_t>(o.id)), text_data(o.customer, 10),
                                 lef64(o.total)})});
    return s;
}

// The active orders as CSV fields, in slot order.
Rows order_rows()
{
    Rows r;
    for (const Order& o : ORDERS)
        if (o.st == 'a')
            r.push_back({std::to_string(o.id), o.customer, o.total_text});
    return r;
}

// A data base of several logical files: every organization, a secondary
// index, and one whose physical file is missing.
struct Sales {
    TempDir t;
    std::vector<std::string> env;
    Sales()
    {
        Home home(t / "home");
        home.db({"sales", t / "db"});
        for (const char* lf : {"orders", "items", "rates", "broken"})
            home.lfile({"sales", lf, lf});
        home.write();
        mkdirs(t / "db");
        write_table(t / "db/orders", orders_dict(), order_slots(ORDERS));
        Dict items;
        items.rec_len = 1 + 12;
        items.fields = {{"code", 7, 8, 0}, {"qty", 4, 4, 8}};
        write_table(t / "db/items", items,
                    {{'a', area({text_data("p1", 8), le32(5)})},
                     {'a', area({text_data("p2", 8), le32(-7)})}});
        Dict rates;
        rates.org = 3;
        rates.nrec = 11;
        rates.hash_method = 2;
        rates.probe_method = 1;
        rates.rec_len = 1 + 10;
        rates.fields = {{"code", 7, 6, 0}, {"rate", 4, 4, 6}};
        rates.indexes = {{{1}}};
        Hashed h(rates);
        h.place(area({text_data("eur", 6), le32(100)}));
        h.place(area({text_data("usd", 6), le32(90)}));
        h.write(t / "db/rates");
        mkdirs(t / "work");
        env = {"VELKO=" + home.dir(), "DBASE="};
    }
};

TEST(VelkoExport, WholeDataBaseAsSqlLoadsIntoSqlite3)
{
    Sales s;
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "-o FILE" : "standard output");
        std::vector<std::string> args = {"--format", "sql", "sales"};
        if (to_file)
            args.insert(args.begin(), {"-o", s.t / "sales.sql"});
        fixture::Run r = velko(args, s.t / "work", s.env);
        EXPECT_EQ(r.status, 1);
        // The damaged file is reported with its reason, and alone.
        EXPECT_NE(r.err.find("velko: sales~broken: the physical file"), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        std::string script = s.t / "sales.sql";
        if (to_file) {
            EXPECT_EQ(r.out, "");
        } else {
            write_file(script, r.out);
        }
        std::string db = s.t / (to_file ? "a.db" : "b.db");
        fixture::Run load = run({SQLITE3_BIN, db, ".read " + script});
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.err, "");

        EXPECT_EQ(
            sqlite(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").out,
            "items\norders\nrates\n");
        EXPECT_EQ(sqlite(db, "SELECT id, customer, total, typeof(id), typeof(customer), "
                             "typeof(total) FROM orders ORDER BY rowid")
                      .out,
                  "3|Ann|10.5|integer|text|real\n1|Bob;x|2.25|integer|text|real\n"
                  "2|Ann|-1.5|integer|text|real\n7|C\ty \"q\"|7.0|integer|text|real\n"
                  "5|Abe|0.5|integer|text|real\n");
        EXPECT_EQ(sqlite(db, "SELECT code, qty, typeof(qty) FROM items ORDER BY rowid").out,
                  "p1|5|integer\np2|-7|integer\n");
        EXPECT_EQ(sqlite(db, "SELECT code, rate FROM rates ORDER BY code").out,
                  "eur|100\nusd|90\n");
        // The indexes of the dictionaries, their key columns in key order.
        EXPECT_EQ(sqlite(db, "SELECT m.tbl_name, m.name, group_concat(i.name) FROM sqlite_master "
                             "m, pragma_index_info(m.name) i WHERE m.type = 'index' GROUP BY "
                             "m.name ORDER BY m.name")
                      .out,
                  "orders|orders_index1|customer\norders|orders_primary|id\n"
                  "rates|rates_primary|code\n");
        // No constraint the data could break: the indexes are not unique.
        EXPECT_EQ(sqlite(db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%UNIQUE%' OR sql "
                             "LIKE '%PRIMARY KEY%'")
                      .out,
                  "0\n");
    }
    // "DB~" names the data base as the plain name does, also where a file
    // of that name lies in the current directory; there the plain name is
    // the file's.
    fixture::Run plain = velko({"--format", "sql", "sales"}, s.t / "work", s.env);
    write_file(s.t / "work/sales", std::string());
    fixture::Run tilde = velko({"--format", "sql", "sales~"}, s.t / "work", s.env);
    EXPECT_EQ(tilde.status, 1);
    EXPECT_EQ(tilde.out, plain.out);
    fixture::Run local = velko({"--format", "sql", "sales"}, s.t / "work", s.env);
    EXPECT_EQ(local.status, 1);
    EXPECT_EQ(local.out, "");
    EXPECT_NE(local.err.find("./sales"), std::string::npos) << local.err;
}

TEST(VelkoExport, WholeDataBaseIntoADirectory)
{
    Sales s;
    struct Case {
        std::string format, ext;
    };
    for (const Case& c : {Case{"csv", ".csv"}, Case{"tsv", ".tsv"}, Case{"json", ".jsonl"}}) {
        SCOPED_TRACE(c.format);
        std::string dir = s.t / ("out-" + c.format);
        fixture::Run r =
            velko({"--format", c.format, "--output", dir, "sales"}, s.t / "work", s.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("velko: sales~broken: "), std::string::npos) << r.err;
        // One file per logical file that reads, nothing half written beside.
        EXPECT_EQ(dir_names(dir),
                  (std::vector<std::string>{"items" + c.ext, "orders" + c.ext, "rates" + c.ext}));
        if (c.format == "json") {
            Rows want;
            for (const Order& o : ORDERS)
                if (o.st == 'a')
                    want.push_back({"id=" + std::to_string(o.id),
                                    "customer=" + python_string(o.customer),
                                    "total=" + o.total_text});
            EXPECT_EQ(python_jsonl(dir + "/orders.jsonl"), want);
            EXPECT_EQ(python_jsonl(dir + "/items.jsonl"),
                      (Rows{{"code=\"p1\"", "qty=5"}, {"code=\"p2\"", "qty=-7"}}));
            continue;
        }
        char delim = c.format == "tsv" ? '\t' : ',';
        Rows want = {{"id", "customer", "total"}};
        for (const auto& row : order_rows())
            want.push_back(row);
        EXPECT_EQ(python_csv(dir + "/orders" + c.ext, delim), want);
        EXPECT_EQ(python_csv(dir + "/items" + c.ext, delim),
                  (Rows{{"code", "qty"}, {"p1", "5"}, {"p2", "-7"}}));
        Rows rates = python_csv(dir + "/rates" + c.ext, delim);
        std::sort(rates.begin() + 1, rates.end());
        EXPECT_EQ(rates, (Rows{{"code", "rate"}, {"eur", "100"}, {"usd", "90"}}));
    }
}

// Calls of one service in a run, from its HOST_COUNTS file.
long service_calls(const std::string& counts, const std::string& service)
{
    Bytes b = read_file(counts);
    std::string text(b.begin(), b.end());
    std::size_t at = text.find("\n" + service + " ");
    if (text.rfind(service + " ", 0) == 0)
        at = 0;
    else if (at != std::string::npos)
        at++;
    return at == std::string::npos ? -1 : std::stol(text.substr(at + service.size() + 1));
}

// Each read of a whole data base's export failing in turn, and each write.
// A read that fails is told as a read that failed (never as a file missing,
// not found or damaged), with the file it read: the registry or the logical
// file table, and then nothing is written; or one logical file, and then
// that one alone is left out, every other table or file being the sound
// one. A failed search of the registry is made again once the whole registry
// has been read, so a read failing there costs nothing: the output is the
// sound one. The files are read in that order (registry, table, the logical
// files by name) and a fault hits each of them. A write that fails is told
// with the file written, which is then absent (or, failing after its rename,
// there whole).
TEST(VelkoExport, AFileThatFailsPartWayIsLeftOutWhole)
{
    Sales s;
    std::vector<std::string> base = {"HOST_FAULT=", "HOST_TRACE=", "HOST_COUNTS=" + s.t / "counts"};
    auto dump_run = [&](const std::vector<std::string>& args, const std::string& fault) {
        std::vector<std::string> a = {"dump"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<std::string> env = s.env;
        if (!fault.empty())
            env.push_back("HOST_FAULT=" + fault);
        return run_program(VELKO_BIN, a, s.t / "work", base, env);
    };
    const std::string query = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
    auto table_rows = [&](const std::string& db, const std::string& table) {
        return sqlite(db, "SELECT * FROM \"" + table + "\" ORDER BY rowid").out;
    };
    const std::string broken =
        "velko: sales~broken: the physical file " + s.t / "db/broken" + " does not exist";
    const std::vector<std::string> readable = {"items", "orders", "rates"};
    const std::string eio = ": cannot write it: Input/output error";

    // What a run with a failed read told: the rank of the file that failed
    // in the order of reading (0 the registry, 1 the table, 2 on the logical
    // files by name) and what was left out: "*" all, "" nothing, else the
    // logical file. A run that tells anything else fails the test.
    struct Told {
        int rank = -1;
        std::string left_out;
    };
    auto told = [&](const fixture::Run& r) {
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> lines = lines_of(r.err);
        if (lines == std::vector<std::string>{broken})
            return Told{0, ""};
        if (lines.size() == 1 && lines[0].rfind("velko: the registry does not ", 0) == 0)
            return Told{0, "*"};
        if (lines.size() == 1 && lines[0].rfind("velko: the logical file table does not ", 0) == 0)
            return Told{1, "*"};
        for (std::size_t i = 0; i < readable.size(); i++) {
            std::string head = "velko: sales~" + readable[i] + ": ";
            if (lines.size() == 2 && lines[0] == broken && lines[1].rfind(head, 0) == 0) {
                for (const char* wrong : {"not found", "does not exist", "is damaged", "--dict"})
                    EXPECT_EQ(lines[1].find(wrong), std::string::npos) << lines[1];
                return Told{static_cast<int>(2 + i), readable[i]};
            }
        }
        ADD_FAILURE() << "what a failed read told: " << r.err;
        return Told{};
    };
    // The ranks told, in the order of the faults: never back to a file read
    // before, and every file hit.
    auto in_reading_order = [&](const std::vector<int>& ranks) {
        EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()));
        std::set<int> seen(ranks.begin(), ranks.end());
        EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4}));
    };

    // SQL: the script is loaded, and every table it made is the sound one.
    std::string sound_db = s.t / "sound.db";
    fixture::Run sound = dump_run({"--format", "sql", "-o", s.t / "sound.sql", "sales"}, "");
    ASSERT_EQ(sound.status, 1) << sound.err; // the missing file
    ASSERT_EQ(lines_of(sound.err), std::vector<std::string>{broken});
    ASSERT_EQ(run({SQLITE3_BIN, sound_db, ".read " + s.t / "sound.sql"}).status, 0);
    std::map<std::string, std::string> want;
    for (const std::string& table : lines_of(sqlite(sound_db, query).out))
        want[table] = table_rows(sound_db, table);
    ASSERT_EQ(want.size(), 3u);
    const long reads = service_calls(s.t / "counts", "read");
    const long writes = service_calls(s.t / "counts", "write");
    ASSERT_GT(reads, 0);
    ASSERT_GT(writes, 0);
    std::string script = s.t / "f.sql";
    std::vector<int> ranks;
    for (long n = 1; n <= reads; n++) {
        SCOPED_TRACE("read " + std::to_string(n));
        std::remove(script.c_str());
        fixture::Run r = dump_run({"--format", "sql", "-o", script, "sales"},
                                  "read:" + std::to_string(n) + ":5");
        Told t = told(r);
        ranks.push_back(t.rank);
        if (t.left_out == "*") {
            EXPECT_EQ(read_file(script), Bytes()) << "a script when nothing could be read";
            continue;
        }
        if (t.left_out.empty()) {
            EXPECT_EQ(read_file(script), read_file(s.t / "sound.sql"));
            continue;
        }
        std::string db = s.t / ("f" + std::to_string(n) + ".db");
        ASSERT_EQ(run({SQLITE3_BIN, db, ".read " + script}).status, 0);
        std::map<std::string, std::string> got;
        for (const std::string& table : lines_of(sqlite(db, query).out))
            got[table] = table_rows(db, table);
        std::map<std::string, std::string> expect = want;
        expect.erase(t.left_out);
        EXPECT_EQ(got, expect);
    }
    in_reading_order(ranks);
    for (long n = 1; n <= writes; n++) {
        SCOPED_TRACE("write " + std::to_string(n));
        std::remove(script.c_str());
        fixture::Run r = dump_run({"--format", "sql", "-o", script, "sales"},
                                  "write:" + std::to_string(n) + ":5");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{broken, "velko: " + script + eio}));
        EXPECT_EQ(read_file(script), Bytes());
    }

    // CSV into a directory: the same for reads; a write, rename or commit
    // that fails leaves the file it wrote out, the others the sound ones.
    std::string sound_dir = s.t / "sound-csv";
    ASSERT_EQ(dump_run({"--output", sound_dir, "sales"}, "").status, 1);
    std::vector<std::string> names = dir_names(sound_dir);
    ASSERT_EQ(names, (std::vector<std::string>{"items.csv", "orders.csv", "rates.csv"}));
    std::map<std::string, long> calls;
    for (const char* service : {"read", "write", "rename", "commit"})
        calls[service] = service_calls(s.t / "counts", service);
    auto same_but = [&](const std::string& dir, const std::string& left_out, bool may_be_there) {
        std::vector<std::string> expect;
        for (const std::string& f : names)
            if (f != left_out)
                expect.push_back(f);
        std::vector<std::string> got = dir_names(dir);
        if (may_be_there && got.size() == names.size())
            expect = names;
        EXPECT_EQ(got, expect);
        for (const std::string& f : got)
            EXPECT_EQ(read_file(dir + "/" + f), read_file(sound_dir + "/" + f)) << f;
    };
    ranks.clear();
    for (long n = 1; n <= calls["read"]; n++) {
        SCOPED_TRACE("csv read " + std::to_string(n));
        std::string dir = s.t / ("csv-read" + std::to_string(n));
        Told t = told(dump_run({"--output", dir, "sales"}, "read:" + std::to_string(n) + ":5"));
        ranks.push_back(t.rank);
        if (t.left_out == "*")
            EXPECT_EQ(dir_names(dir), std::vector<std::string>());
        else
            same_but(dir, t.left_out.empty() ? "" : t.left_out + ".csv", false);
    }
    in_reading_order(ranks);
    for (const char* service : {"write", "rename", "commit"}) {
        ASSERT_GT(calls[service], 0) << service;
        std::set<std::string> hit;
        for (long n = 1; n <= calls[service]; n++) {
            SCOPED_TRACE(std::string(service) + " " + std::to_string(n));
            std::string dir = s.t / ("csv-" + std::string(service) + std::to_string(n));
            fixture::Run r = dump_run({"--output", dir, "sales"},
                                      std::string(service) + ":" + std::to_string(n) + ":5");
            EXPECT_EQ(r.status, 1);
            std::vector<std::string> lines = lines_of(r.err);
            std::string file;
            for (const std::string& f : names)
                if (lines == std::vector<std::string>{broken, "velko: " + dir + "/" + f + eio})
                    file = f;
            EXPECT_NE(file, "") << r.err;
            hit.insert(file);
            // The directory's own commit comes after the rename.
            same_but(dir, file, std::string(service) == "commit");
        }
        EXPECT_EQ(hit, std::set<std::string>(names.begin(), names.end())) << service;
    }
}

// The data base is in the registry: no read that fails, wherever it falls,
// makes velko dump or velko check say it is not (a key search of the
// registry takes a failed read for "not there"), whether it is named DB or
// DB~; nor does a failed read of the logical file table leave its missing
// file out unsaid (a scan by the library takes it for the table's end), so
// no run ends with status 0. Each read of each run fails in turn.
TEST(VelkoExport, AFailedReadNeverTakesTheDataBaseForAbsent)
{
    Sales s;
    struct Case {
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {{{"dump", "--format", "sql", "sales"}},
                                     {{"dump", "--format", "sql", "sales~"}},
                                     {{"check", "sales"}},
                                     {{"check", "sales~"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> base = {
            "HOST_FAULT=", "HOST_TRACE=", "HOST_COUNTS=" + s.t / "counts"};
        fixture::Run sound = run_program(VELKO_BIN, c.args, s.t / "work", base, s.env);
        // The whole base was gone through: its missing file is told.
        ASSERT_NE((sound.out + sound.err).find("broken"), std::string::npos) << sound.err;
        const long reads = service_calls(s.t / "counts", "read");
        ASSERT_GT(reads, 0);
        for (long n = 1; n <= reads; n++) {
            SCOPED_TRACE("read " + std::to_string(n));
            std::vector<std::string> env = s.env;
            env.push_back("HOST_FAULT=read:" + std::to_string(n) + ":5");
            fixture::Run r = run_program(VELKO_BIN, c.args, s.t / "work", base, env);
            EXPECT_NE(r.status, 0);
            for (const char* wrong : {"no registry entry", "./sales does not exist"})
                EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
        }
    }
}

// One file through the options of the CSV and TSV forms, each read back by
// Python's csv module with the delimiter the case sets.
TEST(VelkoExport, CsvAndTsvOptionsReadBackThroughPython)
{
    TempDir t;
    write_table(t / "orders", orders_dict(), order_slots(ORDERS));
    Rows all = order_rows();
    auto pick = [&](std::vector<int> cols, bool header) {
        Rows out;
        std::vector<std::string> names = {"id", "customer", "total"};
        if (header) {
            out.emplace_back();
            for (int c : cols)
                out.back().push_back(names[static_cast<std::size_t>(c)]);
        }
        for (const auto& row : all) {
            out.emplace_back();
            for (int c : cols)
                out.back().push_back(row[static_cast<std::size_t>(c)]);
        }
        return out;
    };
    struct Case {
        std::vector<std::string> args;
        char delimiter;
        std::string eol; // every line ends so
        Rows want;
    };
    for (const Case& c : {
             Case{{}, ',', "\r\n", pick({0, 1, 2}, true)},
             Case{{"--columns", "total,id"}, ',', "\r\n", pick({2, 0}, true)},
             Case{{"--columns=customer"}, ',', "\r\n", pick({1}, true)},
             Case{{"--delimiter", ";"}, ';', "\r\n", pick({0, 1, 2}, true)},
             Case{{"--delimiter=|", "--no-header"}, '|', "\r\n", pick({0, 1, 2}, false)},
             Case{{"--delimiter", "\t", "--lf"}, '\t', "\n", pick({0, 1, 2}, true)},
             Case{{"--lf", "--columns", "id,customer"}, ',', "\n", pick({0, 1}, true)},
             Case{{"--format", "tsv"}, '\t', "\n", pick({0, 1, 2}, true)},
             Case{{"--format", "tsv", "--no-header", "--columns", "customer,id"},
                  '\t',
                  "\n",
                  pick({1, 0}, false)},
         }) {
        std::vector<std::string> args = c.args;
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        args.push_back(t / "orders");
        fixture::Run r = velko(args);
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(t / "out.txt", r.out);
        EXPECT_EQ(python_csv(t / "out.txt", c.delimiter), c.want);
        // The line ends: every record's, and no other CR (none of the
        // values holds one).
        std::size_t crs = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\r'));
        std::size_t lfs = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        EXPECT_EQ(lfs, c.want.size());
        EXPECT_EQ(crs, c.eol == "\r\n" ? c.want.size() : 0u);
    }
}

std::string join(const std::vector<std::string>& v, const std::string& sep)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); i++)
        s += (i ? sep : "") + v[i];
    return s;
}

// The SQL options, each script loaded by the sqlite3 shell and queried back.
TEST(VelkoExport, SqlOptionsLoadIntoSqlite3)
{
    TempDir t;
    // Enough rows for batches of several statements.
    std::vector<Order> rows;
    for (int i = 0; i < 250; i++)
        rows.push_back({'a', 1000 - i, "c" + std::to_string(i % 7), i * 0.25, ""});
    write_table(t / "orders", orders_dict(), order_slots(rows));
    struct Case {
        std::vector<std::string> args;
        std::string table;
        std::size_t inserts; // INSERT statements in the script
        std::string indexes; // the indexes the schema has
    };
    for (const Case& c : {
             Case{{}, "orders", 2, "orders_index1,orders_primary"},
             Case{{"--batch", "1"}, "orders", 250, "orders_index1,orders_primary"},
             Case{{"--batch=100"}, "orders", 3, "orders_index1,orders_primary"},
             Case{{"--batch", "1000000"}, "orders", 1, "orders_index1,orders_primary"},
             Case{{"--table", "Sales 2026"},
                  "Sales 2026",
                  2,
                  "Sales 2026_index1,Sales 2026_primary"},
             Case{{"--columns", "total,id"}, "orders", 2, "orders_primary"},
             Case{{"--primary-key"}, "orders", 2, "orders_index1"},
         }) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(join(args, " "));
        args.insert(args.begin(), {"--format", "sql"});
        args.push_back(t / "orders");
        fixture::Run r = velko(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t inserts = 0;
        for (std::size_t at = 0; (at = r.out.find("INSERT INTO", at)) != std::string::npos; at++)
            inserts++;
        EXPECT_EQ(inserts, c.inserts);
        write_file(t / "s.sql", r.out);
        std::string db = t / "x.db";
        std::remove(db.c_str());
        fixture::Run load = run({SQLITE3_BIN, db, ".read " + t / "s.sql"});
        ASSERT_EQ(load.status, 0) << load.err;
        std::string q = "\"" + c.table + "\"";
        EXPECT_EQ(sqlite(db, "SELECT count(*), sum(id), sum(total) FROM " + q).out,
                  "250|218875|7781.25\n");
        EXPECT_EQ(sqlite(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                             "WHERE type = 'index' ORDER BY name)")
                      .out,
                  c.indexes + "\n");
        if (c.args.size() == 2 && c.args[0] == "--columns") {
            EXPECT_EQ(sqlite(db, "SELECT group_concat(name) FROM pragma_table_info(" + q + ")").out,
                      "total,id\n");
        }
        if (c.args == std::vector<std::string>{"--primary-key"}) {
            EXPECT_EQ(sqlite(db, "SELECT name FROM pragma_table_info('orders') WHERE pk = 1").out,
                      "id\n");
        }
    }
}

// The schema alone makes typed tables that the shell's .import fills from
// the rows as CSV; the rows alone go into the same schema.
TEST(VelkoExport, SchemaAloneThenImportIntoTypedColumns)
{
    TempDir t;
    write_table(t / "orders", orders_dict(), order_slots(ORDERS));
    fixture::Run schema = velko({"--schema", t / "orders"});
    ASSERT_EQ(schema.status, 0) << schema.err;
    EXPECT_EQ(schema.out.find("INSERT"), std::string::npos) << schema.out;
    fixture::Run csv = velko({"--no-header", "--lf", t / "orders"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    write_file(t / "schema.sql", schema.out);
    write_file(t / "rows.csv", csv.out);
    std::string db = t / "a.db";
    fixture::Run load = run({SQLITE3_BIN, db, ".read " + t / "schema.sql",
                             ".import --csv " + t / "rows.csv" + " orders"});
    ASSERT_EQ(load.status, 0) << load.err;
    std::string want = "3|Ann|10.5|integer|text|real\n1|Bob;x|2.25|integer|text|real\n"
                       "2|Ann|-1.5|integer|text|real\n7|C\ty \"q\"|7.0|integer|text|real\n"
                       "5|Abe|0.5|integer|text|real\n";
    std::string query = "SELECT id, customer, total, typeof(id), typeof(customer), "
                        "typeof(total) FROM orders ORDER BY rowid";
    EXPECT_EQ(sqlite(db, query).out, want);
    // The rows alone into a database that has the schema.
    fixture::Run rows = velko({"--format", "sql", "--no-schema", t / "orders"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out.find("CREATE"), std::string::npos) << rows.out;
    write_file(t / "rows.sql", rows.out);
    std::string db2 = t / "b.db";
    load = run({SQLITE3_BIN, db2, ".read " + t / "schema.sql", ".read " + t / "rows.sql"});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(sqlite(db2, query).out, want);
}

// Key order against a sort of the records by the index's key.
TEST(VelkoExport, OrderFollowsTheIndexKey)
{
    TempDir t;
    std::vector<Order> rows;
    for (int i = 0; i < 3000; i++) {
        int id = (i * 7919) % 3000 + 1;
        rows.push_back(
            {i % 13 == 0 ? static_cast<unsigned char>('d') : static_cast<unsigned char>('a'), id,
             "n" + std::to_string((i * 31) % 97), i * 0.5, ""});
    }
    write_table(t / "orders", orders_dict(), order_slots(rows), 5);
    struct Case {
        std::string order;
        int column; // of id, customer
    };
    for (const Case& c : {Case{"0", 0}, Case{"id", 0}, Case{"1", 1}, Case{"customer", 1}}) {
        SCOPED_TRACE(c.order);
        fixture::Run r =
            velko({"--order", c.order, "--no-header", "--columns", "id,customer", t / "orders"});
        ASSERT_EQ(r.status, 0) << r.err;
        write_file(t / "o.csv", r.out);
        Rows got = python_csv(t / "o.csv", ',');
        Rows want;
        for (const Order& o : rows)
            if (o.st == 'a')
                want.push_back({std::to_string(o.id), o.customer});
        // Every active record once, ordered by the key (ids as numbers).
        Rows sorted_got = got;
        std::sort(sorted_got.begin(), sorted_got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted_got, want);
        for (std::size_t i = 1; i < got.size(); i++) {
            if (c.column == 0)
                ASSERT_LT(std::stoi(got[i - 1][0]), std::stoi(got[i][0])) << i;
            else
                ASSERT_LE(got[i - 1][1], got[i][1]) << i;
        }
    }
}

TEST(VelkoExport, OrderRefusesWhatNoSoundIndexGives)
{
    TempDir t;
    std::vector<Slot> slots = order_slots(ORDERS);
    write_table(t / "orders", orders_dict(), slots);
    Dict seq = orders_dict();
    seq.org = 1;
    write_table(t / "seq", seq, slots);
    // A node of index 1 whose entry count is out of range.
    write_table(t / "bad", orders_dict(), slots);
    Bytes idx = read_file(t / "bad.i");
    Bytes root(idx.begin() + 4, idx.begin() + 8);
    std::size_t node = static_cast<std::size_t>(root[0] | root[1] << 8) * 512;
    idx[node] = 0xFF;
    idx[node + 1] = 0x7F;
    write_file(t / "bad.i", idx);
    // An active record the index does not hold: the data file grown after
    // the index was written.
    write_table(t / "short", orders_dict(), slots);
    std::vector<Slot> more = slots;
    more.push_back({'a', area({le16(42), text_data("Zed", 10), lef64(1)})});
    Bytes data = data_bytes(DataFile{21, 1, std::nullopt, more});
    write_file(t / "short", data);
    // A record the index names that is deleted now, and one it does not
    // name made active: as many active records as entries.
    write_table(t / "stale", orders_dict(), slots);
    Bytes st = read_file(t / "stale");
    st[0] = 'd';
    st[2 * 21] = 'a';
    write_file(t / "stale", st);
    struct Case {
        std::string name, order, err_has;
    };
    for (const Case& c :
         {Case{"orders", "2", "no such index; the indexes in key order are: 0 (id), 1 (customer)"},
          Case{"orders", "total", "no such index"},
          Case{"seq", "0", "index 0 of a sequential file is no B-tree"},
          Case{"bad", "1", "index 1 is damaged"},
          Case{"short", "0", "index 0 holds 5 records and the file 6 active ones"},
          Case{"stale", "customer", "which is not active"}}) {
        SCOPED_TRACE(c.name + " --order " + c.order);
        fixture::Run r = velko({"--order", c.order, t / c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        if (c.name != "stale") {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(VelkoExport, PrimaryKeyRefusedWhenAKeyRepeats)
{
    TempDir t;
    std::vector<Order> rows = ORDERS;
    rows.push_back({'a', 3, "Dup", 1, ""});
    write_table(t / "dup", orders_dict(), order_slots(rows));
    fixture::Run r = velko({"--format", "sql", "--primary-key", t / "dup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("records 1 and 7 hold the same key (3)"), std::string::npos) << r.err;
    // Without it the same rows load, the repeat included.
    r = velko({"--format", "sql", t / "dup"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(t / "d.sql", r.out);
    ASSERT_EQ(run({SQLITE3_BIN, t / "d.db", ".read " + t / "d.sql"}).status, 0);
    EXPECT_EQ(sqlite(t / "d.db", "SELECT count(*) FROM dup WHERE id = 3").out, "2\n");
    // A file without a primary key has none to declare.
    Dict seq;
    seq.rec_len = 3;
    seq.fields = {{"n", 2, 2, 0}};
    write_table(t / "seq", seq, {{'a', le16(1)}});
    r = velko({"--format", "sql", "--primary-key", t / "seq"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the file has no primary key"), std::string::npos) << r.err;
}

// -o FILE: the output is the file whole or the old file untouched, and no
// new file is left beside it.
TEST(VelkoExport, OutputFileIsWrittenWholeOrNotAtAll)
{
    TempDir t;
    write_table(t / "orders", orders_dict(), order_slots(ORDERS));
    mkdirs(t / "out");
    std::string target = t / "out/orders.csv";
    fixture::Run plain = velko({t / "orders"});
    ASSERT_EQ(plain.status, 0);
    fixture::Run r = velko({"-o", target, t / "orders"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Bytes got = read_file(target);
    EXPECT_EQ(std::string(got.begin(), got.end()), plain.out);

    // Failures after the file was begun: the old content stays.
    write_file(target, std::string("old\n"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    for (const Case& c :
         {Case{{"--order", "5"}, {}}, Case{{}, {"HOST_FAULT=write:1:28"}},
          Case{{}, {"HOST_FAULT=commit:1:5"}}, Case{{}, {"HOST_FAULT=rename:1:13"}}}) {
        SCOPED_TRACE(join(c.args, " ") + join(c.env, " "));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", target, t / "orders"});
        std::vector<std::string> a = {"dump"};
        a.insert(a.end(), args.begin(), args.end());
        fixture::Run f =
            run_program(VELKO_BIN, a, "", {"HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="}, c.env);
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_NE(f.err, "");
        Bytes now = read_file(target);
        EXPECT_EQ(std::string(now.begin(), now.end()), "old\n");
        EXPECT_EQ(dir_names(t / "out"), std::vector<std::string>{"orders.csv"});
    }
    // A directory is no file to write.
    r = velko({"-o", t / "out", t / "orders"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
    r = velko({"-o", t / "nowhere/x.csv", t / "orders"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(VelkoExport, OptionsThatDoNotApplyAreUsageErrors)
{
    Sales s;
    std::string f = s.t / "db/orders";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_has;
    };
    for (const Case& c : {
             Case{{"--delimiter", "ab", f}, 2, "--delimiter takes one ASCII character"},
             Case{{"--delimiter", "\"", f}, 2, "--delimiter takes one ASCII character"},
             Case{{"--format", "json", "--delimiter", ";", f},
                  2,
                  "--delimiter is for the format csv, not json"},
             Case{{"--format", "tsv", "--lf", f}, 2, "--lf is for the format csv, not tsv"},
             Case{{"--format", "sql", "--no-header", f}, 2, "--no-header is for the format csv"},
             Case{{"--table", "x", f}, 2, "--table is for the format sql, not csv"},
             Case{{"--format", "sql", "--batch", "0", f}, 2, "--batch takes a count of rows"},
             Case{{"--format", "sql", "--batch", "9x", f}, 2, "--batch takes a count of rows"},
             Case{{"--schema", "--no-schema", f}, 2, "exclude each other"},
             Case{{"--format", "csv", "--schema", f}, 2, "--schema is for the format sql"},
             Case{{"--columns", "id,,total", f}, 2, "an empty column name"},
             Case{{"--columns", "id,id", f}, 2, "named twice"},
             Case{{"--columns", "id,price", f},
                  2,
                  "no column 'price'; its columns are: id, customer, total"},
             Case{{"--order", "0", "--deleted", f}, 2, "not with --deleted"},
             Case{{"--columns", "id", "sales"}, 2, "sales is a data base"},
             Case{{"--order", "0", "sales"}, 2, "sales is a data base"},
             Case{{"sales"}, 2, "goes to a directory: --output DIR"},
             Case{{"--output"}, 2, "--output needs a value"},
         }) {
        SCOPED_TRACE(join(c.args, " "));
        fixture::Run r = velko(c.args, s.t / "work", s.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
