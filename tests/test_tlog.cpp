// The transaction log: the bytes of its records, the program record, the one
// log of a process, the file images, and what stays in the log after a
// failure.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "host.h"
#include "logread.h"
#include "velko.h"

using fixture::Bytes;
using fixture::LogBuild;

namespace {

constexpr int REC_LEN = 12;
constexpr int DATA_OFF = 2;

struct Recorded {
    int code;
    long number;
    std::string name;
};

Recorded recorded()
{
    const velko::ErrorState* e = velko::derrstate();
    return {e->code, static_cast<long>(e->number), e->name};
}

// The bytes a block's record buffer is filled with: 0x40, 0x41, ...
unsigned char pattern(int i)
{
    return static_cast<unsigned char>(0x40 + i);
}

// The data part of that record buffer, as a record image carries it.
Bytes image_data()
{
    Bytes b;
    for (int i = DATA_OFF; i < REC_LEN; i++)
        b.push_back(pattern(i));
    return b;
}

// The bytes of an image file of n bytes.
Bytes image_bytes(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    return b;
}

char* heap_text(const std::string& s)
{
    auto* p = static_cast<char*>(host::zalloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The log of a close record of block `ident` after the program record of
// `tag`, written to an empty log.
LogBuild closed_log(const std::string& tag, std::uint16_t ident)
{
    LogBuild e;
    e.words();
    e.program(tag);
    e.record(8, fixture::image_body_bytes(2, ident, 0), {});
    return e;
}

class Tlog : public ::testing::Test {
  protected:
    fixture::TempDir dir;
    std::int64_t t0 = 0;

    void SetUp() override
    {
        dir.cd();
        fresh();
        t0 = host::now();
    }

    void TearDown() override
    {
        velko::dloff();
        while (velko::dopenlist() != nullptr)
            velko::dclose(velko::dopenlist());
        velko::tlog_reset();
        host::count_reset();
    }

    // Process state as at start, and an empty log file "tx.log".
    void fresh()
    {
        velko::tlog_reset();
        velko::derror_reset();
        velko::names_reset();
        host::count_reset();
        fixture::write_file("tx.log", Bytes{});
    }

    // A sequential data file of REC_LEN-byte slots opened with `mode`; its
    // record buffer holds the pattern.
    velko::FileControlBlock* block(const std::string& name, bool logging, const char* mode = "u")
    {
        fixture::Dict d;
        d.rec_len = REC_LEN;
        d.data_off = DATA_OFF;
        d.fields = {{"code", 1, REC_LEN - DATA_OFF, 0}};
        fixture::write_dict(name, d);
        fixture::DataFile df;
        df.rec_len = REC_LEN;
        df.data_off = DATA_OFF;
        df.slots = {{'a', fixture::text_data("one", REC_LEN - DATA_OFF)}};
        fixture::write_data(name, df);
        velko::FileControlBlock* f = velko::dopen(name.c_str(), mode);
        if (f == nullptr)
            return nullptr;
        f->logging = logging ? 1 : 0;
        for (int i = 0; i < REC_LEN; i++)
            f->rec_buf[i] = pattern(i);
        return f;
    }

    // "" when the log file holds from `from` on exactly what e says, times
    // within this test's clock window.
    std::string diff(const std::string& log, const LogBuild& e, std::size_t from = 0)
    {
        return fixture::log_diff(fixture::read_file(log), from, e, e.bytes.size(), t0, host::now());
    }
};

TEST_F(Tlog, ProgramRecordPrecedesTheFirstRecordAfterEachDlon)
{
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    velko::dlon("velko/test");
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    f->cur_rec = 3;
    EXPECT_EQ(velko::tlimage5(f, 1), 1);
    f->cur_rec = 4;
    EXPECT_EQ(velko::tlimage6(f, 3), 1);
    velko::dlon("second run");
    f->cur_rec = 70000;
    EXPECT_EQ(velko::tlimage5(f, 0), 1);

    LogBuild e;
    e.words();
    e.program("velko/test");
    e.record(5, fixture::image_body_bytes(1, f->ident, 3), image_data());
    e.record(6, fixture::image_body_bytes(3, f->ident, 4), image_data());
    e.program("second run");
    e.record(5, fixture::image_body_bytes(0, f->ident, 70000), image_data());
    EXPECT_EQ(diff("tx.log", e), "");
    EXPECT_NE(f->ident, 0);
}

// The program tag is cut to 63 characters; an empty or missing one gives a
// data chunk of length 0. The record after it is a close record: operation
// 2, record number 0 and no data, whatever the current record.
TEST_F(Tlog, ProgramTagAndCloseRecord)
{
    const std::string tag63(63, 'q');
    const std::string tag70 = tag63 + "ABCDEFG";
    struct Case {
        const char* what;
        const char* tag;
        std::string written;
    } cases[] = {
        {"70 characters", tag70.c_str(), tag63},
        {"63 characters", tag63.c_str(), tag63},
        {"one character", "w", "w"},
        {"empty", "", ""},
        {"null", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        fresh();
        velko::FileControlBlock* f = block("stock", true);
        ASSERT_NE(f, nullptr);
        f->cur_rec = 9;
        velko::dlon(c.tag);
        ASSERT_EQ(velko::tlopen("tx.log"), 1);
        EXPECT_EQ(velko::tlclosefile(f), 1);
        EXPECT_EQ(diff("tx.log", closed_log(c.written, f->ident)), "");
    }
}

// dclose writes the close record for a logged block open for writing, and
// nothing for one open for reading or one that is not logged.
TEST_F(Tlog, DcloseWritesTheCloseRecordOfALoggedWritableBlock)
{
    velko::FileControlBlock* logged = block("stock", true);
    velko::FileControlBlock* reader = block("items", true, "r");
    velko::FileControlBlock* unlogged = block("notes", false);
    ASSERT_NE(logged, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(unlogged, nullptr);
    std::uint16_t ident = logged->ident;
    EXPECT_NE(ident, reader->ident);
    EXPECT_NE(ident, unlogged->ident);
    velko::dlon("closer");
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    EXPECT_EQ(velko::dclose(reader), 1);
    EXPECT_EQ(velko::dclose(unlogged), 1);
    EXPECT_EQ(fixture::file_size("tx.log"), 0);
    EXPECT_EQ(velko::dclose(logged), 1);
    EXPECT_EQ(diff("tx.log", closed_log("closer", ident)), "");
}

// The file-opened record: the block's two names in 32-byte fields (longer
// names cut, missing names empty), value 0, the block's identifier, no data.
TEST_F(Tlog, FileOpenedRecordCarriesTheNamesAndTheIdentifier)
{
    const std::string long_db = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct Case {
        const char* what;
        const char* db;
        const char* lfile;
    } cases[] = {
        {"plain names", "sales", "stock"},
        {"names of 32 and more", long_db.c_str(), "0123456789abcdef0123456789abcdef"},
        {"no names", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        fresh();
        velko::FileControlBlock* f = block("stock", true);
        ASSERT_NE(f, nullptr);
        if (c.db != nullptr)
            f->db_name = heap_text(c.db);
        if (c.lfile != nullptr)
            f->lfile_name = heap_text(c.lfile);
        velko::dlon("opener");
        ASSERT_EQ(velko::tlopen("tx.log"), 1);
        EXPECT_EQ(velko::tlfile(f, 7), 1);
        LogBuild e;
        e.words();
        e.program("opener");
        e.record(
            7, fixture::operation_body_bytes(c.db ? c.db : "", c.lfile ? c.lfile : "", 0, f->ident),
            {});
        EXPECT_EQ(diff("tx.log", e), "");
    }
}

// While logging is off every writer and every step succeeds and nothing
// reaches the file system, with or without a log; the log stays open and
// takes the next record once logging is on again. A block whose logging flag
// is clear is not logged either.
TEST_F(Tlog, NothingIsWrittenWhileLoggingIsOffOrForAnUnloggedBlock)
{
    velko::FileControlBlock* f = block("stock", true);
    velko::FileControlBlock* quiet = block("notes", false);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(quiet, nullptr);
    fixture::write_file("image", image_bytes(100));

    auto all_writers = [&]() {
        EXPECT_EQ(velko::tlimage5(f, 1), 1);
        EXPECT_EQ(velko::tlimage6(f, 1), 1);
        EXPECT_EQ(velko::tlclosefile(f), 1);
        EXPECT_EQ(velko::tlfile(f, 7), 1);
        EXPECT_EQ(velko::dlfileop(10, "sales~stock", 5, "image"), 1);
        EXPECT_EQ(velko::dlfop9("sales~stock"), 1);
        EXPECT_EQ(velko::dlfclear("sales~stock"), 1);
        EXPECT_EQ(velko::dlfop11("sales~stock", "image"), 1);
        EXPECT_EQ(velko::dlfop12("sales~stock", 3), 1);
        EXPECT_EQ(velko::dlfop13("sales~stock", 3, "missing"), 1);
        EXPECT_EQ(velko::tllock(), 1);
        EXPECT_EQ(velko::tlhead(5), 1);
        EXPECT_EQ(velko::tlprogram(), 1);
        EXPECT_EQ(velko::tlsize(5), 1);
        EXPECT_EQ(velko::tlcopy("image"), 1);
        EXPECT_EQ(velko::tlunlock(), 1);
    };

    velko::dloff();
    host::count_reset();
    {
        SCOPED_TRACE("no log open");
        all_writers();
    }
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    velko::dlon("back");
    velko::dloff();
    {
        SCOPED_TRACE("log open");
        all_writers();
    }
    for (host::Service s : {host::Service::Write, host::Service::Seek, host::Service::Commit,
                            host::Service::Stat, host::Service::Read})
        EXPECT_EQ(host::calls(s), 0) << host::service_name(s);
    EXPECT_EQ(fixture::file_size("tx.log"), 0);

    velko::dlon("back");
    EXPECT_EQ(velko::tlimage5(quiet, 1), 1);
    EXPECT_EQ(velko::tlfile(quiet, 7), 1);
    EXPECT_EQ(fixture::file_size("tx.log"), 0);
    EXPECT_EQ(velko::tlclosefile(f), 1);
    EXPECT_EQ(diff("tx.log", closed_log("back", f->ident)), "");
}

// A block that is not open is refused with 1008 before anything else, also
// while logging is off.
TEST_F(Tlog, BlockThatIsNotOpenIsRefused)
{
    velko::FileControlBlock stray{};
    stray.logging = 1;
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "logging on" : "logging off");
        if (on)
            velko::dlon("x");
        else
            velko::dloff();
        velko::derror_reset();
        EXPECT_EQ(velko::tlimage5(&stray, 1), 0);
        EXPECT_EQ(recorded().code, 1008);
        velko::derror_reset();
        EXPECT_EQ(velko::tlfile(&stray, 7), 0);
        EXPECT_EQ(recorded().code, 1008);
        velko::derror_reset();
        EXPECT_EQ(velko::tlclosefile(&stray), 0);
        EXPECT_EQ(recorded().code, 1008);
    }
    EXPECT_EQ(fixture::file_size("tx.log"), 0);
}

TEST_F(Tlog, RecordWithNoLogOpenFailsWithTheSeekError)
{
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    velko::dlon("x");
    EXPECT_EQ(velko::tlimage5(f, 1), 0);
    Recorded r = recorded();
    EXPECT_EQ(r.code, 1041);
    EXPECT_EQ(r.number, EBADF);
    EXPECT_EQ(std::string(velko::derrmsg()),
              std::string("transaction log file seek error [") + host::strerror(EBADF) + "]");
    velko::derror_reset();
    EXPECT_EQ(velko::tlfile(f, 7), 0);
    EXPECT_EQ(recorded().code, 1041);
    EXPECT_EQ(host::calls(host::Service::Write), 0);
    EXPECT_EQ(host::calls(host::Service::Commit), 0);
}

// One log per process: the same path opens it once; another path is refused
// while a path is remembered; tlclose forgets it.
TEST_F(Tlog, OneLogPerProcess)
{
    fixture::write_file("other.log", Bytes{});
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    host::count_reset();
    EXPECT_EQ(velko::tlopen("tx.log"), 1);
    EXPECT_EQ(velko::tlopen("tx.log"), 1);
    EXPECT_EQ(host::calls(host::Service::Open), 1);
    EXPECT_EQ(velko::tlopen("other.log"), 0);
    Recorded r = recorded();
    EXPECT_EQ(r.code, 1039);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.number, 0);

    velko::dlon("one");
    EXPECT_EQ(velko::tlclosefile(f), 1);
    EXPECT_GT(fixture::file_size("tx.log"), 0);
    EXPECT_EQ(fixture::file_size("other.log"), 0);

    EXPECT_EQ(velko::tlclose(), 1);
    EXPECT_EQ(velko::tlclose(), 0);
    velko::derror_reset();
    EXPECT_EQ(velko::tlclosefile(f), 0);
    EXPECT_EQ(recorded().code, 1041);
    EXPECT_EQ(velko::tlopen("other.log"), 1);
    EXPECT_EQ(velko::tlclosefile(f), 1);
    EXPECT_GT(fixture::file_size("other.log"), 0);
}

// A close that fails counts the handle as closed but keeps the path: another
// path is still refused and the same one opens again. tlog_reset closes an
// open log and forgets its path.
TEST_F(Tlog, FailedCloseKeepsThePathAndResetClosesTheLog)
{
    fixture::write_file("other.log", Bytes{});
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    host::count_reset();
    host::fault(host::Service::Close, 1, EIO);
    EXPECT_EQ(velko::tlclose(), 0);
    EXPECT_EQ(velko::tlclose(), 0);
    EXPECT_EQ(host::calls(host::Service::Close), 1);
    EXPECT_EQ(velko::tlopen("other.log"), 0);
    EXPECT_EQ(recorded().code, 1039);
    EXPECT_EQ(velko::tlopen("tx.log"), 1);
    EXPECT_EQ(host::calls(host::Service::Open), 1);

    velko::tlog_reset();
    EXPECT_EQ(host::calls(host::Service::Close), 2);
    EXPECT_EQ(velko::tlopen("other.log"), 1);
}

// A log file that is missing is not created; its path stays remembered, so
// that another path is refused and the same one is tried again.
TEST_F(Tlog, MissingLogFileIsNotCreatedAndItsPathStaysRemembered)
{
    fixture::write_file("other.log", Bytes{});
    host::count_reset();
    EXPECT_EQ(velko::tlopen("none.log"), 0);
    Recorded r = recorded();
    EXPECT_EQ(r.code, 1002);
    EXPECT_EQ(r.name, "none.log");
    EXPECT_EQ(r.number, ENOENT);
    EXPECT_FALSE(fixture::file_exists("none.log"));

    EXPECT_EQ(velko::tlopen("other.log"), 0);
    EXPECT_EQ(recorded().code, 1039);

    fixture::write_file("none.log", Bytes{});
    EXPECT_EQ(velko::tlopen("none.log"), 1);
    EXPECT_EQ(host::calls(host::Service::Open), 2);
}

// The remembered path holds 69 characters; a longer path is refused rather
// than cut to the name of another file, and is not remembered.
TEST_F(Tlog, LogPathOfMoreThan69CharactersIsRefused)
{
    const std::string p69 = std::string(65, 'p') + ".log";
    const std::string p70 = std::string(66, 'p') + ".log";
    fixture::write_file(p69, Bytes{});
    fixture::write_file(p70, Bytes{});
    host::count_reset();
    EXPECT_EQ(velko::tlopen(p70.c_str()), 0);
    Recorded r = recorded();
    EXPECT_EQ(r.code, 1002);
    EXPECT_EQ(r.number, ENAMETOOLONG);
    EXPECT_EQ(host::calls(host::Service::Open), 0);
    EXPECT_EQ(velko::tlopen(p69.c_str()), 1);
    velko::dlon("x");
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::tlclosefile(f), 1);
    EXPECT_GT(fixture::file_size(p69), 0);
    EXPECT_EQ(fixture::file_size(p70), 0);
}

// A log that holds records gets no second identification words: each record
// goes at its end, after what others appended.
TEST_F(Tlog, RecordsAreAppendedAtTheEndWithoutNewIdentificationWords)
{
    LogBuild before;
    before.words();
    before.record(9, fixture::operation_body_bytes("x", "y", 0, 0), {});
    fixture::write_file("tx.log", before.bytes);
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    velko::dlon("later");
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    EXPECT_EQ(velko::tlclosefile(f), 1);
    Bytes more = fixture::read_file("tx.log");
    more.push_back(0xEE); // someone else's byte, appended meanwhile
    fixture::write_file("tx.log", more);
    EXPECT_EQ(velko::tlclosefile(f), 1);

    LogBuild e;
    e.program("later");
    e.record(8, fixture::image_body_bytes(2, f->ident, 0), {});
    e.bytes.push_back(0xEE);
    e.record(8, fixture::image_body_bytes(2, f->ident, 0), {});
    EXPECT_EQ(diff("tx.log", e, before.bytes.size()), "");
    Bytes raw = fixture::read_file("tx.log");
    EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.end(), raw.begin()));
}

