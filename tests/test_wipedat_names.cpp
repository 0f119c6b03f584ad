// The wipedat command on qualified and plain names, run as a process against
// library homes of every table organization built by the fixture writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "logread.h"

namespace {

using fixture::Bytes;
using fixture::Home;
using fixture::TableOrg;

// A home with the database sales (logged to an empty log) and hr, and the
// data files of their logical files: stock (sequential, logged, relative to
// the database's directory), abs (absolute path), hash (hashed, 11 slots of
// 24 bytes), keyed (keyed, with its index file) and orders; hr's orders lies
// elsewhere. Runs take place in their own working directory.
class WipedatNames : public ::testing::TestWithParam<TableOrg> {
  protected:
    fixture::TempDir t;
    fixture::TempDir work;
    Home home{t / "home", GetParam()};
    std::string saleslog;

    void SetUp() override
    {
        saleslog = t / "db/sales.log";
        home.db({"hr", t / "db/hr"});
        home.db({"sales", t / "db/sales", saleslog});
        home.lfile({"sales", "stock", "stock", 1});
        home.lfile({"hr", "orders", "orders"});
        home.lfile({"sales", "abs", t / "abs/data"});
        home.lfile({"sales", "hash", "hash"});
        home.lfile({"sales", "keyed", "sub/keyed"});
        home.lfile({"sales", "orders", "orders"});
        home.write();
        fixture::write_empty_log(saleslog);
        fixture::write_datafile(t / "db/sales/stock", {TableOrg::Sequential, 5});
        fixture::write_datafile(t / "abs/data", {TableOrg::Sequential, 2});
        fixture::write_datafile(t / "db/sales/hash", {TableOrg::Hashed, 4, 11, 24});
        fixture::write_datafile(t / "db/sales/sub/keyed", {TableOrg::Keyed, 6});
        fixture::write_datafile(t / "db/sales/orders", {TableOrg::Sequential, 3});
        fixture::write_datafile(t / "db/hr/orders", {TableOrg::Sequential, 3});
    }

    fixture::Run wipedat(const std::string& arg, const char* dbase = "")
    {
        return fixture::run({WIPEDAT_BIN, arg}, work.path(),
                            {"VELKO=" + home.dir(), std::string("DBASE=") + dbase});
    }
};

// A qualified name clears the physical file that the table names, wherever
// it lies, and removes its index file; the other data files stay as they
// were. The clearing of the logged file is recorded in the database's log.
TEST_P(WipedatNames, QualifiedNameClearsThePhysicalFile)
{
    struct Case {
        const char* arg;
        const char* dbase;
        std::string path;
        std::int64_t size; // afterwards, all zero bytes
    } cases[] = {
        {"sales~stock", "", t / "db/sales/stock", 0},
        {"sales~abs", "", t / "abs/data", 0},
        {"sales~hash", "", t / "db/sales/hash", 11 * 24},
        {"sales~keyed", "", t / "db/sales/sub/keyed", 0},
        {"~abs", "sales", t / "abs/data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        if (c.size == 0 && fixture::file_size(c.path) == 0)
            fixture::write_datafile(c.path, {TableOrg::Sequential, 2});
        fixture::write_file(c.path + ".i", Bytes(1024, 0));
        Bytes others = fixture::read_file(t / "db/sales/orders");
        fixture::Run r = wipedat(c.arg, c.dbase);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fixture::read_file(c.path), Bytes(static_cast<std::size_t>(c.size), 0));
        EXPECT_TRUE(fixture::file_exists(c.path + ".d"));
        EXPECT_FALSE(fixture::file_exists(c.path + ".i"));
        EXPECT_EQ(fixture::read_file(t / "db/sales/orders"), others);
    }
    fixture::LogFile log = fixture::read_log(saleslog);
    EXPECT_TRUE(log.words);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].code, fixture::LOG_PROGRAM_CODE);
    EXPECT_EQ(log.records[1].code, 10);
    EXPECT_EQ(log.records[1].body, fixture::operation_body_bytes("sales", "stock", 0, 0));
}

