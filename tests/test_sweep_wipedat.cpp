// The fault sweep and the out-of-memory sweep of wipedat.
//
// Each scenario is one clearing: a data file named by a path or a plain name
// in each organization, and a logged logical file named by its qualified
// name through a library home whose tables are sequential, hashed or keyed
// (the keyed tables with B-trees of two levels). The clean run is traced;
// then the run is repeated once per host call with that call failing (every
// error that fits its service), and once per allocation with that
// allocation failing. Every run must end with status 0 or 1, print nothing
// but one of the command's messages, and leave the files in a state the
// clearing allows:
//
//   - failed before the re-creation: the data file as it was;
//   - failed in the re-creation: the data file as it was (the new file is
//     renamed over it only once it is whole and committed); the new file
//     never stays behind;
//   - only the commit of the directory after the rename failed: status 0
//     with a warning that names the injected error, everything as after the
//     clean run;
//   - failed at the log record: the data file cleared, the index file kept;
//   - failed at the removal of the index file ("cannot recreate" once the
//     index file is known to stay): the data file cleared, the whole record
//     in the log, the index file kept;
//   - the line after "unable to open", "Datafile busy" and "cannot
//     recreate": the text of the injected error, or the library's own
//     message where the failure recorded no system error; never "Success";
//   - status 0: everything as after the clean run (data file cleared, index
//     file gone, the log record appended);
//   - the log: its old bytes followed by a prefix of the clean run's
//     record bytes, times aside;
//   - nothing else in the tree changed (dictionaries, tables, decoys).
//
// A finding names the run's HOST_FAULT, so that it can be run again by hand;
// SWEEP_SHOW=1 prints the status and messages of every faulted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "logread.h"
#include "sweep.h"
#include "velko.h"

using fixture::Bytes;
using fixture::Shot;
using fixture::Snapshot;
using fixture::TableOrg;

