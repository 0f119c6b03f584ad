// The library home directory and the database registry: velkodir, dbfind,
// dbnth, dbopen and dbcurrent, against registries of every organization
// built by the fixture writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "host.h"
#include "nameenv.h"
#include "velko.h"

namespace {

using fixture::DbRow;
using fixture::err;
using fixture::Home;
using fixture::reset_all;
using fixture::setenv_or_unset;
using fixture::TableOrg;
using fixture::text;
using host::Service;

// The home is decided once, from VELKO or the default; a "/" goes between it
// and the sub-path unless the home ends in '/' or the sub-path begins with
// one, and a backslash counts as neither.
TEST(Velkodir, JoiningRules)
{
    struct Case {
        const char* velko; // null: unset
        const char* sub;   // null: no sub-path
        const char* want;
    } cases[] = {
        {nullptr, "dbase", "/velko/lib/dbase"},    {"", "dbase", "/velko/lib/dbase"},
        {nullptr, nullptr, "/velko/lib"},          {"/opt/db", "dbase", "/opt/db/dbase"},
        {"/opt/db/", "dbase", "/opt/db/dbase"},    {"/opt/db", "/dbase", "/opt/db/dbase"},
        {"/opt/db/", "/dbase", "/opt/db//dbase"},  {"C:\\db\\", "dbase", "C:\\db\\/dbase"},
        {"/opt/db", "\\dbase", "/opt/db/\\dbase"}, {"/opt/db", nullptr, "/opt/db"},
        {"/opt/db/", nullptr, "/opt/db/"},         {"/opt/db", "", "/opt/db/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.velko ? c.velko : "(unset)") + " + " +
                     (c.sub ? c.sub : "(none)"));
        reset_all();
        setenv_or_unset("VELKO", c.velko);
        EXPECT_STREQ(velko::velkodir(c.sub), c.want);
    }
    ::unsetenv("VELKO");
}

// The home is read from the environment on the first call only, until the
// state is reset; a home longer than the home area is cut within it.
TEST(Velkodir, HomeIsDecidedOnceAndBounded)
{
    reset_all();
    ::setenv("VELKO", "/first", 1);
    EXPECT_STREQ(velko::velkodir("x"), "/first/x");
    ::setenv("VELKO", "/second", 1);
    EXPECT_STREQ(velko::velkodir("x"), "/first/x");
    velko::names_reset();
    EXPECT_STREQ(velko::velkodir("x"), "/second/x");

    std::string huge = "/" + std::string(300, 'h');
    ::setenv("VELKO", huge.c_str(), 1);
    velko::names_reset();
    const char* d = velko::velkodir("dbase");
    EXPECT_EQ(std::strlen(d), 199u);
    EXPECT_EQ(std::string(d), huge.substr(0, 199));
    EXPECT_EQ(std::strlen(velko::velkodir(nullptr)), 199u);
    ::unsetenv("VELKO");
}

// A registry of many databases (the keyed one has a B-tree of two levels),
// with a deleted record, read with slots whose data area starts at byte 3.
class Registry : public ::testing::TestWithParam<TableOrg> {
  protected:
    fixture::TempDir t;
    Home home{t / "home", GetParam()};
    std::vector<std::string> active; // in file order

    void SetUp() override
    {
        reset_all();
        ::unsetenv("DBASE");
        home.registry_layout().data_off = 3;
        for (int i = 1; i <= 20; i++) {
            std::string n = "db" + std::to_string(100 + i);
            home.db({n, t / ("db/" + n)});
        }
        home.db({"sales", t / "db/sales", ""});
        home.db({"gone", t / "db/gone", "", 'd'});
        home.db({"hr", t / "db/hr", ""});
        home.db({"logged", t / "db/logged", t / "db/logged.log"});
        home.db({"other", t / "db/other", t / "db/other.log"});
        home.db({"missing", t / "db/missing", t / "db/missing.log"});
        write();
        fixture::write_empty_log(t / "db/logged.log");
        fixture::write_empty_log(t / "db/other.log");
        ::setenv("VELKO", home.dir().c_str(), 1);
    }

