// The fault sweep of usrzero: the repair of a lock registry with entries,
// run once per host call with that call failing. Every run must end with
// one of the command's exit codes, print only its own messages (the clean
// run's messages up to some point, then the one failure message that goes
// with the exit code), and leave every entry of the registry either as it
// was or cleared, in agreement with what it printed; nothing else in the
// tree may change. A finding names the run's HOST_FAULT, so that it can be
// run again by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "le.h"
#include "lockreg.h"
#include "sweep.h"

using fixture::Bytes;
using fixture::LockEntry;
using fixture::Shot;
using fixture::Snapshot;

namespace {

const std::string REG = "db/KESTRON.LOK";
const std::string PRINTED = "db\\KESTRON.LOK"; // the path as the messages show it
constexpr int FIRST_ENTRY = 4;
constexpr int ENTRY = 18;
constexpr int USERS_AT = 13;

// A registry scenario: the header counts and entries as written; `present`
// entries are in the file (the last one cut to last_bytes).
struct Scenario {
    const char* name;
    std::int16_t files;
    std::int16_t users; // above 255, so that half a write of it shows
    std::vector<LockEntry> entries;
    std::size_t last_bytes;
    int clean_status;
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

std::vector<LockEntry> cleared(std::vector<LockEntry> es, std::size_t upto)
{
    for (std::size_t i = 0; i < es.size() && i < upto; i++)
        es[i].users = 0;
    return es;
}

// The messages of a clean run, each as one print; the last is the final one.
std::vector<std::string> clean_messages(const Scenario& s)
{
    std::vector<std::string> m;
    m.push_back("FILES=" + std::to_string(s.files) + "     USERS=" + std::to_string(s.users) +
                " \n");
    for (std::size_t e = 0; e < static_cast<std::size_t>(s.files); e++) {
        bool whole = e < s.entries.size() &&
                     (e + 1 < s.entries.size() || s.last_bytes == fixture::LOCK_ENTRY);
        if (!whole) {
            m.push_back("READ ERROR on " + PRINTED + " \n");
            return m;
        }
        const LockEntry& le = s.entries[e];
        m.push_back("FILE: " + le.name + " has " + std::to_string(le.users) +
                    " user(s), Unique #: " + std::to_string(le.unique) + " ");
        m.push_back("CLEARED \n");
    }
    m.push_back(PRINTED + " cleared \n");
    return m;
}

// The failure message that goes with an exit code ("" for none).
std::string failure_message(int status)
{
    switch (status) {
    case 4:
        return "SEEK ERROR on " + PRINTED + " \n";
    case 5:
        return "WRITE ERROR on " + PRINTED + " \n";
    case 6:
        return "READ ERROR on " + PRINTED + " \n";
    case 7:
        return "Error reading counts in " + PRINTED + " \n";
    case 8:
        return "Unable to open " + PRINTED + ", ERROR \n";
    default:
        return "";
    }
}

bool counts_line(const std::string& s)
{
    int files = 0, users = 0, used = 0;
    return std::sscanf(s.c_str(), "FILES=%d     USERS=%d \n%n", &files, &users, &used) == 2 &&
           static_cast<std::size_t>(used) == s.size() && s.back() == '\n';
}

// How far a faulted run got by its output: the number of clean messages it
// printed before its failure message, or -1 when its output is not of that
// form. Status 7 may show other counts than the clean run's (a count whose
// read failed shows -1).
int printed_upto(const std::vector<std::string>& clean, const std::string& out, int status)
{
    std::string tail = failure_message(status);
    if (status == 8)
        return out == tail ? 0 : -1;
    if (status == 7) {
        if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail))
            return -1;
        return counts_line(out.substr(0, out.size() - tail.size())) ? 1 : -1;
    }
    std::string head;
    for (std::size_t j = 0; j < clean.size(); j++) {
        if (out == head + tail)
            return static_cast<int>(j);
        head += clean[j];
    }
    return -1;
}