namespace {

const std::string TAG = "velko/wipedat";

// What one scenario's tree holds and how the command is run on it.
struct Tree {
    std::string arg; // the command's argument
    std::string cwd; // where it runs, relative to the root ("" the root)
    std::vector<std::string> env;
    std::string printed;      // the name its messages show
    std::string data;         // the data file, relative to the root
    std::string index;        // its index file ("" when it keeps none)
    std::string log;          // the transaction log ("" when none is written)
    Bytes cleared;            // the data file after a clearing
    fixture::LogBuild record; // what the clearing appends to the log
};

struct Scenario {
    const char* name;
    Tree (*build)(const std::string& root);
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

// Decoys beside the data file that nothing may touch: another data file with
// its dictionary, a file whose name only starts like the data file's.
void decoys(const std::string& root, const std::string& dir)
{
    fixture::write_datafile(root + "/" + dir + "/other", {TableOrg::Sequential, 2});
    fixture::write_file(root + "/" + dir + "/stock.bak", std::string("keep me"));
}

Bytes zeros(const fixture::DataDef& d)
{
    return d.org == TableOrg::Hashed ? Bytes(static_cast<std::size_t>(d.slots * d.rec_len), 0)
                                     : Bytes{};
}

// A data file named by a path (or by a plain name, run in its directory).
Tree path_setup(const std::string& root, const fixture::DataDef& d, bool plain)
{
    Tree s;
    s.data = "data/stock";
    fixture::write_datafile(root + "/" + s.data, d);
    decoys(root, "data");
    if (d.org == TableOrg::Keyed)
        s.index = s.data + ".i";
    s.cleared = zeros(d);
    if (plain) {
        s.arg = "stock";
        s.cwd = "data";
        s.printed = "./stock";
    } else {
        s.arg = s.printed = "data/stock";
    }
    return s;
}

Tree seq_path(const std::string& root)
{
    return path_setup(root, {TableOrg::Sequential, 5}, false);
}
Tree hashed_plain(const std::string& root)
{
    return path_setup(root, {TableOrg::Hashed, 4, 7, 24}, true);
}
// Keyed, with more records than one node holds: a B-tree of two levels.
Tree keyed_path(const std::string& root)
{
    return path_setup(root, {TableOrg::Keyed, 40}, false);
}

// A logged logical file sales~stock in a home whose tables have the given
// organization. The registry holds enough databases, and the table enough
// logical files, for B-trees of two levels when keyed; the log is empty or
// holds an earlier record.
Tree logical_setup(const std::string& root, TableOrg tables, const fixture::DataDef& d,
                   bool used_log)
{
    Tree s;
    fixture::Home home(root + "/home", tables);
    for (int i = 1; i <= 14; i++)
        home.db({"db" + std::to_string(i), root + "/db/db" + std::to_string(i), ""});
    home.db({"sales", root + "/db/sales", root + "/db/sales.log"});
    for (int i = 1; i <= 8; i++)
        home.lfile({"sales", "item" + std::to_string(i), "item" + std::to_string(i), 1});
    home.lfile({"sales", "stock", "stock", 1});
    home.lfile({"db3", "stock", "stock", 1});
    home.write();
    if (tables == TableOrg::Keyed && (home.registry_levels() < 2 || home.table_levels() < 2))
        throw std::runtime_error("the keyed tables' B-trees have fewer than two levels");
    s.data = "db/sales/stock";
    fixture::write_datafile(root + "/" + s.data, d);
    decoys(root, "db/sales");
    if (d.org == TableOrg::Keyed)
        s.index = s.data + ".i";
    s.cleared = zeros(d);
    s.log = "db/sales.log";
    Bytes old;
    if (used_log) {
        fixture::addbytes(old, fixture::log_words());
        fixture::addbytes(old, fixture::program_record(1000, "earlier"));
        fixture::addbytes(
            old, fixture::log_record(10, 1001,
                                     fixture::operation_body_bytes("sales", "item1", 0, 0), {}));
    } else {
        s.record.words();
    }
    fixture::write_file(root + "/" + s.log, old);
    s.record.program(TAG);
    s.record.record(10, fixture::operation_body_bytes("sales", "stock", 0, 0), {});
    s.arg = s.printed = "sales~stock";
    s.env = {"VELKO=" + root + "/home", "DBASE="};
    return s;
}

Tree keyed_tables(const std::string& root)
{
    return logical_setup(root, TableOrg::Keyed, {TableOrg::Keyed, 40}, false);
}
Tree hashed_tables(const std::string& root)
{
    return logical_setup(root, TableOrg::Hashed, {TableOrg::Hashed, 4, 7, 24}, false);
}
Tree sequential_tables(const std::string& root)
{
    return logical_setup(root, TableOrg::Sequential, {TableOrg::Sequential, 5}, true);
}

// The library's message texts as patterns: every code of the table rendered
// with a marked name and number, the marks then made wildcards.
std::vector<std::regex> library_messages()
{
    const std::string name = "\x01", number = "-987654";
    std::vector<std::regex> out;
    for (int code = 1001; code <= 1045; code++) {
        velko::dseterr(0, static_cast<std::int16_t>(code), name.c_str(), -987654);
        std::string text = velko::derrmsg();
        std::string re;
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, name.size(), name) == 0) {
                re += ".*";
                i += name.size();
            } else if (text.compare(i, number.size(), number) == 0) {
                re += "-?[0-9]+";
                i += number.size();
            } else if (text.compare(i, 14, "reason unknown") == 0) {
                re += ".*";
                i += 14;
            } else {
                if (std::strchr("\\^$.|?*+()[]{}", text[i]) != nullptr)
                    re += '\\';
                re += text[i++];
            }
        }
        out.emplace_back(re);
    }
    velko::derror_reset();
    return out;
}

bool system_text(const std::string& text)
{
    for (int e = 0; e < 256; e++)
        if (text == std::strerror(e))
            return true;
    return false;
}

// What a failed run printed, by the message of the command's table.
enum class Said {
    Nothing,
    Warned,
    Missing,
    Unopened,
    Busy,
    NotRecreated,
    LogFailed,
    TooLong,
    Other
};