    void TearDown() override
    {
        ::unsetenv("VELKO");
        ::unsetenv("DBASE");
        reset_all();
    }

    void write()
    {
        home.write();
        active.clear();
        for (const DbRow& r : home.registry_rows())
            if (r.status == 'a')
                active.push_back(r.name);
    }

    // Expect the entry to be the registry's record of that row, its unread
    // bytes zero.
    void expect_row(const velko::DatabaseEntry* e, const DbRow& r)
    {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text(e->name, sizeof e->name), r.name);
        EXPECT_EQ(text(e->directory, sizeof e->directory), r.directory);
        EXPECT_EQ(text(e->logpath, sizeof e->logpath), r.logpath);
        for (char c : e->unused)
            EXPECT_EQ(c, 0);
    }
};

// Every active database is found by its name, whole; a deleted one and one
// never registered are not (1042 with the name, class 0). Lookups leave
// nothing open.
TEST_P(Registry, FindsEveryDatabaseByName)
{
    if (GetParam() == TableOrg::Keyed) {
        EXPECT_GE(home.registry_levels(), 2);
    }
    for (const DbRow& r : home.registry_rows()) {
        SCOPED_TRACE(r.name);
        velko::DatabaseEntry* e = velko::dbfind(r.name.c_str());
        if (r.status == 'a') {
            expect_row(e, r);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(err().code, velko::DE_DBNOTFOUND);
            EXPECT_STREQ(err().name, r.name.c_str());
        }
    }
    EXPECT_EQ(velko::dbfind("nosuch"), nullptr);
    EXPECT_EQ(err().code, velko::DE_DBNOTFOUND);
    EXPECT_EQ(err().cls, 0);
    EXPECT_STREQ(err().name, "nosuch");
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

// A null or empty name stands for the database that DBASE names: unset
// gives 1037 without a name, an unregistered one 1042 with its name, and a
// DBASE set but empty is looked up as the empty name.
TEST_P(Registry, DefaultDatabaseFromDbase)
{
    struct Case {
        const char* dbase; // null: unset
        const char* want;  // null: not found
        int code;
        const char* errname;
    } cases[] = {
        {"hr", "hr", 0, ""},
        {"sales", "sales", 0, ""},
        {nullptr, nullptr, velko::DE_NODBNAME, ""},
        {"nosuch", nullptr, velko::DE_DBNOTFOUND, "nosuch"},
        {"", nullptr, velko::DE_DBNOTFOUND, ""},
    };
    for (const Case& c : cases) {
        for (const char* name : {static_cast<const char*>(nullptr), ""}) {
            SCOPED_TRACE(std::string(c.dbase ? c.dbase : "(unset)") + (name ? " empty" : " null"));
            velko::names_reset();
            velko::derror_reset();
            setenv_or_unset("DBASE", c.dbase);
            velko::DatabaseEntry* e = velko::dbfind(name);
            if (c.want) {
                ASSERT_NE(e, nullptr);
                EXPECT_STREQ(e->name, c.want);
            } else {
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(err().code, c.code);
                EXPECT_EQ(err().cls, 0);
                EXPECT_STREQ(err().name, c.errname);
            }
        }
    }
}

// The last entry found answers a repeated request without opening the
// registry, even after the registry changed; a failed lookup empties it, so
// the next request reads the registry (and sees the change).
TEST_P(Registry, RepeatedLookupIsAnsweredFromTheCache)
{
    host::count_reset();
    velko::DatabaseEntry* first = velko::dbfind("sales");
    ASSERT_NE(first, nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    std::string dir = text(first->directory, sizeof first->directory);

    home = Home(t / "home", GetParam());
    home.registry_layout().data_off = 3;
    home.db({"sales", t / "elsewhere"});
    write();

    host::count_reset();
    velko::DatabaseEntry* again = velko::dbfind("sales");
    EXPECT_EQ(host::calls(Service::Open), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(text(again->directory, sizeof again->directory), dir);

    EXPECT_EQ(velko::dbfind("hr"), nullptr); // no longer registered
    EXPECT_EQ(err().code, velko::DE_DBNOTFOUND);
    host::count_reset();
    velko::DatabaseEntry* reread = velko::dbfind("sales");
    EXPECT_GT(host::calls(Service::Open), 0);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(text(reread->directory, sizeof reread->directory), t / "elsewhere");
}

// dbnth walks the registry in the order a scan reads it, passing deleted
// records; a position below 1 is 1; past the last it fails with 1042 and an
// empty name and empties its cache. A repeated position is answered from
// the cache.
TEST_P(Registry, NthWalksTheRegistryInFileOrder)
{
    for (std::size_t i = 0; i < active.size(); i++) {
        SCOPED_TRACE(i + 1);
        velko::DatabaseEntry* e = velko::dbnth(static_cast<int>(i + 1));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text(e->name, sizeof e->name), active[i]);
    }
    EXPECT_EQ(velko::dbnth(static_cast<int>(active.size() + 1)), nullptr);
    EXPECT_EQ(err().code, velko::DE_DBNOTFOUND);
    EXPECT_EQ(err().cls, 0);
    EXPECT_STREQ(err().name, "");

    for (int n : {0, -7, 1}) {
        SCOPED_TRACE(n);
        velko::DatabaseEntry* e = velko::dbnth(n);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text(e->name, sizeof e->name), active[0]);
    }
    host::count_reset();
    ASSERT_NE(velko::dbnth(1), nullptr);
    EXPECT_EQ(host::calls(Service::Open), 0);
    ASSERT_NE(velko::dbnth(2), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    EXPECT_EQ(velko::dbnth(1000), nullptr);
    host::count_reset();
    ASSERT_NE(velko::dbnth(2), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    EXPECT_EQ(velko::dopenlist(), nullptr);
}

// Records are read whole from slots with any data offset; a registry whose
// records carry more than an entry's 212 bytes gives the entry those bytes
// and moves nothing past it.
TEST_P(Registry, RecordLayouts)
{
    struct Case {
        int data_off;
        int extra;
    } cases[] = {{1, 0}, {2, 0}, {7, 0}, {1, 40}, {4, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data_off) + " " + std::to_string(c.extra));
        reset_all();
        Home h(t / ("home" + std::to_string(c.data_off) + "x" + std::to_string(c.extra)),
               GetParam());
        h.registry_layout().data_off = c.data_off;
        h.registry_layout().extra = c.extra;
        DbRow sales{"sales", t / "db/sales", t / "db/sales.log"};
        DbRow hr{"hr", t / "db/hr", ""};
        h.db(hr).db(sales);
        h.write();
        ::setenv("VELKO", h.dir().c_str(), 1);
        expect_row(velko::dbfind("sales"), sales);
        expect_row(velko::dbfind("hr"), hr);
        velko::DatabaseEntry* first = velko::dbnth(1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(text(first->name, sizeof first->name), h.registry_rows()[0].name);
        EXPECT_EQ(velko::dbnth(3), nullptr);
    }
}

// The registry's path, the home joined with "dbase" and then "/dbase", may
// have 69 characters: a home of 57 (with or without a final '/') works, one
// of 58 is refused with 1002 and ENAMETOOLONG before anything is opened.
TEST_P(Registry, TablePathOfAtMost69Characters)
{
    std::string base = t.path() + "/";
    if (base.size() > 50)
        GTEST_SKIP() << "temporary directory too long: " << base;
    for (std::size_t len : {57u, 58u}) {
        std::string dir = base + std::string(len - base.size(), 'h');
        ASSERT_EQ(dir.size(), len);
        Home h(dir, GetParam());
        h.db({"sales", t / "db/sales"});
        h.write();
        for (const std::string& velko_dir : {dir, dir + "/"}) {
            SCOPED_TRACE(velko_dir);
            reset_all();
            ::setenv("VELKO", velko_dir.c_str(), 1);
            host::count_reset();
            velko::DatabaseEntry* e = velko::dbfind("sales");
            if (len == 57) {
                ASSERT_NE(e, nullptr);
                EXPECT_STREQ(e->name, "sales");
            } else {
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(err().code, velko::DE_OPEN);
                EXPECT_EQ(err().number, ENAMETOOLONG);
                EXPECT_EQ(host::calls(Service::Open), 0);
                EXPECT_EQ(velko::dbnth(1), nullptr);
                EXPECT_EQ(err().code, velko::DE_OPEN);
            }
        }
    }
}

// A registry that cannot be opened fails the lookup with the open's error,
// and the lookup is tried again on the next request.
TEST_P(Registry, MissingRegistry)
{
    ::setenv("VELKO", (t / "nohome").c_str(), 1);
    velko::names_reset();
    EXPECT_EQ(velko::dbfind("sales"), nullptr);
    EXPECT_EQ(err().code, velko::DE_OPEN);
    std::string want = t / "nohome/dbase/dbase";
    EXPECT_EQ(std::string(err().name), want.substr(0, velko::ERR_NAME));
    EXPECT_EQ(velko::dbnth(1), nullptr);
    EXPECT_EQ(err().code, velko::DE_OPEN);
    EXPECT_EQ(velko::dbopen("sales"), -1);
    EXPECT_EQ(velko::dbcurrent(), nullptr);
}

// Text fields without a zero byte inside their width are read within it: a
// name of 32 characters is found by those 32 characters and answered from the
// cache again, a directory of 45 and a log path of 71 characters come whole.
TEST_P(Registry, FieldsWithoutZeroByte)
{
    std::string name(32, 'n');
    std::string dir = "/" + std::string(44, 'd');
    std::string log = "/" + std::string(70, 'l');
    home.db({name, dir, log});
    write();
    velko::names_reset();
    velko::DatabaseEntry* e = velko::dbfind(name.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name, 32), name);
    EXPECT_EQ(std::string(e->directory, 45), dir);
    EXPECT_EQ(std::string(e->logpath, 71), log);
    host::count_reset();
    EXPECT_EQ(velko::dbfind(name.c_str()), e);
    EXPECT_EQ(host::calls(Service::Open), 0);
    // A longer name is sought by its first 32 characters, and is not the
    // cached entry's name.
    EXPECT_NE(velko::dbfind((name + "x").c_str()), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    // Its log path of 71 characters cannot be the log's; the database does
    // not become current.
    EXPECT_EQ(velko::dbopen(name.c_str()), -1);
    EXPECT_EQ(err().code, velko::DE_OPEN);
    EXPECT_EQ(err().number, ENAMETOOLONG);
    EXPECT_EQ(velko::dbcurrent(), nullptr);
}

// dbcurrent gives the default database while none is current, without
// making it current; dbopen makes a database current (with no name the
// default one), and a failed dbopen leaves the current database as it was.
TEST_P(Registry, CurrentDatabase)
{
    EXPECT_EQ(velko::dbcurrent(), nullptr);
    EXPECT_EQ(err().code, velko::DE_NODBNAME);

    ::setenv("DBASE", "hr", 1);
    velko::DatabaseEntry* d = velko::dbcurrent();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "hr");
    EXPECT_EQ(d, velko::dbfind(nullptr));
    ::unsetenv("DBASE");
    EXPECT_EQ(velko::dbcurrent(), nullptr);

    ::setenv("DBASE", "hr", 1);
    EXPECT_EQ(velko::dbopen(nullptr), 0);
    ::unsetenv("DBASE");
    velko::DatabaseEntry* c = velko::dbcurrent();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "hr");
    EXPECT_EQ(text(c->directory, sizeof c->directory), t / "db/hr");

    EXPECT_EQ(velko::dbopen("sales"), 0);
    c = velko::dbcurrent();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "sales");
    // The current database is a copy: later lookups do not change it.
    ASSERT_NE(velko::dbfind("db105"), nullptr);
    EXPECT_STREQ(velko::dbcurrent()->name, "sales");
    EXPECT_EQ(velko::dbcurrent(), c);

    EXPECT_EQ(velko::dbopen("nosuch"), -1);
    EXPECT_EQ(err().code, velko::DE_DBNOTFOUND);
    EXPECT_STREQ(velko::dbcurrent()->name, "sales");
    EXPECT_EQ(velko::dbopen(nullptr), -1);
    EXPECT_EQ(err().code, velko::DE_NODBNAME);
    EXPECT_STREQ(velko::dbcurrent()->name, "sales");

    // An empty name asks for the default database, like a null one.
    ::setenv("DBASE", "hr", 1);
    EXPECT_EQ(velko::dbopen(""), 0);
    EXPECT_STREQ(velko::dbcurrent()->name, "hr");
    velko::names_reset();
    EXPECT_EQ(velko::dbopen(""), 0);
    ::unsetenv("DBASE");
    ASSERT_NE(velko::dbcurrent(), nullptr);
    EXPECT_STREQ(velko::dbcurrent()->name, "hr");
}