// A length word is never negative: a negative length is written as 0.
TEST_F(Tlog, LengthWordsAreNeverNegative)
{
    velko::dlon("x");
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    ASSERT_EQ(velko::tllock(), 1);
    Bytes expected = fixture::log_words();
    for (int n : {-1, -32768, 0, 1, 300, 32767}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(velko::tlsize(n), 1);
        fixture::add16(expected, static_cast<std::uint16_t>(n < 0 ? 0 : n));
    }
    EXPECT_EQ(velko::tlunlock(), 1);
    EXPECT_EQ(fixture::read_file("tx.log"), expected);
}

// The first record after dlon on an empty log goes out in one write: the
// identification words, the program record and the record. A write that
// fails or moves fewer bytes is cut back to where the record began, so the
// log ends on a whole record (here: empty again); it commits once, records
// 1040 and fails. The next record goes where the failed one began, with the
// identification words and the program record again.
TEST_F(Tlog, FailedWriteOfARecordIsCutBackToItsStartAndCommits)
{
    const std::string tag = "tg";
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    f->cur_rec = 2;
    LogBuild whole;
    whole.words();
    whole.program(tag);
    const std::size_t program_end = whole.bytes.size();
    whole.record(5, fixture::image_body_bytes(1, f->ident, 2), image_data());

    struct Case {
        const char* what;
        bool short_io;
        std::size_t left; // bytes of the log after the failed record
    } cases[] = {
        {"failed write", false, 0},
        {"short write", true, 0},
    };
    ASSERT_LT(whole.bytes.size() / 2, program_end) << "the short write cuts the program record";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velko::tlog_reset();
        velko::derror_reset();
        fixture::write_file("tx.log", Bytes{});
        velko::dlon(tag.c_str());
        ASSERT_EQ(velko::tlopen("tx.log"), 1);
        host::count_reset();
        host::fault(host::Service::Write, 1, ENOSPC, c.short_io);

        EXPECT_EQ(velko::tlimage5(f, 1), 0);
        Recorded r = recorded();
        EXPECT_EQ(r.code, 1040);
        EXPECT_EQ(r.number, ENOSPC);
        EXPECT_EQ(host::calls(host::Service::Write), 1);
        EXPECT_EQ(host::calls(host::Service::Commit), 1);
        EXPECT_EQ(host::calls(host::Service::Truncate), 1);
        EXPECT_EQ(
            fixture::log_diff(fixture::read_file("tx.log"), 0, whole, c.left, t0, host::now()), "");

        host::count_reset();
        EXPECT_EQ(velko::tlimage5(f, 1), 1);
        EXPECT_EQ(host::calls(host::Service::Write), 1);
        LogBuild next;
        if (c.left == 0)
            next.words();
        next.program(tag);
        next.record(5, fixture::image_body_bytes(1, f->ident, 2), image_data());
        EXPECT_EQ(diff("tx.log", next, c.left), "");
    }
}