Said classify(const std::string& err, const std::string& printed, const Shot& shot,
              const std::vector<std::regex>& library, std::string* why)
{
    const std::string p = "wipedat: ";
    if (err.empty())
        return Said::Nothing;
    if (err == p + printed + " does not exist.\n")
        return Said::Missing;
    if (err == p + "datafile name too long\n")
        return Said::TooLong;
    if (err == p + "warning: " + printed + " cleared, but its directory was not committed: " +
                   std::strerror(shot.err) + "\n") {
        if (shot.expected == "commit")
            return Said::Warned;
        *why = "a warning of the directory's commit at a " + shot.expected;
        return Said::Other;
    }
    // Each of these is followed by the reason: the text of the system error
    // number (the injected one), or the library's own message where the
    // failure recorded none. Never "Success".
    for (const auto& [head, said] :
         {std::pair{p + "unable to open " + printed + "\n", Said::Unopened},
          std::pair{p + "Datafile busy\n", Said::Busy},
          std::pair{p + "cannot recreate " + printed + "\n", Said::NotRecreated}}) {
        if (err.compare(0, head.size(), head) != 0)
            continue;
        std::string line = err.substr(head.size());
        if (line.size() < p.size() + 1 || line.compare(0, p.size(), p) != 0 ||
            line.back() != '\n' || line.find('\n') != line.size() - 1) {
            *why = "no reason line after the message";
            return Said::Other;
        }
        std::string text = line.substr(p.size(), line.size() - p.size() - 1);
        // The log's lock not granted: its name, then the reason.
        if (std::size_t at = text.find(".log: "); said == Said::Busy && at != std::string::npos)
            text = text.substr(at + 6);
        if (text.find(std::strerror(0)) != std::string::npos) {
            *why = "the reason line says \"" + text + "\" for a failure";
            return Said::Other;
        }
        bool own = std::any_of(library.begin(), library.end(),
                               [&](const std::regex& re) { return std::regex_match(text, re); });
        if (!own && !system_text(text)) {
            *why =
                "the reason line \"" + text + "\" is neither a system text nor a library message";
            return Said::Other;
        }
        if (!own && !shot.short_io && text != std::strerror(shot.err)) {
            *why = "the reason line says \"" + text + "\" for the injected " +
                   fixture::errno_name(shot.err);
            return Said::Other;
        }
        return said;
    }
    if (err.compare(0, p.size(), p) == 0 && err.back() == '\n' &&
        err.find('\n') == err.size() - 1) {
        std::string text = err.substr(p.size(), err.size() - p.size() - 1);
        for (const std::regex& re : library)
            if (std::regex_match(text, re))
                return Said::LogFailed;
    }
    *why = "not a message of the command";
    return Said::Other;
}

struct Context {
    const Tree& s;
    const Snapshot& before;
    const Snapshot& clean_after;
    const std::vector<std::regex>& library;
    const std::vector<std::string>& clean_calls;
};

// Whether a failure of the shot's call may leave the file cleared with
// "cannot recreate". Only calls after the new file's rename can: before it
// the old file is whole (the new one is renamed over it only once it is
// written and committed, so a failed write or commit of the new file must
// leave the old one). After it, one call may fail with the file cleared:
// the removal of the index file, since one that stays still holds the keys
// of the cleared records, so the clearing is not done. (The commit right
// after the rename, of the directory's new entry, is no failure of the
// clearing: the run warns and goes on, status 0.)
bool may_clear_and_fail(const Context& c, const Shot& shot)
{
    const std::vector<std::string>& calls = c.clean_calls;
    auto rename = std::find(calls.begin(), calls.end(), "rename");
    std::size_t at = fixture::call_index(shot, calls);
    if (rename == calls.end() || at >= calls.size())
        return false;
    std::size_t renamed = static_cast<std::size_t>(rename - calls.begin());
    return at > renamed && calls[at] == "unlink";
}

