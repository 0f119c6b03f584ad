// Open and close of data files: shared handles and their modes, the access
// modes, index files created when missing, the record count, the validation
// gate, canonical paths, missing memory, and the lock layer.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "accesstest.h"
#include "dict.h"
#include "files.h"
#include "host.h"
#include "velko.h"

using fixture::Bytes;
using fixture::Dict;
using fixture::TempDir;

namespace {

using namespace fixture::accesstest;

int handle_count()
{
    int n = 0;
    for (velko::SharedHandle* h = velko::dhandlelist(); h; h = h->next)
        n++;
    return n;
}

int block_count()
{
    int n = 0;
    for (velko::FileControlBlock* f = velko::dopenlist(); f; f = f->next)
        n++;
    return n;
}

// A sequential file of 10-byte slots (data area from byte 2).
Dict sequential()
{
    Dict d;
    d.rec_len = 10;
    d.data_off = 2;
    d.fields = {{"code", 1, 4, 0}, {"rest", 1, 4, 4}};
    return d;
}

// A keyed file with one secondary index.
Dict keyed()
{
    Dict d = sequential();
    d.org = 5;
    d.indexes = {{{1}}, {{2}}};
    return d;
}

// A data file of n active slots whose data areas begin with their number.
void make_file(const std::string& path, const Dict& d, int n)
{
    fixture::write_dict(path, d);
    fixture::DataFile df;
    df.rec_len = d.rec_len;
    df.data_off = d.data_off;
    for (int i = 1; i <= n; i++)
        df.slots.push_back({'a', fixture::text_data("r" + std::to_string(i), 8)});
    fixture::write_data(path, df);
}

Bytes zero_index()
{
    return Bytes(2 * 512, 0);
}

std::string host_curdir()
{
    char buf[PATH_MAX];
    EXPECT_EQ(host::curdir(3, buf, sizeof buf), 0);
    return buf;
}

std::string canon(const char* path)
{
    char out[velko::CANON_PATH];
    if (!velko::hcanon(path, out))
        return "<refused>";
    return out;
}

// --- shared handles ------------------------------------------------------

TEST(OpenShare, TwoOpensShareOneHandleUntilTheLastClose)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, keyed(), 3);
    velko::FileControlBlock* a = velko::dopen(p.c_str(), "u");
    velko::FileControlBlock* b = velko::dopen(p.c_str(), "u");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(velko::dopenlist(), b); // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->data_handle, b->data_handle);
    EXPECT_EQ(a->data_handle->uses, 2);
    EXPECT_EQ(a->data_handle->mode, 2);
    EXPECT_EQ(a->index_handle, b->index_handle);
    EXPECT_EQ(a->index_handle->uses, 2);
    EXPECT_EQ(handle_count(), 2);
    EXPECT_NE(a->ident, 0);
    EXPECT_NE(b->ident, 0);
    EXPECT_NE(a->ident, b->ident);

    velko::SharedHandle* data = a->data_handle;
    EXPECT_EQ(velko::dclose(a), 1);
    EXPECT_EQ(velko::hfd(data), b->fd);
    EXPECT_EQ(data->uses, 1);
    EXPECT_EQ(b->index_handle->uses, 1);
    unsigned char rec[8];
    EXPECT_EQ(velko::dread(rec, 2, b), 2);
    EXPECT_EQ(std::memcmp(rec, "r2", 3), 0);
    EXPECT_EQ(velko::dclose(b), 1);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
    EXPECT_EQ(velko::dopenlist(), nullptr);
}

TEST(OpenShare, HandleLookupAndReleaseOfUnknownEntries)
{
    fresh();
    velko::SharedHandle stray{};
    stray.fd = 77;
    EXPECT_EQ(velko::hfd(&stray), -1);
    EXPECT_EQ(velko::hclose(77), -1);
}

TEST(OpenShare, ReadOpenSharesTheReadWriteHandle)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, sequential(), 1);
    velko::FileControlBlock* u = velko::dopen(p.c_str(), "u");
    velko::FileControlBlock* r = velko::dopen(p.c_str(), "r");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_handle, u->data_handle);
    EXPECT_EQ(r->data_handle->mode, 2);
    EXPECT_EQ(r->data_handle->uses, 2);
    EXPECT_EQ(velko::dclose(u), 1);
    EXPECT_EQ(velko::dclose(r), 1);
}

// The host runs the tests as root, where permissions do not stop a
// read-write open; the next read-write open of the file is made to fail
// instead. Opens of a sequential file: the data file first (read-write, then
// read-only), then the dictionary.
TEST(OpenShare, ReadOnlyHandleServesReadsAndRefusesWriters)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, sequential(), 2);
    host::fault(host::Service::Open, 1, EACCES);
    velko::FileControlBlock* r = velko::dopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_handle->mode, 0);
    unsigned char rec[8];
    EXPECT_EQ(velko::dread(rec, 2, r), 2);

    for (const char* mode : {"u", "a", "w"}) {
        fresh();
        EXPECT_EQ(velko::dopen(p.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(code(), velko::DE_OPEN) << mode;
        EXPECT_EQ(number(), -1) << mode;
        EXPECT_EQ(name(), p.substr(0, velko::ERR_NAME)) << mode;
        EXPECT_EQ(block_count(), 1) << mode;
        EXPECT_EQ(r->data_handle->uses, 1) << mode;
    }
    // a second reader shares the read-only handle
    velko::FileControlBlock* r2 = velko::dopen(p.c_str(), "r");
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->data_handle, r->data_handle);
    EXPECT_EQ(velko::dclose(r2), 1);
    EXPECT_EQ(velko::dclose(r), 1);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

TEST(OpenShare, UnwritableFileOpensForReadingOnly)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, sequential(), 1);
    if (geteuid() == 0)
        host::fault(host::Service::Open, 1, EACCES);
    else
        ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    velko::FileControlBlock* r = velko::dopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_handle->mode, 0);
    EXPECT_EQ(velko::dnrec(r), 1);
    EXPECT_EQ(velko::dclose(r), 1);

    fresh();
    if (geteuid() == 0)
        host::fault(host::Service::Open, 1, EACCES);
    EXPECT_EQ(velko::dopen(p.c_str(), "u"), nullptr);
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), EACCES);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
    EXPECT_EQ(velko::dopenlist(), nullptr);
}

