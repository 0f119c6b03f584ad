// The commands on data bases copied from DOS, run as processes: drive
// letters mapped by VELKO_DRIVES, names in upper or lower case, a logical
// file known by a name longer than DOS kept, an ambiguous name, and a
// malformed drive map.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "host.h"
#include "lockreg.h"
#include "logread.h"

namespace {

using fixture::Bytes;
using fixture::TempDir;

const std::string MKSAMPLE = BINARY_DIR "/mksample";

// Every file below dir with its bytes, by its path below dir.
using Tree = std::map<std::string, Bytes>;
Tree snapshot(const std::string& dir)
{
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            t[std::filesystem::relative(e.path(), dir).string()] = fixture::read_file(e.path());
    return t;
}

// The paths whose bytes differ, or that are in one tree only.
std::vector<std::string> changed(const Tree& a, const Tree& b)
{
    std::vector<std::string> out;
    for (const auto& [p, bytes] : a)
        if (!b.count(p) || b.at(p) != bytes)
            out.push_back(p);
    for (const auto& [p, bytes] : b)
        if (!a.count(p))
            out.push_back(p);
    return out;
}

std::string upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// The sample of mksample --dos under t: drive C in t/c.
class DosSample : public ::testing::Test {
  protected:
    TempDir t;
    std::string c;