// dbopen starts the database's log: none for an empty log path; a log path
// naming no file fails (1002, nothing created); a second database with
// another log is refused (1039) and the current database stays.
TEST_P(Registry, DbopenStartsTheLog)
{
    EXPECT_EQ(velko::dbopen("sales"), 0);
    EXPECT_EQ(velko::dbopen("missing"), -1);
    EXPECT_EQ(err().code, velko::DE_OPEN);
    EXPECT_FALSE(fixture::file_exists(t / "db/missing.log"));
    EXPECT_STREQ(velko::dbcurrent()->name, "sales");

    velko::tlog_reset();
    EXPECT_EQ(velko::dbopen("logged"), 0);
    EXPECT_STREQ(velko::dbcurrent()->name, "logged");
    EXPECT_EQ(velko::dbopen("logged"), 0);
    EXPECT_EQ(velko::dbopen("other"), -1);
    EXPECT_EQ(err().code, velko::DE_MULTILOG);
    EXPECT_STREQ(velko::dbcurrent()->name, "logged");
    EXPECT_EQ(velko::dbopen("hr"), 0); // keeps no log
    EXPECT_STREQ(velko::dbcurrent()->name, "hr");
    // Nothing was written to either log.
    EXPECT_EQ(fixture::file_size(t / "db/logged.log"), 0);
    EXPECT_EQ(fixture::file_size(t / "db/other.log"), 0);
}

// names_reset brings back the state at program start: the home is decided
// again, no database is current and the caches are empty.
TEST_P(Registry, ResetForgetsEverything)
{
    ASSERT_EQ(velko::dbopen("sales"), 0);
    ASSERT_NE(velko::dbnth(1), nullptr);
    velko::names_reset();
    ::unsetenv("DBASE");
    EXPECT_EQ(velko::dbcurrent(), nullptr);
    host::count_reset();
    ASSERT_NE(velko::dbfind("sales"), nullptr);
    ASSERT_NE(velko::dbnth(1), nullptr);
    EXPECT_GT(host::calls(Service::Open), 0);
    ::setenv("VELKO", (t / "nohome").c_str(), 1);
    velko::names_reset();
    EXPECT_EQ(velko::dbfind("sales"), nullptr);
    EXPECT_EQ(err().code, velko::DE_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Orgs, Registry,
                         ::testing::Values(TableOrg::Sequential, TableOrg::Hashed, TableOrg::Keyed),
                         [](const ::testing::TestParamInfo<TableOrg>& i) {
                             return std::string(fixture::org_name(i.param));
                         });

} // namespace
