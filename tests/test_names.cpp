// Logical file names: dlsplit, dljoin, dlphys, dlpath, dlfind, dlnth, dlopen
// and dlopendb, against library homes of every table organization built by
// the fixture writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "host.h"
#include "logread.h"
#include "nameenv.h"
#include "velko.h"

namespace {

using fixture::err;
using fixture::Home;
using fixture::LfRow;
using fixture::reset_all;
using fixture::setenv_or_unset;
using fixture::TableOrg;
using fixture::text;
using host::Service;

// Entries built in memory for dljoin.
velko::DatabaseEntry db_entry(const std::string& dir)
{
    velko::DatabaseEntry e{};
    std::memcpy(e.directory, dir.data(), std::min(dir.size(), sizeof e.directory));
    return e;
}

velko::LogicalFileEntry lf_entry(const std::string& path)
{
    velko::LogicalFileEntry e{};
    std::memcpy(e.path, path.data(), std::min(path.size(), sizeof e.path));
    return e;
}

// An entry path beginning with a separator is taken as it is; any other is
// joined to the directory with "/" and no further test; both fields are read
// within their widths.
TEST(Dljoin, AbsoluteAndRelativePaths)
{
    std::string dir45 = "/" + std::string(44, 'd');
    std::string path71(71, 'p');
    struct Case {
        std::string dir, path, want;
    } cases[] = {
        {"/db/sales", "/data/ord", "/data/ord"},
        {"/db/sales", "\\data\\ord", "\\data\\ord"},
        {"/db/sales", "ord", "/db/sales/ord"},
        {"/db/sales", "sub/ord", "/db/sales/sub/ord"},
        {"/db/sales/", "ord", "/db/sales//ord"},
        {"/db/sales", "C:ord", "/db/sales/C:ord"},
        {"", "ord", "/ord"},
        {"/db/sales", "", "/db/sales/"},
        {dir45, path71, dir45 + "/" + path71},
        {dir45, "/" + std::string(70, 'a'), "/" + std::string(70, 'a')},
    };
    velko::names_reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " + " + c.path);
        velko::DatabaseEntry d = db_entry(c.dir);
        velko::LogicalFileEntry l = lf_entry(c.path);
        EXPECT_EQ(std::string(velko::dljoin(&d, &l)), c.want);
    }
}

// A library home with the databases sales (logged to an empty log), hr
// and audit (logged to its own log), a table of logical files of them and of
// a database that is not registered, and the data files the table names.
// Table slots carry their data area from byte 2. The keyed table's B-tree
// has two levels.
class Names : public ::testing::TestWithParam<TableOrg> {
  protected:
    fixture::TempDir t;
    fixture::TempDir work; // the current directory
    Home home{t / "home", GetParam()};
    std::string saleslog, auditlog;

    void SetUp() override
    {
        reset_all();
        ::unsetenv("DBASE");
        saleslog = t / "db/sales.log";
        auditlog = t / "db/audit.log";
        home.table_layout().data_off = 2;
        home.db({"sales", t / "db/sales", saleslog});
        home.db({"hr", t / "db/hr", ""});
        home.db({"audit", t / "db/audit", auditlog});
        home.lfile({"sales", "orders", "orders", 0});
        home.lfile({"hr", "f1", "f1"});
        home.lfile({"hr", "staff", "staff", 1});
        home.lfile({"sales", "stock", "stock", 1});
        home.lfile({"hr", "orders", "horders"});
        home.lfile({"sales", "old", "old", 0, 'd'});
        home.lfile({"hr", "f2", "f2"});
        home.lfile({"sales", "abs", t / "abs/ord", 7});
        home.lfile({"ghost", "thing", "thing"});
        home.lfile({"sales", "back", "\\abs\\back"});
        for (int i = 3; i <= 9; i++)
            home.lfile({"hr", "f" + std::to_string(i), "f" + std::to_string(i)});
        home.lfile({"sales", "notes", "notes"});
        home.write();
        fixture::write_empty_log(saleslog);
        fixture::write_empty_log(auditlog);
        for (const char* p :
             {"db/sales/orders", "db/sales/stock", "db/sales/notes", "db/hr/staff", "abs/ord"})
            fixture::write_datafile(t / p, {});
        fixture::write_datafile(t / "db/hr/horders", {TableOrg::Keyed, 3});
        ::setenv("VELKO", home.dir().c_str(), 1);
        work.cd();
    }

