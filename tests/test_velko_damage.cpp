// One account of a damaged file in every subcommand: a table of damaged
// copies of one keyed file, each with the exact lines and status of velko
// list, info, check and dump, and the counts the four agree on. Files come
// from the fixture writer and are damaged as a crash, a bad copy or an edit
// would damage them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "json.h"
#include "table.h"

namespace {

using fixture::Bytes;
using fixture::Json;
using fixture::lines_of;

// One status byte, four for code, ten for name and two spare make 17. The expected messages below
// spell out byte positions and slot counts worked out from 17 and 300 (5100 bytes in all), so
// changing either constant means working those texts out again.
constexpr int REC_LEN = 17; // status, code (4), name (10), 2 spare bytes
constexpr int ROWS = 300;

// Field offsets count from just after the status byte: code at 0, name at 4, which is byte 5 of
// the slot. The one index is on field 1, counted from one, while the index itself is reported as
// index 0.
fixture::Dict dict()
{
    fixture::Dict d;
    d.org = 5;
    d.rec_len = REC_LEN;
    d.fields = {{"code", 4, 4, 0}, {"name", 1, 10, 4}};
    d.indexes = {{{1}}};
    return d;
}

// Record i holds code i + 1 and name "item" + i, so a slot's code equals its slot number and its
// name is one behind: slot 7 is code 7, item6. Expected rows further down rely on this.
std::vector<fixture::Slot> rows()
{
    std::vector<fixture::Slot> s;
    for (int i = 0; i < ROWS; i++) {
        Bytes b;
        fixture::add32(b, static_cast<std::uint32_t>(i + 1));
        fixture::addtext(b, "item" + std::to_string(i), 10);
        s.push_back({'a', b});
    }
    return s;
}

// A home whose data base sales has the logical file stock.
struct Place {
    // Must stay the first member: home and path are built from it, and members are initialized in
    // the order they are declared.
    fixture::TempDir t;
    fixture::Home home{t / "home", fixture::TableOrg::Sequential};
    std::string path = t / "db/sales/stock";

    Place()
    {
        home.db({"sales", t / "db/sales"});
        home.lfile({"sales", "stock", "stock"});
        home.write();
        // The directory has to exist before write_table puts the data file, its dictionary (.d)
        // and its index (.i) there.
        fixture::mkdirs(t / "db/sales");
        fixture::write_table(path, dict(), rows());
    }

