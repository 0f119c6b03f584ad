// velko log run as a process on transaction logs built by the fixture
// writer, checked against the fixture's own log decoder: every record of
// every code, times, the log of a data base named by the registry, a log
// written by the real wipedat, and damaged logs cut or with lengths that
// cannot be right.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "json.h"
#include "logread.h"

namespace {

using fixture::Bytes;
using fixture::Json;

using fixture::lines_of;

// The settings in env go to the program next to the fixed ones below. LogOfADatabase passes its
// own VELKO this way, and its names resolve only if that one wins over /nonexistent. An empty dir
// is the default for tests that give full paths.
fixture::Run velko(const std::vector<std::string>& args, const std::string& dir = "",
                   const std::vector<std::string>& env = {})
{
    // VELKO names a place that does not exist, so a test that gives no registry of its own cannot
    // pick one up from the environment it runs in.
    return fixture::run_program(VELKO_BIN, args, dir,
                                {"HOST_FAULT=", "VELKO=/nonexistent", "DBASE="}, env);
}

// Works for times before 1970 too, since the signed 32-bit value is widened with its sign: -1
// gives 1969-12-31T23:59:59Z. The whole range runs from 1901 to 2038, so the year has four digits
// and the text is 20 characters, well inside buf.
std::string utc(std::int32_t t)
{
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Fills n bytes that depend on their place: seed 1 gives 1, 8, 15 and so on, wrapping at 256. As 7
// and 256 share no factor, 256 bytes in a row hold every byte value once, so the images of 300 and
// 700 bytes in every_code() contain line ends, NULs and high bytes.
Bytes filled(std::size_t n, unsigned char seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(seed + i * 7);
    return b;
}

// A log with a record of every code the writer knows, and one it does not.
Bytes every_code(bool images = true)
{
    // The identification words come first and take 4 bytes, so the first record stands at offset
    // 4. Eleven records follow; tests below rely on that count and on their order, so a record
    // added here must be matched there.
    Bytes b = fixture::log_words();
    auto add = [&b](const Bytes& r) { fixture::addbytes(b, r); };
    add(fixture::program_record(951782400, "velko/test"));
    add(fixture::log_record(7, 951782401, fixture::operation_body_bytes("sales", "stock", 0, 5),
                            {}));
    add(fixture::log_record(5, 951782402, fixture::image_body_bytes(1, 5, 3), filled(22, 1)));
    // Minus one stands both as the time and as the record number, so a reader that takes either
    // for unsigned shows it wrong. The times in this log do not ascend, and nothing may rely on
    // their order.
    add(fixture::log_record(6, -1, fixture::image_body_bytes(4, 5, -1), {}));
    add(fixture::log_record(8, 0, fixture::image_body_bytes(2, 5, 0), {}));
    add(fixture::log_record(9, 2147483647, fixture::operation_body_bytes("sales", "a", 0, 0), {}));
    add(fixture::log_record(10, 1798034092, fixture::operation_body_bytes("sales", "stock", 0, 0),
                            {}));
    // With images false, the file images of codes 11 and 13 shrink to 3 and 2 bytes.
    // CutAtEveryByte starts velko once for each byte of the log, so the full 1000 bytes of image
    // would add about as many runs.
    add(fixture::log_record(11, 5, fixture::operation_body_bytes("s", "l", 0, 0),
                            filled(images ? 300 : 3, 2)));
    add(fixture::log_record(12, 6, fixture::operation_body_bytes("s", "l", -7, 0), {}));
    add(fixture::log_record(13, 7, fixture::operation_body_bytes("s", "l", 42, 0),
                            filled(images ? 700 : 2, 3)));
    // Code 99 fits no known layout. Its three body bytes and one data byte must still be counted
    // and stepped over by their lengths alone.
    add(fixture::log_record(99, 8, {1, 2, 3}, {4}));
    return b;
}

// These words are the expected ones for both the JSON member and the text line, kept apart from
// velko's own table. A changed wording in velko has to be changed here too.
const char* meaning_of(int code)
{
    switch (code) {
    case 5:
    case 6:
        return "record image";
    case 7:
        return "file opened for writing";
    case 8:
        return "file closed";
    case 9:
    case 12:
        return "file operation";
    case 10:
        return "data file cleared";
    case 11:
    case 13:
        return "file operation with file image";
    case 14:
        return "program record";
    default:
        return "unknown code";
    }
}

// One JSON record against the oracle's record.
void expect_record(const Json& j, const fixture::LogRecord& r)
{
    // JSON numbers are compared as doubles, which hold 32-bit values and file offsets of this size
    // exactly.
    EXPECT_EQ(j["offset"].num(), static_cast<double>(r.offset));
    EXPECT_EQ(j["size"].num(), static_cast<double>(r.size));
    EXPECT_EQ(j["code"].num(), r.code);
    EXPECT_EQ(j["meaning"].str(), meaning_of(r.code));
    EXPECT_EQ(j["seconds"].num(), r.time);
    EXPECT_EQ(j["time"].str(), utc(r.time));
    EXPECT_EQ(j["body_length"].num(), static_cast<double>(r.body.size()));
    EXPECT_EQ(j["data_length"].num(), static_cast<double>(r.data.size()));
    // Code 8 has to be caught here, before the range 7 to 13 below: it lies inside that range but
    // carries the short body with operation, identifier and record, not the one with names.
    if (r.code == 5 || r.code == 6 || r.code == 8) {
        fixture::ImageBody b = fixture::image_body(r.body);
        EXPECT_EQ(j["operation"].num(), b.op);
        EXPECT_EQ(j["identifier"].num(), b.ident);
        EXPECT_EQ(j["record"].num(), b.recno);
    } else if (r.code >= 7 && r.code <= 13) {
        fixture::OperationBody b = fixture::operation_body(r.body);
        EXPECT_EQ(j["database"].str(), b.db);
        EXPECT_EQ(j["logical"].str(), b.lfile);
        EXPECT_EQ(j["value"].num(), b.value);
        EXPECT_EQ(j["identifier"].num(), b.ident);
    } else if (r.code == 14) {
        // The program's name is the data part of the record, not its body, and is compared over
        // its full length.
        EXPECT_EQ(j["program"].str(), std::string(r.data.begin(), r.data.end()));
    } else {
        // A code without a known layout must not be given decoded members; only the common ones
        // above may appear.
        EXPECT_FALSE(j.has("database") || j.has("operation") || j.has("program"));
    }
}

TEST(VelkoLog, EveryRecordAsTheOracleReadsIt)
{
    fixture::TempDir t;
    Bytes bytes = every_code();
    fixture::write_file(t / "x.log", bytes);
    fixture::LogFile oracle = fixture::parse_log(bytes);
    // These check the oracle before velko is held against it. A rest equal to the log's size means
    // the decoder went through to the last byte, so no record of the log is left out of the
    // comparison.
    ASSERT_TRUE(oracle.words);
    ASSERT_EQ(oracle.records.size(), 11u);
    ASSERT_EQ(oracle.rest, bytes.size());

    fixture::Run j = velko({"log", "--json", t / "x.log"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.err, "");
    std::vector<Json> docs = fixture::parse_json_lines(j.out);
    // One line for the log itself comes before the records, so record i is docs[i + 1]. The check
    // is fatal because the loops below index by it.
    ASSERT_EQ(docs.size(), oracle.records.size() + 1);
    EXPECT_EQ(docs[0]["log"].str(), t / "x.log");
    EXPECT_EQ(docs[0]["size"].num(), static_cast<double>(bytes.size()));
    EXPECT_EQ(docs[0]["words"][0].num(), 2248);
    EXPECT_EQ(docs[0]["words"][1].num(), 300);
    EXPECT_TRUE(docs[0]["identified"].flag());
    for (std::size_t i = 0; i < oracle.records.size(); i++) {
        SCOPED_TRACE(i);
        expect_record(docs[i + 1], oracle.records[i]);
    }

    fixture::Run r = velko({"log", t / "x.log"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> l = lines_of(r.out);
    ASSERT_EQ(l.size(), oracle.records.size() + 1);
    EXPECT_EQ(l[0], "log " + (t / "x.log") + ": " + std::to_string(bytes.size()) +
                        " bytes, identification 2248 300");
    for (std::size_t i = 0; i < oracle.records.size(); i++) {
        const fixture::LogRecord& rec = oracle.records[i];
        // For the first record this gives "@4  14 program record  2000-02-29T00:00:00Z  ".
        // Searching with rfind from position 0 matches at the start of the line only.
        std::string head = "@" + std::to_string(rec.offset) + "  " + std::to_string(rec.code) +
                           " " + meaning_of(rec.code) + "  " + utc(rec.time) + "  ";
        EXPECT_EQ(l[i + 1].rfind(head, 0), 0u) << l[i + 1];
        EXPECT_NE(l[i + 1].find("data " + std::to_string(rec.data.size()) + " bytes"),
                  std::string::npos)
            << l[i + 1];
    }
    EXPECT_NE(l[1].find("program \"velko/test\""), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("data base sales, logical file stock, value 0, identifier 5"),
              std::string::npos)
        << l[2];
    EXPECT_NE(l[3].find("operation 1, identifier 5, record 3"), std::string::npos) << l[3];
    EXPECT_NE(l[9].find("value -7"), std::string::npos) << l[9];
}

// Times at the edges of the 32-bit range and of the calendar.
TEST(VelkoLog, TimesInIso8601)
{
    fixture::TempDir t;
    // The expected texts are written out, not made by utc(), so an error shared by velko and that
    // helper would still show. They include the second before the epoch, a leap day in a century
    // year, and both ends of the 32-bit range. The least value is written as a subtraction because
    // 2147483648 does not fit an int.
    struct Case {
        std::int32_t time;
        const char* iso;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {2147483647, "2038-01-19T03:14:07Z"},
        {-2147483647 - 1, "1901-12-13T20:45:52Z"},
        {1798070400, "2026-12-24T00:00:00Z"},
    };
    Bytes b = fixture::log_words();
    for (const Case& c : cases)
        fixture::addbytes(b, fixture::program_record(c.time, "t"));
    fixture::write_file(t / "t.log", b);
    fixture::Run r = velko({"log", "--json", t / "t.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> docs = fixture::parse_json_lines(r.out);
    ASSERT_EQ(docs.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(docs[i + 1]["time"].str(), cases[i].iso) << cases[i].time;
}

// Cut at every byte: every whole record the oracle finds is shown, then one
// line saying where it went wrong and status 1; a cut between records is a
// sound, shorter log.
TEST(VelkoLog, CutAtEveryByte)
{
    fixture::TempDir t;
    Bytes whole = every_code(false);
    for (std::size_t cut = 0; cut < whole.size(); cut++) {
        SCOPED_TRACE(cut);
        Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        fixture::write_file(t / "c.log", bytes);
        fixture::LogFile oracle = fixture::parse_log(bytes);
        // An empty file is sound although it has no words. Cuts of 1 to 3 bytes end inside the
        // words, a cut of 4 leaves a sound log without records, and later cuts are sound only
        // where the last whole record ends exactly at the cut.
        bool sound = cut == 0 || (oracle.words && oracle.rest == cut);
        fixture::Run r = velko({"log", "--json", t / "c.log"});
        ASSERT_EQ(r.status, sound ? 0 : 1) << r.err;
        std::vector<Json> docs = fixture::parse_json_lines(r.out);
        // Takes off the line for the log and, if damaged, the line for the damage: a cut of 5
        // gives two lines and no records. With no output at all the unsigned subtraction wraps to
        // a huge number, and the check below fails instead of passing.
        std::size_t records = docs.size() - 1 - (sound ? 0 : 1);
        ASSERT_EQ(records, oracle.records.size());
        for (std::size_t i = 0; i < records; i++)
            EXPECT_EQ(docs[i + 1]["offset"].num(), static_cast<double>(oracle.records[i].offset));
        if (sound) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        const Json& d = docs.back();
        // The place reported must lie between the start of the record that was cut, which is where
        // the oracle stopped, and the end of the file. For a cut inside the words the lower bound
        // is 0.
        EXPECT_GE(d["at"].num(), static_cast<double>(cut < 4 ? 0 : oracle.rest));
        EXPECT_LE(d["at"].num(), static_cast<double>(cut));
        std::string what = cut < 4 ? "the log ends inside its identification words"
                                   : "the log ends inside the record";
        EXPECT_NE(d["damage"].str().find(what), std::string::npos) << d["damage"].str();
        // The message on standard error must carry the very text of the JSON damage member, after
        // the program's name and the path.
        EXPECT_EQ(r.err, "velko: " + (t / "c.log") + ": " + d["damage"].str() + "\n");
    }
}

// "-" is the standard input: a log read from a pipe or a redirected file
// shows as the same log read by its name, damage included; the name "-" is
// what the output and the messages call it.
TEST(VelkoLog, StandardInput)
{
    fixture::TempDir t;
    Bytes whole = every_code(false);
    fixture::write_file(t / "whole.log", whole);
    // Three bytes less cut into the last record, code 99, so ten whole records come before the
    // damage.
    fixture::write_file(t / "cut.log", Bytes(whole.begin(), whole.end() - 3));
    struct Case {
        const char* log;
        const char* how; // the shell's way of giving it
        int status;
    } cases[] = {
        {"whole.log", "\"$0\" log - < whole.log", 0},
        {"whole.log", "cat whole.log | \"$0\" log -", 0},
        {"cut.log", "cat cut.log | \"$0\" log -", 1},
        {"whole.log", "cat whole.log | \"$0\" log --json -", 0},
        {"cut.log", "\"$0\" log --json -- - < cut.log", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        bool json = std::string(c.how).find("--json") != std::string::npos;
        // In a text run --codepage=437 only fills the option's place in the argument list. The
        // shell commands leave it out, and the output must be the same all the same.
        fixture::Run by_name = velko({"log", json ? "--json" : "--codepage=437", c.log}, t.path());
        // With sh -c, the argument after the script becomes $0, so the script can run velko
        // without its path being quoted into the text.
        fixture::Run r = fixture::run({"/bin/sh", "-c", c.how, VELKO_BIN}, t.path(),
                                      {"HOST_FAULT=", "VELKO=/nonexistent"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(by_name.status, c.status);
        std::string want = by_name.out, want_err = by_name.err;
        for (std::string* s : {&want, &want_err}) {
            // The run by name gives the expected text once the log's name is turned into "-". Only
            // the first mention in each stream is replaced, so a second one would make the
            // comparison fail. An empty error stream has no mention and stays as it is.
            std::size_t at = s->find(c.log);
            if (at != std::string::npos)
                s->replace(at, std::string(c.log).size(), "-");
        }
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, want_err);
    }
    // A standard input that cannot be read is said with the reason.
    fixture::Run dir = fixture::run({"/bin/sh", "-c", "\"$0\" log - < .", VELKO_BIN}, t.path(),
                                    {"HOST_FAULT=", "VELKO=/nonexistent"});
    // The shell opens a directory for input without complaint, so it is velko that has to report
    // it, before it has printed a line for the log.
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.out, "");
    EXPECT_EQ(dir.err, "velko: standard input: Is a directory\n");
}

// Both streams on one pipe: the damage line comes after the records it
// follows, and a failure of another subcommand after what it printed first.
TEST(VelkoLog, MessagesFollowTheOutputOnOnePipe)
{
    fixture::TempDir t;
    Bytes whole = every_code(false);
    fixture::write_file(t / "cut.log", Bytes(whole.begin(), whole.end() - 3));
    for (const char* format : {"--codepage=437", "--json"}) {
        SCOPED_TRACE(format);
        // Here the two streams are caught apart; their texts joined, output first, are what the
        // single pipe must deliver.
        fixture::Run split = velko({"log", format, "cut.log"}, t.path());
        ASSERT_EQ(split.status, 1);
        fixture::Run joined =
            fixture::run({"/bin/sh", "-c",
                          "\"$0\" log " + std::string(format) + " cut.log 2>&1 | cat", VELKO_BIN},
                         t.path(), {"HOST_FAULT=", "VELKO=/nonexistent"});
        // Standard output into a pipe is held in a buffer while standard error normally is not, so
        // without a flush before the message the damage line would overtake the records. The
        // status is not checked, since the shell returns that of cat.
        EXPECT_EQ(joined.out, split.out + split.err);
    }
}

// Lengths the writer never writes, and words that are no log's: every whole
// record before the fault, then where and how.
TEST(VelkoLog, LengthsThatCannotBeRight)
{
    fixture::TempDir t;
    Bytes good = fixture::log_words();
    fixture::addbytes(good, fixture::program_record(1, "p"));
    // Where the tail of each case begins. A record starts with a length word of 2 bytes and a
    // header of 8, so its body length stands at 10, and with an empty body its data length stands
    // at 12. Length words are little-endian: 0x01, 0x90 is 0x9001, or 36865, above the limit of
    // 32767.
    const std::size_t second = good.size();
    struct Case {
        const char* what;
        Bytes tail;         // after the first, sound record
        std::string damage; // in the message
        std::size_t at;     // from the second record's offset
    } cases[] = {
        {"negative header length",
         {0x00, 0x80},
         "a length word above 32767 (a length the log never holds)",
         0},
        {"header of 7",
         {7, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "a header chunk that is not 8 bytes long",
         0},
        {"negative body length",
         {8, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
         "a length word above 32767 (a length the log never holds)",
         10},
        {"body of 9 for code 10",
         {8, 0, 10, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0},
         "a body whose length does not fit the record's code",
         10},
        {"negative data length",
         {8, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x90},
         "a length word above 32767 (a length the log never holds)",
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        fixture::addbytes(b, c.tail);
        fixture::write_file(t / "d.log", b);
        fixture::Run r = velko({"log", t / "d.log"});
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> l = lines_of(r.out);
        // The text form prints the log's line and the one sound record; the damage goes to
        // standard error alone. With --json it is also a line of the output, as the next loop
        // expects.
        ASSERT_EQ(l.size(), 2u) << r.out;
        EXPECT_EQ(l[1].rfind("@4  14 program record", 0), 0u);
        EXPECT_EQ(r.err, "velko: " + (t / "d.log") + ": at byte " + std::to_string(second + c.at) +
                             ", in the record at byte " + std::to_string(second) + ": " + c.damage +
                             "\n");
    }
    // Words that are not the log's, and a log too short for its words.
    for (const Bytes& b : {Bytes{1, 2, 3, 4, 8, 0}, Bytes{0xC8, 0x08, 0x2C}}) {
        fixture::write_file(t / "w.log", b);
        fixture::Run r = velko({"log", "--json", t / "w.log"});
        EXPECT_EQ(r.status, 1);
        std::vector<Json> docs = fixture::parse_json_lines(r.out);
        // The first log has six bytes but the wrong words, 513 and 1027; the second has the right
        // ones short of their last byte. Both still get a line for the log, marked as not
        // identified, before the damage.
        ASSERT_EQ(docs.size(), 2u);
        EXPECT_FALSE(docs[0]["identified"].flag());
        EXPECT_TRUE(docs[1].has("damage"));
    }
    fixture::write_file(t / "e.log", Bytes{});
    fixture::Run e = velko({"log", t / "e.log"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "log " + (t / "e.log") + ": 0 bytes, empty\n");
}

// A data base's name stands for its log (also when a directory of that name
// is in the way); a data base without a log, an unknown name and an
// unreadable log say so with status 1.
TEST(VelkoLog, LogOfADatabase)
{
    fixture::TempDir t;
    fixture::Home home(t / "home");
    home.db({"sales", t / "db", t / "db/sales.log"});
    home.db({"hr", t / "hr"});
    home.db({"lost", t / "lost", t / "lost/lost.log"});
    home.write();
    fixture::mkdirs(t / "db");
    fixture::write_file(t / "db/sales.log", every_code());
    // velko runs in work, where the name sales is also a directory. The data base has to be chosen
    // all the same.
    fixture::mkdirs(t / "work/sales");
    std::vector<std::string> env{"VELKO=" + home.dir()};
    fixture::Run by_path = velko({"log", t / "db/sales.log"}, t / "work", env);
    fixture::Run by_db = velko({"log", "sales"}, t / "work", env);
    EXPECT_EQ(by_db.status, 0) << by_db.err;
    // Equal output also means that the first line shows the path of the log, not the name that was
    // given.
    EXPECT_EQ(by_db.out, by_path.out);
    struct Case {
        const char* arg;
        std::string err;
    } cases[] = {
        {"hr", "velko: hr: the data base keeps no log\n"},
        {"ghost", "velko: ghost: no such file, and no data base of that name: data base ghost "
                  "not found\n"},
        {"lost", "velko: lost: the log " + (t / "lost/lost.log") +
                     " of the data base does not read: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        fixture::Run r = velko({"log", c.arg}, t / "work", env);
        EXPECT_EQ(r.status, 1);
        // A log that cannot be found or opened prints no line for the log, unlike one that opens
        // and turns out damaged.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// What the real wipedat writes when it clears a logged file, as velko shows
// it: the program record with wipedat's tag, then the clearing.
TEST(VelkoLog, AfterWipedat)
{
    fixture::TempDir t;
    fixture::Home home(t / "home");
    home.db({"sales", t / "db", t / "db/sales.log"});
    home.lfile({"sales", "stock", "stock", 1});
    home.write();
    fixture::write_empty_log(t / "db/sales.log");
    fixture::write_datafile(t / "db/stock", {fixture::TableOrg::Keyed, 5});
    std::vector<std::string> env{"VELKO=" + home.dir(), "DBASE="};
    fixture::Run w = fixture::run({WIPEDAT_BIN, "sales~stock"}, t.path(), env);
    ASSERT_EQ(w.status, 0) << w.err;
    fixture::Run r = velko({"log", "--json", "sales"}, t.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Json> docs = fixture::parse_json_lines(r.out);
    // The log's own line and two records: wipedat must have added exactly these to a log that held
    // none.
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[1]["program"].str(), "velko/wipedat");
    EXPECT_EQ(docs[2]["code"].num(), 10);
    EXPECT_EQ(docs[2]["database"].str(), "sales");
    EXPECT_EQ(docs[2]["logical"].str(), "stock");
    // The time of the clearing is not known beforehand, so the oracle reads the same file and
    // supplies it, along with the offsets and lengths.
    fixture::LogFile oracle = fixture::read_log(t / "db/sales.log");
    ASSERT_EQ(oracle.records.size(), 2u);
    for (std::size_t i = 0; i < 2; i++)
        expect_record(docs[i + 1], oracle.records[i]);
}

} // namespace