// An index file that exists but cannot be opened as wanted is kept whole:
// the open fails, nothing is recreated.
TEST(OpenShare, IndexThatCannotBeOpenedForWritingIsKept)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    Bytes index(1024, 0x5A);
    fixture::write_file(p + ".i", index);
    // data read-write (fails), data read-only, dictionary, index read-write
    // (fails), index read-only
    host::fault(host::Service::Open, 1, EACCES);
    host::fault(host::Service::Open, 4, EACCES);
    velko::FileControlBlock* r = velko::dopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->index_handle->mode, 0);
    EXPECT_EQ(r->data_handle->mode, 0);

    fresh();
    EXPECT_EQ(velko::dopen(p.c_str(), "u"), nullptr);
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), -1);
    EXPECT_EQ(fixture::read_file(p + ".i"), index);
    EXPECT_EQ(block_count(), 1);
    EXPECT_EQ(handle_count(), 2);
    EXPECT_EQ(r->index_handle->uses, 1);
    EXPECT_EQ(velko::dclose(r), 1);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

// Same canonical path, two host files: no sharing.
TEST(OpenShare, DataAndDATAAreTwoFilesWithTwoHandles)
{
    TempDir t;
    t.cd();
    fresh();
    Dict d = sequential();
    make_file("data", d, 1);
    make_file("DATA", d, 2);
    velko::FileControlBlock* lower = velko::dopen("data", "r");
    velko::FileControlBlock* upper = velko::dopen("DATA", "r");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower->data_handle, upper->data_handle);
    EXPECT_STREQ(lower->data_handle->path, upper->data_handle->path);
    EXPECT_EQ(velko::dnrec(lower), 1);
    EXPECT_EQ(velko::dnrec(upper), 2);
    velko::FileControlBlock* again = velko::dopen("data", "r");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data_handle, lower->data_handle);
    EXPECT_EQ(lower->data_handle->uses, 2);
    EXPECT_EQ(velko::dclose(again), 1);
    EXPECT_EQ(velko::dclose(upper), 1);
    EXPECT_EQ(velko::dclose(lower), 1);
}

// A relative and an absolute name of one file have one canonical path, so
// they share one handle, and a read-only handle refuses a writer under
// either name.
TEST(OpenShare, RelativeAndAbsoluteNamesShareOneHandle)
{
    TempDir t;
    fixture::mkdirs(t / "Mixed/Case");
    std::string dir = t / "Mixed/Case";
    t.cd();
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    fresh();
    make_file("data", sequential(), 2);
    std::string full = dir + "/data";
    host::fault(host::Service::Open, 1, EACCES); // the read-write open of "data"
    velko::FileControlBlock* r = velko::dopen("data", "r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->data_handle->mode, 0);

    velko::FileControlBlock* also = velko::dopen(full.c_str(), "r");
    ASSERT_NE(also, nullptr);
    EXPECT_EQ(also->data_handle, r->data_handle);
    EXPECT_EQ(r->data_handle->uses, 2);
    EXPECT_EQ(handle_count(), 1);
    EXPECT_EQ(velko::dclose(also), 1);

    for (const std::string& name : {full, std::string("data")}) {
        fresh();
        EXPECT_EQ(velko::dopen(name.c_str(), "u"), nullptr) << name;
        EXPECT_EQ(code(), velko::DE_OPEN) << name;
        EXPECT_EQ(number(), -1) << name;
        EXPECT_EQ(handle_count(), 1) << name;
    }
    EXPECT_EQ(velko::dclose(r), 1);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

// --- canonical paths ---------------------------------------------------------

TEST(OpenCanon, DriveDirectoryAndUpperCase)
{
    TempDir t;
    t.cd(); // the old directory comes back at the end
    fixture::mkdirs(t / "dir");
    std::string dir = t / "dir";
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    fresh();
    std::string cur = host_curdir(); // ends in "\dir"
    ASSERT_GE(cur.size(), 4u);
    EXPECT_EQ(cur.substr(cur.size() - 4), "\\dir");
    // The directory part is upper case too, like the rest of the path.
    for (char& ch : cur)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string here = "C:\\" + cur + "\\";
    struct Case {
        const char* path;
        std::string want;
    } cases[] = {
        {"c:data", here + "DATA"},
        {"C:DATA", here + "DATA"},
        {"data", here + "DATA"},
        {"c:/dir/data", "C:\\DIR\\DATA"},
        {"\\dir\\Data.x", "C:\\DIR\\DATA.X"},
        {"a:file", "A:\\" + cur + "\\FILE"},
        {"d:\\", "D:\\"},
        {"./sub/../x", here + ".\\SUB\\..\\X"},
        {"c:", here},
        {"x", here + "X"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canon(c.path), c.want) << c.path;
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(canon("data"), "C:\\DATA");
    EXPECT_EQ(canon("c:sub/f"), "C:\\SUB\\F");
}

TEST(OpenCanon, LongerThan79CharactersIsRefused)
{
    fresh();
    std::string ok = "c:\\" + std::string(76, 'a'); // C:\ and 76: 79 characters
    EXPECT_EQ(canon(ok.c_str()), "C:\\" + std::string(76, 'A'));
    std::string one_more = ok + "b";
    EXPECT_EQ(canon(one_more.c_str()), "<refused>");
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), ENAMETOOLONG);

    // a real file whose canonical path is too long: refused, nothing open
    TempDir t;
    t.cd();
    fresh();
    std::string cur = host_curdir();
    std::string p(80 - 4 - cur.size() + 5, 'q');
    make_file(p, sequential(), 1);
    EXPECT_EQ(velko::dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), ENAMETOOLONG);
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

TEST(OpenCanon, UnreadableCurrentDirectory)
{
    fresh();
    host::fault(host::Service::Curdir, 1, EACCES);
    EXPECT_EQ(canon("data"), "<refused>");
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), EACCES);
    EXPECT_EQ(name(), "data");
    EXPECT_EQ(canon("/abs"), "C:\\ABS"); // an absolute path needs no directory
}