    void TearDown() override
    {
        for (velko::FileControlBlock* f = velko::dopenlist(); f; f = velko::dopenlist())
            velko::dclose(f);
        ::unsetenv("VELKO");
        ::unsetenv("DBASE");
        reset_all();
    }

    // The logical names of a database in the table's file order.
    std::vector<std::string> logicals(const std::string& db)
    {
        std::vector<std::string> out;
        for (const LfRow& r : home.table_rows())
            if (r.status == 'a' && r.database == db)
                out.push_back(r.logical);
        return out;
    }
};

// Qualified names split at the first '~'; an empty database part is the
// default database even while another is current; plain names belong to the
// current or else the default database. Paths, names of 70 characters and
// more, and names of 32 and more are refused with 1043 and the whole name.
TEST_P(Names, SplitCases)
{
    std::string n31(31, 'a'), n32(32, 'a');
    std::string plain69(69, 'p'), plain70(70, 'p');
    struct Case {
        std::string name;
        const char* current; // made current first; null: none
        const char* dbase;   // null: unset
        int rc;
        std::string db, lfile;
        int code; // on failure
    } cases[] = {
        {"sales~orders", nullptr, nullptr, 0, "sales", "orders", 0},
        {"sales~orders~old", nullptr, nullptr, 0, "sales", "orders~old", 0},
        {"sales~", nullptr, nullptr, 0, "sales", "", 0},
        {"~orders", nullptr, "sales", 0, "sales", "orders", 0},
        {"~orders", "hr", "sales", 0, "sales", "orders", 0},
        {"~orders", "hr", nullptr, -1, "", "", velko::DE_NODBNAME},
        {"~orders", nullptr, "nosuch", -1, "", "", velko::DE_DBNOTFOUND},
        {"orders", "hr", "sales", 0, "hr", "orders", 0},
        {"orders", nullptr, "sales", 0, "sales", "orders", 0},
        {"orders", nullptr, nullptr, -1, "", "", velko::DE_NODBNAME},
        {"orders", nullptr, "nosuch", -1, "", "", velko::DE_DBNOTFOUND},
        {"", "hr", nullptr, 0, "hr", "", 0},
        {n31 + "~" + n31, nullptr, nullptr, 0, n31, n31, 0},
        {n32 + "~orders", nullptr, nullptr, -1, "", "", velko::DE_LFFORMAT},
        {"sales~" + n32, nullptr, nullptr, -1, "", "", velko::DE_LFFORMAT},
        {n31, "hr", nullptr, 0, "hr", n31, 0},
        {n32, "hr", nullptr, -1, "", "", velko::DE_LFFORMAT},
        {plain69, nullptr, nullptr, -1, "", "", velko::DE_NODBNAME},
        {plain70, nullptr, "sales", -1, "", "", velko::DE_LFFORMAT},
        {plain70, nullptr, nullptr, -1, "", "", velko::DE_LFFORMAT},
        {"dir/orders", "hr", "sales", -1, "", "", velko::DE_LFFORMAT},
        {"dir\\orders", "hr", "sales", -1, "", "", velko::DE_LFFORMAT},
        {"dir/a~b", nullptr, "sales", -1, "", "", velko::DE_LFFORMAT},
        {"a~b\\c", nullptr, "sales", -1, "", "", velko::DE_LFFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.current ? " current " + std::string(c.current) : "") +
                     (c.dbase ? " DBASE " + std::string(c.dbase) : ""));
        reset_all();
        setenv_or_unset("DBASE", nullptr);
        if (c.current) {
            ASSERT_EQ(velko::dbopen(c.current), 0);
        }
        setenv_or_unset("DBASE", c.dbase);
        velko::derror_reset();
        char* db = reinterpret_cast<char*>(1);
        char* lf = reinterpret_cast<char*>(1);
        EXPECT_EQ(velko::dlsplit(c.name.c_str(), &db, &lf), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(db, nullptr);
            ASSERT_NE(lf, nullptr);
            EXPECT_EQ(std::string(db), c.db);
            EXPECT_EQ(std::string(lf), c.lfile);
        } else {
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(lf, nullptr);
            EXPECT_EQ(err().code, c.code);
            EXPECT_EQ(err().cls, 0);
            if (c.code == velko::DE_LFFORMAT) {
                EXPECT_EQ(std::string(err().name), c.name.substr(0, velko::ERR_NAME));
            }
        }
    }
}