// A qualified name the table lacks is taken as a local path, which does not
// exist; nothing is touched.
TEST_P(WipedatNames, QualifiedNameNotInTheTable)
{
    Bytes stock = fixture::read_file(t / "db/sales/stock");
    for (const char* arg : {"sales~nosuch", "hr~stock", "ghost~stock"}) {
        SCOPED_TRACE(arg);
        fixture::Run r = wipedat(arg);
        EXPECT_EQ(r.err, std::string("wipedat: ") + arg + " does not exist.\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(fixture::read_file(t / "db/sales/stock"), stock);
    EXPECT_EQ(fixture::file_size(saleslog), 0);
}

// A path with '~' is a local path for the existence test, but the open
// splits it and refuses it: "unable to open" and the system error line.
TEST_P(WipedatNames, PathWithTildeIsRefusedByTheOpen)
{
    fixture::mkdirs(work / "dir");
    fixture::write_datafile(work / "dir/a~b", {TableOrg::Sequential, 3});
    Bytes before = fixture::read_file(work / "dir/a~b");
    fixture::Run r = wipedat("dir/a~b", "sales");
    const std::string head = "wipedat: unable to open dir/a~b\nwipedat: ";
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find('\n', head.size()), r.err.size() - 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fixture::read_file(work / "dir/a~b"), before);
}

// Plain names are files of the working directory, also when the table holds
// them as logical files of the default database.
TEST_P(WipedatNames, PlainNamesStayLocal)
{
    fixture::write_datafile(work / "orders", {TableOrg::Sequential, 4});
    Bytes sales = fixture::read_file(t / "db/sales/orders");
    Bytes hr = fixture::read_file(t / "db/hr/orders");
    for (const char* dbase : {"sales", "hr", ""}) {
        SCOPED_TRACE(dbase);
        fixture::write_datafile(work / "orders", {TableOrg::Sequential, 4});
        fixture::Run r = wipedat("orders", dbase);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fixture::file_size(work / "orders"), 0);
        EXPECT_EQ(fixture::read_file(t / "db/sales/orders"), sales);
        EXPECT_EQ(fixture::read_file(t / "db/hr/orders"), hr);

        r = wipedat("stock", dbase);
        EXPECT_EQ(r.err, "wipedat: ./stock does not exist.\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_GT(fixture::file_size(t / "db/sales/stock"), 0);
    EXPECT_EQ(fixture::file_size(saleslog), 0);
}

INSTANTIATE_TEST_SUITE_P(Orgs, WipedatNames,
                         ::testing::Values(TableOrg::Sequential, TableOrg::Hashed, TableOrg::Keyed),
                         [](const ::testing::TestParamInfo<TableOrg>& i) {
                             return std::string(fixture::org_name(i.param));
                         });

// A keyed table whose B-tree has at least three levels: logical files at
// both ends and in the middle of the key order are found and cleared.
TEST(WipedatNamesDeepTree, KeyedTableOfThreeLevels)
{
    fixture::TempDir t;
    fixture::TempDir work;
    Home home(t / "home", TableOrg::Keyed);
    home.table_layout().fill = 2;
    home.db({"sales", t / "db/sales"});
    std::vector<std::string> names;
    for (int i = 0; i < 60; i++) {
        std::string n = "lf" + std::to_string(100 + (i * 37) % 60);
        names.push_back(n);
        home.lfile({"sales", n, "files/" + n});
    }
    home.write();
    ASSERT_GE(home.table_levels(), 3);
    for (const char* n : {"lf100", "lf131", "lf159"}) {
        SCOPED_TRACE(n);
        std::string path = t / ("db/sales/files/" + std::string(n));
        fixture::write_datafile(path, {TableOrg::Sequential, 3});
        fixture::Run r = fixture::run({WIPEDAT_BIN, std::string("sales~") + n}, work.path(),
                                      {"VELKO=" + home.dir(), "DBASE="});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fixture::file_size(path), 0);
    }
}

} // namespace