// A program record that reached the log in a write that fell short is cut
// back with the rest of the record, and so written again with the next
// record: here a record with a file image of 1000 bytes, of which half is
// written, after a record that stays.
TEST_F(Tlog, ProgramRecordCutBackWithItsRecordIsWrittenAgain)
{
    const std::string tag = "tg";
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    f->cur_rec = 2;
    fixture::write_file("image", image_bytes(1000));
    fixture::write_file("tx.log", Bytes{});
    velko::dloff();
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    velko::dlon(tag.c_str());
    EXPECT_EQ(velko::tlimage5(f, 1), 1);
    const Bytes before = fixture::read_file("tx.log");
    velko::dlon(tag.c_str());
    ASSERT_EQ(velko::tllock(), 1);
    ASSERT_EQ(velko::tlhead(9), 1);
    host::fault(host::Service::Write, 1, ENOSPC, true);
    EXPECT_EQ(velko::tlcopy("image"), 0);
    EXPECT_EQ(recorded().code, 1040);
    EXPECT_EQ(fixture::read_file("tx.log"), before) << "cut back to the record's start";

    EXPECT_EQ(velko::tlimage5(f, 1), 1);
    LogBuild next;
    next.program(tag);
    next.record(5, fixture::image_body_bytes(1, f->ident, 2), image_data());
    EXPECT_EQ(diff("tx.log", next, before.size()), "");
}