// A current database whose name fills its field without a zero byte cannot
// be handed out as a name of at most 31 characters.
TEST_P(Names, SplitWithCurrentNameOf32Characters)
{
    std::string n32(32, 'n');
    home.db({n32, t / "db/n"});
    home.write();
    velko::names_reset();
    ASSERT_EQ(velko::dbopen(n32.c_str()), 0);
    char* db;
    char* lf;
    EXPECT_EQ(velko::dlsplit("orders", &db, &lf), -1);
    EXPECT_EQ(err().code, velko::DE_LFFORMAT);
    EXPECT_STREQ(err().name, "orders");
    EXPECT_EQ(velko::dlsplit("sales~orders", &db, &lf), 0);
}

// The logical name of a split may itself be a qualified name (the text after
// the first '~' keeps the others), and lies in the split area: splitting it,
// directly or through the operations that take names, takes it whole before
// the area is written again.
TEST_P(Names, SplitOfTheLogicalNameOfTheLastSplit)
{
    char* db;
    char* lf;
    struct Case {
        const char* what;
        std::string (*use)(char* lfile);
        std::string want;
    } cases[] = {
        {"dlsplit",
         [](char* lfile) {
             char* d;
             char* l;
             if (velko::dlsplit(lfile, &d, &l) != 0)
                 return std::string("refused");
             return std::string(d) + "|" + l;
         },
         "sales|orders"},
        {"dlpath",
         [](char* lfile) {
             const char* p = velko::dlpath(lfile);
             return std::string(p ? p : "null");
         },
         t / "db/sales/orders"},
        {"dlopen",
         [](char* lfile) {
             velko::FileControlBlock* f = velko::dlopen(lfile, "r");
             if (f == nullptr)
                 return std::string("null");
             std::string got = std::string(f->path) + "|" + f->db_name + "|" + f->lfile_name;
             velko::dclose(f);
             return got;
         },
         t / "db/sales/orders|sales|orders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(velko::dlsplit("x~sales~orders", &db, &lf), 0);
        ASSERT_STREQ(lf, "sales~orders");
        EXPECT_EQ(c.use(lf), c.want);
    }
}

// Every active entry is found with its whole record; a deleted one, one of
// another database and one never entered are not (1038 with the logical
// name). An empty or null database name is the default database.
TEST_P(Names, FindEntries)
{
    if (GetParam() == TableOrg::Keyed) {
        EXPECT_GE(home.table_levels(), 2);
    }
    for (const LfRow& r : home.table_rows()) {
        SCOPED_TRACE(r.database + "~" + r.logical);
        velko::LogicalFileEntry* e = velko::dlfind(r.database.c_str(), r.logical.c_str());
        if (r.status != 'a') {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(err().code, velko::DE_LFNOTFOUND);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text(e->database, 32), r.database);
        EXPECT_EQ(text(e->logical, 32), r.logical);
        EXPECT_EQ(text(e->path, sizeof e->path), r.path);
        EXPECT_EQ(static_cast<std::uint8_t>(e->logging), r.logging);
        for (char c : e->unused)
            EXPECT_EQ(c, 0);
    }
    struct Miss {
        const char* db;
        const char* lfile;
    } misses[] = {{"hr", "stock"}, {"sales", "staff"}, {"sales", "nosuch"}, {"nosuch", "orders"}};
    for (const Miss& m : misses) {
        SCOPED_TRACE(std::string(m.db) + "~" + m.lfile);
        velko::derror_reset();
        EXPECT_EQ(velko::dlfind(m.db, m.lfile), nullptr);
        EXPECT_EQ(err().code, velko::DE_LFNOTFOUND);
        EXPECT_EQ(err().cls, 0);
        EXPECT_STREQ(err().name, m.lfile);
    }
    EXPECT_EQ(velko::dlfind("", "staff"), nullptr);
    EXPECT_EQ(err().code, velko::DE_NODBNAME);
    ::setenv("DBASE", "hr", 1);
    for (const char* db : {static_cast<const char*>(nullptr), ""}) {
        velko::LogicalFileEntry* e = velko::dlfind(db, "staff");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->database, "hr");
        EXPECT_STREQ(e->path, "staff");
    }
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

// The last entry found answers the same names without reading the table,
// even after the table changed; a failed lookup empties it, and the next
// call reads the table again.
TEST_P(Names, FindCachesAndRereadsAfterAFailure)
{
    host::count_reset();
    velko::LogicalFileEntry* e = velko::dlfind("sales", "stock");
    ASSERT_NE(e, nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);

    Home other(t / "home", GetParam());
    other.lfile({"sales", "stock", "moved"});
    other.write();

    host::count_reset();
    EXPECT_EQ(velko::dlfind("sales", "stock"), e);
    EXPECT_EQ(host::calls(Service::Open), 0);
    EXPECT_STREQ(e->path, "stock");
    // Other names are read from the table.
    EXPECT_EQ(velko::dlfind("sales", "orders"), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    EXPECT_EQ(e->database[0], 0); // the cache was emptied
    host::count_reset();
    e = velko::dlfind("sales", "stock");
    EXPECT_GT(host::calls(Service::Open), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->path, "moved");
}

// dlnth counts only the entries of its database, in the table's file order,
// passing deleted ones; past the last it fails with 1038 and an empty name.
// A repeated request for one database and position is answered from the
// cache; another database at that position reads the table.
TEST_P(Names, NthSkipsOtherDatabases)
{
    for (const char* db : {"sales", "hr"}) {
        std::vector<std::string> want = logicals(db);
        ASSERT_GE(want.size(), 3u);
        for (std::size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(std::string(db) + " " + std::to_string(i + 1));
            velko::LogicalFileEntry* e = velko::dlnth(db, static_cast<int>(i + 1));
            ASSERT_NE(e, nullptr);
            EXPECT_STREQ(e->database, db);
            EXPECT_EQ(text(e->logical, 32), want[i]);
        }
        velko::derror_reset();
        EXPECT_EQ(velko::dlnth(db, static_cast<int>(want.size() + 1)), nullptr);
        EXPECT_EQ(err().code, velko::DE_LFNOTFOUND);
        EXPECT_STREQ(err().name, "");
        velko::LogicalFileEntry* first = velko::dlnth(db, -3);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(text(first->logical, 32), want[0]);
    }
    EXPECT_EQ(velko::dlnth("ghost", 2), nullptr);
    EXPECT_EQ(err().code, velko::DE_LFNOTFOUND);

    ASSERT_NE(velko::dlnth("sales", 2), nullptr);
    host::count_reset();
    ASSERT_NE(velko::dlnth("sales", 2), nullptr);
    EXPECT_EQ(host::calls(Service::Open), 0);
    velko::LogicalFileEntry* hr2 = velko::dlnth("hr", 2);
    ASSERT_NE(hr2, nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    EXPECT_EQ(text(hr2->logical, 32), logicals("hr")[1]);

    ::setenv("DBASE", "hr", 1);
    velko::LogicalFileEntry* d = velko::dlnth(nullptr, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->database, "hr");
}

// dlphys joins the entry with its database: the current copy when that is
// the database named, else the registry's entry.
TEST_P(Names, PhysicalPaths)
{
    struct Case {
        const char* db;
        const char* lfile;
        std::string want; // empty: null
        int code;
    } cases[] = {
        {"sales", "stock", t / "db/sales/stock", 0},   {"sales", "abs", t / "abs/ord", 0},
        {"sales", "back", "\\abs\\back", 0},           {"hr", "orders", t / "db/hr/horders", 0},
        {"sales", "nosuch", "", velko::DE_LFNOTFOUND}, {"ghost", "thing", "", velko::DE_DBNOTFOUND},
    };
    for (bool current : {false, true}) {
        reset_all();
        if (current) {
            ASSERT_EQ(velko::dbopen("hr"), 0);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.db) + "~" + c.lfile + (current ? " hr current" : ""));
            velko::derror_reset();
            const char* p = velko::dlphys(c.db, c.lfile);
            if (c.want.empty()) {
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(err().code, c.code);
            } else {
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(std::string(p), c.want);
            }
        }
    }
}

// dlpath: a path is itself; a qualified name is its physical path, or null;
// a plain name is the physical path of the current (or default) database's
// logical file, and itself where there is none.
TEST_P(Names, PathOfAnyName)
{
    struct Case {
        const char* name;
        const char* current; // null: none
        const char* dbase;   // null: unset
        std::string want;    // "=": the name itself (the same pointer); "": null
    } cases[] = {
        {"dir/orders", "sales", "sales", "="},
        {"dir\\orders", "sales", "sales", "="},
        {"dir/a~b", nullptr, nullptr, "="},
        {"sales~orders", nullptr, nullptr, t / "db/sales/orders"},
        {"sales~abs", "hr", nullptr, t / "abs/ord"},
        {"~orders", "hr", "sales", t / "db/sales/orders"},
        {"~nosuch", nullptr, "sales", ""},
        {"~orders", nullptr, nullptr, ""},
        {"sales~nosuch", nullptr, nullptr, ""},
        {"ghost~thing", nullptr, nullptr, ""},
        {"orders", nullptr, nullptr, "="},
        {"orders", nullptr, "nosuch", "="},
        {"orders", nullptr, "sales", t / "db/sales/orders"},
        {"orders", "hr", "sales", t / "db/hr/horders"},
        {"nosuch", "hr", nullptr, "="},
        {"stock", "hr", nullptr, "="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.current ? " current " + std::string(c.current) : "") +
                     (c.dbase ? " DBASE " + std::string(c.dbase) : ""));
        reset_all();
        ::unsetenv("DBASE");
        if (c.current) {
            ASSERT_EQ(velko::dbopen(c.current), 0);
        }
        setenv_or_unset("DBASE", c.dbase);
        const char* p = velko::dlpath(c.name);
        if (c.want == "=") {
            EXPECT_EQ(p, c.name);
        } else if (c.want.empty()) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(p), c.want);
        }
    }
}