// --- modes ---------------------------------------------------------------------

TEST(OpenModes, AccessBitsAndStateAfterOpen)
{
    TempDir t;
    struct Case {
        const char* mode;
        std::uint8_t access;
    } cases[] = {{"r", 1}, {"w", 2}, {"u", 4}, {"a", 8}, {"rb", 1}, {"update", 4}};
    for (const Case& c : cases) {
        fresh();
        std::string p = t / "data";
        make_file(p, keyed(), 2);
        fixture::write_file(p + ".i", zero_index());
        velko::FileControlBlock* f = velko::dopen(p.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(f->access, c.access) << c.mode;
        EXPECT_EQ(f->cur_rec, 1) << c.mode;
        EXPECT_EQ(f->delivered, 0) << c.mode;
        EXPECT_EQ(f->cur_index, 1) << c.mode;
        EXPECT_EQ(f->cursor_pos, -1) << c.mode;
        EXPECT_EQ(f->cursor_node, 0) << c.mode;
        EXPECT_NE(f->node_copy, nullptr) << c.mode;
        EXPECT_NE(f->rec_buf, nullptr) << c.mode;
        EXPECT_NE(f->key_buf, nullptr) << c.mode;
        EXPECT_EQ(f->field_list, nullptr) << c.mode;
        EXPECT_STREQ(f->path, p.c_str()) << c.mode;
        EXPECT_NE(f->path, p.c_str()) << c.mode; // a copy
        EXPECT_EQ(f->fd, f->data_handle->fd) << c.mode;
        EXPECT_EQ(f->idx_fd, f->index_handle->fd) << c.mode;
        EXPECT_EQ(f->data_handle->mode, 2) << c.mode;
        EXPECT_EQ(velko::dclose(f), 1) << c.mode;
    }
}

TEST(OpenModes, BadModeAndMissingFile)
{
    TempDir t;
    std::string p = t / "data";
    make_file(p, sequential(), 1);
    for (const char* mode : {"x", "", "R", "W"}) {
        fresh();
        EXPECT_EQ(velko::dopen(p.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(code(), velko::DE_MODE) << mode;
        EXPECT_EQ(name(), mode) << mode;
        EXPECT_EQ(host::calls(host::Service::Open), 0) << mode;
    }
    fresh();
    std::string missing = t / "none";
    fixture::write_dict(missing, sequential()); // a dictionary alone is not enough
    EXPECT_EQ(velko::dopen(missing.c_str(), "r"), nullptr);
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), ENOENT);
    EXPECT_EQ(name(), missing.substr(0, velko::ERR_NAME));
    EXPECT_EQ(velko::dopenlist(), nullptr);
    EXPECT_EQ(host::calls(host::Service::Alloc), 0);
}

TEST(OpenModes, WriteEmptiesTheDataFileFirst)
{
    TempDir t;
    std::string p = t / "data";
    Bytes junk(700, 0x33);

    // a sound file: emptied, its index file recreated empty
    fresh();
    make_file(p, keyed(), 5);
    fixture::write_file(p + ".i", junk);
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fixture::file_size(p), 0);
    EXPECT_EQ(fixture::read_file(p + ".i"), zero_index());
    EXPECT_EQ(velko::dnrec(f), 0);
    EXPECT_EQ(velko::dclose(f), 1);

    // a broken dictionary: the open fails, the data file is empty anyway and
    // the index file was not reached
    fresh();
    Dict broken = keyed();
    broken.format = 1;
    make_file(p, broken, 5);
    fixture::write_file(p + ".i", junk);
    EXPECT_EQ(velko::dopen(p.c_str(), "w"), nullptr);
    EXPECT_EQ(code(), velko::DE_DICTFMT);
    EXPECT_EQ(fixture::file_size(p), 0);
    EXPECT_EQ(fixture::read_file(p + ".i"), junk);

    // a missing data file is created
    fresh();
    std::string q = t / "fresh";
    fixture::write_dict(q, sequential());
    f = velko::dopen(q.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fixture::file_size(q), 0);
    EXPECT_EQ(velko::dclose(f), 1);

    // the data file cannot be created
    fresh();
    host::fault(host::Service::Open, 1, EACCES);
    EXPECT_EQ(velko::dopen(q.c_str(), "w"), nullptr);
    EXPECT_EQ(code(), velko::DE_CREATE);
    EXPECT_EQ(number(), EACCES);
    EXPECT_EQ(name(), q.substr(0, velko::ERR_NAME));
    EXPECT_EQ(velko::dopenlist(), nullptr);
}