    void SetUp() override
    {
        c = t / "c";
        fixture::Run r = fixture::run({MKSAMPLE, "--dos", t.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::vector<std::string> env() const
    {
        return {"VELKO_DRIVES=C=" + c, "VELKO=C:\\VELKO", "DBASE=", "HOST_FAULT="};
    }
};

TEST_F(DosSample, QualifiedNamesClearTheirFilesUnderTheirOwnSpelling)
{
    struct Case {
        const char* name;
        const char* file;  // below c
        const char* index; // below c, gone afterwards; null: none
        bool logged;
        const char* cwd; // below c; null: outside drive C
    } cases[] = {
        {"sales~stock", "DB/SALES/STOCK", "DB/SALES/STOCK.I", true, nullptr},
        {"sales~stock", "DB/SALES/STOCK", "DB/SALES/STOCK.I", true, "DB/SALES"},
        {"sales~orders", "DB/SALES/ORDERS", nullptr, false, nullptr},
        // Its table path "customers" is longer than DOS kept: CUSTOMER.
        {"sales~customers", "DB/SALES/CUSTOMER", nullptr, false, "DB"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " from " + (k.cwd ? k.cwd : "outside"));
        std::filesystem::remove_all(c);
        ASSERT_EQ(fixture::run({MKSAMPLE, "--dos", t.path()}).status, 0);
        const Tree before = snapshot(c);
        ASSERT_GT(before.at(k.file).size(), 0u);
        std::int64_t t0 = host::now();
        fixture::Run r =
            fixture::run({WIPEDAT_BIN, k.name}, k.cwd ? c + "/" + k.cwd : t.path(), env());
        std::int64_t t1 = host::now();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Tree after = snapshot(c);
        std::vector<std::string> want = {k.file};
        if (k.index)
            want.push_back(k.index);
        if (k.logged)
            want.push_back("DB/SALES.LOG");
        std::sort(want.begin(), want.end());
        std::vector<std::string> got = changed(before, after);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(after.count(k.file), 1u);
        EXPECT_EQ(after.at(k.file).size(), 0u);
        if (k.index) {
            EXPECT_EQ(after.count(k.index), 0u);
        }
        if (k.logged) {
            // The 141 bytes of the clearing, in the file C:\DB\SALES.LOG names.
            const Bytes& raw = after.at("DB/SALES.LOG");
            EXPECT_EQ(raw.size(), 141u);
            fixture::LogBuild e;
            e.words();
            e.program("velko/wipedat");
            e.record(10, fixture::operation_body_bytes("sales", "stock", 0, 0), {});
            EXPECT_EQ(fixture::log_diff(raw, 0, e, e.bytes.size(), t0, t1), "");
        }
    }
}

TEST_F(DosSample, VelkoReadsTheTablesAndTheirFiles)
{
    fixture::Run r = fixture::run({VELKO_BIN, "list", "sales"}, t.path(), env());
    EXPECT_EQ(r.status, 0) << r.err;
    // Each file found through its table path, in whatever case, and counted.
    for (const char* line :
         {"customers  C:\\DB\\SALES/customers  3\n", "ORDERS     C:\\DB\\SALES/ORDERS     2\n",
          "stock      C:\\DB\\SALES/stock      5\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
}

TEST_F(DosSample, UsrzeroRepairsTheRegistryOfAMappedDirectory)
{
    for (const char* dir : {"C:\\DB\\SALES", "c:\\db\\sales\\", "\\DB\\SALES"}) {
        std::filesystem::remove_all(c);
        ASSERT_EQ(fixture::run({MKSAMPLE, "--dos", t.path()}).status, 0);
        const Tree before = snapshot(c);
        fixture::Run r = fixture::run({USRZERO_BIN, dir}, t.path(), env());
        std::string path =
            std::string(dir) + (std::string(dir).back() == '\\' ? "" : "\\") + "KESTRON.LOK";
        EXPECT_EQ(r.status, 0) << dir << ": " << r.out;
        EXPECT_EQ(r.out, "FILES=2     USERS=3 \n"
                         "FILE: STOCK has 3 user(s), Unique #: 17 CLEARED \n"
                         "FILE: ORDERS has 1 user(s), Unique #: 18 CLEARED \n" +
                             path + " cleared \n");
        const Tree after = snapshot(c);
        EXPECT_EQ(changed(before, after), std::vector<std::string>{"DB/SALES/KESTRON.LOK"});
        const Bytes& reg = after.at("DB/SALES/KESTRON.LOK");
        EXPECT_EQ(reg, fixture::lock_registry(2, 0, {{"STOCK", 0, 0, 17}, {"ORDERS", 0, 0, 18}}));
    }
}

// ".." at the root of a mapped drive stays at the root, as on DOS: a name
// that climbs above it reaches the drive's own files, never those beside
// the drive's directory (here a copy of DB with another registry), for
// each command and written from the root, from the current directory of
// the drive, and on the default drive.
TEST_F(DosSample, DotDotAtTheDriveRootStaysOnTheDrive)
{
    const Bytes decoy = fixture::lock_registry(1, 9, {{"DECOY", 9, 1, 2}});
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool in_c; // run from the drive's root, else from outside it
        int status;
        std::vector<std::string> changed; // below c
        std::string out;                  // a part of the output
    } cases[] = {
        {"wipedat from the root",
         {WIPEDAT_BIN, "C:\\..\\DB\\SALES\\ORDERS"},
         false,
         0,
         {"DB/SALES/ORDERS"},
         ""},
        {"wipedat far above the root",
         {WIPEDAT_BIN, "C:\\..\\..\\..\\DB\\.\\SALES\\ORDERS"},
         false,
         0,
         {"DB/SALES/ORDERS"},
         ""},
        {"usrzero from the root",
         {USRZERO_BIN, "C:\\..\\DB\\SALES"},
         false,
         0,
         {"DB/SALES/KESTRON.LOK"},
         "FILE: STOCK has 3 user(s)"},
        {"usrzero on the default drive",
         {USRZERO_BIN, "\\..\\DB\\SALES"},
         false,
         0,
         {"DB/SALES/KESTRON.LOK"},
         "FILE: STOCK has 3 user(s)"},
        {"usrzero from the drive's current directory",
         {USRZERO_BIN, "C:..\\DB\\SALES"},
         true,
         0,
         {"DB/SALES/KESTRON.LOK"},
         "FILE: STOCK has 3 user(s)"},
        {"velko", {VELKO_BIN, "locks", "C:\\DB\\..\\..\\DB\\SALES"}, false, 0, {}, "STOCK   3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(c);
        std::filesystem::remove_all(t / "DB");
        ASSERT_EQ(fixture::run({MKSAMPLE, "--dos", t.path()}).status, 0);
        std::filesystem::copy(c + "/DB", t / "DB", std::filesystem::copy_options::recursive);
        fixture::write_file(t / "DB/SALES/KESTRON.LOK", decoy);
        const Tree before = snapshot(c);
        const Tree beside = snapshot(t / "DB");
        fixture::Run r = fixture::run(k.argv, k.in_c ? c : t.path(), env());
        EXPECT_EQ(r.status, k.status) << r.out << r.err;
        EXPECT_EQ(changed(before, snapshot(c)), k.changed);
        EXPECT_EQ(changed(beside, snapshot(t / "DB")), std::vector<std::string>{});
        EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("DECOY"), std::string::npos) << r.out;
    }
}

TEST_F(DosSample, MalformedDriveMapsAreRefusedBeforeAnythingIsOpened)
{
    const Tree before = snapshot(c);
    struct Case {
        std::string value;
        std::string why;
    } cases[] = {
        {"C", "VELKO_DRIVES: entry \"C\" has no '='"},
        {"C=" + c + ",1=/x", "VELKO_DRIVES: entry \"1=/x\" does not name a drive"},
        {"C=" + c + ",c=/x", "VELKO_DRIVES: entry \"c=/x\" names a drive that an earlier"},
        {"C=db", "VELKO_DRIVES: entry \"C=db\" does not give an absolute directory"},
        {"C=", "VELKO_DRIVES: entry \"C=\" does not give an absolute directory"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> e = {"VELKO_DRIVES=" + k.value, "VELKO=C:\\VELKO",
                                      "DBASE=", "HOST_FAULT=", "HOST_COUNTS=" + (t / "counts")};
        fixture::Run w = fixture::run({WIPEDAT_BIN, "sales~stock"}, t.path(), e);
        EXPECT_EQ(w.status, 1) << k.value;
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.err.rfind("wipedat: " + k.why, 0), 0u) << w.err;
        EXPECT_EQ(w.err.find('\n'), w.err.size() - 1) << w.err;
        fixture::Run v = fixture::run({VELKO_BIN, "list", "sales"}, t.path(), e);
        EXPECT_EQ(v.status, 1) << k.value;
        EXPECT_EQ(v.out, "");
        EXPECT_EQ(v.err.rfind("velko: " + k.why, 0), 0u) << v.err;
        EXPECT_EQ(v.err.find('\n'), v.err.size() - 1) << v.err;
        fixture::Run u = fixture::run({USRZERO_BIN, "C:\\DB\\SALES"}, t.path(), e);
        EXPECT_EQ(u.status, 8) << k.value;
        EXPECT_EQ(u.out.rfind(k.why, 0), 0u) << u.out;
        EXPECT_EQ(u.out.find('\n'), u.out.size() - 1) << u.out;
        EXPECT_EQ(u.err, "");
        // No host call was made: the counts at exit are all zero.
        const Bytes raw = fixture::read_file(t / "counts");
        const std::string counts(raw.begin(), raw.end());
        EXPECT_NE(counts.find("any 0\n"), std::string::npos) << counts;
    }
    EXPECT_EQ(changed(before, snapshot(c)), std::vector<std::string>{});
}

// One data file in the current directory, written by the fixture writer
// under lower-case names and then renamed as a DOS copy names them.
struct PlainCase {
    const char* name;
    fixture::TableOrg org;
    bool upper_files; // the files in upper case (else lower case)
    const char* arg;
};

class DosPlainName : public ::testing::TestWithParam<PlainCase> {};

TEST_P(DosPlainName, IsClearedUnderTheSpellingTheFileHas)
{
    const PlainCase& k = GetParam();
    TempDir t;
    fixture::DataDef def{k.org, 4, 13, 30};
    fixture::write_datafile(t / "stock", def);
    for (const auto& e : std::filesystem::directory_iterator(t.path())) {
        std::string n = e.path().filename().string();
        std::filesystem::rename(e.path(), t / (k.upper_files ? upper(n) : n));
    }
    const std::string file = k.upper_files ? "STOCK" : "stock";
    const Tree before = snapshot(t.path());
    fixture::Run r =
        fixture::run({WIPEDAT_BIN, k.arg}, t.path(), {"VELKO=", "DBASE=", "HOST_FAULT="});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Tree after = snapshot(t.path());
    // The data file under its own spelling, its dictionary, nothing else.
    std::vector<std::string> names;
    for (const auto& [p, bytes] : after)
        names.push_back(p);
    const std::string dict = k.upper_files ? "STOCK.D" : "stock.d";
    EXPECT_EQ(names, (std::vector<std::string>{file, dict}));
    EXPECT_EQ(after.at(dict), before.at(dict));
    std::size_t want = k.org == fixture::TableOrg::Hashed ? 13u * 30u : 0u;
    ASSERT_EQ(after.at(file).size(), want);
    EXPECT_EQ(after.at(file), Bytes(want, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosPlainName,
    ::testing::Values(PlainCase{"sequential", fixture::TableOrg::Sequential, true, "stock"},
                      PlainCase{"keyed", fixture::TableOrg::Keyed, true, "stock"},
                      PlainCase{"hashed", fixture::TableOrg::Hashed, true, "Stock"},
                      PlainCase{"keyed_lower_files", fixture::TableOrg::Keyed, false, "STOCK"},
                      PlainCase{"keyed_path", fixture::TableOrg::Keyed, true, "./stock"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DosAmbiguousName, IsRefusedWithNothingTouched)
{
    struct Case {
        const char* name;
        std::vector<const char*> files; // data files made, each with its dictionary
        bool index;                     // with index files
    } cases[] = {
        {"two_copies", {"STOCK", "Stock"}, true},
        // The dictionary alone is unique, the index missing: still nothing is made.
        {"data_file_only", {"STOCK", "Stock"}, false},
        {"three_spellings", {"STOCK", "Stock", "sTOCK"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        for (const char* f : k.files) {
            fixture::write_datafile(t / "x", {fixture::TableOrg::Keyed, 2});
            std::filesystem::rename(t / "x", t / f);
            std::string d = std::string(f) + ".D";
            if (f == k.files.front() || k.index)
                std::filesystem::rename(t / "x.d", t / d);
            else
                std::filesystem::remove(t / "x.d");
            if (k.index)
                std::filesystem::rename(t / "x.i", t / (std::string(f) + ".I"));
            else
                std::filesystem::remove(t / "x.i");
        }
        const Tree before = snapshot(t.path());
        fixture::Run r =
            fixture::run({WIPEDAT_BIN, "stock"}, t.path(), {"VELKO=", "DBASE=", "HOST_FAULT="});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wipedat: unable to open ./stock\nwipedat: Name not unique on network\n");
        EXPECT_EQ(changed(before, snapshot(t.path())), std::vector<std::string>{});
    }
}

TEST(DosLockRegistry, ALowerCaseRegistryIsRepairedInPlace)
{
    TempDir t;
    fixture::mkdirs(t / "sales");
    const Bytes reg = fixture::lock_registry(1, 2, {{"STOCK", 2, 0, 5}});
    for (const char* dir : {"sales", "SALES\\", "C:sales"}) {
        fixture::write_file(t / "sales/kestron.lok", reg);
        fixture::Run r = fixture::run({USRZERO_BIN, dir}, t.path(), {"HOST_FAULT="});
        EXPECT_EQ(r.status, 0) << dir << ": " << r.out;
        EXPECT_NE(r.out.find("FILE: STOCK has 2 user(s), Unique #: 5 CLEARED \n"),
                  std::string::npos)
            << r.out;
        Tree after = snapshot(t / "sales");
        EXPECT_EQ(after.size(), 1u) << dir;
        EXPECT_EQ(after["kestron.lok"], fixture::lock_registry(1, 0, {{"STOCK", 0, 0, 5}})) << dir;
    }
}

} // namespace
