// Out of memory inside the library: every allocation of an open fails in
// turn. The open must fail with the code that names the memory that was
// missing, in the order the open takes its memory (the block 1001, the path
// copy 1024, the Dictionary 1035, the key lists 1007, then the index file's
// handle, the node copy, the buffers and the data file's handle 1024), and
// leave nothing open: the open list and the handle list as they were before.
// The sanitizer build's leak check covers what a failed open might keep.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "files.h"
#include "home.h"
#include "host.h"
#include "velko.h"

using fixture::TableOrg;
using fixture::TempDir;

namespace {

constexpr int NO_BLOCK = 1001;   // "no available file control blocks"
constexpr int NO_KEYLIST = 1007; // "no memory for key lists"
constexpr int NO_OPENMEM = 1024; // "not enough memory to open file `%s'"
constexpr int NO_DICTMEM = 1035; // "not enough memory to open dictionary"

// The codes one open of a data file records as its allocations fail in turn.
const std::string OPEN_CODES = "1001 1024 (1035 )+(1007 )+(1024 )+";

void reset()
{
    velko::derror_reset();
    velko::names_reset();
    velko::tlog_reset();
    velko::dloff();
    host::count_reset();
}

int handles_in_list()
{
    int n = 0;
    for (velko::SharedHandle* h = velko::dhandlelist(); h != nullptr; h = h->next)
        n++;
    return n;
}

int blocks_in_list()
{
    int n = 0;
    for (velko::FileControlBlock* f = velko::dopenlist(); f != nullptr; f = f->next)
        n++;
    return n;
}

enum class Op { Dopen, Dtopen, Dlopen };

struct Case {
    const char* what;
    Op op;
    const char* name; // the path (relative to the temp dir) or the logical name
    const char* mode;
    bool preopen;      // the file is already open with this mode (the handles are shared)
    std::string codes; // the pattern of the failing codes, in allocation order
};

// Open as the case says; true when something was opened (and is closed again).
bool open_once(const Case& c, const std::string& name)
{
    switch (c.op) {
    case Op::Dtopen: {
        velko::Dictionary* d = velko::dtopen(name.c_str(), c.mode);
        if (d == nullptr)
            return false;
        velko::dtclose(d);
        return true;
    }
    case Op::Dopen:
    case Op::Dlopen: {
        velko::FileControlBlock* f = c.op == Op::Dopen ? velko::dopen(name.c_str(), c.mode)
                                                       : velko::dlopen(name.c_str(), c.mode);
        if (f == nullptr)
            return false;
        velko::dclose(f);
        return true;
    }
    }
    return false;
}

TEST(OutOfMemory, EveryAllocationOfAnOpenFailsWithItsCodeAndLeavesNothingOpen)
{
    const std::string D = OPEN_CODES;
    const std::vector<Case> cases = {
        {"sequential, read", Op::Dopen, "seq", "r", false, D},
        {"sequential, update", Op::Dopen, "seq", "u", false, D},
        {"sequential, write", Op::Dopen, "seq", "w", false, D},
        {"sequential, append", Op::Dopen, "seq", "a", false, D},
        {"hashed, update", Op::Dopen, "hash", "u", false, D},
        {"keyed, read", Op::Dopen, "keyed", "r", false, D},
        {"keyed, update", Op::Dopen, "keyed", "u", false, D},
        {"keyed, index file missing", Op::Dopen, "bare", "r", false, D},
        {"keyed, already open: handles shared", Op::Dopen, "keyed", "u", true, D},
        {"dictionary alone", Op::Dtopen, "keyed", "r", false, "(1035 )+"},
        // The registry's open, the table's open, the file's open, then the
        // copies of the two names.
        {"logical name, update", Op::Dlopen, "sales~stock", "u", false, "(" + D + "){3}1024 1024 "},
        {"logical name, read", Op::Dlopen, "sales~stock", "r", false, "(" + D + "){3}1024 1024 "},
    };
    TempDir t;
    t.cd();
    fixture::write_datafile(t / "seq", {TableOrg::Sequential, 3});
    fixture::write_datafile(t / "hash", {TableOrg::Hashed, 3, 7, 24});
    fixture::write_datafile(t / "keyed", {TableOrg::Keyed, 40});
    fixture::write_datafile(t / "bare", {TableOrg::Keyed, 5});
    fixture::Home home(t / "home", TableOrg::Keyed);
    home.db({"sales", t / "db", t / "db/sales.log"});
    home.lfile({"sales", "stock", "stock", 1});
    home.write();
    fixture::write_datafile(t / "db/stock", {TableOrg::Keyed, 40});
    fixture::write_empty_log(t / "db/sales.log");
    ::setenv("VELKO", (t / "home").c_str(), 1);
    ::unsetenv("DBASE");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.op == Op::Dlopen ? c.name : t / c.name;
        reset();
        velko::FileControlBlock* first = nullptr;
        if (c.preopen) {
            first = velko::dopen(name.c_str(), c.mode);
            ASSERT_NE(first, nullptr);
        }
        const int blocks = blocks_in_list();
        const int handles = handles_in_list();

        // The clean open and its allocations.
        host::count_reset();
        if (std::string(c.name) == "bare")
            std::remove((t / "bare.i").c_str());
        ASSERT_TRUE(open_once(c, name)) << velko::derrmsg();
        const long allocs = host::calls(host::Service::Alloc);
        ASSERT_GT(allocs, 0);

        std::string codes;
        for (long k = 1; k <= allocs; k++) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocs));
            if (std::string(c.name) == "bare")
                std::remove((t / "bare.i").c_str());
            velko::derror_reset();
            velko::names_reset();
            host::count_reset();
            host::fault(host::Service::Alloc, k, ENOMEM);
            bool opened = open_once(c, name);
            host::fault_clear();
            EXPECT_FALSE(opened);
            const int code = velko::derrstate()->code;
            EXPECT_TRUE(code == NO_BLOCK || code == NO_KEYLIST || code == NO_OPENMEM ||
                        code == NO_DICTMEM)
                << code << ": " << velko::derrmsg();
            codes += std::to_string(code) + " ";
            EXPECT_EQ(blocks_in_list(), blocks);
            EXPECT_EQ(handles_in_list(), handles);
            if (first != nullptr) {
                EXPECT_EQ(velko::dopenlist(), first);
                EXPECT_EQ(first->data_handle->uses, 1);
                EXPECT_EQ(first->index_handle->uses, 1);
            }
        }
        EXPECT_TRUE(std::regex_match(codes, std::regex(c.codes))) << codes;
        if (first != nullptr) {
            EXPECT_EQ(velko::dclose(first), 1);
        }
        EXPECT_EQ(velko::dopenlist(), nullptr);
        EXPECT_EQ(velko::dhandlelist(), nullptr);
    }
    velko::tlog_reset();
}

} // namespace