// The judgement of one faulted run; "" when it did what it may.
std::string judge(const Context& c, const Shot& shot, const fixture::Run& r, const Snapshot& after,
                  std::int64_t t0, std::int64_t t1)
{
    const Tree& s = c.s;
    if (std::string a = fixture::abnormal(r); !a.empty())
        return a;
    if (r.status != 0 && r.status != 1)
        return "status " + std::to_string(r.status) + " is none of wipedat's";
    if (!r.out.empty())
        return "standard output holds \"" + r.out + "\"";
    std::string why;
    Said said = classify(r.err, s.printed, shot, c.library, &why);
    if (said == Said::Other)
        return why + ": \"" + r.err + "\"";
    if ((r.status == 0) != (said == Said::Nothing || said == Said::Warned))
        return "status " + std::to_string(r.status) + " with \"" + r.err + "\"";
    if (said == Said::Warned) {
        // Only the directory's commit, right after the rename, warns.
        const std::vector<std::string>& calls = c.clean_calls;
        auto rename = std::find(calls.begin(), calls.end(), "rename");
        std::size_t at = fixture::call_index(shot, calls);
        if (rename == calls.end() || at != static_cast<std::size_t>(rename - calls.begin()) + 1)
            return "a warning of the directory's commit at another call: \"" + r.err + "\"";
    }

    for (const std::string& p : fixture::changed_paths(c.before, after))
        if (p != s.data && p != s.index && p != s.log)
            return "changed " + p;

    const Bytes* old_data = fixture::file_of(c.before, s.data);
    const Bytes* data = fixture::file_of(after, s.data);
    const Bytes* old_index = s.index.empty() ? nullptr : fixture::file_of(c.before, s.index);
    const Bytes* index = s.index.empty() ? nullptr : fixture::file_of(after, s.index);
    switch (said) {
    case Said::Nothing:
    case Said::Warned:
        if (data == nullptr || *data != s.cleared)
            return "status 0, but the data file is not cleared";
        if (index != nullptr)
            return "status 0, but the index file is still there";
        for (const std::string& p : fixture::changed_paths(c.clean_after, after))
            if (p != s.log)
                return "status 0, but " + p + " is not as after the clean run";
        break;
    case Said::Missing:
    case Said::Unopened:
    case Said::Busy:
    case Said::TooLong:
        if (data == nullptr || *data != *old_data)
            return "failed before the re-creation, but the data file changed";
        break;
    case Said::NotRecreated:
        if (data == nullptr || (*data != *old_data && *data != s.cleared))
            return "the re-creation failed and left the data file neither whole nor cleared";
        if (*data == s.cleared && *data != *old_data && !may_clear_and_fail(c, shot))
            return "the re-creation failed at a " + shot.expected +
                   ", but the data file was replaced";
        break;
    case Said::LogFailed:
        if (s.log.empty())
            return "a log failure for a file that has no log";
        if (data == nullptr || *data != s.cleared)
            return "the log record failed, but the data file is not cleared";
        break;
    case Said::Other:
        break;
    }
    bool done = said == Said::Nothing || said == Said::Warned;
    if (!done && old_index != nullptr && (index == nullptr || *index != *old_index))
        return "the run failed, but the index file changed";

    if (!s.log.empty()) {
        const Bytes& old = *fixture::file_of(c.before, s.log);
        const Bytes* log = fixture::file_of(after, s.log);
        if (log == nullptr)
            return "the log is gone";
        if (log->size() < old.size() || !std::equal(old.begin(), old.end(), log->begin()))
            return "the log's old bytes changed";
        // Only a run that got past the re-creation writes the record: a
        // failure after it (the log record's own, or the removal of the
        // index file) keeps what was written.
        const std::size_t whole = s.record.bytes.size();
        std::size_t added = log->size() - old.size();
        bool recreated = data != nullptr && *data == s.cleared;
        if (said == Said::NotRecreated && added != 0 && !(recreated && added == whole))
            return "the clearing failed, but the log holds " + std::to_string(added) + " new bytes";
        if (!done && said != Said::LogFailed && said != Said::NotRecreated && added != 0)
            return "log bytes written although the run failed before the log record";
        std::size_t want = done ? whole : added;
        if (std::string d = fixture::log_diff(*log, old.size(), s.record, want, t0, t1); !d.empty())
            return "log: " + d;
    }
    return "";
}