// The dictionary of a data file is found through its name: a qualified or
// plain logical name gives the dictionary of the physical file.
TEST_P(Names, DictionaryByName)
{
    struct Case {
        const char* name;
        const char* current; // null: none
        int org;             // 0: no dictionary
    } cases[] = {
        {"sales~orders", nullptr, 1}, {"hr~orders", nullptr, 5}, {"orders", "hr", 5},
        {"orders", "sales", 1},       {"orders", nullptr, 0},    {"sales~nosuch", "hr", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.current ? " current " + std::string(c.current) : ""));
        reset_all();
        if (c.current) {
            ASSERT_EQ(velko::dbopen(c.current), 0);
        }
        velko::Dictionary* d = velko::dtopen(c.name, "r");
        if (c.org == 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(velko::dtacces(d), c.org);
        velko::dtclose(d);
    }
}

// Logical and path names of 32 characters and more are sought by their
// first 32; fields without a zero byte are read within their widths.
TEST_P(Names, FieldsWithoutZeroByte)
{
    std::string l32(32, 'L');
    std::string p71(71, 'p');
    // Each field is followed by a field that is not empty.
    home.db({"wide", "/" + std::string(44, 'd'), "/wide.log"});
    home.lfile({"wide", l32, p71, 1});
    home.write();
    velko::names_reset();
    velko::LogicalFileEntry* e = velko::dlfind("wide", l32.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->logical, 32), l32);
    EXPECT_EQ(std::string(e->path, 71), p71);
    host::count_reset();
    EXPECT_EQ(velko::dlfind("wide", l32.c_str()), e);
    EXPECT_EQ(host::calls(Service::Open), 0);
    const char* p = velko::dlphys("wide", l32.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), "/" + std::string(44, 'd') + "/" + p71);
}