// Mode w empties the file a symbolic link names, as modes r, u and a open
// it: the data file and the index file alike. A link to nothing is refused
// (1004): the create would make a file where the link points. Nothing is
// created there, and the link stays a link.
TEST(OpenModes, WriteThroughSymbolicLinks)
{
    struct Case {
        const char* what;
        bool data_target; // the data file's link names an existing file
        bool index_link;  // the index file is a link too
        bool index_target;
        int code; // 0: the open succeeds
    } cases[] = {
        {"data file a link to a file", true, false, false, 0},
        {"data and index file links to files", true, true, true, 0},
        {"data file a link to nothing", false, false, false, velko::DE_CREATE},
        {"index file a link to nothing", true, true, false, velko::DE_CREATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fresh();
        std::string real = t / "real";
        std::string p = t / "data";
        make_file(real, keyed(), 5);
        fixture::write_dict(p, keyed());
        if (!c.data_target)
            std::filesystem::remove(real);
        std::filesystem::create_symlink(real, p);
        Bytes junk(700, 0x33);
        if (c.index_link) {
            if (c.index_target)
                fixture::write_file(real + ".i", junk);
            std::filesystem::create_symlink(real + ".i", p + ".i");
        }
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "w");
        if (c.code == 0) {
            ASSERT_NE(f, nullptr) << velko::derrmsg();
            EXPECT_EQ(fixture::file_size(real), 0);
            EXPECT_EQ(fixture::read_file(p + ".i"), zero_index());
            EXPECT_EQ(velko::dclose(f), 1);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(code(), c.code);
            EXPECT_EQ(number(), EEXIST);
            EXPECT_EQ(velko::dopenlist(), nullptr);
        }
        EXPECT_EQ(std::filesystem::exists(real), c.data_target);
        EXPECT_EQ(std::filesystem::exists(real + ".i"), c.index_link && c.index_target);
        EXPECT_TRUE(std::filesystem::is_symlink(p));
        EXPECT_EQ(std::filesystem::is_symlink(p + ".i"), c.index_link);
    }
}