class WipedatSweep : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override
    {
        s_ = GetParam().build(t_.path());
        start_ = fixture::snapshot(t_.path());
        argv_ = {WIPEDAT_BIN, s_.arg};
        cwd_ = s_.cwd.empty() ? t_.path() : t_ / s_.cwd;
        library_ = library_messages();
    }

    fixture::Traced run(const std::vector<std::string>& extra, std::int64_t* t0, std::int64_t* t1)
    {
        fixture::restore(t_.path(), start_);
        std::vector<std::string> env = s_.env;
        env.insert(env.end(), extra.begin(), extra.end());
        *t0 = static_cast<std::int64_t>(std::time(nullptr));
        fixture::Traced r = fixture::run_traced(argv_, cwd_, env);
        *t1 = static_cast<std::int64_t>(std::time(nullptr));
        return r;
    }

    // The clean run must clear the file and write the record exactly.
    fixture::Traced clean_run(Snapshot* after)
    {
        std::int64_t t0, t1;
        fixture::Traced clean = run({}, &t0, &t1);
        *after = fixture::snapshot(t_.path());
        Context c{s_, start_, *after, library_, no_calls_};
        Shot none{"any", 0, "none", 0, true};
        EXPECT_EQ(clean.run.status, 0) << clean.run.err;
        EXPECT_EQ(clean.run.err, "");
        EXPECT_EQ(judge(c, none, clean.run, *after, t0, t1), "");
        EXPECT_EQ(clean.counts.at("any"), static_cast<long>(clean.calls.size()));
        return clean;
    }

    // Run every shot of the plan and judge it.
    // Returns the number of shots whose run ended just as the clean one.
    std::size_t sweep(const fixture::Plan& plan, const fixture::Traced& clean,
                      const Snapshot& clean_after, fixture::Findings* findings)
    {
        Context c{s_, start_, clean_after, library_, clean.calls};
        std::int64_t t0 = 0, t1 = 0;
        Snapshot after;
        return fixture::sweep(
            plan, clean,
            [&](const Shot& shot) {
                fixture::Traced r = run({fixture::fault_env(shot)}, &t0, &t1);
                after = fixture::snapshot(t_.path());
                if (std::getenv("SWEEP_SHOW")) {
                    std::string e = r.run.err;
                    std::replace(e.begin(), e.end(), '\n', '|');
                    std::cout << fixture::describe(shot) << " -> " << r.run.status << " " << e
                              << "\n";
                }
                return r;
            },
            [&](const Shot& shot, const fixture::Traced& r) {
                return judge(c, shot, r.run, after, t0, t1);
            },
            findings);
    }

    fixture::TempDir t_;
    Tree s_;
    Snapshot start_;
    std::vector<std::string> argv_;
    std::string cwd_;
    std::vector<std::regex> library_;
    const std::vector<std::string> no_calls_;
};

// Every host call of the clearing fails once, with each error that fits it.
TEST_P(WipedatSweep, EveryHostCallFailingEndsCleanlyWithTheFilesInAnAllowedState)
{
    Snapshot clean_after;
    const fixture::Traced clean = clean_run(&clean_after);
    ASSERT_FALSE(HasFailure()) << "the clean run is wrong; no sweep";
    const fixture::Plan plan = fixture::plan_any(clean.calls);
    fixture::Findings findings;
    const std::size_t as_clean = sweep(plan, clean, clean_after, &findings);
    // Most failures stop the clearing; a hook that marks calls but lets
    // them pass would leave every run as the clean one.
    EXPECT_LT(as_clean, plan.shots.size() / 2);
    RecordProperty("host_calls", static_cast<int>(plan.calls));
    RecordProperty("faulted_runs", static_cast<int>(plan.shots.size()));
    EXPECT_TRUE(findings.empty()) << GetParam().name << ": " << plan.calls << " host calls"
                                  << (plan.sampled ? " (sampled)" : "") << ", " << plan.shots.size()
                                  << " faulted runs\n"
                                  << findings.report();
    std::cout << GetParam().name << ": " << plan.calls << " host calls (";
    for (const auto& [service, n] : clean.counts)
        if (service != "any" && n > 0)
            std::cout << service << " " << n << " ";
    std::cout << "), " << plan.injected << " injected" << (plan.sampled ? " (sampled)" : "") << ", "
              << plan.shots.size() << " faulted runs\n";
}

