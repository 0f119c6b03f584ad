// wipedat and the transaction log: the record of a cleared logged logical
// file, run as a process against a library home built by the fixture writer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "files.h"
#include "home.h"
#include "host.h"
#include "logread.h"

using fixture::Bytes;
using fixture::LogBuild;

namespace {

const std::string TAG = "velko/wipedat";

// A library home with the data base sales and its logical file stock, whose
// data file db/sales/stock holds three records.
class WipedatLog : public ::testing::Test {
  protected:
    fixture::TempDir dir;
    std::string logpath;
    std::string datafile;

    void SetUp() override
    {
        logpath = dir / "db/sales.log";
        datafile = dir / "db/sales/stock";
        fixture::mkdirs(dir / "db/sales");
    }

    // Write the home: the database's log path (empty for none) and the
    // logging flag of stock.
    void home(const std::string& log, std::uint8_t logging)
    {
        fixture::Home h(dir / "home", fixture::TableOrg::Keyed);
        h.db({"sales", dir / "db/sales", log});
        h.lfile({"sales", "stock", "stock", logging});
        h.write();
        fixture::write_datafile(datafile, {});
    }

    fixture::Run wipedat(const std::string& arg)
    {
        return fixture::run({WIPEDAT_BIN, arg}, dir.path(),
                            {"VELKO=" + (dir / "home"), "DBASE=", "HOST_FAULT="});
    }
};

// The record of the clearing (code 10) on the program record, in an empty
// log: 141 bytes in all, nothing else.
LogBuild clearing(bool words)
{
    LogBuild e;
    if (words)
        e.words();
    e.program(TAG);
    e.record(10, fixture::operation_body_bytes("sales", "stock", 0, 0), {});
    return e;
}

TEST_F(WipedatLog, ClearingALoggedFileWritesItsRecordToAnEmptyLog)
{
    home(logpath, 1);
    fixture::write_empty_log(logpath);
    ASSERT_GT(fixture::file_size(datafile), 0);
    std::int64_t t0 = host::now();
    fixture::Run r = wipedat("sales~stock");
    std::int64_t t1 = host::now();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fixture::file_size(datafile), 0);

    Bytes raw = fixture::read_file(logpath);
    EXPECT_EQ(raw.size(), 141u);
    LogBuild e = clearing(true);
    EXPECT_EQ(fixture::log_diff(raw, 0, e, e.bytes.size(), t0, t1), "");

    // As a reader walking the log sees it.
    fixture::LogFile log = fixture::parse_log(raw);
    EXPECT_TRUE(log.words);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.rest, raw.size());
    EXPECT_EQ(log.records[0].code, 14);
    EXPECT_EQ(log.records[0].body, Bytes(24, 0));
    EXPECT_EQ(std::string(log.records[0].data.begin(), log.records[0].data.end()), TAG);
    EXPECT_EQ(log.records[1].code, 10);
    fixture::OperationBody ob = fixture::operation_body(log.records[1].body);
    EXPECT_EQ(ob.db, "sales");
    EXPECT_EQ(ob.lfile, "stock");
    EXPECT_TRUE(ob.padded);
    EXPECT_EQ(ob.value, 0);
    EXPECT_EQ(ob.ident, 0u);
    EXPECT_TRUE(log.records[1].data.empty());
    EXPECT_LE(log.records[0].time, log.records[1].time);
}

TEST_F(WipedatLog, LogThatHoldsRecordsGetsNoSecondIdentificationWords)
{
    home(logpath, 1);
    LogBuild before;
    before.words();
    before.record(9, fixture::operation_body_bytes("sales", "orders", 0, 0), {});
    fixture::write_file(logpath, before.bytes);
    std::int64_t t0 = host::now();
    fixture::Run r = wipedat("sales~stock");
    std::int64_t t1 = host::now();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Bytes raw = fixture::read_file(logpath);
    ASSERT_GE(raw.size(), before.bytes.size());
    EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.end(), raw.begin()));
    LogBuild e = clearing(false);
    EXPECT_EQ(fixture::log_diff(raw, before.bytes.size(), e, e.bytes.size(), t0, t1), "");
}

