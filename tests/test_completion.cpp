// The bash completion of velko (completion/velko.bash), loaded into bash and
// called as bash calls it, with the test build of velko answering: the
// subcommands, their options as their help names them, the values those
// take, data base and DB~FILE names from a library home, and files or
// directories where a subcommand takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"

namespace {

using fixture::Home;
using fixture::TempDir;

const std::string SCRIPT = std::string(SOURCE_DIR) + "/completion/velko.bash";

// The candidates that the completion function offers for the words, the
// last one the word being completed; velko is the test build.
std::set<std::string> complete(const std::vector<std::string>& words, const std::string& dir,
                               const std::vector<std::string>& env)
{
    std::vector<std::string> argv = {
        "/bin/bash",
        "-c",
        "source \"$1\" || exit 9; COMP_WORDS=(\"${@:3}\"); COMP_CWORD=$2; _velko || exit 8; "
        "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
        "bash",
        SCRIPT,
        std::to_string(words.size()),
        VELKO_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    fixture::Run r = fixture::run(argv, dir, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = fixture::lines_of(r.out);
    return {lines.begin(), lines.end()};
}

// The options that `velko help SUB` lists, and --help.
std::set<std::string> options_of(const std::string& sub)
{
    fixture::Run h = fixture::run_program(VELKO_BIN, {"help", sub}, "", {"HOST_FAULT="}, {});
    std::set<std::string> out = {"--help"};
    for (const std::string& l : fixture::lines_of(h.out))
        if (l.rfind("  --", 0) == 0)
            out.insert(l.substr(2, l.find(' ', 2) - 2));
    return out;
}

TEST(Completion, AnswersForSubcommandsOptionsValuesAndNames)
{
    TempDir t;
    Home home(t / "home");
    home.db({"sales", t / "db/sales"});
    home.db({"hr", t / "db/hr"});
    home.lfile({"sales", "stock", "stock"});
    home.lfile({"sales", "orders", "orders"});
    home.lfile({"hr", "staff", "staff"});
    home.write();
    fixture::mkdirs(t / "work/adir");
    fixture::write_file(t / "work/afile", std::string("x"));

    const std::set<std::string> subcommands = {"list",  "info",  "log", "dump",
                                               "check", "locks", "help"};
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> want;
        std::string dbase = "";
    } cases[] = {
        {{""}, subcommands},
        {{"lo"}, {"log", "locks"}},
        {{"-"}, {"--help", "--version", "-h", "-V"}},
        {{"info", ""}, {"sales~", "hr~", "adir", "afile"}},
        {{"info", "sa"}, {"sales~"}},
        {{"info", "sales~"}, {"sales~stock", "sales~orders"}},
        {{"info", "sales~o"}, {"sales~orders"}},
        {{"check", "~"}, {"~staff"}, "hr"},
        {{"info", "--json", "h"}, {"hr~"}},
        {{"dump", "h"}, {"hr~", "hr"}},
        {{"dump", "sales~s"}, {"sales~stock"}},
        {{"info", "x", ""}, {}},
        {{"list", ""}, {"sales", "hr"}},
        {{"log", "s"}, {"sales"}},
        {{"log", "a"}, {"adir", "afile"}},
        {{"locks", ""}, {"adir"}},
        {{"help", "c"}, {"check"}},
        {{"dump", "--format", ""}, {"csv", "json", "sql", "tsv"}},
        {{"dump", "--format", "=", "j"}, {"json"}},
        {{"log", "--codepage", "="}, {"437", "850", "raw"}},
        {{"log", "--codepage=r"}, {"--codepage=raw"}},
        {{"dump", "--format", "sql", "--s"}, {"--schema", "--slots"}},
        {{"nosuch", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& w : c.words)
            trace += "'" + w + "' ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(complete(c.words, t / "work",
                           {"VELKO=" + home.dir(), "DBASE=" + c.dbase, "HOST_FAULT="}),
                  c.want);
    }
}

// Every option of every subcommand's help, options added later included,
// is offered after "--" is typed: the completion asks velko's own table.
TEST(Completion, OffersEveryOptionOfTheHelp)
{
    TempDir t;
    std::set<std::string> seen;
    for (const char* sub : {"list", "info", "log", "dump", "check", "locks", "help"}) {
        SCOPED_TRACE(sub);
        std::set<std::string> want = options_of(sub);
        EXPECT_EQ(complete({sub, "--"}, t.path(), {"VELKO=/nonexistent", "HOST_FAULT="}), want);
        seen.insert(want.begin(), want.end());
    }
    EXPECT_TRUE(seen.count("--codepage") && seen.count("--json") && seen.count("--format"));
}

} // namespace