    fixture::Run velko(const std::vector<std::string>& args) const
    {
        // VELKO names this place's own home, so that sales~stock resolves to the file written by
        // the constructor.
        return fixture::run_program(VELKO_BIN, args, t.path(),
                                    {"HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="},
                                    {"VELKO=" + home.dir(), "DBASE="});
    }
};

// Overwrites bytes in place and leaves the file's length alone, so at + b.size() must not go
// beyond the end of the file.
void patch(const std::string& path, std::size_t at, const Bytes& b)
{
    Bytes data = fixture::read_file(path);
    std::copy(b.begin(), b.end(), data.begin() + static_cast<long>(at));
    fixture::write_file(path, data);
}

// Drops the last bytes of the file. The subtraction is unsigned, so by must not exceed the file's
// size.
void cut(const std::string& path, std::size_t by)
{
    Bytes data = fixture::read_file(path);
    data.resize(data.size() - by);
    fixture::write_file(path, data);
}

// The lines of standard error, each without "velko: sales~stock: ", the
// test's directory shown as T.
std::vector<std::string> told(const std::string& err, const std::string& root)
{
    std::vector<std::string> out;
    const std::string lead = "velko: sales~stock: ";
    for (std::string l : lines_of(err)) {
        // Replaces each occurrence of the directory, as one message can hold several paths. It
        // runs before the prefix is stripped, and the expected texts can then be constant although
        // the directory differs between runs.
        for (std::size_t at; (at = l.find(root)) != std::string::npos;)
            l.replace(at, root.size(), "T");
        // A line without the usual prefix is kept and marked with "!", so it fails the comparison
        // instead of passing as an expected message.
        out.push_back(l.rfind(lead, 0) == 0 ? l.substr(lead.size()) : "!" + l);
    }
    return out;
}

// One row of the table, filled by position, so the order of the members matters. An empty lines or
// dumped also means that the subcommand must exit with 0, and a filled one that it must exit with
// 1. The last two members have defaults, and rows that don't need them stop at check_status.
struct Case {
    std::string name;
    std::function<void(const Place&)> damage;
    std::int64_t active;             // -1: the file does not open
    std::vector<std::string> lines;  // list and info on standard error
    std::vector<std::string> dumped; // dump on standard error
    std::vector<std::string> check;  // check: its output, the summary last (status 2: errors)
    int check_status;
    std::vector<std::string> info_more = {}; // info only, after the lines
    bool check_exact = true;                 // else only the first line of check is compared
};

// Noise over 4 KiB of the file from byte 1000 on, the same bytes every run.
Bytes noise()
{
    // The standard fixes the sequence mt19937 gives for a seed. That matters because noise() is
    // called twice: once to work out the expected counts and once to damage the file, and both
    // calls must give the same bytes.
    std::mt19937 gen(23);
    Bytes b(4096);
    for (unsigned char& c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

// Ten bytes off 5100 leaves 5090. Slot 300 starts at 299 * 17 = 5083, so 7 of its bytes remain:
// the status, the code and two letters of the name.
const std::string CUT = "1 slot cut short at byte 5090 (slot 300, 7 of its 17 bytes)";
// 0x78 is the 'x' that the damage writes at byte 6 * 17 = 102, the status byte of slot 7.
const std::string BAD = "1 slot with status byte 0x78 (slot 7)";
const std::string SHORT_SLOT =
    "the dictionary does not describe the data file: the file's 5100 bytes are not a whole "
    "number of its 16-byte slots, and 144 of the first 318 slots have a status byte of no "
    "meaning";
// 318 slots of 16 bytes fill 5088 bytes, and the 12 left over are the start of slot 319.
const std::string SHORT_SLOT_TAIL = "1 slot cut short at byte 5100 (slot 319, 12 of its 16 bytes)";
// Read 16 bytes apart, the status position slides back through the real 17-byte slots. Slot 9
// starts at byte 128, which is byte 9 of the real slot 8 and holds the '7' of item7, 0x37. Slots
// 10 and 11 land on the 'm' of item8 and the 'e' of item9.
const std::string SHORT_SLOT_BAD = "144 slots with a status byte of no meaning (slot 9: 0x37, "
                                   "slot 10: 0x6d, slot 11: 0x65, ...)";
// With its length raised to 14, name starts at byte 5 and ends at 5 + 14 - 1 = 18, while the last
// byte of a slot is 16.
const std::string PAST = "the dictionary does not describe the data file: field 2 (name) lies "
                         "at bytes 5 to 18, past the 17-byte slot";
// Follows when the dictionary loads but contradicts the data file. SALVAGE below is for a
// dictionary that doesn't load at all.
const std::string NOT_DUMPED = "nothing dumped (--keep-going dumps it as the dictionary says)";
const std::string SALVAGE = "--dict FILE (the dictionary of another copy) or --rec-len N dumps it";
const std::string NO_DICT = "its dictionary file T/db/sales/stock.d does not exist";
const std::string EMPTY_ROOT = "index 0: the root entry is empty, yet 300 active records are in "
                               "the data file: none of them is in the index";

// Builds the last line of check. The index count is fixed at 1 because dict() declares one index,
// and entries is what the index holds, which can differ from the active slots: cutting the data
// file leaves 299 active but still 300 entries.
std::string summary(const std::string& problems, const std::string& slots, int entries)
{
    return "sales~stock: " + problems + "; " + slots + "; 1 index, " + std::to_string(entries) +
           " entries";
}

// The noise case as the status bytes of its slots say: the slots the noise
// covers have its bytes as their status.
Case noise_case()
{
    Bytes n = noise();
    std::int64_t active = 0, bad = 0;
    std::string first, slots;
    int named = 0;
    for (int s = 0; s < ROWS; s++) {
        // Where the slot's status byte falls within the noise. It is negative for slots 1 to 59,
        // whose status stays 'a'. Slot 60 starts at byte 1003, so it takes noise byte 3, and slot
        // 300 takes byte 4083, still inside the 4096.
        int at = s * REC_LEN - 1000;
        unsigned char st = at >= 0 && at < 4096 ? n[static_cast<std::size_t>(at)] : 'a';
        // Noise can hit 'a', 'd' or 0 by chance, and such a slot counts as a valid one. That is
        // why the counts are computed here and not written out.
        active += st == 'a';
        if (st != 'a' && st != 'd' && st != 0) {
            bad++;
            // The messages name just the first three bad slots and end in "...", so collecting
            // stops there while bad goes on counting.
            if (named++ < 3) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", st);
                first += (first.empty() ? "slot " : ", slot ") + std::to_string(s + 1) + ": " + hex;
                slots += (slots.empty() ? "" : ", ") + std::to_string(s + 1);
            }
        }
    }
    std::string line =
        std::to_string(bad) + " slots with a status byte of no meaning (" + first + ", ...)";
    // check_exact is false at the end because the noise also overwrites codes, and what check then
    // says about the index isn't worked out here. Its first line and the active count in its
    // summary are still compared.
    return {"4 KiB of noise",
            [](const Place& p) { patch(p.path, 1000, noise()); },
            active,
            {line},
            {line + " left out"},
            {std::to_string(bad) + " slots with a status byte other than 'a', 'd' or 0 (slots " +
             slots + ", ...)"},
            1,
            {},
            false};
}

std::vector<Case> cases()
{
    return {
        {"sound",
         [](const Place&) {},
         300,
         {},
         {},
         {summary("sound", "300 slots: 300 active, 0 deleted, 0 never used", 300)},
         0},
        {"cut inside a slot",
         [](const Place& p) { cut(p.path, 10); },
         299,
         {CUT},
         {CUT + " left out"},
         {"data file: " + CUT,
          "index 0, node 8, entry 41: points at record 300, which the data file does not have",
          summary("2 problems", "299 slots: 299 active, 0 deleted, 0 never used", 300)},
         1},
        {"bad status byte",
         [](const Place& p) { patch(p.path, 6 * REC_LEN, {'x'}); },
         299,
         {BAD},
         {BAD + " left out"},
         {"slot 7: status byte 0x78 is not 'a', 'd' or 0",
          "index 0, node 2, entry 6: points at slot 7, which is not active (status byte 0x78)",
          summary("2 problems",
                  "300 slots: 299 active, 0 deleted, 0 never used, 1 with a bad status byte", 300)},
         1},
        {"wrong slot length",
         [](const Place& p) {
             // With 16-byte slots a status byte meets a real one every 17 slots: 1, 18, 35 up to
             // 307, which makes the 19 active. Slot 1 agrees with its index entry, the next 17
             // have another key, and 307 lies beyond the 300 entries. The problems add up as 1 + 1
             // + 144 + 282 + 17 + 1 = 446.
             fixture::Dict d = dict();
             d.rec_len = REC_LEN - 1;
             // write_dict replaces the whole dictionary, so the record count is set to match the
             // 300 rows on disk and the slot length is the one thing wrong.
             d.nrec = ROWS;
             fixture::write_dict(p.path, d);
         },
         19,
         {SHORT_SLOT, SHORT_SLOT_TAIL, SHORT_SLOT_BAD},
         {SHORT_SLOT, NOT_DUMPED},
         {"dictionary: does not describe the data file: the file's 5100 bytes are not a whole "
          "number of its 16-byte slots, and 144 of the first 318 slots have a status byte of no "
          "meaning",
          "data file: " + SHORT_SLOT_TAIL,
          "144 slots with a status byte other than 'a', 'd' or 0 (slots 9, 10, 11, ...)",
          "index 0: 282 entries that point at a slot that is not active (slots 2, 3, 4, ...)",
          "index 0: 17 entries whose key differs from their record's (slots 18, 35, 52, ...)",
          "index 0: slot 307 missing from the index",
          summary("446 problems",
                  "318 slots: 19 active, 0 deleted, 155 never used, 144 with a bad status byte",
                  300)},
         1},
        {"field past the slot",
         [](const Place& p) {
             fixture::Dict d = dict();
             // The slot length stays 17, so slots and index still read correctly: 300 active and a
             // single problem, the field itself.
             d.fields[1].length = 14;
             d.nrec = ROWS;
             fixture::write_dict(p.path, d);
         },
         300,
         {PAST},
         {PAST, NOT_DUMPED},
         {"dictionary: does not describe the data file: field 2 (name) lies at bytes 5 to 18, "
          "past the 17-byte slot",
          summary("1 problem", "300 slots: 300 active, 0 deleted, 0 never used", 300)},
         1},
        {"missing dictionary",
         [](const Place& p) { std::remove((p.path + ".d").c_str()); },
         -1,
         {"the physical file T/db/sales/stock does not open: " + NO_DICT},
         {"the physical file T/db/sales/stock does not open: " + NO_DICT, SALVAGE},
         {"cannot check: " + NO_DICT},
         2},
        {"zeroed roots",
         [](const Place& p) {
             // Clears the root entry of index 0 and leaves the data file alone. So list and dump
             // report nothing, info adds one line, and check counts each of the 300 unindexed
             // records as a problem.
             patch(p.path + ".i", 0, {0, 0, 0, 0});
         },
         300,
         {},
         {},
         {EMPTY_ROOT, summary("300 problems", "300 slots: 300 active, 0 deleted, 0 never used", 0)},
         1,
         {EMPTY_ROOT}},
        noise_case(),
    };
}

TEST(VelkoDamage, EverySubcommandTellsTheSameAccount)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A fresh home and file for each case, so damage never carries over to the next one.
        Place p;
        c.damage(p);
        bool opens = c.active >= 0;
        int status = c.lines.empty() ? 0 : 1;
        const std::string& root = p.t.path();

        fixture::Run list = p.velko({"list", "--json", "sales"});
        EXPECT_EQ(list.status, status) << list.err;
        EXPECT_EQ(told(list.err, root), c.lines);
        Json files = fixture::parse_json(list.out)["files"];
        // An ASSERT here because files[0] is read next. A failure leaves the whole test, so the
        // remaining cases don't run.
        ASSERT_EQ(files.size(), 1u);
        if (opens) {
            EXPECT_EQ(files[0]["active"].num(), static_cast<double>(c.active));
        } else {
            EXPECT_TRUE(files[0]["active"].is_null());
        }

        fixture::Run info = p.velko({"info", "--json", "sales~stock"});
        std::vector<std::string> info_lines = c.lines;
        // info is expected to repeat what list says and then add its own findings, which can turn
        // its status to 1 where list gave 0, as with the zeroed roots.
        info_lines.insert(info_lines.end(), c.info_more.begin(), c.info_more.end());
        EXPECT_EQ(info.status, info_lines.empty() ? 0 : 1) << info.err;
        EXPECT_EQ(told(info.err, root), info_lines);
        if (opens) {
            EXPECT_EQ(fixture::parse_json(info.out)["slots"]["active"].num(),
                      static_cast<double>(c.active));
        }

        fixture::Run check = p.velko({"check", "sales~stock"});
        EXPECT_EQ(check.status, c.check_status) << check.err;
        // With status 2 the check couldn't be made, so the expected text is looked for on standard
        // error instead of standard output.
        if (c.check_status == 2) {
            EXPECT_EQ(told(check.err, root), c.check);
        } else if (c.check_exact) {
            EXPECT_EQ(lines_of(check.out), c.check);
        } else {
            ASSERT_FALSE(lines_of(check.out).empty());
            EXPECT_EQ(lines_of(check.out)[0], c.check[0]);
        }
        if (opens && c.check_status != 2) {
            std::string summary = lines_of(check.out).back();
            // The leading space keeps a count from matching the tail of a longer one: " 19
            // active," isn't found in "319 active,".
            EXPECT_NE(summary.find(" " + std::to_string(c.active) + " active,"), std::string::npos)
                << summary;
        }

        // JSON Lines: one record a line, whatever its texts hold.
        fixture::Run dump = p.velko({"dump", "--format", "json", "sales~stock"});
        EXPECT_EQ(dump.status, c.dumped.empty() ? 0 : 1) << dump.err;
        EXPECT_EQ(told(dump.err, root), c.dumped);
        std::size_t written = lines_of(dump.out).size();
        // A refused dump writes no rows although the file opens, so the row count is compared only
        // when there is output.
        if (opens && !dump.out.empty()) {
            EXPECT_EQ(static_cast<std::int64_t>(written), c.active) << "rows dumped";
        }
    }
}

} // namespace