TEST_F(WipedatLog, UnloggedFileIsClearedWithoutLogBytes)
{
    home(logpath, 0);
    fixture::write_empty_log(logpath);
    fixture::Run r = wipedat("sales~stock");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::file_size(datafile), 0);
    EXPECT_EQ(fixture::file_size(logpath), 0);
}

// The open for update starts the log, which is never created: the file is
// not opened and stays as it was.
TEST_F(WipedatLog, LoggedFileWhoseLogIsMissingIsNotOpened)
{
    home(logpath, 1);
    Bytes data = fixture::read_file(datafile);
    fixture::Run r = wipedat("sales~stock");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("wipedat: unable to open sales~stock\nwipedat: ") +
                         host::strerror(ENOENT) + "\n");
    EXPECT_EQ(fixture::read_file(datafile), data);
    EXPECT_FALSE(fixture::file_exists(logpath));
}

// A log that is not a regular file. A character device takes the records,
// as an administrator turns a log off by making it /dev/null: the file is
// cleared, the record goes to the device and nothing is kept. A FIFO, a
// directory or a socket is refused at once, before anything is cleared.
TEST_F(WipedatLog, LogThatIsADeviceOrOtherSpecialFile)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string log;                              // the registry's log path
        std::function<void(const std::string&)> make; // makes it; none: it exists
        int status;
        int error; // the reason of the refusal
    };
    const std::string fifo = dir / "db/sales.fifo";
    const std::string sub = dir / "db/sales.dir";
    const std::string sock = dir / "db/sales.sock";
    const Case cases[] = {
        {"/dev/null", "/dev/null", nullptr, 0, 0},
        {"a FIFO", fifo, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, 1,
         ENXIO},
        {"a directory", sub, [](const std::string& p) { fs::create_directory(p); }, 1, EISDIR},
        {"a socket", sock,
         [](const std::string& p) {
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(s, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof a.sun_path);
             std::strcpy(a.sun_path, p.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(s);
         },
         1, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home(c.log, 1);
        if (c.make)
            c.make(c.log);
        Bytes data = fixture::read_file(datafile);
        ASSERT_FALSE(data.empty());
        fixture::Run r = fixture::run({WIPEDAT_BIN, "sales~stock"}, dir.path(),
                                      {"VELKO=" + (dir / "home"), "DBASE=", "HOST_FAULT="}, 10);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(fixture::file_size(datafile), 0);
        } else {
            EXPECT_EQ(r.err, std::string("wipedat: unable to open sales~stock\nwipedat: ") +
                                 host::strerror(c.error) + "\n");
            EXPECT_EQ(fixture::read_file(datafile), data);
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A data base that keeps no log has no log open when the record is due: the
// file is cleared, then the record fails with the seek error.
TEST_F(WipedatLog, LoggedFileOfADataBaseWithoutLogFailsAfterClearing)
{
    home("", 1);
    fixture::Run r = wipedat("sales~stock");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("wipedat: transaction log file seek error [") +
                         host::strerror(EBADF) + "]\n");
    EXPECT_EQ(fixture::file_size(datafile), 0);
}

// A commit of the log that fails: the whole record stays in the log, and the
// failure is reported with the write error text. The clearing's own commits,
// of the new file and of its directory, come first.
TEST_F(WipedatLog, FailedCommitOfTheRecordIsReported)
{
    home(logpath, 1);
    fixture::write_empty_log(logpath);
    std::int64_t t0 = host::now();
    fixture::Run r = fixture::run(
        {WIPEDAT_BIN, "sales~stock"}, dir.path(),
        {"VELKO=" + (dir / "home"), "DBASE=", "HOST_FAULT=commit:3:" + std::to_string(EIO)});
    std::int64_t t1 = host::now();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("wipedat: transaction log file write error [") +
                         host::strerror(EIO) + "]\n");
    EXPECT_EQ(fixture::file_size(datafile), 0);
    LogBuild e = clearing(true);
    EXPECT_EQ(fixture::log_diff(fixture::read_file(logpath), 0, e, e.bytes.size(), t0, t1), "");
}

} // namespace