// A name with '~' is always split, so a path with '~' fails with 1043 and
// nothing is opened, although it exists as a local data file.
TEST_P(Names, OpenOfAPathWithTilde)
{
    fixture::mkdirs(work / "dir");
    fixture::write_datafile(work / "dir/a~b", {});
    ::setenv("DBASE", "sales", 1);
    host::count_reset();
    EXPECT_EQ(velko::dlopen("dir/a~b", "u"), nullptr);
    EXPECT_EQ(err().code, velko::DE_LFFORMAT);
    EXPECT_STREQ(err().name, "dir/a~b");
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(host::calls(Service::Open), 0);
    EXPECT_STREQ(velko::dlpath("dir/a~b"), "dir/a~b");
}

// A plain logical name whose dictionary also exists in the working
// directory is a conflict (1044), and nothing stays open.
TEST_P(Names, OpenOfAPlainLogicalNameWithALocalDictionary)
{
    ASSERT_EQ(velko::dbopen("sales"), 0);
    fixture::write_datafile(work / "orders", {});
    for (const char* mode : {"u", "r"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(velko::dlopen("orders", mode), nullptr);
        EXPECT_EQ(err().code, velko::DE_CONFLICT);
        EXPECT_EQ(err().cls, 0);
        EXPECT_STREQ(err().name, "orders");
        EXPECT_EQ(velko::dopenlist(), nullptr);
    }
    // A local data file of a name the table lacks is opened locally, the
    // lookup's error left recorded.
    fixture::write_datafile(work / "local", {});
    velko::FileControlBlock* f = velko::dlopen("local", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, "local");
    EXPECT_EQ(f->db_name, nullptr);
    EXPECT_EQ(f->lfile_name, nullptr);
    EXPECT_EQ(f->logging, 0);
    EXPECT_EQ(err().code, velko::DE_LFNOTFOUND);
    EXPECT_EQ(velko::dclose(f), 1);
    // So is a path, whatever the table holds.
    fixture::mkdirs(work / "sub");
    fixture::write_datafile(work / "sub/orders", {});
    f = velko::dlopen("sub/orders", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, "sub/orders");
    EXPECT_EQ(f->db_name, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
    // A plain name neither in the table nor local fails with the open's error.
    EXPECT_EQ(velko::dlopen("nosuch", "r"), nullptr);
    EXPECT_EQ(err().code, velko::DE_OPEN);
}

// Without a home at all every plain name is a local file.
TEST_P(Names, OpenWithoutAHome)
{
    ::setenv("VELKO", (t / "nohome").c_str(), 1);
    ::setenv("DBASE", "sales", 1);
    velko::names_reset();
    fixture::write_datafile(work / "orders", {});
    velko::FileControlBlock* f = velko::dlopen("orders", "u");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, "orders");
    EXPECT_EQ(velko::dclose(f), 1);
}

// A plain logical name opens the physical file; while none is current the
// default database becomes current (and stays so without DBASE).
TEST_P(Names, OpenOfAPlainLogicalNameMakesTheDefaultCurrent)
{
    ::setenv("DBASE", "hr", 1);
    velko::FileControlBlock* f = velko::dlopen("orders", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->path), t / "db/hr/horders");
    EXPECT_STREQ(f->db_name, "hr");
    EXPECT_STREQ(f->lfile_name, "orders");
    ::unsetenv("DBASE");
    ASSERT_NE(velko::dbcurrent(), nullptr);
    EXPECT_STREQ(velko::dbcurrent()->name, "hr");
    EXPECT_EQ(velko::dclose(f), 1);

    // Now hr is current: its plain names, not DBASE's, are opened.
    ::setenv("DBASE", "sales", 1);
    f = velko::dlopen("orders", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->path), t / "db/hr/horders");
    EXPECT_EQ(velko::dclose(f), 1);
    EXPECT_EQ(velko::dlopen("stock", "r"), nullptr); // not hr's, not local
    EXPECT_EQ(err().code, velko::DE_OPEN);
}

