// Paths as DOS copies have them: a directory with a short name (SALES~1) is
// part of a path, an existing file wins over the qualified reading of its
// name, and files deeper than the library's 79-character canonical paths
// open in every subcommand, from an absolute path and from a deep current
// directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "json.h"
#include "table.h"

namespace {

using fixture::Bytes;

// A keyed file of three records with its index file.
void write_keyed(const std::string& path)
{
    fixture::Dict d;
    d.org = 5;
    d.rec_len = 1 + 4 + 8;
    d.fields = {{"code", 4, 4, 0}, {"name", 1, 8, 4}};
    d.indexes = {{{1}}};
    std::vector<fixture::Slot> rows;
    for (int i = 1; i <= 3; i++) {
        Bytes b;
        fixture::add32(b, static_cast<std::uint32_t>(i));
        fixture::addtext(b, "row" + std::to_string(i), 8);
        rows.push_back({'a', b});
    }
    fixture::write_table(path, d, rows);
}

struct Place {
    fixture::TempDir t;
    fixture::Home home{t / "home", fixture::TableOrg::Sequential};

    fixture::Run velko(const std::vector<std::string>& args, const std::string& dir) const
    {
        return fixture::run_program(VELKO_BIN, args, dir,
                                    {"HOST_FAULT=", "HOST_COUNTS=", "HOST_TRACE="},
                                    {"VELKO=" + home.dir(), "DBASE="});
    }
};

// Every subcommand that reads one data file, and what it must say.
void all_open(const Place& p, const std::string& name, const std::string& dir)
{
    fixture::Run info = p.velko({"info", "--json", name}, dir);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    if (info.status == 0) {
        EXPECT_EQ(fixture::parse_json(info.out)["slots"]["active"].num(), 3);
    }
    fixture::Run check = p.velko({"check", name}, dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(": sound; 3 slots"), std::string::npos) << check.out;
    fixture::Run dump = p.velko({"dump", name}, dir);
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, "code,name\r\n1,row1\r\n2,row2\r\n3,row3\r\n");
}

TEST(VelkoPaths, AShortDirectoryNameIsAPath)
{
    Place p;
    fixture::mkdirs(p.t / "SALES~1");
    write_keyed(p.t / "SALES~1/orders");
    SCOPED_TRACE("SALES~1/orders");
    all_open(p, "SALES~1/orders", p.t.path());
}

// A name that could be either: the existing file wins; a name of the
// qualified form that names no file stays a logical name.
TEST(VelkoPaths, AnExistingFileWinsOverTheQualifiedReading)
{
    Place p;
    p.home.db({"sales", p.t / "db"});
    p.home.lfile({"sales", "stock", "stock"});
    p.home.lfile({"sales", "other", "other"});
    p.home.write();
    fixture::mkdirs(p.t / "db");
    write_keyed(p.t / "sales~stock");
    write_keyed(p.t / "db/other");
    struct Case {
        std::string name;
        std::string physical;
    };
    for (const Case& c :
         {Case{"sales~stock", "./sales~stock"}, Case{"sales~other", p.t / "db/other"}}) {
        SCOPED_TRACE(c.name);
        fixture::Run r = p.velko({"info", "--json", c.name}, p.t.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fixture::parse_json(r.out)["path"].str(), c.physical);
    }
}

TEST(VelkoPaths, FilesDeeperThanTheCanonicalPathsOpen)
{
    Place p;
    // A directory of 200 characters and more below the test's directory.
    std::string deep = p.t.path();
    for (char c : {'d', 'e', 'f', 'g'})
        deep += "/" + std::string(50, c);
    ASSERT_GE(deep.size(), 200u);
    fixture::mkdirs(deep);
    write_keyed(deep + "/orders");
    {
        SCOPED_TRACE("an absolute path");
        all_open(p, deep + "/orders", p.t.path());
    }
    {
        SCOPED_TRACE("a plain name in a deep current directory");
        all_open(p, "orders", deep);
    }
    {
        // The tables hold a directory of 44 characters and a path of 70 at
        // most: together they pass the canonical paths' room.
        SCOPED_TRACE("a logical file deep in its data base");
        std::string rel = std::string(30, 'h') + "/" + std::string(32, 'i') + "/orders";
        fixture::mkdirs(p.t / "db/" + rel.substr(0, rel.rfind('/')));
        write_keyed(p.t / "db/" + rel);
        p.home.db({"deep", p.t / "db"});
        p.home.lfile({"deep", "orders", rel});
        p.home.write();
        ASSERT_GT((p.t / "db/" + rel).size(), 79u);
        all_open(p, "deep~orders", p.t.path());
        fixture::Run list = p.velko({"list", "--json", "deep"}, p.t.path());
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(fixture::parse_json(list.out)["files"][0]["active"].num(), 3);
    }
}

} // namespace
