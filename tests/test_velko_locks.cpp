// velko locks on lock registries built by the fixture writer: what it shows
// of sound and damaged registries, checked against usrzero's own report of a
// copy, and that it never changes a byte of the registry it reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files.h"
#include "json.h"
#include "lockreg.h"

namespace {

using fixture::Bytes;
using fixture::Json;
using fixture::LockEntry;
using fixture::TempDir;

// Both variables are pinned so that a value in the caller's environment cannot change the result.
// The last list is passed empty here; the drive-map check at the end needs an entry in it and so
// calls run_program itself.
fixture::Run velko(const std::vector<std::string>& args, const std::string& dir = "")
{
    return fixture::run_program(VELKO_BIN, args, dir, {"HOST_FAULT=", "VELKO=/nonexistent"}, {});
}

// One registry image and what both forms of the command must say of it. Each case is run twice,
// plain and with --json, and the status and the damage message must be the same both times.
struct Case {
    const char* what;
    Bytes registry;
    int status;
    std::vector<std::string> lines; // the plain output; "{R}" is the registry's path
    std::string damage;             // the message after "velko: PATH: ", or none
    // Counts the whole entries that are present, up to the announced number: 2 when 3 are
    // announced and 2 held, 1 when 1 is announced and 2 held. It is not compared when lines is
    // empty.
    std::size_t entries;            // in the JSON document
};

// The search starts again from the beginning after each replacement, so path must not itself
// contain "{R}" or the loop would not end.
std::string with_path(std::string s, const std::string& path)
{
    for (std::size_t p; (p = s.find("{R}")) != std::string::npos;)
        s.replace(p, 3, path);
    return s;
}

TEST(VelkoLocks, SoundAndDamagedRegistries)
{
    // The third value of each entry does not appear in the plain output; the next test finds it in
    // the JSON as "kept".
    const std::vector<LockEntry> two = {{"STOCK", 3, 0x0102, 17}, {"ORDERS", 0, 0, 18}};
    // The sizes in the damage messages follow from the layout: 4 bytes of counts and 18 for each
    // entry. Two entries end at 4 + 2 * 18 = 40, and cutting the last one to 17 bytes gives 39. A
    // cut entry is neither listed nor added to the sums. The files in the closing line are those
    // with a users byte other than 0, so STOCK with 3 and ORDERS with 0 make "3 users of 1 file".
    const Case cases[] = {
        {"two entries, one in use",
         fixture::lock_registry(2, 3, two),
         0,
         {"lock registry {R}: 2 files, 3 users", "FILE    USERS  UNIQUE", "STOCK   3      17",
          "ORDERS  0      18",
          "usrzero would clear 3 users of the data base and 3 users of 1 file"},
         "",
         2},
        {"every count already 0",
         fixture::lock_registry(1, 0, {{"STOCK", 0, 0, 65535}}),
         0,
         {"lock registry {R}: 1 file, 0 users", "FILE   USERS  UNIQUE", "STOCK  0      65535",
          "every count is 0: usrzero would change no count"},
         "",
         1},
        {"no entries",
         fixture::lock_registry(0, 1, {}),
         0,
         {"lock registry {R}: 0 files, 1 user",
          "usrzero would clear 1 users of the data base and 0 users of 0 files"},
         "",
         0},
        {"a users byte of 200 and a name of 13 bytes without its NUL",
         fixture::lock_registry(1, 0, {{"ABCDEFGHIJKLM", 200, 0, 1}}),
         0,
         {"lock registry {R}: 1 file, 0 users", "FILE           USERS  UNIQUE",
          "ABCDEFGHIJKLM  200    1",
          "usrzero would clear 0 users of the data base and 200 users of 1 file"},
         "",
         1},
        {"a control character in a name",
         fixture::lock_registry(1, 0, {{"A\x1b[2J", 1, 0, 1}}),
         0,
         {"lock registry {R}: 1 file, 0 users", "FILE   USERS  UNIQUE", "A?[2J  1      1",
          "usrzero would clear 0 users of the data base and 1 users of 1 file"},
         "",
         1},
        {"entries past the announced ones are not read",
         fixture::lock_registry(1, 0, two),
         0,
         {"lock registry {R}: 1 file, 0 users", "FILE   USERS  UNIQUE", "STOCK  3      17",
          "usrzero would clear 0 users of the data base and 3 users of 1 file"},
         "",
         1},
        {"one entry fewer than announced",
         fixture::lock_registry(3, 1, two),
         1,
         {"lock registry {R}: 3 files, 1 user", "FILE    USERS  UNIQUE", "STOCK   3      17",
          "ORDERS  0      18",
          "usrzero would clear 1 users of the data base and 3 users of 1 file"},
         "the registry holds 2 of the 3 entries it announces: it ends at byte 40",
         2},
        {"the last entry cut",
         fixture::lock_registry(2, 1, two, 17),
         1,
         {"lock registry {R}: 2 files, 1 user", "FILE   USERS  UNIQUE", "STOCK  3      17",
          "usrzero would clear 1 users of the data base and 3 users of 1 file"},
         "the registry holds 1 of the 2 entries it announces: it ends at byte 39",
         1},
        {"a negative file count",
         fixture::lock_registry(-1, 2, {}),
         1,
         {"lock registry {R}: -1 files, 2 users",
          "usrzero would clear 2 users of the data base and 0 users of 0 files"},
         "a negative file count (-1)",
         0},
        {"shorter than its counts",
         Bytes{0x02, 0x00, 0x03},
         1,
         {},
         "the registry ends inside its counts, after 3 bytes",
         0},
        {"empty", Bytes{}, 1, {}, "the registry ends inside its counts, after 0 bytes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so that no registry is left over from the one before.
        TempDir t;
        fixture::mkdirs(t / "db");
        fixture::write_file(t / "db/KESTRON.LOK", c.registry);
        // Taken after the fixture is written and before velko first runs, so any later difference
        // comes from the runs.
        struct stat before {};
        ASSERT_EQ(::stat((t / "db/KESTRON.LOK").c_str(), &before), 0);
        // The path as velko prints it, joined with a backslash, while the file itself was created
        // with a slash. The expected output and messages need this spelling.
        std::string path = t / "db\\KESTRON.LOK";
        std::string message = c.damage.empty() ? "" : "velko: " + path + ": " + c.damage + "\n";

        // Damage does not suppress the listing: what could be read still goes to standard output,
        // while the message goes to standard error and the status becomes 1.
        fixture::Run r = velko({"locks", t / "db"});
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> want;
        for (const std::string& l : c.lines)
            want.push_back(with_path(l, path));
        EXPECT_EQ(fixture::lines_of(r.out), want) << r.out;
        EXPECT_EQ(r.err, message);

        fixture::Run j = velko({"locks", "--json", t / "db"});
        EXPECT_EQ(j.status, c.status);
        EXPECT_EQ(j.err, message);
        Json doc = fixture::parse_json(j.out);
        EXPECT_EQ(doc["registry"].str(), path);
        // The key is present only for a damaged registry, and holds the message without the
        // "velko: PATH: " prefix.
        EXPECT_EQ(doc.has("damage"), !c.damage.empty());
        if (!c.damage.empty()) {
            EXPECT_EQ(doc["damage"].str(), c.damage);
        }
        // No lines means the registry ended inside its counts. This branch also keeps the check of
        // bytes 2 and 3 below away from images of 0 or 3 bytes.
        if (c.lines.empty()) {
            EXPECT_FALSE(doc.has("entries"));
        } else {
            ASSERT_EQ(doc["entries"].size(), c.entries);
            // The users count is a signed 16-bit number, low byte first: bytes 03 00 give 3, and
            // FF FF would give -1.
            EXPECT_EQ(doc["users"].num(),
                      static_cast<std::int16_t>(c.registry[2] | c.registry[3] << 8));
        }

        // Read-only: the bytes, the size and the times are those of before.
        EXPECT_EQ(fixture::read_file(t / "db/KESTRON.LOK"), c.registry);
        struct stat after {};
        ASSERT_EQ(::stat((t / "db/KESTRON.LOK").c_str(), &after), 0);
        // A rewrite with identical bytes would pass the content check but move these times. The
        // access time is left out, since reading alone may change it.
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

// What velko shows of each entry is what usrzero reports of it on a copy,
// and what it says usrzero would clear is what the copy's bytes lost.
TEST(VelkoLocks, ShowsWhatUsrzeroReportsAndClears)
{
    // 255 and 65535 would come out negative if read as signed, and ORDERS with 0 users is an entry
    // that has nothing to lose.
    const std::vector<LockEntry> entries = {
        {"STOCK", 3, 7, 17}, {"ORDERS", 0, 0, 18}, {"CUSTOMER", 255, 9, 65535}, {"X", 1, 0, 0}};
    TempDir t;
    fixture::mkdirs(t / "shown");
    fixture::mkdirs(t / "cleared");
    Bytes reg = fixture::lock_registry(4, 5, entries);
    // Two copies are needed because usrzero changes the one it is given.
    fixture::write_file(t / "shown/KESTRON.LOK", reg);
    fixture::write_file(t / "cleared/KESTRON.LOK", reg);

    fixture::Run v = velko({"locks", "--json", "shown"}, t.path());
    ASSERT_EQ(v.status, 0) << v.err;
    Json doc = fixture::parse_json(v.out);
    fixture::Run u = fixture::run({USRZERO_BIN, "cleared"}, t.path(), {"HOST_FAULT="});
    ASSERT_EQ(u.status, 0) << u.out;
    std::vector<std::string> reported = fixture::lines_of(u.out);
    // One line for the counts, one for each entry and a last one that is not compared. The
    // assertion also guards the indexing below.
    ASSERT_EQ(reported.size(), entries.size() + 2);
    EXPECT_EQ(reported[0],
              "FILES=" + std::to_string(static_cast<int>(doc["files"].num())) +
                  "     USERS=" + std::to_string(static_cast<int>(doc["users"].num())) + " ");
    ASSERT_EQ(doc["entries"].size(), entries.size());
    for (std::size_t k = 0; k < entries.size(); k++) {
        const Json& e = doc["entries"][k];
        // The report says CLEARED even for ORDERS, which had 0 users, so the number of files
        // changed has to come from the bytes further down.
        EXPECT_EQ(reported[k + 1],
                  "FILE: " + e["name"].str() + " has " +
                      std::to_string(static_cast<int>(e["users"].num())) + " user(s), Unique #: " +
                      std::to_string(static_cast<int>(e["unique"].num())) + " CLEARED ");
        // usrzero's report does not carry this value, so it is compared with the fixture's own.
        EXPECT_EQ(e["kept"].num(), entries[k].aux);
    }
    // The users usrzero took away, from the bytes before and after.
    Bytes after = fixture::read_file(t / "cleared/KESTRON.LOK");
    long db_users = (reg[2] | reg[3] << 8) - (after[2] | after[3] << 8);
    long file_users = 0, files = 0;
    for (std::size_t k = 0; k < entries.size(); k++) {
        // The users byte follows the 13 bytes of the name within each entry.
        std::size_t at = fixture::LOCK_HEADER + k * fixture::LOCK_ENTRY + 13;
        file_users += reg[at] - after[at];
        // The comparison adds 1 for a changed byte and 0 otherwise. With every count brought to 0,
        // the sums are 3 + 0 + 255 + 1 = 259 users in 3 files.
        files += reg[at] != after[at];
    }
    EXPECT_EQ(doc["to_clear"]["users"].num(), db_users);
    EXPECT_EQ(doc["to_clear"]["file_users"].num(), file_users);
    EXPECT_EQ(doc["to_clear"]["files"].num(), files);
    EXPECT_EQ(fixture::read_file(t / "shown/KESTRON.LOK"), reg);
}

// The registry's path is built as usrzero builds it; one that does not open
// is said with the system's reason, status 1; a directory that ends in a
// separator or a drive gets no backslash.
TEST(VelkoLocks, PathsAndRegistriesThatDoNotOpen)
{
    TempDir t;
    fixture::mkdirs(t / "db");
    fixture::mkdirs(t / "none");
    // A directory under the registry's name exists but cannot be read as a file, which gives a
    // different reason from a missing one.
    fixture::mkdirs(t / "dir/KESTRON.LOK");
    fixture::write_file(t / "db/KESTRON.LOK", fixture::lock_registry(0, 0, {}));
    // Hides the Case above within this test. out_has need only occur somewhere in the output,
    // while err must match in full.
    struct Case {
        std::string dir;
        int status;
        std::string out_has, err;
    } cases[] = {
        {"db", 0, "lock registry db\\KESTRON.LOK: 0 files", ""},
        {"db/", 0, "lock registry db/KESTRON.LOK: 0 files", ""},
        {"db\\", 0, "lock registry db\\KESTRON.LOK: 0 files", ""},
        {"C:db\\", 0, "lock registry C:db\\KESTRON.LOK: 0 files", ""},
        {"none", 1, "", "velko: none\\KESTRON.LOK: No such file or directory\n"},
        {"dir", 1, "", "velko: dir\\KESTRON.LOK: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        // The directories are relative, so the run starts in the temporary directory; "C:db\" also
        // leads to db there.
        fixture::Run r = velko({"locks", c.dir}, t.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    // A DOS path through the drive map, from another directory.
    fixture::Run drives =
        fixture::run_program(VELKO_BIN, {"locks", "C:\\db"}, "/",
                             {"HOST_FAULT=", "VELKO=/nonexistent"}, {"VELKO_DRIVES=C=" + t.path()});
    // Started from "/", the run reaches the registry through the map, which puts C: at the
    // temporary directory.
    EXPECT_EQ(drives.status, 0) << drives.err;
    // rfind from position 0 tests for a prefix. The path is printed as the DOS path given, not as
    // the mapped one.
    EXPECT_EQ(drives.out.rfind("lock registry C:\\db\\KESTRON.LOK: 0 files, 0 users\n", 0), 0u)
        << drives.out;
}

} // namespace