// The seek to the end fails the record with 1041 before anything is
// written; a commit that fails leaves the whole record and records 1040.
TEST_F(Tlog, FailedSeekAndFailedCommit)
{
    velko::FileControlBlock* f = block("stock", true);
    ASSERT_NE(f, nullptr);
    velko::dlon("x");
    ASSERT_EQ(velko::tlopen("tx.log"), 1);
    host::count_reset();
    host::fault(host::Service::Seek, 1, EIO);
    EXPECT_EQ(velko::tlclosefile(f), 0);
    Recorded r = recorded();
    EXPECT_EQ(r.code, 1041);
    EXPECT_EQ(r.number, EIO);
    EXPECT_EQ(host::calls(host::Service::Write), 0);
    EXPECT_EQ(host::calls(host::Service::Commit), 0);
    EXPECT_EQ(fixture::file_size("tx.log"), 0);

    host::fault(host::Service::Commit, 1, EIO);
    EXPECT_EQ(velko::tlclosefile(f), 0);
    r = recorded();
    EXPECT_EQ(r.code, 1040);
    EXPECT_EQ(r.number, EIO);
    EXPECT_EQ(diff("tx.log", closed_log("x", f->ident)), "");
}

// The data chunk of a file image: the whole image file behind a length word
// of its size, one commit. An image that cannot be examined or is larger
// than 32767 bytes gets the length word 0 and fails.
TEST_F(Tlog, FileImageAsDataChunk)
{
    struct Case {
        const char* what;
        int size; // of the image file; -1 no image, -2 no such file
        int rc;
        int code;
        long number;
        int length_word;
    } cases[] = {
        {"no image", -1, 1, 0, 0, 0},
        {"empty file", 0, 1, 0, 0, 0},
        {"1000 bytes", 1000, 1, 0, 0, 1000},
        {"512 bytes", 512, 1, 0, 0, 512},
        {"32767 bytes", 32767, 1, 0, 0, 32767},
        {"32768 bytes", 32768, 0, 1040, EFBIG, 0},
        {"70000 bytes", 70000, 0, 1040, EFBIG, 0},
        {"missing file", -2, 0, 1002, ENOENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.size >= 0)
            fixture::write_file("image", image_bytes(static_cast<std::size_t>(c.size)));
        else
            std::remove("image");
        velko::dlon("x");
        ASSERT_EQ(velko::tlopen("tx.log"), 1);
        ASSERT_EQ(velko::tllock(), 1);
        host::count_reset();
        EXPECT_EQ(velko::tlcopy(c.size == -1 ? nullptr : "image"), c.rc);
        EXPECT_EQ(host::calls(host::Service::Commit), 1);
        if (c.rc == 0) {
            Recorded r = recorded();
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.number, c.number);
            if (c.code == 1002) {
                EXPECT_EQ(r.name, "image");
            }
        }
        Bytes expected = fixture::log_words();
        Bytes data = image_bytes(static_cast<std::size_t>(c.length_word));
        fixture::addbytes(expected, fixture::log_chunk(data));
        EXPECT_EQ(fixture::read_file("tx.log"), expected);
    }
}