TEST(OpenModes, MissingIndexFileIsCreatedByEveryMode)
{
    TempDir t;
    struct Case {
        const char* mode;
        Dict dict;
        bool pending_1002; // the failed first open stays recorded
    } cases[] = {
        {"r", keyed(), true},
        {"u", keyed(), true},
        {"a", keyed(), true},
        {"w", keyed(), false},
        {"r",
         [] {
             Dict d = sequential();
             d.indexes = {{{1}}, {{2}}};
             return d;
         }(),
         true},
    };
    for (const Case& c : cases) {
        fresh();
        std::string p = t / "data";
        make_file(p, c.dict, 1);
        ::unlink((p + ".i").c_str());
        velko::FileControlBlock* f = velko::dopen(p.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_EQ(fixture::read_file(p + ".i"), zero_index()) << c.mode;
        const velko::ErrorState* e = velko::derrstate();
        if (c.pending_1002) {
            EXPECT_EQ(e->code, velko::DE_OPEN) << c.mode;
            EXPECT_EQ(e->number, ENOENT) << c.mode;
            EXPECT_EQ(std::string(e->name), (p + ".i").substr(0, velko::ERR_NAME)) << c.mode;
            EXPECT_TRUE(e->pending) << c.mode;
        } else {
            EXPECT_EQ(e->code, 0) << c.mode;
        }
        EXPECT_EQ(velko::dclose(f), 1) << c.mode;
    }
    // a file without indexes gets no index file
    fresh();
    std::string s = t / "plain";
    make_file(s, sequential(), 1);
    velko::FileControlBlock* f = velko::dopen(s.c_str(), "u");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(fixture::file_exists(s + ".i"));
    EXPECT_EQ(f->index_handle, nullptr);
    EXPECT_EQ(f->node_copy, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
}

// A reader that creates nothing holds nothing it could write through: the
// data file and the index file are opened read-only, and a handle that a
// writer of the process holds already is shared as it is.
TEST(OpenModes, ReadingOpenHoldsReadOnlyHandles)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    Dict d = sequential();
    d.indexes = {{{1}}, {{2}}};
    make_file(p, d, 2);
    ASSERT_EQ(velko::dclose(velko::dopen(p.c_str(), "r")), 1); // makes the index file
    velko::FileControlBlock* r = velko::dopenr(p.c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->index_handle, nullptr);
    for (velko::SharedHandle* h : {r->data_handle, r->index_handle}) {
        EXPECT_EQ(h->mode, 0);
        EXPECT_EQ(::fcntl(h->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    }
    unsigned char rec[8];
    EXPECT_EQ(velko::dread(rec, 2, r), 2);
    EXPECT_EQ(velko::dclose(r), 1);

    velko::FileControlBlock* u = velko::dopen(p.c_str(), "u");
    r = velko::dopenr(p.c_str());
    ASSERT_NE(u, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data_handle, u->data_handle);
    EXPECT_EQ(r->index_handle, u->index_handle);
    EXPECT_EQ(velko::dclose(r), 1);
    EXPECT_EQ(velko::dclose(u), 1);
    EXPECT_EQ(velko::dhandlelist(), nullptr);
}

// The open of the data file, made first, is the test of its existence: an
// existing file costs no question of its own. A failure of that open is
// reported where the block's handle is attached, so a fault of the
// dictionary still comes first, as when the existence was asked apart.
TEST(OpenOrder, DataFileOpenAnswersExistenceAndItsFailureComesAfterTheDictionary)
{
    TempDir t;
    std::string p = t / "data";
    struct Case {
        const char* what;
        bool data;
        bool dict;
        long open_fault; // nth open made to fail with EACCES, 0 none
        int code;
        long number;
        long stats; // existence questions asked; an open for update that opened the
                    // data file asks once whether the name is still that file
                    // (under its presence lock) instead
    } cases[] = {
        {"both there", true, true, 0, 0, 0, 1},
        {"data missing", false, true, 0, velko::DE_OPEN, ENOENT, 1},
        {"data cannot be opened", true, true, 1, velko::DE_OPEN, EACCES, 1},
        // the dictionary's own error (its absence), not the data file's
        {"data cannot be opened, dictionary missing", true, false, 1, velko::DE_OPEN, ENOENT, 1},
        {"dictionary open fails", true, true, 2, velko::DE_OPEN, EACCES, 1},
    };
    for (const Case& c : cases) {
        fresh();
        ::unlink(p.c_str());
        ::unlink((p + ".d").c_str());
        make_file(p, sequential(), 1);
        if (!c.data)
            ::unlink(p.c_str());
        if (!c.dict)
            ::unlink((p + ".d").c_str());
        host::count_reset();
        if (c.open_fault)
            host::fault(host::Service::Open, c.open_fault, EACCES);
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
        EXPECT_EQ(host::calls(host::Service::Stat), c.stats) << c.what;
        if (c.code == 0) {
            ASSERT_NE(f, nullptr) << c.what;
            EXPECT_EQ(f->data_handle->mode, 2) << c.what;
            EXPECT_EQ(host::calls(host::Service::Open), 2) << c.what;
            EXPECT_EQ(velko::dclose(f), 1) << c.what;
            continue;
        }
        EXPECT_EQ(f, nullptr) << c.what;
        EXPECT_EQ(code(), c.code) << c.what;
        EXPECT_EQ(number(), c.number) << c.what;
        EXPECT_EQ(name(), p.substr(0, velko::ERR_NAME)) << c.what;
        EXPECT_EQ(velko::dopenlist(), nullptr) << c.what;
        EXPECT_EQ(velko::dhandlelist(), nullptr) << c.what;
        host::fault_clear();
    }
}

TEST(OpenModes, IndexFileThatCannotBeMade)
{
    TempDir t;
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    struct Case {
        const char* what;
        host::Service service;
        long nth;
        bool short_io;
        int code;
        long number;
    } cases[] = {
        // data, dictionary, index rw, index ro (both missing), the creation
        {"creation", host::Service::Open, 5, false, velko::DE_CREATE, EACCES},
        {"first zero block", host::Service::Write, 1, false, velko::DE_MAKEIDX, ENOSPC},
        {"second zero block short", host::Service::Write, 2, true, velko::DE_MAKEIDX, ENOSPC},
    };
    for (const Case& c : cases) {
        fresh();
        ::unlink((p + ".i").c_str());
        host::fault(c.service, c.nth, c.service == host::Service::Open ? EACCES : ENOSPC,
                    c.short_io);
        EXPECT_EQ(velko::dopen(p.c_str(), "r"), nullptr) << c.what;
        EXPECT_EQ(code(), c.code) << c.what;
        EXPECT_EQ(number(), c.number) << c.what;
        EXPECT_EQ(name(), (p + ".i").substr(0, velko::ERR_NAME)) << c.what;
        EXPECT_EQ(velko::dopenlist(), nullptr) << c.what;
        EXPECT_EQ(velko::dhandlelist(), nullptr) << c.what;
        EXPECT_EQ(velko::dmakex((p + ".i").c_str()), 1) << c.what;
        EXPECT_EQ(fixture::read_file(p + ".i"), zero_index()) << c.what;
    }
}

TEST(OpenModes, IndexPathBeyondItsArea)
{
    fresh();
    std::string p(254, 'i');
    velko::FileControlBlock* f = velko::dalloc();
    ASSERT_NE(f, nullptr);
    f->path = static_cast<char*>(host::zalloc(p.size() + 1));
    std::memcpy(f->path, p.c_str(), p.size() + 1);
    EXPECT_EQ(velko::dopenx(f, "r"), -1);
    EXPECT_EQ(code(), velko::DE_OPEN);
    EXPECT_EQ(number(), ENAMETOOLONG);
    EXPECT_EQ(host::calls(host::Service::Open), 0);
    EXPECT_EQ(velko::dfree(f), 0);
}

// --- missing memory ------------------------------------------------------------

TEST(OpenMemory, EveryAllocationOfAnOpenFailsCleanly)
{
    TempDir t;
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    fixture::write_file(p + ".i", zero_index());
    // the allocations of an open of a keyed file, in order, and the name
    // recorded with 1024
    const std::string ip = p + ".i";
    const struct {
        int code;
        std::string name;
    } cases[] = {
        {velko::DE_NOFCB, ""},   // the block
        {velko::DE_OPENMEM, p},  // the path copy
        {velko::DE_DICTMEM, ""}, // the Dictionary
        {velko::DE_DICTMEM, ""}, // its fields
        {velko::DE_DICTMEM, ""}, // its indexes
        {velko::DE_KEYMEM, ""},  // the key-list references
        {velko::DE_KEYMEM, ""},  // the key parts
        {velko::DE_OPENMEM, ip}, // the index file's SharedHandle
        {velko::DE_OPENMEM, p},  // the node copy
        {velko::DE_OPENMEM, p},  // the key buffer
        {velko::DE_OPENMEM, p},  // the record buffer
        {velko::DE_OPENMEM, p},  // the data file's SharedHandle
    };
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    for (int k = 1; k <= n; k++) {
        fresh();
        host::fault(host::Service::Alloc, k, ENOMEM);
        EXPECT_EQ(velko::dopen(p.c_str(), "r"), nullptr) << k;
        EXPECT_EQ(code(), cases[k - 1].code) << k;
        EXPECT_EQ(name(), cases[k - 1].name.substr(0, velko::ERR_NAME)) << k;
        EXPECT_EQ(velko::dopenlist(), nullptr) << k;
        EXPECT_EQ(velko::dhandlelist(), nullptr) << k;
        EXPECT_EQ(host::calls(host::Service::Open), host::calls(host::Service::Close)) << k;
    }
    fresh();
    host::fault(host::Service::Alloc, n + 1, ENOMEM);
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dclose(f), 1);
}

// --- the record count ----------------------------------------------------------

TEST(OpenCount, RecordCountFromTheFileSize)
{
    TempDir t;
    struct Case {
        std::size_t size;
        bool header_slot;
        std::int32_t want;
    } cases[] = {
        {1000, false, 10}, {1000, true, 9}, {1001, false, 11}, {1001, true, 10}, {0, false, 0},
        {0, true, 0},      {99, true, 0},   {100, true, 0},    {101, true, 1},   {1, false, 1},
    };
    for (const Case& c : cases) {
        fresh();
        Dict d;
        d.rec_len = 100;
        d.nrec = 555;
        d.flags = c.header_slot ? 1 : 0;
        std::string p = t / "data";
        fixture::write_dict(p, d);
        fixture::write_file(p, Bytes(c.size, 'a'));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->nrec, 555);
        EXPECT_EQ(velko::dnrec(f), c.want) << c.size << " " << c.header_slot;
        EXPECT_EQ(f->nrec, c.want) << c.size << " " << c.header_slot;
        EXPECT_EQ(host::seek(f->fd, 0, 1), static_cast<std::int64_t>(c.size));
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

TEST(OpenCount, HashedFileCountIsTheDictionarys)
{
    TempDir t;
    for (std::size_t size : {0, 10, 12345}) {
        fresh();
        Dict d = sequential();
        d.org = 3;
        d.nrec = 50;
        std::string p = t / "data";
        fixture::write_dict(p, d);
        fixture::write_file(p, Bytes(size, 0));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(velko::dnrec(f), 50) << size;
        EXPECT_EQ(velko::dclose(f), 1);
    }
    fresh();
    velko::FileControlBlock stray{};
    EXPECT_EQ(velko::dnrec(&stray), -1);
    EXPECT_EQ(code(), velko::DE_NOTOPEN);
}

// --- validation and close ----------------------------------------------------

TEST(OpenValid, AccessWantedAgainstTheOpenMode)
{
    TempDir t;
    struct Case {
        const char* mode;
        bool indexed;
        int want;
        int code; // 0: allowed
    } cases[] = {
        {"w", false, velko::WANT_READ, velko::DE_NOREAD},
        {"a", false, velko::WANT_READ, velko::DE_NOREAD},
        {"r", false, velko::WANT_WRITE, velko::DE_NOWRITE},
        {"r", false, velko::WANT_INDEX, velko::DE_NOTINDEXED},
        {"u", false, velko::WANT_READ | velko::WANT_INDEX, velko::DE_NOTINDEXED},
        {"w", true, velko::WANT_READ | velko::WANT_INDEX, velko::DE_NOREAD},
        {"r", false, velko::WANT_READ, 0},
        {"u", false, velko::WANT_READ | velko::WANT_WRITE, 0},
        {"w", false, velko::WANT_WRITE, 0},
        {"a", false, velko::WANT_WRITE, 0},
        {"r", true, velko::WANT_READ | velko::WANT_INDEX, 0},
        {"a", false, velko::WANT_NONE, 0},
    };
    for (const Case& c : cases) {
        fresh();
        std::string p = t / "data";
        make_file(p, c.indexed ? keyed() : sequential(), 3);
        velko::FileControlBlock* f = velko::dopen(p.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        f->cur_rec = 3;
        f->fd = -5;
        velko::derror_reset();
        EXPECT_EQ(velko::dvalid(f, c.want), c.code == 0 ? 1 : 0) << c.mode << " " << c.want;
        EXPECT_EQ(code(), c.code) << c.mode << " " << c.want;
        if (c.code != 0) {
            EXPECT_EQ(f->cur_rec, -1) << c.mode << " " << c.want;
            EXPECT_EQ(name(), p.substr(0, velko::ERR_NAME)) << c.mode << " " << c.want;
        } else {
            EXPECT_EQ(f->cur_rec, 3) << c.mode << " " << c.want;
            EXPECT_EQ(f->fd, f->data_handle->fd) << c.mode << " " << c.want;
        }
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

TEST(OpenValid, BlocksNotOpenAndHandlesGone)
{
    TempDir t;
    fresh();
    velko::FileControlBlock stray{};
    stray.cur_rec = 4;
    EXPECT_EQ(velko::dvalid(&stray, velko::WANT_NONE), 0);
    EXPECT_EQ(code(), velko::DE_NOTOPEN);
    EXPECT_EQ(stray.cur_rec, 4);
    fresh();
    EXPECT_EQ(velko::dclose(&stray), -1);
    EXPECT_EQ(code(), velko::DE_NOTOPEN);

    // a block whose SharedHandle went away
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    for (bool index : {false, true}) {
        fresh();
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(velko::hclose(index ? f->idx_fd : f->fd), index ? f->idx_fd : f->fd);
        EXPECT_EQ(velko::dvalid(f, velko::WANT_NONE), 0) << index;
        EXPECT_EQ(code(), velko::DE_NOTOPEN) << index;
        EXPECT_EQ(f->cur_rec, -1) << index;
        EXPECT_EQ(velko::dclose(f), -1) << index;
        velko::hclose(index ? f->fd : f->idx_fd);
        EXPECT_EQ(velko::dfree(f), 0);
        EXPECT_EQ(velko::dhandlelist(), nullptr);
    }
}

// A scan validates one block again and again, and the proof that it is open
// is kept between calls; every change of the open or handle lists ends the
// proof, so that the answer is the one a walk of the lists gives.
TEST(OpenValid, AKeptProofEndsWithEveryChangeOfTheLists)
{
    TempDir t;
    std::string p = t / "data";
    std::string q = t / "other";
    make_file(p, keyed(), 1);
    make_file(q, keyed(), 1);
    enum class Change { HandleGone, IndexGone, CopyElsewhere, OtherOpenAndClosed };
    struct Case {
        const char* what;
        Change change;
        int valid;
    } cases[] = {{"its data handle closed", Change::HandleGone, 0},
                 {"its index handle closed", Change::IndexGone, 0},
                 {"a copy of the block", Change::CopyElsewhere, 0},
                 {"another file opened and closed", Change::OtherOpenAndClosed, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(velko::dvalid(f, velko::WANT_READ), 1);
        ASSERT_EQ(velko::dvalid(f, velko::WANT_READ), 1);
        velko::FileControlBlock copy = *f;
        velko::FileControlBlock* checked = f;
        int data_fd = f->fd, idx_fd = f->idx_fd;
        switch (c.change) {
        case Change::HandleGone:
            velko::hclose(data_fd);
            break;
        case Change::IndexGone:
            velko::hclose(idx_fd);
            break;
        case Change::CopyElsewhere:
            checked = &copy;
            break;
        case Change::OtherOpenAndClosed: {
            velko::FileControlBlock* g = velko::dopen(q.c_str(), "r");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(velko::dvalid(g, velko::WANT_READ), 1);
            EXPECT_EQ(velko::dclose(g), 1);
            break;
        }
        }
        f->fd = -1;
        fresh();
        EXPECT_EQ(velko::dvalid(checked, velko::WANT_READ), c.valid);
        EXPECT_EQ(code(), c.valid ? 0 : velko::DE_NOTOPEN);
        if (c.valid) {
            EXPECT_EQ(f->fd, data_fd) << "the handle refreshed from its SharedHandle";
        }
        if (c.change == Change::HandleGone || c.change == Change::IndexGone) {
            velko::hclose(c.change == Change::HandleGone ? idx_fd : data_fd);
            EXPECT_EQ(velko::dfree(f), 0);
        } else {
            f->fd = data_fd;
            EXPECT_EQ(velko::dclose(f), 1);
        }
        EXPECT_EQ(velko::dhandlelist(), nullptr);
    }
}

// --- blocks -----------------------------------------------------------------------

TEST(OpenBlocks, IdentifiersAreNonZeroAndUniqueAmongOpenBlocks)
{
    fresh();
    velko::FileControlBlock* held = velko::dalloc();
    ASSERT_NE(held, nullptr);
    velko::FileControlBlock* other = velko::dalloc();
    ASSERT_NE(other, nullptr);
    // more than one turn of the 16-bit counter
    for (long i = 0; i < 70000; i++) {
        velko::FileControlBlock* f = velko::dalloc();
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->ident, 0) << i;
        ASSERT_NE(f->ident, held->ident) << i;
        ASSERT_NE(f->ident, other->ident) << i;
        ASSERT_EQ(velko::dfree(f), 0);
    }
    EXPECT_NE(held->ident, other->ident);
    EXPECT_EQ(velko::dfree(other), 0);
    EXPECT_EQ(velko::dfree(held), 0);
    EXPECT_EQ(velko::dopenlist(), nullptr);
}

TEST(OpenBlocks, FreeReleasesWhatTheBlockOwns)
{
    fresh();
    velko::FileControlBlock* f = velko::dalloc();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(velko::dopenlist(), f);
    f->path = static_cast<char*>(host::zalloc(8));
    f->rec_buf = static_cast<unsigned char*>(host::zalloc(10));
    f->key_buf = static_cast<unsigned char*>(host::zalloc(10));
    f->node_copy = static_cast<unsigned char*>(host::zalloc(velko::NODE_SIZE));
    f->db_name = static_cast<char*>(host::zalloc(8));
    f->lfile_name = static_cast<char*>(host::zalloc(8));
    auto* entries =
        static_cast<velko::FieldTransfer*>(host::zalloc(2 * sizeof(velko::FieldTransfer)));
    f->field_list = static_cast<velko::FieldTransfer**>(host::zalloc(3 * sizeof(void*)));
    f->field_list[0] = &entries[0];
    f->field_list[1] = &entries[1];
    auto* parts = static_cast<velko::KeyPart*>(host::zalloc(16 * sizeof(velko::KeyPart)));
    f->key_lists = static_cast<velko::KeyPart**>(host::zalloc(2 * sizeof(void*)));
    f->key_lists[0] = parts;
    f->key_lists[1] = parts + 8;
    // the leak checker of the sanitizer build sees anything left behind
    EXPECT_EQ(velko::dfree(f), 0);
    EXPECT_EQ(velko::dopenlist(), nullptr);
    velko::FileControlBlock stray{};
    EXPECT_EQ(velko::dfree(&stray), -1);
}

// --- the lock layer ---------------------------------------------------------------

struct Seen {
    velko::FileControlBlock* f;
    int mode;
    std::int64_t pos;
    std::int32_t length;
};
std::vector<Seen> seen;

// Whether another open of the file (a description of its own, as another
// process has) can take the whole-file lock now; it lets it go at once.
bool others_can_lock(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
}

// dlockf takes the data file's lock for as long as the block holds it: no
// other open can take it meanwhile, dunlockf lets it go, and a lock another
// holds makes dlockf fail.
TEST(OpenLocks, TheDataFileLockKeepsOthersOutUntilReleased)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(others_can_lock(p));
    EXPECT_EQ(velko::dlockf(f), 1);
    EXPECT_FALSE(others_can_lock(p)) << "the lock is not held";
    EXPECT_EQ(velko::dunlockf(f), 1);
    EXPECT_TRUE(others_can_lock(p)) << "the lock was not released";

    int other = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(velko::dlockf(f), 0) << "granted a lock another holds";
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
    EXPECT_EQ(velko::dlockf(f), 1);
    EXPECT_EQ(velko::dclose(f), 1);
    EXPECT_TRUE(others_can_lock(p)) << "the close did not release the lock";
}

// A file opened before another run of wipedat renamed its new file over the
// name is no longer the file the name stands for: dlockf refuses it (busy),
// and keeps no lock of the old file.
TEST(OpenLocks, AFileReplacedAfterItsOpenIsRefused)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, keyed(), 3);
    // Opened for reading: an open for update holds the presence lock, which
    // keeps the clearing out.
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    fixture::Run other = fixture::run({WIPEDAT_BIN, p}, t.path(), {"DBASE=", "HOST_FAULT="});
    ASSERT_EQ(other.status, 0) << other.err;
    errno = 0;
    EXPECT_EQ(velko::dlockf(f), 0) << "locked a file that the name no longer names";
    EXPECT_EQ(errno, EWOULDBLOCK);
    // The old file, through a description of its own: not left locked.
    std::string old = "/proc/self/fd/" + std::to_string(f->fd);
    EXPECT_TRUE(others_can_lock(old));
    EXPECT_EQ(velko::dclose(f), 1);
}

// The region locks of the index file are granted at once (0) and take no
// lock of the file system; an observer sees each with its mode, position and
// length.
TEST(OpenLocks, RegionLocksAreGrantedAtOnceAndObserved)
{
    TempDir t;
    fresh();
    std::string p = t / "data";
    make_file(p, keyed(), 1);
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    seen.clear();
    velko::dlockr_observe(
        [](velko::FileControlBlock* b, int mode, std::int64_t pos, std::int32_t length) {
            seen.push_back({b, mode, pos, length});
        });
    host::seek(f->idx_fd, 12, 0);
    EXPECT_EQ(velko::dlockr(f, 1, 4), 0);
    EXPECT_TRUE(others_can_lock(p + ".i"));
    host::seek(f->idx_fd, 1024, 0);
    EXPECT_EQ(velko::dlockr(f, 0, 512), 0);
    velko::dlockr_observe(nullptr);
    EXPECT_EQ(velko::dlockr(f, 1, 4), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].f, f);
    EXPECT_EQ(seen[0].mode, 1);
    EXPECT_EQ(seen[0].pos, 12);
    EXPECT_EQ(seen[0].length, 4);
    EXPECT_EQ(seen[1].mode, 0);
    EXPECT_EQ(seen[1].pos, 1024);
    EXPECT_EQ(seen[1].length, 512);
    EXPECT_EQ(velko::dclose(f), 1);
}

} // namespace