namespace {

// A dictionary that does not load is named, with the byte where it breaks,
// by every subcommand that opens it.
TEST(VelkoDamage, ADamagedDictionaryIsToldByTheByteWhereItBreaks)
{
    fixture::Dict base = dict();
    base.nrec = ROWS;
    // Byte positions of the records in the undamaged dictionary, used both to place the cuts and
    // to build the expected messages. Its arrays count from zero while messages count fields from
    // one: at.fields[1] is field 2.
    fixture::DictLayout at = fixture::dict_layout(base);
    struct Broken {
        std::string name;
        std::function<void(fixture::Dict&)> edit;
        std::string why;
    };
    // The cut at at.indexes[0] + 1 leaves one byte of the record's two-byte length, so the message
    // says "before the length". The field number follows that length, hence the + 2 in the last
    // row.
    const std::vector<Broken> broken = {
        {"another format", [](fixture::Dict& d) { d.format = 1; },
         "its format number at byte 0 is 1, not 2"},
        {"cut in a field record", [&](fixture::Dict& d) { d.cut = at.fields[1] + 10; },
         "it ends at byte " + std::to_string(at.fields[1] + 10) +
             ", inside the record of field 2 of 32 bytes at byte " + std::to_string(at.fields[1])},
        {"cut before an index record", [&](fixture::Dict& d) { d.cut = at.indexes[0] + 1; },
         "it ends at byte " + std::to_string(at.indexes[0] + 1) +
             ", before the length of the record of index 0 at byte " +
             std::to_string(at.indexes[0])},
        {"a field record too long", [](fixture::Dict& d) { d.fields[0].chunk_len = 40; },
         "the length of the record of field 1 at byte " + std::to_string(at.fields[0]) +
             " is 40, not 1 to 32"},
        {"an index of a field it lacks", [](fixture::Dict& d) { d.indexes = {{{3}}}; },
         "index 0 names field 3 at byte " + std::to_string(at.indexes[0] + 2) + ", of 2 fields"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        Place p;
        // Each edit starts from its own copy of base, so the breakages don't add up.
        fixture::Dict d = base;
        b.edit(d);
        fixture::write_dict(p.path, d);
        std::string dfile = "its dictionary file T/db/sales/stock.d is damaged: " + b.why;
        std::string open = "the physical file T/db/sales/stock does not open: " + dfile;
        const std::string& root = p.t.path();
        struct Sub {
            std::vector<std::string> args;
            int status;
            std::vector<std::string> lines;
        };
        // The same reason reaches the user in different wrappings: dump adds the salvage hint, and
        // check drops the "physical file" lead and exits with 2 instead of 1.
        for (const Sub& s :
             {Sub{{"list", "sales"}, 1, {open}}, Sub{{"info", "sales~stock"}, 1, {open}},
              Sub{{"dump", "sales~stock"}, 1, {open, SALVAGE}},
              Sub{{"check", "sales~stock"}, 2, {"cannot check: " + dfile}}}) {
            SCOPED_TRACE(s.args[0]);
            fixture::Run r = p.velko(s.args);
            EXPECT_EQ(r.status, s.status) << r.err;
            EXPECT_EQ(told(r.err, root), s.lines);
        }
    }
}

} // namespace

namespace {

// Two lowercase digits for each byte, high half first: 0x2f gives "2f". The range from to from + n
// must lie inside b.
std::string hex_of(const Bytes& b, std::size_t from, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = from; i < from + n; i++)
        s += std::string(1, digits[b[i] >> 4]) + digits[b[i] & 15];
    return s;
}

// A file whose dictionary was deleted comes out whole by the dictionary of
// a sibling copy and by its slot length alone; its cut-short last slot and
// its bad-status slot come out with --keep-going.
TEST(VelkoDamage, SalvageGetsEveryRecordOut)
{
    Place p;
    const std::string& root = p.t.path();
    // Taken while the dictionary is still there, as the reference for the sibling dump. The
    // dictionary must likewise be copied before it is removed.
    fixture::Run intact = p.velko({"dump", "--slots", "sales~stock"});
    ASSERT_EQ(intact.status, 0) << intact.err;
    fixture::mkdirs(root + "/copy");
    fixture::write_file(root + "/copy/stock.d", fixture::read_file(p.path + ".d"));
    std::remove((p.path + ".d").c_str());

    fixture::Run lost = p.velko({"dump", "sales~stock"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(told(lost.err, root),
              (std::vector<std::string>{
                  "the physical file T/db/sales/stock does not open: its dictionary file "
                  "T/db/sales/stock.d does not exist",
                  SALVAGE}));
    EXPECT_EQ(lost.out, "");

    fixture::Run sibling =
        p.velko({"dump", "--slots", "--dict", root + "/copy/stock.d", "sales~stock"});
    EXPECT_EQ(sibling.status, 0) << sibling.err;
    EXPECT_EQ(sibling.out, intact.out);

    // Read before the damage further down, so it holds the intact slots. Without a dictionary
    // there are no fields, and a record comes out as the hex of the 16 bytes after its status
    // byte: record 1 is bytes 1 to 16, record 2 bytes 18 to 33.
    Bytes data = fixture::read_file(p.path);
    fixture::Run bytes = p.velko({"dump", "--format", "json", "--rec-len", "17", "sales~stock"});
    EXPECT_EQ(bytes.status, 0) << bytes.err;
    std::vector<std::string> rows = lines_of(bytes.out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS));
    for (int r = 0; r < ROWS; r++)
        EXPECT_EQ(rows[static_cast<std::size_t>(r)],
                  "{\"data\":\"" + hex_of(data, static_cast<std::size_t>(r) * REC_LEN + 1, 16) +
                      "\"}")
            << "record " << r + 1;

    // Then the last slot cut short and slot 7 with a bad status byte.
    patch(p.path, 6 * REC_LEN, {'x'});
    // The two damages don't touch each other: the patch changes byte 102, and the cut removes
    // bytes 5090 to 5099.
    cut(p.path, 10);
    fixture::Run kept = p.velko(
        {"dump", "--slots", "--keep-going", "--dict", root + "/copy/stock.d", "sales~stock"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(told(kept.err, root), (std::vector<std::string>{
                                        CUT + " written, its missing bytes as zero",
                                        BAD + " written",
                                    }));
    std::vector<std::string> got = lines_of(kept.out);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(ROWS) + 1);
    EXPECT_EQ(got[0], "slot,status,code,name\r");
    EXPECT_EQ(got[7], "7,0x78,7,item6\r");
    EXPECT_EQ(got[8], "8,active,8,item7\r");
    // The 7 bytes left of slot 300 hold the full code and "it", the start of item299. The missing
    // bytes are read as zero and add nothing to the name.
    EXPECT_EQ(got[300], "300,partial,300,it\r");
}

} // namespace