// The judgement of one faulted run; "" when it did what it may.
std::string judge(const Scenario& s, const fixture::Traced& r, const Snapshot& before,
                  const Snapshot& after, const std::vector<std::string>& clean,
                  const fixture::Traced& clean_run, const Snapshot& clean_after)
{
    if (std::string a = fixture::abnormal(r.run); !a.empty())
        return a;
    const int st = r.run.status;
    if (st != 0 && (st < 4 || st > 9))
        return "exit code " + std::to_string(st) + " is none of usrzero's";
    if (!r.run.err.empty())
        return "standard error holds \"" + r.run.err + "\"";
    for (const std::string& p : fixture::changed_paths(before, after))
        if (p != REG)
            return "changed " + p;
    const Bytes& old = *fixture::file_of(before, REG);
    const Bytes* now = fixture::file_of(after, REG);
    if (now == nullptr)
        return "the registry is gone";
    if (st == clean_run.run.status && r.run.out == clean_run.run.out)
        return *now == *fixture::file_of(clean_after, REG)
                   ? ""
                   : "the clean run's output, but not its registry";
    if (st == 0 || st == 9)
        return "exit " + std::to_string(st) + " with output \"" + r.run.out +
               "\": not the clean run's";
    int j = printed_upto(clean, r.run.out, st);
    if (j < 0)
        return "exit " + std::to_string(st) + " with output \"" + r.run.out +
               "\": not the clean messages followed by its failure message";
    if (now->size() != old.size())
        return "the registry's size changed";
    if (st == 7 || st == 8)
        return *now == old ? "" : "the registry changed although nothing was to be written";
    // Bytes 0-1 stay; 2-3 are the user count; then the entries.
    if (now->at(0) != old[0] || now->at(1) != old[1])
        return "the file count changed";
    // Message 0 is the counts line, then a FILE and a CLEARED message per entry.
    const int file_lines = j / 2;
    const int cleared_lines = j > 0 ? (j - 1) / 2 : 0;
    std::int16_t users = fixture::le::get16(now->data() + 2);
    bool half = now->at(2) == 0 && now->at(3) == old[3]; // the first byte of the write only
    if (file_lines > 0 && users != 0)
        return "entries were reported while the header's user count is " + std::to_string(users);
    if (users != 0 && users != s.users && !(st == 5 && half))
        return "the header's user count is " + std::to_string(users);
    for (std::size_t off = FIRST_ENTRY; off < now->size(); off++) {
        std::size_t e = (off - FIRST_ENTRY) / ENTRY;
        bool users_byte = (off - FIRST_ENTRY) % ENTRY == USERS_AT;
        unsigned char b = now->at(off);
        if (!users_byte || static_cast<int>(e) >= file_lines ||
            e >= static_cast<std::size_t>(s.files)) {
            if (b != old[off])
                return "byte " + std::to_string(off) + " of entry " + std::to_string(e) +
                       " changed";
        } else if (static_cast<int>(e) < cleared_lines) {
            if (b != 0)
                return "entry " + std::to_string(e) + " was reported cleared, its users byte is " +
                       std::to_string(b);
        } else if (b != 0 && b != old[off]) {
            return "entry " + std::to_string(e) + " users byte " + std::to_string(b);
        }
    }
    return "";
}

class UsrzeroSweep : public ::testing::TestWithParam<Scenario> {};

// Every host call of the repair fails once, with each error that fits it.
TEST_P(UsrzeroSweep, EveryHostCallFailingEndsWithItsCodeAndASoundRegistry)
{
    const Scenario& s = GetParam();
    fixture::TempDir t;
    fixture::mkdirs(t / "db");
    fixture::mkdirs(t / "other");
    fixture::write_file(t / REG, fixture::lock_registry(s.files, s.users, s.entries, s.last_bytes));
    fixture::write_file(t / "other/KESTRON.LOK",
                        fixture::lock_registry(1, 4, {{"DECOY", 9, 1, 2}}));
    fixture::write_file(t / "db/stock.d", Bytes{2, 0, 20, 0});
    const Snapshot start = fixture::snapshot(t.path());
    const std::vector<std::string> argv = {USRZERO_BIN, "db"};

    // The clean run, against what the registry must become.
    const fixture::Traced clean = fixture::run_traced(argv, t.path(), {});
    const std::vector<std::string> messages = clean_messages(s);
    std::string all;
    for (const std::string& m : messages)
        all += m;
    ASSERT_EQ(clean.run.status, s.clean_status);
    ASSERT_EQ(clean.run.out, all);
    const std::size_t whole =
        s.last_bytes == fixture::LOCK_ENTRY ? s.entries.size() : s.entries.size() - 1;
    const Snapshot clean_after = fixture::snapshot(t.path());
    ASSERT_EQ(*fixture::file_of(clean_after, REG),
              fixture::lock_registry(s.files, 0,
                                     cleared(s.entries, std::min<std::size_t>(whole, s.files)),
                                     s.last_bytes));
    ASSERT_FALSE(clean.calls.empty());
    EXPECT_EQ(clean.counts.at("any"), static_cast<long>(clean.calls.size()));

    const fixture::Plan plan = fixture::plan_any(clean.calls);
    fixture::Findings findings;
    Snapshot after;
    const std::size_t as_clean = fixture::sweep(
        plan, clean,
        [&](const Shot& shot) {
            fixture::restore(t.path(), start);
            fixture::Traced r = fixture::run_traced(argv, t.path(), {fixture::fault_env(shot)});
            after = fixture::snapshot(t.path());
            return r;
        },
        [&](const Shot&, const fixture::Traced& r) {
            return judge(s, r, start, after, messages, clean, clean_after);
        },
        &findings);
    // A hook that marks calls but lets them pass would leave every run as
    // the clean one.
    EXPECT_LT(as_clean, plan.shots.size() / 2);
    RecordProperty("host_calls", static_cast<int>(plan.calls));
    RecordProperty("faulted_runs", static_cast<int>(plan.shots.size()));
    EXPECT_TRUE(findings.empty()) << s.name << ": " << plan.calls << " host calls, "
                                  << plan.shots.size() << " faulted runs\n"
                                  << findings.report();
}

const LockEntry cust{"CUST", 3, 0x1234, 7};
const LockEntry orders{"ORDERS", 0, 0xBEEF, 65000};
const LockEntry stock{"STOCK", 200, 0x0102, 65535};
const LockEntry spare{"SPARE", 9, 0x0A0B, 11}; // past the file count: never touched

INSTANTIATE_TEST_SUITE_P(
    Registries, UsrzeroSweep,
    ::testing::Values(Scenario{"three entries and one past the count",
                               3,
                               261,
                               {cust, orders, stock, spare},
                               fixture::LOCK_ENTRY,
                               0},
                      Scenario{"a cut third entry", 3, 261, {cust, orders, stock}, 10, 6}),
    [](const ::testing::TestParamInfo<Scenario>& i) {
        return i.index == 0 ? std::string("Entries") : std::string("CutEntry");
    });

} // namespace