// Reading the image file: it is read whole into the record, in one read. A
// read that fails part way leaves the bytes read so far behind the length
// word, zero bytes after them up to the length word, and fails with 1018; a
// read that delivers less than asked is followed by more reads until the
// size is copied; an image that cannot be opened gets a chunk of zero bytes
// of its size; a short or failed write of the record is cut back to the
// record's start and fails with 1040. Each commits once.
TEST_F(Tlog, ImageFileThatFailsPartWay)
{
    constexpr std::size_t ALL = 1006; // the words, the length word, 1000 bytes
    struct Fault {
        host::Service service;
        long nth;
        int err;
        bool short_io;
    };
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        int rc;
        int code;
        long number;
        std::size_t copied;  // image bytes read
        bool padded;         // zero bytes after them, up to the length word
        std::size_t written; // bytes of the log after the record
    } cases[] = {
        {"first read fails", {{host::Service::Read, 1, EIO, false}}, 0, 1018, EIO, 0, true, ALL},
        {"first read is short", {{host::Service::Read, 1, EIO, true}}, 1, 0, 0, 1000, false, ALL},
        {"a read after a short one fails",
         {{host::Service::Read, 1, EIO, true}, {host::Service::Read, 2, EIO, false}},
         0,
         1018,
         EIO,
         500,
         true,
         ALL},
        {"open fails", {{host::Service::Open, 1, EIO, false}}, 0, 1002, EIO, 0, true, ALL},
        {"stat fails", {{host::Service::Stat, 1, EIO, false}}, 0, 1002, EIO, 0, false, 6},
        {"record written short",
         {{host::Service::Write, 1, ENOSPC, true}},
         0,
         1040,
         ENOSPC,
         1000,
         false,
         0},
        {"record write fails",
         {{host::Service::Write, 1, EIO, false}},
         0,
         1040,
         EIO,
         1000,
         false,
         0},
    };
    const Bytes image = image_bytes(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fixture::write_file("image", image);
        velko::dlon("x");
        ASSERT_EQ(velko::tlopen("tx.log"), 1);
        ASSERT_EQ(velko::tllock(), 1);
        host::count_reset();
        for (const Fault& f : c.faults)
            host::fault(f.service, f.nth, f.err, f.short_io);
        EXPECT_EQ(velko::tlcopy("image"), c.rc);
        EXPECT_EQ(host::calls(host::Service::Commit), 1);
        EXPECT_LE(host::calls(host::Service::Write), 1);
        if (c.rc == 0) {
            Recorded r = recorded();
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.number, c.number);
            if (c.code != 1040) {
                EXPECT_EQ(r.name, "image");
            }
        }
        Bytes expected = fixture::log_words();
        bool stat_failed = c.faults[0].service == host::Service::Stat;
        fixture::add16(expected, stat_failed ? 0 : 1000);
        expected.insert(expected.end(), image.begin(), image.begin() + static_cast<long>(c.copied));
        if (c.padded)
            expected.insert(expected.end(), image.size() - c.copied, 0);
        expected.resize(c.written);
        EXPECT_EQ(fixture::read_file("tx.log"), expected);
    }
}