// Qualified names open the physical file the table names, with the block
// carrying copies of the names and the entry's logging flag; the current
// database does not change.
TEST_P(Names, OpenOfQualifiedNames)
{
    ::setenv("DBASE", "sales", 1);
    velko::dloff();
    struct Case {
        const char* name;
        const char* mode;
        std::string path;
        const char* db;
        const char* lfile;
        int logging;
    } cases[] = {
        {"sales~orders", "r", t / "db/sales/orders", "sales", "orders", 0},
        {"sales~stock", "u", t / "db/sales/stock", "sales", "stock", 1},
        {"sales~abs", "u", t / "abs/ord", "sales", "abs", 7},
        {"~stock", "r", t / "db/sales/stock", "sales", "stock", 1},
        {"hr~orders", "a", t / "db/hr/horders", "hr", "orders", 0},
        {"hr~staff", "r", t / "db/hr/staff", "hr", "staff", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velko::FileControlBlock* f = velko::dlopen(c.name, c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string(f->path), c.path);
        ASSERT_NE(f->db_name, nullptr);
        ASSERT_NE(f->lfile_name, nullptr);
        EXPECT_STREQ(f->db_name, c.db);
        EXPECT_STREQ(f->lfile_name, c.lfile);
        EXPECT_EQ(f->logging, c.logging);
        EXPECT_EQ(velko::dclose(f), 1);
    }
    ::unsetenv("DBASE");
    EXPECT_EQ(velko::dbcurrent(), nullptr);

    struct Bad {
        const char* name;
        int code;
    } bad[] = {
        {"sales~nosuch", velko::DE_LFNOTFOUND},
        {"ghost~thing", velko::DE_DBNOTFOUND},
        {"~stock", velko::DE_NODBNAME},
        {"hr~f1", velko::DE_OPEN}, // in the table, but no physical file
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(velko::dlopen(b.name, "r"), nullptr);
        EXPECT_EQ(err().code, b.code);
        EXPECT_EQ(velko::dopenlist(), nullptr);
    }
}

// dlopendb takes the current database's copy when it is the one named, and
// the registry's entry otherwise, without changing the current database.
TEST_P(Names, OpenDbUsesTheCurrentCopyOrTheRegistry)
{
    ASSERT_EQ(velko::dbopen("hr"), 0);
    velko::FileControlBlock* f = velko::dlopendb("hr", "staff", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->path), t / "db/hr/staff");
    EXPECT_EQ(f->logging, 1);
    velko::FileControlBlock* g = velko::dlopendb("sales", "notes", "r");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(g->path), t / "db/sales/notes");
    EXPECT_STREQ(g->db_name, "sales");
    EXPECT_STREQ(velko::dbcurrent()->name, "hr");
    EXPECT_EQ(velko::dclose(g), 1);
    EXPECT_EQ(velko::dclose(f), 1);
}

