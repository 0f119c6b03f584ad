// The sample behind the README's first command: scripts/sample.sh run as the
// build target runs it (the built wipedat, usrzero, velko and mksample named in the
// environment), with TMPDIR inside a test directory so that everything it
// makes, leaves or wrongly writes elsewhere can be seen.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "host.h"
#include "lockreg.h"
#include "logread.h"

using fixture::Bytes;

namespace {

const std::string SCRIPT = std::string(SOURCE_DIR) + "/scripts/sample.sh";
const std::string MKSAMPLE = std::string(BINARY_DIR) + "/mksample";
const std::string TAG = "velko/wipedat";
// A TMPDIR longer than this could not hold the sample's data base directory
// (44 characters) under the test directory; the tests then work under /tmp.
constexpr std::size_t BASE_MAX = 10;

// Every path under root, relative to it, sorted.
std::vector<std::string> tree(const std::string& root)
{
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        all.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A test directory holding the caller's working directory "cwd" and the
// "t" that TMPDIR names, both empty at first.
class Sample : public ::testing::Test {
  protected:
    std::unique_ptr<fixture::TempDir> dir;
    std::string cwd, tmp;
    std::int64_t t0 = 0, t1 = 0;

    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        if (base && std::strlen(base) > BASE_MAX)
            ::setenv("TMPDIR", "/tmp", 1);
        dir = std::make_unique<fixture::TempDir>();
        cwd = *dir / "cwd";
        tmp = *dir / "t";
        fixture::mkdirs(cwd);
        fixture::mkdirs(tmp);
        ASSERT_TRUE(fixture::file_exists(MKSAMPLE)) << "build mksample first";
    }

    // Run the script from cwd; `env` entries come after the target's own and
    // override them. A VELKO and a DBASE of the caller's are set to show that
    // the run does not depend on them.
    fixture::Run sample(const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {
            std::string("WIPEDAT=") + WIPEDAT_INSTALLED_BIN,
            std::string("USRZERO=") + USRZERO_INSTALLED_BIN,
            std::string("VELKOCMD=") + VELKO_INSTALLED_BIN,
            "MKSAMPLE=" + MKSAMPLE,
            "TMPDIR=" + tmp,
            "KEEP=",
            "VELKO=" + (*dir / "nohome"),
            "DBASE=orders",
        };
        all.insert(all.end(), env.begin(), env.end());
        t0 = host::now();
        fixture::Run r = fixture::run({"/bin/sh", SCRIPT}, cwd, all);
        t1 = host::now();
        return r;
    }

    // The one sample directory left under TMPDIR.
    std::string kept()
    {
        std::vector<std::string> left = entries(tmp);
        if (left.size() != 1)
            return "";
        return tmp + "/" + left[0];
    }
};

TEST_F(Sample, ClearsTheLoggedFileLogsItAndRepairsTheLockRegistry)
{
    fixture::Run r = sample({"KEEP=1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // Nothing outside the one sample directory under TMPDIR.
    EXPECT_TRUE(entries(cwd).empty());
    EXPECT_EQ(entries(dir->path()), (std::vector<std::string>{"cwd", "t"}))
        << ::testing::PrintToString(entries(dir->path()));
    const std::string s = kept();
    ASSERT_NE(s, "") << ::testing::PrintToString(entries(tmp));
    EXPECT_TRUE(has(r.out, "The sample stays in " + s));

    // The logged file is emptied and its index file is gone; its dictionary
    // stays, and so does the unlogged file beside it, byte for byte.
    EXPECT_EQ(fixture::file_size(s + "/sales/stock"), 0);
    EXPECT_FALSE(fixture::file_exists(s + "/sales/stock.i"));
    EXPECT_GT(fixture::file_size(s + "/sales/stock.d"), 0);
    fixture::write_datafile(*dir / "expect/orders", {fixture::TableOrg::Sequential, 2});
    EXPECT_EQ(fixture::read_file(s + "/sales/orders"), fixture::read_file(*dir / "expect/orders"));

    // The log holds exactly the identification words, the program record of
    // wipedat and the clearing of sales~stock, written during the run.
    Bytes raw = fixture::read_file(s + "/sales/sales.log");
    fixture::LogBuild e;
    e.words();
    e.program(TAG);
    e.record(10, fixture::operation_body_bytes("sales", "stock", 0, 0), {});
    EXPECT_EQ(fixture::log_diff(raw, 0, e, e.bytes.size(), t0, t1), "");
    fixture::LogFile log = fixture::parse_log(raw);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].code, fixture::LOG_PROGRAM_CODE);
    EXPECT_EQ(log.records[1].code, 10);

    // Only the user counts of the lock registry changed.
    EXPECT_EQ(fixture::read_file(s + "/sales/KESTRON.LOK"),
              fixture::lock_registry(2, 0, {{"STOCK", 0, 0, 17}, {"ORDERS", 0, 0, 18}}));

    // The newcomer is shown the run: the status, the sizes, the decoded log,
    // usrzero's own report and the counts afterwards.
    EXPECT_TRUE(has(r.out, "status 0")) << r.out;
    EXPECT_TRUE(has(r.out, "sales/stock.i        1024   missing")) << r.out;
    EXPECT_TRUE(has(r.out, "sales/sales.log         0   141")) << r.out;
    // velko before the clearing: the data base, its files, stock with its
    // records and index, the empty log; after it: stock empty without an
    // index file, and the log's two records.
    EXPECT_TRUE(has(r.out, "$ velko list sales\n")) << r.out;
    EXPECT_TRUE(has(r.out, "      sales      " + s + "/sales  " + s + "/sales/sales.log\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "      stock         yes     stock   " + s + "/sales/stock   5\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "        0  code  entries 5, depth 1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "      log " + s + "/sales/sales.log: 0 bytes, empty\n")) << r.out;
    EXPECT_TRUE(has(r.out, "      index file:       " + s + "/sales/stock.i: missing\n")) << r.out;
    EXPECT_TRUE(has(r.out, "      @4  14 program record  ")) << r.out;
    EXPECT_TRUE(has(r.out, "program \"velko/wipedat\", data 13 bytes\n")) << r.out;
    EXPECT_TRUE(has(r.out, "      @55  10 data file cleared  ")) << r.out;
    EXPECT_TRUE(has(r.out, "data base sales, logical file stock, value 0, identifier 0, "
                           "data 0 bytes\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "velko ended with status")) << r.out;
    // velko locks before the repair: the counts, read only.
    EXPECT_TRUE(has(r.out, "$ velko locks sales\n"
                           "      lock registry sales\\KESTRON.LOK: 2 files, 3 users\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "      usrzero would clear 3 users of the data base and 4 users of 2 "
                           "files\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "FILE: STOCK has 3 user(s), Unique #: 17 CLEARED")) << r.out;
    EXPECT_TRUE(has(r.out, s + "/sales\\KESTRON.LOK cleared")) << r.out;
    EXPECT_TRUE(has(r.out, "data base users 0; 2 file entries")) << r.out;
    EXPECT_TRUE(has(r.out, "STOCK: users 0, unique #17")) << r.out;
}

TEST_F(Sample, RemovesItsDirectoryAndWritesNothingElsewhere)
{
    fixture::Run r = sample();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree(dir->path()), (std::vector<std::string>{"cwd", "t"}))
        << ::testing::PrintToString(tree(dir->path()));
    EXPECT_TRUE(has(r.out, "is removed again")) << r.out;
}

// Runs that cannot do their work end with a status that says so, tell why,
// claim nothing that did not happen and leave no sample behind unless asked.
TEST_F(Sample, FailedRunsSayWhyAndCleanUp)
{
    const std::string deep = tmp + "/" + std::string(40, 'd');
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string tmpdir; // TMPDIR; "" keeps the usual one
        int status;
        const char* says; // in stdout or stderr
        bool left;        // the sample directory stays (KEEP=1)
    };
    const Case cases[] = {
        {"wipedat fails",
         {"WIPEDAT=/bin/false", "KEEP=1"},
         "",
         1,
         "wipedat ended with status 1: it failed",
         true},
        {"wipedat fails, not kept", {"WIPEDAT=/bin/false"}, "", 1, "is removed again", false},
        {"no mksample", {"MKSAMPLE="}, "", 2, "MKSAMPLE must name the built program", false},
        {"mksample not a program",
         {"MKSAMPLE=" + (*dir / "none")},
         "",
         2,
         "MKSAMPLE must name the built program",
         false},
        {"no wipedat", {"WIPEDAT="}, "", 2, "WIPEDAT must name the built program", false},
        {"no velko", {"VELKOCMD="}, "", 2, "VELKOCMD must name the built program", false},
        {"directory too long", {}, deep, 2, "is too long for the sample", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tmp);
        fixture::mkdirs(tmp);
        const std::string where = c.tmpdir.empty() ? tmp : c.tmpdir;
        fixture::mkdirs(where);
        std::vector<std::string> env = c.env;
        env.push_back("TMPDIR=" + where);
        fixture::Run r = sample(env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(has(r.out + r.err, c.says)) << r.out << r.err;
        EXPECT_TRUE(entries(cwd).empty());
        EXPECT_FALSE(has(r.out, "The data file is empty")) << r.out;

        std::vector<std::string> left = entries(where);
        if (!c.left) {
            EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
            continue;
        }
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
        const std::string s = where + "/" + left[0];
        EXPECT_GT(fixture::file_size(s + "/sales/stock"), 0);
        EXPECT_TRUE(fixture::file_exists(s + "/sales/stock.i"));
        EXPECT_EQ(fixture::file_size(s + "/sales/sales.log"), 0);
        EXPECT_TRUE(has(r.out, "The transaction log of sales is unchanged")) << r.out;
    }
}

// The log viewer of the sample decodes every kind of record for people:
// the code and its meaning, the time in UTC, the body's fields and the data
// length, and it points at bytes that form no whole record.
TEST(SampleShowLog, DecodesEveryKindOfRecord)
{
    fixture::TempDir dir;
    Bytes raw = fixture::log_words();
    fixture::addbytes(
        raw, fixture::log_record(7, 951782400,
                                 fixture::operation_body_bytes("sales", "stock", 0, 3), {}));
    fixture::addbytes(raw, fixture::log_record(5, 2147483647, fixture::image_body_bytes(1, 3, 42),
                                               Bytes(30, 'x')));
    fixture::addbytes(raw, fixture::log_record(8, 0, fixture::image_body_bytes(2, 3, 0), {}));
    fixture::addbytes(
        raw, fixture::log_record(13, 86399, fixture::operation_body_bytes("sales", "orders", -7, 0),
                                 Bytes(1000, 'y')));
    fixture::addbytes(raw, fixture::log_record(99, 1, {1, 2, 3}, {}));
    fixture::addbytes(raw, Bytes{8, 0, 10});
    fixture::write_file(dir / "x.log", raw);

    fixture::Run r = fixture::run({MKSAMPLE, "--show-log", dir / "x.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string p = dir / "x.log";
    EXPECT_EQ(
        r.out,
        p + ": " + std::to_string(raw.size()) +
            " bytes, identification words 2248 300, 5 records\n"
            "  1. at byte 4: code 7, file opened for writing, written 2000-02-29 00:00:00 UTC\n"
            "      data base \"sales\", logical file \"stock\", value 0, identifier 3, data 0 "
            "bytes\n"
            "  2. at byte 90: code 5, record image, written 2038-01-19 03:14:07 UTC\n"
            "      operation 1, identifier 3, record 42, data 30 bytes\n"
            "  3. at byte 144: code 8, file closed, written 1970-01-01 00:00:00 UTC\n"
            "      operation 2, identifier 3, record 0, data 0 bytes\n"
            "  4. at byte 168: code 13, file operation with a value and a file image, written "
            "1970-01-01 23:59:59 UTC\n"
            "      data base \"sales\", logical file \"orders\", value -7, identifier 0, data "
            "1000 bytes\n"
            "  5. at byte 1254: code 99, unknown record, written 1970-01-01 00:00:01 UTC\n"
            "      body 3 bytes, data 0 bytes\n"
            "  the last 3 bytes form no whole record\n");

    // An empty log and a missing one.
    fixture::write_file(dir / "empty.log", Bytes{});
    r = fixture::run({MKSAMPLE, "--show-log", dir / "empty.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir / "empty.log" + ": 0 bytes, empty: no record written yet\n");
    r = fixture::run({MKSAMPLE, "--show-log", dir / "none.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "does not exist")) << r.err;
}

} // namespace