// A library home with the data base sales (its log sales.log) and two
// logical files of it: stock, logged, and notes, not logged.
class TlogHome : public Tlog {
  protected:
    std::string logpath;

    void SetUp() override
    {
        Tlog::SetUp();
        logpath = dir / "db/sales.log";
        fixture::Home home(dir / "home", fixture::TableOrg::Keyed);
        home.db({"sales", dir / "db/sales", logpath});
        home.lfile({"sales", "stock", "stock", 1});
        home.lfile({"sales", "notes", "notes", 0});
        home.write();
        fixture::write_empty_log(logpath);
        fixture::write_datafile(dir / "db/sales/stock", {});
        fixture::write_datafile(dir / "db/sales/notes", {});
        ::setenv("VELKO", home.dir().c_str(), 1);
        ::unsetenv("DBASE");
        velko::names_reset();
    }

    void TearDown() override
    {
        Tlog::TearDown();
        ::unsetenv("VELKO");
        ::unsetenv("DBASE");
        velko::names_reset();
    }
};

// Operations on whole named files: a record for a logged logical file,
// named qualified or plain (in the default database); nothing for a path, an
// unlogged logical file or a plain name with no data base to look in; a
// plain name the table lacks fails with 1038. The records go to the log that
// is open; dlfileop opens none.
TEST_F(TlogHome, FileOperationRecordsForLoggedLogicalFiles)
{
    fixture::write_file("small", image_bytes(1000));
    fixture::write_file("big", image_bytes(32768));
    velko::dlon("velko/test");
    EXPECT_EQ(velko::dlfclear("sales~stock"), 0);
    EXPECT_EQ(recorded().code, 1041);
    ASSERT_EQ(velko::dbopen("sales"), 0);
    ::setenv("DBASE", "sales", 1);

    struct Case {
        const char* what;
        int (*call)();
        int rc;
        int code;     // recorded on failure
        int log_code; // of the record written; 0: none
        std::int32_t value;
        Bytes data;
    } cases[] = {
        // clang-format off
        {"path", [] { return velko::dlfclear("db/sales/stock"); }, 1, 0, 0, 0, {}},
        {"unlogged", [] { return velko::dlfclear("sales~notes"); }, 1, 0, 0, 0, {}},
        {"plain name not in the table", [] { return velko::dlfclear("ghost"); }, 0, 1038, 0, 0, {}},
        {"qualified unknown", [] { return velko::dlfop9("sales~ghost"); }, 0, 1038, 0, 0, {}},
        {"cleared", [] { return velko::dlfclear("sales~stock"); }, 1, 0, 10, 0, {}},
        {"plain name", [] { return velko::dlfop9("stock"); }, 1, 0, 9, 0, {}},
        {"value", [] { return velko::dlfop12("sales~stock", -5); }, 1, 0, 12, -5, {}},
        {"image", [] { return velko::dlfop11("sales~stock", "small"); }, 1, 0, 11, 0,
         image_bytes(1000)},
        {"value and image", [] { return velko::dlfop13("~stock", 70000, "small"); }, 1, 0, 13,
         70000, image_bytes(1000)},
        {"image too large", [] { return velko::dlfop13("sales~stock", 1, "big"); }, 0, 1040, 13,
         1, {}},
        {"code given", [] { return velko::dlfileop(12, "sales~stock", 3, nullptr); }, 1, 0, 12,
         3, {}},
        // clang-format on
    };
    LogBuild e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velko::derror_reset();
        EXPECT_EQ(c.call(), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(recorded().code, c.code);
        }
        if (c.log_code != 0 && e.bytes.empty()) {
            e.words();
            e.program("velko/test");
        }
        if (c.log_code != 0)
            e.record(c.log_code, fixture::operation_body_bytes("sales", "stock", c.value, 0),
                     c.data);
        EXPECT_EQ(diff(logpath, e), "");
    }
}

