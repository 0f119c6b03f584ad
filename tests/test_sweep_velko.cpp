// The fault sweep of velko: each subcommand run once per host call with that
// call failing with an i/o error. velko only reads, so a run ends with status
// 0 and the very output of the clean run, or with the subcommand's failure
// status and only "velko: " lines on standard error; never a crash, a changed
// file, nor a wrong answer given as right. The check says it cannot check
// (status 2): a failed read is never taken for damage (status 1) nor passed
// over.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "coderows.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "logread.h"
#include "sweep.h"
#include "table.h"

using namespace fixture;

namespace {

using namespace fixture::coderows;

// The files of the check and the dump: a keyed table whose primary key is a
// code and whose secondary index on a name holds equal keys, some slots
// deleted; a hashed table with its secondary index.
void tree(const std::string& root)
{
    Home home(root + "/home");
    home.db({"sales", root + "/db", root + "/db/sales.log"});
    home.lfile({"sales", "stock", "stock", 1});
    home.lfile({"sales", "keyed", "keyed", 1});
    home.write();
    write_datafile(root + "/db/stock", {TableOrg::Sequential, 5});
    write_datafile(root + "/db/keyed", {TableOrg::Keyed, 40});
    Bytes log = log_words();
    addbytes(log, program_record(1000, "abc"));
    write_file(root + "/db/sales.log", log);

    mkdirs(root + "/tables");
    std::vector<Slot> slots;
    for (int i = 1; i <= 60; i++)
        slots.push_back({static_cast<unsigned char>(i % 9 == 0 ? 'd' : 'a'), row(i)});
    write_table(root + "/tables/keyed", dict_of(5), slots, 4);
    Dict d = dict_of(3);
    d.nrec = 31;
    d.hash_method = 2;
    d.probe_method = 2;
    Hashed h(d);
    for (int i = 1; i <= 20; i++)
        h.place(row(i));
    h.write(root + "/tables/hashed");
    write_index(root + "/tables/hashed", trees_of(d, h.image()));
}

struct Case {
    std::vector<std::string> args; // after "velko"; paths relative to the root
    int failure;                   // the status of a run that a fault stopped
    // The check of a whole data base tells what it could not check in its
    // output ("NAME: not checked: WHY"), not on the standard error stream.
    bool told_in_output = false;
};

class VelkoSweep : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << a << " ";
}

// Every host call of a run fails once, with each error that fits it.
TEST_P(VelkoSweep, EveryHostCallFailingGivesTheCleanOutputOrFailsAloud)
{
    const Case& c = GetParam();
    TempDir t;
    tree(t.path());
    const Snapshot start = snapshot(t.path());
    std::vector<std::string> argv = {VELKO_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::vector<std::string> env = {"VELKO=" + (t / "home"), "DBASE="};

    const Traced clean = run_traced(argv, t.path(), env);
    ASSERT_EQ(clean.run.status, 0) << clean.run.err;
    ASSERT_EQ(clean.run.err, "");
    ASSERT_FALSE(clean.run.out.empty());
    ASSERT_FALSE(clean.calls.empty());

    const Plan plan = plan_every(clean.calls, EIO);
    Findings findings;
    const std::size_t as_clean = fixture::sweep(
        plan, clean,
        [&](const Shot& shot) {
            std::vector<std::string> e = env;
            e.push_back(fault_env(shot));
            return run_traced(argv, t.path(), e);
        },
        [&](const Shot&, const Traced& r) -> std::string {
            if (std::string a = abnormal(r.run); !a.empty())
                return a;
            for (const std::string& p : changed_paths(start, snapshot(t.path())))
                return "changed " + p;
            if (r.run.status == 0) {
                if (r.run.out != clean.run.out)
                    return "status 0 with output other than the clean run's:\n" + r.run.out;
                if (!r.run.err.empty())
                    return "status 0 with \"" + r.run.err + "\"";
                return "";
            }
            if (r.run.status != c.failure)
                return "status " + std::to_string(r.run.status) + ": " + r.run.err;
            if (r.run.err.empty() && c.told_in_output &&
                r.run.out.find(": not checked: ") != std::string::npos)
                return "";
            if (r.run.err.empty())
                return "status " + std::to_string(r.run.status) + " without a message";
            for (const std::string& l : lines_of(r.run.err))
                if (l.rfind("velko: ", 0) != 0)
                    return "not a velko message: \"" + l + "\"";
            return "";
        },
        &findings);
    // A hook that marks calls but lets them pass would leave every run as
    // the clean one.
    EXPECT_LT(as_clean, plan.shots.size());
    EXPECT_TRUE(findings.empty()) << plan.calls << " host calls, " << plan.shots.size()
                                  << " faulted runs\n"
                                  << findings.report();
}

INSTANTIATE_TEST_SUITE_P(Subcommands, VelkoSweep,
                         ::testing::Values(Case{{"info", "sales~keyed"}, 1},
                                           Case{{"info", "--json", "db/keyed"}, 1},
                                           Case{{"log", "sales"}, 1}, Case{{"list", "sales"}, 1},
                                           Case{{"list"}, 1}, Case{{"check", "tables/keyed"}, 2},
                                           Case{{"check", "tables/hashed"}, 2},
                                           Case{{"check", "sales"}, 2, true},
                                           Case{{"dump", "--format", "json", "tables/keyed"}, 1},
                                           Case{{"dump", "--format", "sql", "tables/hashed"}, 1}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string name;
                             for (const std::string& a : i.param.args)
                                 for (char ch : a)
                                     if (std::isalnum(static_cast<unsigned char>(ch)))
                                         name += ch;
                             return name;
                         });

} // namespace