// Every allocation of the clearing fails once: the run ends with status 0
// or 1 and a message of the command, an open that fails for memory says
// "unable to open" with the system's text for ENOMEM, and nothing leaks (the
// sanitizer build's leak report would show on the standard error).
TEST_P(WipedatSweep, EveryAllocationFailingEndsCleanly)
{
    Snapshot clean_after;
    const fixture::Traced clean = clean_run(&clean_after);
    ASSERT_FALSE(HasFailure()) << "the clean run is wrong; no sweep";
    const long allocs = clean.counts.at("alloc");
    ASSERT_GT(allocs, 0);
    const fixture::Plan plan = fixture::plan_alloc(allocs);
    fixture::Findings findings;
    const std::size_t as_clean = sweep(plan, clean, clean_after, &findings);
    EXPECT_LT(as_clean, plan.shots.size());
    RecordProperty("allocations", static_cast<int>(allocs));
    EXPECT_TRUE(findings.empty()) << GetParam().name << ": " << allocs << " allocations\n"
                                  << findings.report();
    std::cout << GetParam().name << ": " << allocs << " allocations injected\n";
}

// The judgement of a run stopped at a host call by the keyboard interrupt
// (sig SIGINT) or a kill (SIGKILL); "" when it left what it may. Before the
// rename an interrupt ends the run with status 0 and the old file whole, the
// new file removed; from the rename on it is ignored and the run ends as a
// clean one. A kill leaves the old file whole or the new one, and may leave
// the new file behind under its name; nothing else changes.
std::string judge_stop(const Context& c, int sig, const fixture::Run& r, const Snapshot& after)
{
    const Tree& s = c.s;
    const std::string leftover = s.data + ".wipedat-new";
    bool killed = sig == SIGKILL;
    // Before the handler is in place (the name's lookup) the interrupt ends
    // the run by the system's default.
    bool by_default = !killed && r.status == 128 + SIGINT;
    if (killed ? r.status != 128 + SIGKILL : (r.status != 0 && !by_default))
        return "status " + std::to_string(r.status);
    if (!r.out.empty() || !r.err.empty())
        return "printed \"" + r.out + r.err + "\"";
    for (const std::string& p : fixture::changed_paths(c.before, after))
        if (p != s.data && p != s.index && p != s.log && !(killed && p == leftover))
            return "changed " + p;
    const Bytes& old = *fixture::file_of(c.before, s.data);
    const Bytes* data = fixture::file_of(after, s.data);
    if (data == nullptr || (*data != old && *data != s.cleared))
        return "the data file is neither whole nor cleared";
    bool cleared = *data == s.cleared && *data != old;
    if (!cleared) {
        const Bytes* old_index = s.index.empty() ? nullptr : fixture::file_of(c.before, s.index);
        const Bytes* index = s.index.empty() ? nullptr : fixture::file_of(after, s.index);
        if (old_index != nullptr && (index == nullptr || *index != *old_index))
            return "the file is whole, but its index file changed";
        const Bytes* log = s.log.empty() ? nullptr : fixture::file_of(after, s.log);
        if (!s.log.empty() && (log == nullptr || *log != *fixture::file_of(c.before, s.log)))
            return "the file is whole, but the log changed";
    } else if (!killed) {
        for (const std::string& p : fixture::changed_paths(c.clean_after, after))
            if (p != s.log)
                return "interrupted after the rename, but " + p + " is not as after a clean run";
    }
    if (by_default && (cleared || !fixture::changed_paths(c.before, after).empty()))
        return "ended by the default of the interrupt, but something changed";
    return "";
}