// A file image that cannot be copied whole leaves a log that a reader still
// walks: the failed record is whole, its chunk as long as its length word,
// and the record written after it is found where it stands.
TEST_F(TlogHome, LogStaysWalkableAfterAnImageThatCannotBeCopied)
{
    const Bytes image = image_bytes(1000);
    fixture::write_file("image", image);
    struct Case {
        const char* what;
        host::Service service;
        long nth;
        int code;
        std::size_t copied;
        bool short_first; // the first read delivers half, the fault is the next
    } cases[] = {
        {"the image does not open", host::Service::Open, 1, 1002, 0, false},
        {"the first read fails", host::Service::Read, 1, 1018, 0, false},
        {"a read after a short one fails", host::Service::Read, 2, 1018, 500, true},
    };
    velko::dlon("velko/test");
    ASSERT_EQ(velko::dbopen("sales"), 0);
    ASSERT_EQ(velko::dlfclear("sales~stock"), 1); // the names are looked up once
    std::size_t records = 2;                      // the program record and that one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::count_reset();
        if (c.short_first)
            host::fault(host::Service::Read, 1, EIO, true);
        host::fault(c.service, c.nth, EIO);
        EXPECT_EQ(velko::dlfop11("sales~stock", "image"), 0);
        EXPECT_EQ(recorded().code, c.code);
        EXPECT_EQ(recorded().number, EIO);
        host::fault_clear();
        ASSERT_EQ(velko::dlfop12("sales~stock", 77), 1);
        records += 2;

        fixture::LogFile log = fixture::read_log(logpath);
        ASSERT_TRUE(log.words);
        ASSERT_EQ(log.records.size(), records);
        EXPECT_EQ(log.rest, log.raw.size()) << "bytes that form no whole record";
        const fixture::LogRecord& failed = log.records[records - 2];
        EXPECT_EQ(failed.code, 11);
        Bytes want(image.begin(), image.begin() + static_cast<long>(c.copied));
        want.resize(image.size(), 0);
        EXPECT_EQ(failed.data, want);
        const fixture::LogRecord& later = log.records[records - 1];
        EXPECT_EQ(later.code, 12);
        EXPECT_EQ(later.body, fixture::operation_body_bytes("sales", "stock", 77, 0));
    }
}

