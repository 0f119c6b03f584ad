// The velko command run as a process: the subcommand table and its usage
// errors, `list` and `info` on library homes of every table organization and
// on data files of every organization, code pages, and a run that changes
// nothing it reads. Files come from the fixture writer; JSON output is parsed
// back with the fixture's own reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "json.h"
#include "logread.h"

namespace {

using fixture::Bytes;
using fixture::Home;
using fixture::Json;
using fixture::TableOrg;

using fixture::lines_of;

fixture::Run velko(const std::vector<std::string>& args, const std::string& dir = "",
                   const std::vector<std::string>& env = {})
{
    return fixture::run_program(VELKO_BIN, args, dir,
                                {"HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="}, env);
}

// The words of a line split at runs of two or more blanks (the columns).
std::vector<std::string> columns_of(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t gap = line.find("  ", at);
        if (gap == std::string::npos)
            gap = line.size();
        out.push_back(line.substr(at, gap - at));
        at = line.find_first_not_of(' ', gap);
        if (at == std::string::npos)
            break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The subcommand table
// ---------------------------------------------------------------------------

TEST(VelkoCommand, HelpAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        std::string out_has; // on the standard output
    } cases[] = {
        {{"--help"}, "  log "},
        {{"-h"}, "  info "},
        {{"help"}, "  list "},
        {{"--help"}, "  -V, --version "},
        {{"--version"}, "velko (velko-tools) 1.0.0\n"},
        {{"-V"}, "velko (velko-tools) 1.0.0\n"},
        {{"help", "info"}, "usage: velko info "},
        {{"help", "help"}, "usage: velko help [SUBCOMMAND]\n"},
        {{"help", "--help"}, "usage: velko help [SUBCOMMAND]\n"},
        {{"info", "--help"}, "usage: velko info "},
        {{"log", "x", "-h"}, "usage: velko log "},
        {{"list", "--json", "--help"}, "usage: velko list "},
        {{"locks", "--help"}, "usage: velko locks [--json] [--codepage 437|850|raw] DIR\n"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        fixture::Run r = velko(c.args, "", {"VELKO=/nonexistent"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A usage error is one line that says what is wrong, then where to read
// more, on the standard error stream alone, with status 2.
TEST(VelkoCommand, UsageErrorsAreOneLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string line; // the first line of the standard error
        std::string sub;  // the subcommand the second line names, or none
    } cases[] = {
        {{}, "velko: no subcommand given", ""},
        {{"nosuch"}, "velko: no subcommand 'nosuch'", ""},
        {{"--nosuch"}, "velko: unknown option '--nosuch'", ""},
        {{"-v"}, "velko: unknown option '-v'", ""},
        {{"help", "nosuch"}, "velko help: no subcommand 'nosuch'", "help"},
        {{"help", "info", "log"}, "velko help: one SUBCOMMAND only", "help"},
        {{"help", "--json"}, "velko help: unknown option '--json'", "help"},
        {{"info"}, "velko info: NAME missing", "info"},
        {{"info", "a", "b"}, "velko info: one NAME only", "info"},
        {{"info", "--nosuch", "a"}, "velko info: unknown option '--nosuch'", "info"},
        {{"info", "--json=yes", "a"}, "velko info: --json takes no value", "info"},
        {{"list", "a", "b"}, "velko list: one DB only", "list"},
        {{"log"}, "velko log: FILE or DB missing", "log"},
        {{"log", "--codepage", "1252", "x"},
         "velko log: unknown value '1252' for --codepage (437, 850 or raw)",
         "log"},
        {{"log", "x", "--codepage"}, "velko log: --codepage needs a value: 437, 850 or raw", "log"},
        {{"info", "--codepage=utf8", "x"},
         "velko info: unknown value 'utf8' for --codepage (437, 850 or raw)",
         "info"},
        {{"dump", "--format", "xml", "x"},
         "velko dump: unknown value 'xml' for --format (csv, tsv, json or sql)",
         "dump"},
        {{"check", "--slots", "x"}, "velko check: unknown option '--slots'", "check"},
        {{"check", "--max-errors", "0", "x"},
         "velko check: --max-errors wants a count of 1 or more, not '0'",
         "check"},
        {{"check", "--memory=1G", "x"},
         "velko check: --memory wants a size in bytes (or with K or M), not '1G'",
         "check"},
        {{"locks"}, "velko locks: DIR missing", "locks"},
        {{"locks", "a", "b"}, "velko locks: one DIR only", "locks"},
        {{"locks", "--", "-a", "b"}, "velko locks: one DIR only", "locks"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        fixture::Run r = velko(c.args, "", {"VELKO=/nonexistent"});
        EXPECT_EQ(r.status, 2);
        std::string more = c.sub.empty() ? "velko help" : "velko help " + c.sub;
        EXPECT_EQ(r.err, c.line + "\nTry '" + more + "'.\n");
        EXPECT_EQ(r.out, "");
    }
}

// The subcommands that `velko --help` names, in its order.
std::vector<std::string> subcommands()
{
    fixture::Run all = velko({"--help"});
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string& l : lines_of(all.out)) {
        if (l == "Subcommands:") {
            inside = true;
            continue;
        }
        if (inside && l.empty())
            break;
        if (inside)
            names.push_back(columns_of(l.substr(2))[0]);
    }
    return names;
}

// Every option that a subcommand's help names is one its parser takes: the
// help and the parser come from one table. Each option of each subcommand is
// given (with a value of its choices, or any value) before a missing operand
// or one that does not open: the answer is never "unknown option".
TEST(VelkoCommand, EveryOptionOfTheHelpIsTaken)
{
    std::vector<std::string> names = subcommands();
    ASSERT_FALSE(names.empty());
    int seen = 0;
    for (const std::string& n : names) {
        fixture::Run h = velko({"help", n});
        for (const std::string& l : lines_of(h.out)) {
            if (l.rfind("  --", 0) != 0)
                continue;
            std::vector<std::string> words = columns_of(l.substr(2));
            std::string option = words[0];
            std::vector<std::string> args = {n};
            std::size_t blank = option.find(' ');
            if (blank != std::string::npos) {
                std::string value = option.substr(blank + 1);
                option = option.substr(0, blank);
                // The choices, when there are some, are in the synopsis.
                std::size_t at = h.out.find("[" + option + " ");
                if (at != std::string::npos) {
                    std::size_t from = at + option.size() + 2;
                    value = h.out.substr(from, h.out.find_first_of("|]", from) - from);
                }
                args.push_back(option + "=" + value);
            } else {
                args.push_back(option);
            }
            args.push_back("/nonexistent/x");
            SCOPED_TRACE(n + " " + args[1]);
            fixture::Run r = velko(args, "", {"VELKO=/nonexistent"});
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("unknown value"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("takes no value"), std::string::npos) << r.err;
            seen++;
        }
    }
    EXPECT_GT(seen, 0);
}

// `velko --help` names every subcommand that `velko help SUB` knows, and
// `velko help SUB` and `velko SUB --help` print the same text.
TEST(VelkoCommand, EverySubcommandHasItsHelp)
{
    std::vector<std::string> names = subcommands();
    ASSERT_GE(names.size(), 3u);
    for (const char* n : {"list", "info", "log"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        fixture::Run h = velko({"help", n});
        fixture::Run s = velko({n, "--help"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out.rfind("usage: velko " + n + " ", 0), 0u) << h.out;
        EXPECT_EQ(s.out, h.out);
    }
}

// Output that does not reach the standard output (a full disk) is a failure,
// not a success: status 1 and the reason.
TEST(VelkoCommand, LostOutputFails)
{
    fixture::TempDir t;
    fixture::write_file(t / "empty.log", Bytes{});
    for (std::string args : {"--help", "--version", "-V", "help list", "help help", "info --help",
                             "locks --help", "log empty.log"}) {
        SCOPED_TRACE(args);
        fixture::Run r =
            fixture::run({"/bin/sh", "-c", "\"$0\" " + args + " > /dev/full", VELKO_BIN}, t.path(),
                         {"VELKO=/nonexistent", "HOST_FAULT="});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("velko: standard output: No space left on device\n"),
                  std::string::npos)
            << r.err;
    }
}

// ---------------------------------------------------------------------------
// list and info on a library home
// ---------------------------------------------------------------------------

// A home whose registry holds sales (logged to an empty log), hr (no log)
// and arch, added out of key order; sales has a logical file of each data
// file organization and one whose physical file is missing.
class VelkoHome : public ::testing::TestWithParam<TableOrg> {
  protected:
    fixture::TempDir t;
    fixture::TempDir work;
    Home home{t / "home", GetParam()};

    void SetUp() override
    {
        home.db({"sales", t / "db/sales", t / "db/sales.log"});
        home.db({"hr", t / "db/hr"});
        home.db({"arch", t / "db/arch", t / "db/arch.log"});
        home.lfile({"sales", "stock", "stock", 1});
        home.lfile({"sales", "hash", "hash"});
        home.lfile({"sales", "keyed", "sub/keyed", 1});
        home.lfile({"sales", "gone", "gone"});
        home.lfile({"sales", "abs", t / "abs/data"});
        home.lfile({"hr", "staff", "staff"});
        home.write();
        fixture::write_empty_log(t / "db/sales.log");
        fixture::write_datafile(t / "db/sales/stock", {TableOrg::Sequential, 5});
        fixture::write_datafile(t / "db/sales/hash", {TableOrg::Hashed, 4, 11, 24});
        fixture::write_datafile(t / "db/sales/sub/keyed", {TableOrg::Keyed, 6});
        fixture::write_datafile(t / "abs/data", {TableOrg::Sequential, 2});
        fixture::write_datafile(t / "db/hr/staff", {TableOrg::Sequential, 1});
    }

    fixture::Run run(const std::vector<std::string>& args, const char* dbase = "")
    {
        return velko(args, work.path(), {"VELKO=" + home.dir(), std::string("DBASE=") + dbase});
    }
};

TEST_P(VelkoHome, ListGivesTheDatabasesInKeyOrder)
{
    fixture::Run r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> l = lines_of(r.out);
    ASSERT_EQ(l.size(), 4u) << r.out;
    EXPECT_EQ(columns_of(l[0]), (std::vector<std::string>{"DATA BASE", "DIRECTORY", "LOG"}));
    EXPECT_EQ(columns_of(l[1]),
              (std::vector<std::string>{"arch", t / "db/arch", t / "db/arch.log"}));
    EXPECT_EQ(columns_of(l[2]), (std::vector<std::string>{"hr", t / "db/hr", "-"}));
    EXPECT_EQ(columns_of(l[3]),
              (std::vector<std::string>{"sales", t / "db/sales", t / "db/sales.log"}));

    fixture::Run j = run({"list", "--json"});
    EXPECT_EQ(j.status, 0);
    Json doc = fixture::parse_json(j.out);
    const Json& dbs = doc["databases"];
    ASSERT_EQ(dbs.size(), 3u);
    EXPECT_EQ(dbs[0]["name"].str(), "arch");
    EXPECT_EQ(dbs[1]["name"].str(), "hr");
    EXPECT_EQ(dbs[1]["directory"].str(), t / "db/hr");
    EXPECT_TRUE(dbs[1]["log"].is_null());
    EXPECT_EQ(dbs[2]["name"].str(), "sales");
    EXPECT_EQ(dbs[2]["log"].str(), t / "db/sales.log");
}

// The logical files of one database with their active records; the one whose
// physical file is missing shows '-', says why on the standard error stream
// and makes the status 1, the others are still listed.
TEST_P(VelkoHome, ListOfADatabase)
{
    fixture::Run r = run({"list", "sales"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velko: sales~gone: the physical file " + (t / "db/sales/gone") +
                         " does not exist\n");
    std::vector<std::string> l = lines_of(r.out);
    ASSERT_EQ(l.size(), 6u) << r.out;
    using Row = std::vector<std::string>;
    EXPECT_EQ(columns_of(l[0]), (Row{"LOGICAL FILE", "LOGGED", "PATH", "PHYSICAL PATH", "ACTIVE"}));
    EXPECT_EQ(columns_of(l[1]), (Row{"abs", "no", t / "abs/data", t / "abs/data", "2"}));
    EXPECT_EQ(columns_of(l[2]), (Row{"gone", "no", "gone", t / "db/sales/gone", "-"}));
    EXPECT_EQ(columns_of(l[3]), (Row{"hash", "no", "hash", t / "db/sales/hash", "4"}));
    EXPECT_EQ(columns_of(l[4]), (Row{"keyed", "yes", "sub/keyed", t / "db/sales/sub/keyed", "6"}));
    EXPECT_EQ(columns_of(l[5]), (Row{"stock", "yes", "stock", t / "db/sales/stock", "5"}));

    fixture::Run j = run({"list", "--json", "sales"});
    EXPECT_EQ(j.status, 1);
    Json doc = fixture::parse_json(j.out);
    EXPECT_EQ(doc["database"].str(), "sales");
    EXPECT_EQ(doc["log"].str(), t / "db/sales.log");
    const Json& f = doc["files"];
    ASSERT_EQ(f.size(), 5u);
    const char* names[] = {"abs", "gone", "hash", "keyed", "stock"};
    double active[] = {2, -1, 4, 6, 5};
    for (std::size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f[i]["logical"].str(), names[i]);
        if (active[i] < 0)
            EXPECT_TRUE(f[i]["active"].is_null());
        else
            EXPECT_EQ(f[i]["active"].num(), active[i]);
    }
    EXPECT_TRUE(f[3]["logged"].flag());
    EXPECT_FALSE(f[2]["logged"].flag());
    EXPECT_EQ(f[3]["path"].str(), "sub/keyed");
    EXPECT_EQ(f[3]["physical"].str(), t / "db/sales/sub/keyed");

    fixture::Run hr = run({"list", "hr"});
    EXPECT_EQ(hr.status, 0) << hr.err;
    ASSERT_EQ(lines_of(hr.out).size(), 2u);
    EXPECT_EQ(columns_of(lines_of(hr.out)[1]),
              (Row{"staff", "no", "staff", t / "db/hr/staff", "1"}));
}

// A name that does not resolve: which step failed and why, status 1, nothing
// on the standard output.
TEST_P(VelkoHome, InfoSaysWhichStepFailed)
{
    fixture::write_file(t / "db/sales/nodict", Bytes(24, 0));
    home.lfile({"sales", "nodict", "nodict"});
    home.write();
    std::string long_db(32, 'd');
    struct Case {
        std::string arg;
        const char* dbase;
        std::string err;
    } cases[] = {
        {"ghost~stock", "", "no registry entry for the data base ghost: data base ghost not found"},
        {"sales~nosuch", "",
         "no table entry for the logical file nosuch of the data base sales: logical file name "
         "nosuch not found"},
        {"hr~stock", "", "no table entry for the logical file stock of the data base hr"},
        {"sales~gone", "", "the physical file " + (t / "db/sales/gone") + " does not exist"},
        {"sales~nodict", "",
         "the physical file " + (t / "db/sales/nodict") + " does not open: its dictionary file " +
             (t / "db/sales/nodict.d") + " does not exist\n"},
        {"~stock", nullptr, "data base name not defined"},
        {"~stock", "ghost", "data base ghost not found"},
        {long_db + "~stock", "", "logical file name " + long_db + "~stock has invalid format"},
        {"nosuch", "", "the data file ./nosuch does not exist\n"},
        {"stock.d", "", "no extension allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        fixture::Run r =
            c.dbase ? run({"info", c.arg}, c.dbase)
                    : velko({"info", c.arg}, work.path(), {"VELKO=" + home.dir(), "DBASE="});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("velko: " + c.arg + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// The logical file's entry and the data file behind it, by each form of
// name; a plain name is a file of the working directory.
TEST_P(VelkoHome, InfoOfALogicalFile)
{
    fixture::write_datafile(work / "stock", {TableOrg::Sequential, 2});
    struct Case {
        std::string arg;
        const char* dbase;
        std::string path;
        bool logical;
        bool logged;
        double active;
    } cases[] = {
        {"sales~stock", "", t / "db/sales/stock", true, true, 5},
        {"~stock", "sales", t / "db/sales/stock", true, true, 5},
        {"sales~abs", "", t / "abs/data", true, false, 2},
        {"stock", "sales", "./stock", false, false, 2},
        {work / "stock", "sales", work / "stock", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        fixture::Run r = run({"info", "--json", c.arg}, c.dbase);
        ASSERT_EQ(r.status, 0) << r.err;
        Json j = fixture::parse_json(r.out);
        EXPECT_EQ(j["name"].str(), c.arg);
        EXPECT_EQ(j["path"].str(), c.path);
        EXPECT_EQ(j["slots"]["active"].num(), c.active);
        if (!c.logical) {
            EXPECT_TRUE(j["logical"].is_null());
            continue;
        }
        EXPECT_EQ(j["logical"]["database"].str(), "sales");
        EXPECT_EQ(j["logical"]["logged"].flag(), c.logged);
        EXPECT_EQ(j["logical"]["log"].str(), t / "db/sales.log");
    }
    fixture::Run r = run({"info", "sales~stock"});
    EXPECT_EQ(r.status, 0);
    for (const std::string& l :
         {"physical path:    " + (t / "db/sales/stock"), std::string("data base:        sales"),
          std::string("logical name:     stock"), std::string("logged:           yes"),
          "log path:         " + (t / "db/sales.log")})
        EXPECT_NE(r.out.find(l + "\n"), std::string::npos) << l << "\n" << r.out;
}

// velko keeps its bus error disposition (dsigfix at its start): the many
// library operations of a listing read from mappings with the disposition
// looked at once (a query and the install), not once per operation.
TEST_P(VelkoHome, LooksAtTheBusErrorDispositionOnce)
{
    fixture::Run r =
        velko({"list", "sales"}, work.path(),
              {"VELKO=" + home.dir(), "DBASE=", "VELKO_NOMAP=", "HOST_COUNTS=" + (t / "counts")});
    EXPECT_EQ(r.status, 1) << r.err; // sales~gone, as ListOfADatabase shows
    std::map<std::string, long> counts;
    for (const std::string& line : lines_of(
             std::string(reinterpret_cast<const char*>(fixture::read_file(t / "counts").data()),
                         fixture::read_file(t / "counts").size()))) {
        std::size_t sp = line.find(' ');
        counts[line.substr(0, sp)] = std::stol(line.substr(sp + 1));
    }
    EXPECT_GT(counts["mapped"], 4) << "several operations read from mappings";
    EXPECT_LE(counts["signal"], 2);
    EXPECT_GE(counts["signal"], 1);
}

INSTANTIATE_TEST_SUITE_P(Tables, VelkoHome,
                         ::testing::Values(TableOrg::Sequential, TableOrg::Hashed, TableOrg::Keyed),
                         [](const auto& info) { return fixture::org_name(info.param); });

// ---------------------------------------------------------------------------
// info on data files of every organization
// ---------------------------------------------------------------------------

// A record's data area: an 8-byte code, a 4-byte value, then zeros.
Bytes area(const std::string& code, std::int32_t value, std::size_t n)
{
    Bytes b = fixture::text_data(code, 8);
    fixture::add32(b, static_cast<std::uint32_t>(value));
    b.resize(n, 0);
    return b;
}

fixture::Dict two_fields(int org, int rec_len)
{
    fixture::Dict d;
    d.org = static_cast<std::int16_t>(org);
    d.rec_len = static_cast<std::int16_t>(rec_len);
    d.data_off = 2;
    d.fields = {{"code", 7, 8, 0}, {"value", 2, 4, 8}};
    d.indexes = {{{1}}};
    return d;
}

Json info_json(const std::string& path)
{
    fixture::Run r = velko({"info", "--json", path}, "", {"VELKO=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    return fixture::parse_json(r.out);
}

// A sequential file: slots of every status, a header slot that is not
// counted, a last slot cut short; the dictionary's fields as written.
TEST(VelkoInfo, SequentialFileSlotsByStatus)
{
    fixture::TempDir t;
    struct Case {
        bool header;
        std::string status; // one byte per slot
        int cut;            // bytes taken off the last slot
    } cases[] = {
        {false, std::string("aadaa\0ax", 8), 0},
        {true, "ada", 0},
        {false, "", 0},
        {false, "aad", 7},
        {true, std::string("\0\0a", 3), 23},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = t / ("seq" + std::to_string(n++));
        SCOPED_TRACE(path);
        fixture::Dict d = two_fields(1, 24);
        d.flags = c.header ? 1 : 0;
        d.fields.push_back({"names", 1, 10, 12, 2, 5, 1, 0, 0});
        fixture::write_dict(path, d);
        fixture::DataFile f{24, 2, {}, {}};
        if (c.header)
            f.header = fixture::Slot{'h', Bytes(3, 9)};
        std::map<char, double> want{{'a', 0}, {'d', 0}, {'\0', 0}, {'x', 0}};
        for (char s : c.status) {
            f.slots.push_back({static_cast<unsigned char>(s), area("k", 1, 22)});
            want[s]++;
        }
        Bytes bytes = fixture::data_bytes(f);
        bytes.resize(bytes.size() - static_cast<std::size_t>(c.cut));
        fixture::write_file(path, bytes);
        fixture::Run r = velko({"info", "--json", path});
        // The slot cut short is no slot of the counts; it and a bad status
        // byte are told.
        std::string err;
        if (c.cut != 0) {
            std::size_t whole = c.status.size() - 1;
            err += "velko: " + path + ": 1 slot cut short at byte " + std::to_string(bytes.size()) +
                   " (slot " + std::to_string(whole + 1) + ", " + std::to_string(24 - c.cut) +
                   " of its 24 bytes)\n";
            want[c.status.back()]--;
        }
        if (std::size_t x = c.status.find('x'); x != std::string::npos)
            err += "velko: " + path + ": 1 slot with status byte 0x78 (slot " +
                   std::to_string(x + 1) + ")\n";
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, err);
        Json j = fixture::parse_json(r.out);
        EXPECT_EQ(j["organization"].str(), "sequential");
        EXPECT_EQ(j["record_length"].num(), 24);
        EXPECT_EQ(j["data_offset"].num(), 2);
        EXPECT_EQ(j["header_slot"].flag(), c.header);
        EXPECT_TRUE(j["hashed"].is_null());
        EXPECT_EQ(j["slots"]["total"].num(),
                  static_cast<double>(c.status.size() - (c.cut ? 1 : 0)));
        EXPECT_EQ(j["slots"]["active"].num(), want['a']);
        EXPECT_EQ(j["slots"]["deleted"].num(), want['d']);
        EXPECT_EQ(j["slots"]["unused"].num(), want['\0']);
        EXPECT_EQ(j["slots"]["other"].num(), want['x']);
        EXPECT_EQ(j["slots"]["file_size"].num(), static_cast<double>(bytes.size()));
        EXPECT_EQ(j["slots"]["tail"].num(), c.cut ? 24 - c.cut : 0);
        ASSERT_EQ(j["fields"].size(), 3u);
        EXPECT_EQ(j["fields"][2]["name"].str(), "names");
        EXPECT_EQ(j["fields"][2]["type"].num(), 1);
        EXPECT_EQ(j["fields"][2]["length"].num(), 10);
        EXPECT_EQ(j["fields"][2]["offset"].num(), 12);
        EXPECT_EQ(j["fields"][2]["count"].num(), 2);
        EXPECT_EQ(j["fields"][2]["elem_len"].num(), 5);
        EXPECT_TRUE(j["index_file"].is_null());
        ASSERT_EQ(j["indexes"].size(), 1u);
        EXPECT_TRUE(j["indexes"][0]["btree"].is_null());
    }
}

// A hashed file: its preset slot count and methods, and the slots the
// records were placed in by the fixture's own hash.
TEST(VelkoInfo, HashedFile)
{
    fixture::TempDir t;
    for (int probe : {1, 2}) {
        SCOPED_TRACE(probe);
        fixture::Dict d = two_fields(3, 20);
        d.nrec = 13;
        d.hash_method = 2;
        d.probe_method = static_cast<std::int16_t>(probe);
        d.indexes = {{{1}}, {{2}}}; // a secondary index on the value
        fixture::Hashed h(d);
        std::vector<fixture::IndexEntry> by_value;
        for (int i = 0; i < 6; i++) {
            std::int32_t at = h.place(area("h" + std::to_string(i), i, 18));
            ASSERT_GT(at, 0);
            by_value.push_back({at, fixture::le32(i)});
        }
        h.place(area("dead", 0, 18), 'd');
        h.write(t / "hash");
        fixture::IndexDef i1{1, fixture::key_parts(d, 1), by_value};
        i1.fill = 2;
        fixture::IndexImage img = fixture::write_index(t / "hash", {i1});
        Json j = info_json(t / "hash");
        EXPECT_EQ(j["organization"].str(), "hashed");
        EXPECT_EQ(j["hashed"]["preset_slots"].num(), 13);
        EXPECT_EQ(j["hashed"]["hash_method"].num(), 2);
        EXPECT_EQ(j["hashed"]["probe_method"].num(), probe);
        EXPECT_EQ(j["slots"]["total"].num(), 13);
        EXPECT_EQ(j["slots"]["active"].num(), 6);
        EXPECT_EQ(j["slots"]["deleted"].num(), 1);
        EXPECT_EQ(j["slots"]["unused"].num(), 6);
        ASSERT_EQ(j["indexes"].size(), 2u);
        EXPECT_EQ(j["indexes"][0]["keys"][0].str(), "code");
        EXPECT_TRUE(j["indexes"][0]["btree"].is_null());
        EXPECT_EQ(j["indexes"][1]["keys"][0].str(), "value");
        EXPECT_EQ(j["indexes"][1]["btree"]["entries"].num(), 6);
        EXPECT_EQ(j["indexes"][1]["btree"]["depth"].num(), img.tree(1).depth);
        fixture::Run r = velko({"info", t / "hash"});
        EXPECT_NE(r.out.find("  0  code  (primary key, by hashing)\n"), std::string::npos);
        EXPECT_NE(r.out.find("preset slots:     13\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("probe method:     " + std::to_string(probe) + "\n"),
                  std::string::npos);
        // A hashed file that lacks slots of its preset count is damaged.
        Bytes short_file = fixture::read_file(t / "hash");
        short_file.resize(short_file.size() - 20);
        fixture::write_file(t / "hash", short_file);
        r = velko({"info", "--json", t / "hash"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velko: " + (t / "hash") +
                             ": the data file holds 12 slots, its dictionary presets 13\n");
        EXPECT_EQ(fixture::parse_json(r.out)["slots"]["total"].num(), 12);
    }
}

// A keyed file with a secondary index of two key fields: every B-tree's entry
// count and depth as the index writer built them, for shallow and deep trees.
TEST(VelkoInfo, KeyedFileIndexes)
{
    fixture::TempDir t;
    struct Case {
        int records;
        int fill0, fill1; // entries per node of each tree
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {40, 0, 2}, {300, 3, 2}, {2000, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        fixture::Dict d = two_fields(5, 24);
        d.fields.push_back({"region", 1, 4, 12});
        d.indexes = {{{1}}, {{3, 2}}};
        fixture::write_dict(t / "keyed", d);
        fixture::DataFile f{24, 2, {}, {}};
        std::vector<fixture::IndexEntry> primary, secondary;
        for (int i = 1; i <= c.records; i++) {
            Bytes a = area("k" + std::to_string(i), i % 7, 22);
            Bytes region = fixture::text_data(i % 2 ? "EAST" : "WEST", 4);
            std::copy(region.begin(), region.end(), a.begin() + 12);
            f.slots.push_back({'a', a});
            primary.push_back({i, fixture::text_data("k" + std::to_string(i), 8)});
            Bytes key = region;
            fixture::addbytes(key, fixture::le32(i % 7));
            secondary.push_back({i, key});
        }
        fixture::write_data(t / "keyed", f);
        fixture::IndexDef i0{0, fixture::key_parts(d, 0), primary};
        i0.fill = c.fill0;
        fixture::IndexDef i1{1, fixture::key_parts(d, 1), secondary};
        i1.fill = c.fill1;
        i1.shuffle = 7;
        fixture::IndexImage img = fixture::write_index(t / "keyed", {i0, i1});
        Json j = info_json(t / "keyed");
        EXPECT_EQ(j["organization"].str(), "keyed");
        EXPECT_EQ(j["slots"]["active"].num(), c.records);
        ASSERT_EQ(j["indexes"].size(), 2u);
        EXPECT_EQ(j["indexes"][1]["keys"].size(), 2u);
        EXPECT_EQ(j["indexes"][1]["keys"][0].str(), "region");
        EXPECT_EQ(j["indexes"][1]["keys"][1].str(), "value");
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(k);
            const Json& b = j["indexes"][static_cast<std::size_t>(k)]["btree"];
            EXPECT_EQ(b["entries"].num(), c.records);
            EXPECT_EQ(b["depth"].num(), img.tree(k).depth);
            EXPECT_EQ(b["nodes"].num(), static_cast<double>(img.tree(k).nodes.size()));
            EXPECT_FALSE(b["damaged"].flag());
        }
        EXPECT_FALSE(j["index_file"]["missing"].flag());
        EXPECT_EQ(j["index_file"]["size"].num(), static_cast<double>(img.bytes.size()));
    }
}

// Damaged B-trees end the walk with the message and status 1, never a hang:
// a node with entry count 0, a child pointing back at the root, a child past
// the end, a root past the end.
TEST(VelkoInfo, DamagedIndexIsReported)
{
    fixture::TempDir t;
    fixture::Dict d = two_fields(5, 24);
    fixture::write_dict(t / "k", d);
    fixture::DataFile f{24, 2, {}, {}};
    std::vector<fixture::IndexEntry> entries;
    for (int i = 1; i <= 30; i++) {
        f.slots.push_back({'a', area("k" + std::to_string(100 + i), i, 22)});
        entries.push_back({i, fixture::text_data("k" + std::to_string(100 + i), 8)});
    }
    fixture::write_data(t / "k", f);
    fixture::IndexDef def{0, fixture::key_parts(d, 0), entries};
    def.fill = 2;
    fixture::IndexImage sound = fixture::build_index({def});
    ASSERT_GE(sound.tree(0).depth, 3);
    std::int32_t root = sound.tree(0).root;
    std::int32_t leaf = sound.tree(0).nodes.back().number;
    std::int32_t inner = sound.tree(0).nodes[1].number;
    struct Case {
        const char* what;
        void (*damage)(fixture::IndexImage&, std::int32_t, std::int32_t, std::int32_t);
    } cases[] = {
        {"count 0", [](fixture::IndexImage& i, std::int32_t, std::int32_t l,
                       std::int32_t) { fixture::set_count(i, l, 0); }},
        {"count above K", [](fixture::IndexImage& i, std::int32_t, std::int32_t l,
                             std::int32_t) { fixture::set_count(i, l, 500); }},
        {"cycle", [](fixture::IndexImage& i, std::int32_t r, std::int32_t,
                     std::int32_t n) { fixture::set_child(i, n, 0, r); }},
        {"child past the end", [](fixture::IndexImage& i, std::int32_t, std::int32_t,
                                  std::int32_t n) { fixture::set_child(i, n, 1, 99999); }},
        {"root past the end", [](fixture::IndexImage& i, std::int32_t, std::int32_t,
                                 std::int32_t) { fixture::set_root(i, 0, 77777); }},
        {"cut", [](fixture::IndexImage& i, std::int32_t, std::int32_t,
                   std::int32_t) { fixture::cut_index(i, i.bytes.size() - 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::IndexImage img = sound;
        c.damage(img, root, leaf, inner);
        fixture::write_index(t / "k", img);
        fixture::Run r = velko({"info", "--json", t / "k"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("velko: " + (t / "k") + ": index 0 is damaged", 0), 0u) << r.err;
        Json j = fixture::parse_json(r.out);
        const Json& b = j["indexes"][0]["btree"];
        EXPECT_TRUE(b["damaged"].flag());
        EXPECT_LT(b["entries"].num(), 30);
    }
}

// After a keyed file is cleared its index file is gone: info says so and
// creates none (an open for reading elsewhere in the library would).
TEST(VelkoInfo, MissingIndexFileStaysMissing)
{
    fixture::TempDir t;
    fixture::write_datafile(t / "k", {TableOrg::Keyed, 4});
    std::filesystem::remove(t / "k.i");
    fixture::Run r = velko({"info", t / "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("index file:       " + (t / "k.i") + ": missing\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fixture::file_exists(t / "k.i"));
    Json j = info_json(t / "k");
    EXPECT_TRUE(j["index_file"]["missing"].flag());
    EXPECT_TRUE(j["index_file"]["size"].is_null());
    EXPECT_TRUE(j["indexes"][0]["btree"].is_null());
    EXPECT_EQ(j["slots"]["active"].num(), 4);
    EXPECT_FALSE(fixture::file_exists(t / "k.i"));
}

// The count reads the data file in large blocks: at most one read per 64 KiB
// of a file of a few MiB, beside the few reads of the dictionary and index.
TEST(VelkoInfo, CountReadsInLargeBlocks)
{
    fixture::TempDir t;
    const int records = 100000; // 32-byte slots: 3.2 MB
    fixture::Dict d = two_fields(1, 32);
    fixture::write_dict(t / "big", d);
    Bytes bytes(static_cast<std::size_t>(records) * 32, 0);
    for (int i = 0; i < records; i += 3)
        bytes[static_cast<std::size_t>(i) * 32] = 'a';
    fixture::write_file(t / "big", bytes);
    fixture::Run r = velko({"info", "--json", t / "big"}, "",
                           {"VELKO=/nonexistent", "HOST_COUNTS=" + (t / "counts")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::parse_json(r.out)["slots"]["active"].num(), (records + 2) / 3);
    std::string counts(reinterpret_cast<const char*>(fixture::read_file(t / "counts").data()),
                       fixture::read_file(t / "counts").size());
    std::size_t at = counts.find("read ");
    ASSERT_NE(at, std::string::npos) << counts;
    long reads = std::stol(counts.substr(at + 5));
    long blocks = static_cast<long>(bytes.size() / 65536) + 1;
    EXPECT_LE(reads, blocks + 16) << counts;
}

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------

// Names with bytes above 0x7F are shown through the code page asked for; the
// library is asked with the bytes as they stand, so the name still resolves.
TEST(VelkoText, CodePages)
{
    fixture::TempDir t;
    Home home(t / "home");
    const std::string db = "caf\x82"; // 437 and 850: é
    const std::string lf = "st\x9b"
                           "ck"; // 437: ¢, 850: ø
    home.db({db, t / "db"});
    home.lfile({db, lf, "f", 0});
    home.write();
    fixture::write_datafile(t / "db/f", {TableOrg::Sequential, 3});
    struct Case {
        std::vector<std::string> opt;
        std::string db, lf;  // as shown in text
        std::string json_lf; // as JSON gives it back
    } cases[] = {
        {{}, "caf\u00e9", "st\u00a2ck", "st\u00a2ck"},
        {{"--codepage", "437"}, "caf\u00e9", "st\u00a2ck", "st\u00a2ck"},
        {{"--codepage=850"}, "caf\u00e9", "st\u00f8ck", "st\u00f8ck"},
        {{"--codepage", "raw"}, db, lf, "st\u009bck"},
    };
    std::vector<std::string> env{"VELKO=" + home.dir(), "DBASE="};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lf);
        std::vector<std::string> a{"list"};
        a.insert(a.end(), c.opt.begin(), c.opt.end());
        fixture::Run r = velko(a, "", env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(columns_of(lines_of(r.out).at(1)).at(0), c.db);

        a.push_back(db);
        r = velko(a, "", env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(columns_of(lines_of(r.out).at(1)).at(0), c.lf);

        std::vector<std::string> i{"info", "--json", db + "~" + lf};
        i.insert(i.end(), c.opt.begin(), c.opt.end());
        r = velko(i, "", env);
        ASSERT_EQ(r.status, 0) << r.err;
        Json j = fixture::parse_json(r.out);
        EXPECT_EQ(j["logical"]["logical"].str(), c.json_lf);
        EXPECT_EQ(j["slots"]["active"].num(), 3);
    }
    // The diagnosis shows the name through the code page too.
    fixture::Run r = velko({"info", db + "~nosuch"}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("data base caf\u00e9: "), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Read-only
// ---------------------------------------------------------------------------

struct Seen {
    Bytes bytes;
    std::int64_t size;
    struct timespec mtime, ctime;
    mode_t mode;
};

// Every file and directory under root with its bytes, size, mode and
// modification and change times.
std::map<std::string, Seen> snapshot(const std::string& root)
{
    std::map<std::string, Seen> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        std::string p = e.path().string();
        if (::lstat(p.c_str(), &st) != 0)
            continue;
        Seen s{{}, st.st_size, st.st_mtim, st.st_ctim, st.st_mode};
        if (S_ISREG(st.st_mode))
            s.bytes = fixture::read_file(p);
        out[p] = s;
    }
    struct stat st;
    ::lstat(root.c_str(), &st);
    out[root] = Seen{{}, st.st_size, st.st_mtim, st.st_ctim, st.st_mode};
    return out;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Every subcommand, on every kind of file it reads (a keyed file without its
// index file among them), leaves every byte, time and file as it was: no
// file is created, removed, written or touched.
TEST(VelkoReadOnly, NothingChanges)
{
    fixture::TempDir t;
    Home home(t / "home");
    home.db({"sales", t / "db", t / "db/sales.log"});
    home.lfile({"sales", "stock", "stock", 1});
    home.lfile({"sales", "hash", "hash", 1});
    home.lfile({"sales", "keyed", "keyed", 1});
    home.lfile({"sales", "bare", "bare", 1});
    home.write();
    fixture::write_datafile(t / "db/stock", {TableOrg::Sequential, 5});
    fixture::write_datafile(t / "db/hash", {TableOrg::Hashed, 4, 11, 24});
    fixture::write_datafile(t / "db/keyed", {TableOrg::Keyed, 6});
    fixture::write_datafile(t / "db/bare", {TableOrg::Keyed, 0});
    std::filesystem::remove(t / "db/bare.i");
    Bytes log = fixture::log_words();
    fixture::addbytes(log, fixture::program_record(1000, "abc"));
    fixture::write_file(t / "db/sales.log", log);
    // Times in the past, so that any write or touch shows.
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.path()))
        std::filesystem::last_write_time(e.path(), std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::hours(30));
    std::map<std::string, Seen> before = snapshot(t.path());
    std::vector<std::vector<std::string>> runs = {
        {"list"},
        {"list", "sales"},
        {"list", "--json", "sales"},
        {"info", "sales~stock"},
        {"info", "--json", "sales~hash"},
        {"info", "sales~keyed"},
        {"info", "sales~bare"},
        {"info", "--json", "sales~bare"},
        {"info", t / "db/keyed"},
        {"log", "sales"},
        {"log", "--json", t / "db/sales.log"},
    };
    for (const auto& a : runs) {
        SCOPED_TRACE(a.back());
        fixture::Run r = velko(a, t / "db", {"VELKO=" + home.dir(), "DBASE=sales"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::map<std::string, Seen> after = snapshot(t.path());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [path, b] : before) {
        SCOPED_TRACE(path);
        ASSERT_EQ(after.count(path), 1u);
        const Seen& a = after.at(path);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_TRUE(same_time(a.mtime, b.mtime));
        EXPECT_TRUE(same_time(a.ctime, b.ctime));
    }
}

} // namespace