// The keyboard interrupt and a kill at every host call of the clearing: the
// file is whole as before or cleared, and the next run (which removes a new
// file a kill left behind) clears it.
TEST_P(WipedatSweep, EveryHostCallInterruptedOrKilledLeavesTheFileWholeOrCleared)
{
    Snapshot clean_after;
    const fixture::Traced clean = clean_run(&clean_after);
    ASSERT_FALSE(HasFailure()) << "the clean run is wrong; no sweep";
    Context c{s_, start_, clean_after, library_, clean.calls};
    fixture::Findings findings;
    int cleared = 0;
    for (long k = 1; k <= static_cast<long>(clean.calls.size()); k++) {
        for (int sig : {SIGINT, SIGKILL}) {
            // Findings name the call; the HOST_STALL to run it again leads
            // the text.
            Shot shot{"any", k, clean.calls[static_cast<std::size_t>(k - 1)], 0, false};
            std::int64_t t0, t1;
            const std::string stall =
                "HOST_STALL=any:" + std::to_string(k) + ":" + std::to_string(sig);
            fixture::Traced r = run({stall}, &t0, &t1);
            Snapshot after = fixture::snapshot(t_.path());
            const std::string what = stall + (sig == SIGKILL ? " killed: " : " interrupted: ");
            if (std::string w = judge_stop(c, sig, r.run, after); !w.empty())
                findings.add(shot, what + w);
            const Bytes* left = fixture::file_of(after, s_.data);
            cleared += left != nullptr && *left == s_.cleared;
            // The next run, on what the stopped one left.
            fixture::Run next = fixture::run(argv_, cwd_, s_.env);
            Snapshot again = fixture::snapshot(t_.path());
            if (next.status != 0)
                findings.add(shot, what + "the next run failed: " + next.err);
            for (const std::string& p : fixture::changed_paths(c.before, again))
                if (p != s_.data && p != s_.index && p != s_.log)
                    findings.add(shot, what + "after the next run " + p + " changed");
            const Bytes* data = fixture::file_of(again, s_.data);
            if (data == nullptr || *data != s_.cleared ||
                (!s_.index.empty() && fixture::file_of(again, s_.index) != nullptr))
                findings.add(shot, what + "the next run did not clear the file");
        }
    }
    EXPECT_TRUE(findings.empty()) << GetParam().name << ": " << clean.calls.size()
                                  << " host calls\n"
                                  << findings.report();
    EXPECT_GT(cleared, 0) << "no stopped run got past the rename";
}

// A trace too long to fault every call is sampled: every call of the rare
// services, the first and last call of the others and a stride between.
TEST(SweepPlan, ALongTraceKeepsEveryRareCallAndAStrideOfTheRest)
{
    std::vector<std::string> calls;
    for (int i = 0; i < 3000; i++) {
        calls.push_back("read");
        calls.push_back(i % 2 ? "write" : "seek");
        if (i % 400 == 7)
            calls.push_back("unlink");
    }
    calls.push_back("commit");
    const fixture::Plan plan = fixture::plan_any(calls, 2000);
    ASSERT_TRUE(plan.sampled);
    EXPECT_EQ(plan.calls, static_cast<long>(calls.size()));
    EXPECT_LE(plan.injected, 2010);
    EXPECT_GE(plan.injected, 1900);
    std::map<std::string, std::vector<long>> hit;
    for (const Shot& s : plan.shots) {
        ASSERT_EQ(calls[static_cast<std::size_t>(s.k - 1)], s.expected);
        if (hit[s.expected].empty() || hit[s.expected].back() != s.k)
            hit[s.expected].push_back(s.k);
    }
    EXPECT_EQ(hit["unlink"].size(), 8u);
    EXPECT_EQ(hit["commit"].size(), 1u);
    for (const char* common : {"read", "write", "seek"}) {
        SCOPED_TRACE(common);
        long first = 0, last = 0;
        for (std::size_t i = 0; i < calls.size(); i++) {
            if (calls[i] != common)
                continue;
            last = static_cast<long>(i + 1);
            if (first == 0)
                first = last;
        }
        ASSERT_FALSE(hit[common].empty());
        EXPECT_EQ(hit[common].front(), first);
        EXPECT_EQ(hit[common].back(), last);
        EXPECT_GT(hit[common].size(), 300u);
    }
    // Two errors for a write: a failure and a short write.
    std::size_t writes = 0;
    for (const Shot& s : plan.shots)
        writes += s.expected == "write" ? 1 : 0;
    EXPECT_EQ(writes, 2 * hit["write"].size());
}

INSTANTIATE_TEST_SUITE_P(
    Clearings, WipedatSweep,
    ::testing::Values(Scenario{"SequentialPath", seq_path},
                      Scenario{"HashedPlainName", hashed_plain}, Scenario{"KeyedPath", keyed_path},
                      Scenario{"LoggedThroughKeyedTables", keyed_tables},
                      Scenario{"LoggedThroughHashedTables", hashed_tables},
                      Scenario{"LoggedThroughSequentialTables", sequential_tables}),
    [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

} // namespace