// An open of a logged logical file that fails at its log leaves no record
// behind: no close record for the block whose open record was never
// written, neither in the log of another data base that is open nor
// anywhere else, and the log's own error is the one recorded.
TEST_F(TlogHome, FailedLogicalOpenWritesNoCloseRecord)
{
    fixture::Home home(dir / "home2", fixture::TableOrg::Keyed);
    const std::string other_log = dir / "db/other.log";
    home.db({"sales", dir / "db/sales", logpath});
    home.db({"other", dir / "db/other", other_log});
    home.lfile({"sales", "stock", "stock", 1});
    home.lfile({"other", "parts", "parts", 1});
    home.write();
    fixture::write_datafile(dir / "db/other/parts", {});
    ::setenv("VELKO", home.dir().c_str(), 1);
    velko::names_reset();
    velko::dlon("velko/test");

    // The data base's log is missing: 1002 for the log's path.
    std::remove(logpath.c_str());
    EXPECT_EQ(velko::dlopen("sales~stock", "u"), nullptr);
    EXPECT_EQ(recorded().code, 1002);
    EXPECT_EQ(recorded().number, ENOENT);
    EXPECT_EQ(recorded().name, logpath.substr(0, velko::ERR_NAME));
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(velko::dhandlelist(), nullptr);

    // Another data base's log is open: 1039, and that log is left alone.
    velko::tlog_reset();
    velko::dlon("velko/test");
    fixture::write_empty_log(other_log);
    fixture::write_empty_log(logpath);
    ASSERT_EQ(velko::tlopen(other_log.c_str()), 1);
    EXPECT_EQ(velko::dlopen("sales~stock", "u"), nullptr);
    EXPECT_EQ(recorded().code, 1039);
    EXPECT_EQ(fixture::file_size(other_log), 0);
    EXPECT_EQ(fixture::file_size(logpath), 0);
    EXPECT_EQ(velko::dopenlist(), nullptr);

    // The other data base's file itself opens and closes with its records.
    velko::FileControlBlock* f = velko::dlopen("other~parts", "u");
    ASSERT_NE(f, nullptr);
    std::uint16_t ident = f->ident;
    EXPECT_EQ(velko::dclose(f), 1);
    LogBuild e;
    e.words();
    e.program("velko/test");
    e.record(7, fixture::operation_body_bytes("other", "parts", 0, ident), {});
    e.record(8, fixture::image_body_bytes(2, ident, 0), {});
    EXPECT_EQ(diff(other_log, e), "");
}

// A logged logical file opened for writing while logging is on gets the
// file-opened record, and its close the close record, both with the block's
// identifier; opened for reading it gets neither.
TEST_F(TlogHome, OpenAndCloseOfALoggedLogicalFile)
{
    velko::dlon("velko/test");
    velko::FileControlBlock* r = velko::dlopen("sales~stock", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(velko::dclose(r), 1);
    EXPECT_EQ(fixture::file_size(logpath), 0);
    velko::FileControlBlock* f = velko::dlopen("sales~stock", "u");
    ASSERT_NE(f, nullptr);
    std::uint16_t ident = f->ident;
    EXPECT_NE(ident, 0);
    EXPECT_EQ(velko::dclose(f), 1);
    LogBuild e;
    e.words();
    e.program("velko/test");
    e.record(7, fixture::operation_body_bytes("sales", "stock", 0, ident), {});
    e.record(8, fixture::image_body_bytes(2, ident, 0), {});
    EXPECT_EQ(diff(logpath, e), "");
}

} // namespace