// When a copy of a name cannot be made the block is closed and 1024 is
// recorded with the physical path.
TEST_P(Names, OpenDbWithoutMemoryForTheNames)
{
    // Warm the caches, then count the allocations of a whole open.
    velko::FileControlBlock* f = velko::dlopendb("sales", "orders", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
    host::count_reset();
    f = velko::dlopendb("sales", "orders", "r");
    ASSERT_NE(f, nullptr);
    long allocs = host::calls(Service::Alloc);
    EXPECT_EQ(velko::dclose(f), 1);
    ASSERT_GE(allocs, 2);
    for (long nth : {allocs - 1, allocs}) {
        SCOPED_TRACE(nth);
        host::fault_clear();
        host::fault(Service::Alloc, nth, 12);
        velko::derror_reset();
        EXPECT_EQ(velko::dlopendb("sales", "orders", "r"), nullptr);
        EXPECT_EQ(err().code, velko::DE_OPENMEM);
        EXPECT_EQ(err().cls, 0);
        EXPECT_EQ(std::string(err().name), (t / "db/sales/orders").substr(0, velko::ERR_NAME));
        EXPECT_EQ(velko::dopenlist(), nullptr);
        EXPECT_EQ(velko::dhandlelist(), nullptr);
    }
    host::fault_clear();
}

// A logged file opened for writing starts its database's log and, while
// logging is on, writes the file-open record; opened for reading, or not
// logged, it does neither. A log that cannot be opened fails the open.
TEST_P(Names, OpenDbStartsTheLogForLoggedWrites)
{
    velko::dlon("velko/test");
    velko::FileControlBlock* f = velko::dlopen("sales~stock", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
    f = velko::dlopen("sales~orders", "u"); // not logged
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
    EXPECT_EQ(fixture::file_size(saleslog), 0);
    ASSERT_EQ(velko::dbopen("audit"), 0); // no log was started
    velko::tlog_reset();

    velko::dloff();
    f = velko::dlopen("sales~stock", "u");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
    EXPECT_EQ(fixture::file_size(saleslog), 0);
    EXPECT_EQ(velko::dbopen("audit"), -1); // the sales log was started
    EXPECT_EQ(err().code, velko::DE_MULTILOG);

    velko::tlog_reset();
    velko::dlon("velko/test");
    f = velko::dlopen("sales~stock", "u");
    ASSERT_NE(f, nullptr);
    std::uint16_t ident = f->ident;
    velko::dloff();
    EXPECT_EQ(velko::dclose(f), 1);
    fixture::LogFile log = fixture::read_log(saleslog);
    EXPECT_TRUE(log.words);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].code, fixture::LOG_PROGRAM_CODE);
    EXPECT_EQ(log.records[1].code, velko::LOG_FILEOPEN);
    EXPECT_EQ(log.records[1].body, fixture::operation_body_bytes("sales", "stock", 0, ident));

    // The audit log file is gone: a logged write of audit fails, closed
    // (with logging off, so that the close writes no record over the error).
    velko::tlog_reset();
    velko::dloff();
    home.lfile({"audit", "trail", "trail", 1});
    home.write();
    fixture::write_datafile(t / "db/audit/trail", {});
    ASSERT_TRUE(std::remove(auditlog.c_str()) == 0);
    velko::names_reset();
    EXPECT_EQ(velko::dlopen("audit~trail", "u"), nullptr);
    EXPECT_EQ(err().code, velko::DE_OPEN);
    EXPECT_EQ(velko::dopenlist(), nullptr);
    velko::FileControlBlock* r = velko::dlopen("audit~trail", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(velko::dclose(r), 1);
}

// names_reset empties the split and path areas, the caches and the current
// database.
TEST_P(Names, ResetForgetsEverything)
{
    ASSERT_EQ(velko::dbopen("hr"), 0);
    ASSERT_NE(velko::dlfind("sales", "stock"), nullptr);
    ASSERT_NE(velko::dlnth("hr", 1), nullptr);
    char* db;
    char* lf;
    ASSERT_EQ(velko::dlsplit("sales~stock", &db, &lf), 0);
    const char* p = velko::dlphys("sales", "stock");
    ASSERT_NE(p, nullptr);
    velko::names_reset();
    EXPECT_STREQ(db, "");
    EXPECT_STREQ(p, "");
    EXPECT_EQ(velko::dbcurrent(), nullptr);
    host::count_reset();
    ASSERT_NE(velko::dlfind("sales", "stock"), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    host::count_reset();
    ASSERT_NE(velko::dlnth("hr", 1), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
}

INSTANTIATE_TEST_SUITE_P(Orgs, Names,
                         ::testing::Values(TableOrg::Sequential, TableOrg::Hashed, TableOrg::Keyed),
                         [](const ::testing::TestParamInfo<TableOrg>& i) {
                             return std::string(fixture::org_name(i.param));
                         });

} // namespace
