// Record slots and the transfer of records: record numbers and positions,
// slot reads and writes with their errors, the commit of a grown file, the
// round trip of dwrite and dread, field lists and the sequence check.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "accesstest.h"
#include "dict.h"
#include "files.h"
#include "host.h"
#include "velko.h"

using fixture::Bytes;
using fixture::DataFile;
using fixture::Dict;
using fixture::Slot;
using fixture::TempDir;

namespace {

using namespace fixture::accesstest;

// A slot here is 10 bytes: 3 bytes before the data area and 7 bytes of data. The positions and
// file sizes in the case tables below are worked out by hand as multiples of 10, so changing this
// length means redoing them.
constexpr int REC_LEN = 10;
// Byte 0 of a slot is the status. Bytes 1 and 2 lie between it and the data area, and the write
// tests expect them to be zero in a slot that dwrite has built.
constexpr int DATA_OFF = 3;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;

// The defaults describe a plain file without a header slot whose dictionary counts no records,
// which is what a case written as {} gets. The cases call org 3 hashed; there nrec is the upper
// limit for record numbers, even where the file holds more slots.
struct Layout {
    std::int16_t org = 1;
    std::int32_t nrec = 0;
    bool header_slot = false;
};

// A data file of `slots` (after the header slot when there is one), with its
// dictionary; slot i holds the text "s<i>".
std::string make(const TempDir& t, const Layout& l, const std::vector<Slot>& slots)
{
    std::string p = t / "data";
    Dict d;
    d.rec_len = REC_LEN;
    d.data_off = DATA_OFF;
    d.org = l.org;
    d.nrec = l.nrec;
    // The lowest bit of the flags announces the header slot. It has to agree with the slot written
    // below, since the flag alone decides whether record 1 lies at byte 0 or at byte 10.
    d.flags = l.header_slot ? 1 : 0;
    fixture::write_dict(p, d);
    DataFile f;
    f.rec_len = REC_LEN;
    f.data_off = DATA_OFF;
    // The header gets the status 'h' instead of 'a'. The slot read test still expects its text
    // back, so dgetslot delivers a slot whatever its status; refusing inactive ones is left to
    // dread.
    if (l.header_slot)
        f.header = Slot{'h', fixture::text_data("head", DATA_LEN)};
    f.slots = slots;
    fixture::write_data(p, f);
    return p;
}

// The text carries the record number, not the slot number: with a header slot in front, record 1
// is still "s1" although it sits in the second slot.
std::vector<Slot> active(int n)
{
    std::vector<Slot> v;
    for (int i = 1; i <= n; i++)
        v.push_back({'a', fixture::text_data("s" + std::to_string(i), DATA_LEN)});
    return v;
}

// Used on the record buffer after a failure, to show that no bytes of an earlier or half-read slot
// remain there.
bool all_zero(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// Seeking by 0 from the current position (whence 1) returns the offset without moving it.
std::int64_t position(velko::FileControlBlock* f)
{
    return host::seek(f->fd, 0, 1);
}

// dseek returns the number of the slot counted from 1, header included, and -1 when it refuses.
// Record 3 lies at (3 - 1) * 10 = 20 without a header; with one it is slot 4 at 3 * 10 = 30. A
// record that must exist but lies past the end is refused after the seek, so the case for record 4
// gives -1 and still leaves the position at 30.
TEST(SlotNumbers, RecordNumbersMapToSlotPositions)
{
    TempDir t;
    struct Case {
        const char* what;
        Layout layout;
        std::int32_t r;
        int must_exist;
        std::int32_t result;
        std::int64_t pos; // -1: not checked
    } cases[] = {
        {"first record", {}, 1, 1, 1, 0},
        {"third record", {}, 3, 1, 3, 20},
        {"record 0 without header slot", {}, 0, 0, -1, -1},
        {"negative", {}, -1, 0, -1, -1},
        {"past the end, must exist", {}, 4, 1, -1, 30},
        {"past the end, may be written", {}, 4, 0, 4, 30},
        {"far past the end", {}, 100, 0, 100, 990},
        {"header slot", {1, 0, true}, 0, 1, 1, 0},
        {"first record after the header", {1, 0, true}, 1, 1, 2, 10},
        {"last record with header", {1, 0, true}, 3, 1, 4, 30},
        {"past the end with header", {1, 0, true}, 4, 1, -1, 40},
        {"negative with header", {1, 0, true}, -1, 0, -1, -1},
        {"hashed above nrec", {3, 50, false}, 51, 0, -1, -1},
        {"hashed at nrec", {3, 50, false}, 50, 0, 50, 490},
        {"hashed at nrec, not yet in the file", {3, 50, false}, 50, 1, -1, 490},
        {"hashed with header above nrec", {3, 2, true}, 3, 0, -1, -1},
        {"hashed with header at nrec", {3, 2, true}, 2, 1, 3, 20},
    };
    for (const Case& c : cases) {
        fresh();
        std::string p = make(t, c.layout, active(3));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr) << c.what;
        // Offset 7 is no slot boundary and matches none of the expected positions, so a position
        // that comes out right was set by dseek and not left over from the open.
        host::seek(f->fd, 7, 0);
        EXPECT_EQ(velko::dseek(f, c.r, c.must_exist), c.result) << c.what;
        if (c.pos >= 0) {
            EXPECT_EQ(position(f), c.pos) << c.what;
        }
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

// dgetslot fills the record buffer with a complete slot and returns 1, or clears the buffer and
// returns 0. A slot that does not exist gives DE_RECNO; one that begins in the file but is cut
// short gives DE_IO. For a hashed file nrec decides: record 3 is refused with nrec 2 although its
// slot is in the file.
TEST(SlotRead, SlotsAreReadWholeOrNotAtAll)
{
    TempDir t;
    struct Case {
        const char* what;
        Layout layout;
        std::size_t extra; // bytes of a partial slot after the full ones
        std::int32_t r;
        int code;         // 0: read
        const char* text; // the data area read
    } cases[] = {
        {"first", {}, 0, 1, 0, "s1"},
        {"last", {}, 0, 3, 0, "s3"},
        {"just past the end", {}, 0, 4, velko::DE_RECNO, nullptr},
        {"record 0", {}, 0, 0, velko::DE_RECNO, nullptr},
        {"header slot", {1, 0, true}, 0, 0, 0, "head"},
        {"after the header", {1, 0, true}, 0, 1, 0, "s1"},
        {"-1 with header", {1, 0, true}, 0, -1, velko::DE_RECNO, nullptr},
        {"partial last slot", {}, 4, 4, velko::DE_IO, nullptr},
        {"hashed above nrec", {3, 2, false}, 0, 3, velko::DE_RECNO, nullptr},
    };
    for (const Case& c : cases) {
        fresh();
        std::string p = make(t, c.layout, active(3));
        // Four bytes after three full slots make a file of 34 bytes. Slot 4 starts at 30, inside
        // the file, so the position is accepted and it is the read that fails. The bytes are 'a',
        // so judged by its status the piece would pass for an active record.
        if (c.extra) {
            Bytes b = fixture::read_file(p);
            b.insert(b.end(), c.extra, 'a');
            fixture::write_file(p, b);
        }
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr) << c.what;
        // The filler makes both outcomes visible: the data bytes must come from the read, and the
        // zeros after a failure from clearing the buffer.
        std::memset(f->rec_buf, 0xEE, REC_LEN);
        velko::derror_reset();
        EXPECT_EQ(velko::dgetslot(f, c.r), c.code == 0 ? 1 : 0) << c.what;
        EXPECT_EQ(code(), c.code) << c.what;
        if (c.code == 0) {
            Bytes want = fixture::text_data(c.text, DATA_LEN);
            EXPECT_EQ(std::memcmp(f->rec_buf + DATA_OFF, want.data(), DATA_LEN), 0) << c.what;
        } else {
            EXPECT_TRUE(all_zero(f->rec_buf, REC_LEN)) << c.what;
            EXPECT_EQ(cls(), 4) << c.what;
        }
        if (c.code == velko::DE_IO) {
            // The error keeps no more than ERR_NAME characters of the file name, so the expected
            // path is cut to the same length.
            EXPECT_EQ(name(), p.substr(0, velko::ERR_NAME)) << c.what;
            EXPECT_EQ(number(), 0) << c.what; // the file ended; no system error
        }
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

// A read the system refuses and a read that returns too few bytes both end in DE_IO, but only the
// refused one has a system error number. The short read reports 0 even though the fault was set up
// with EIO.
TEST(SlotRead, FailedAndShortReadsOfTheSystem)
{
    TempDir t;
    std::string p = make(t, {}, active(2));
    struct Case {
        bool short_io;
        long number;
    } cases[] = {{false, EIO}, {true, 0}};
    for (const Case& c : cases) {
        fresh();
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        unsigned char rec[DATA_LEN];
        std::memset(rec, 0x11, sizeof rec);
        // Set by hand, because a newly opened block has delivered nothing yet and the reset to 0
        // could not be seen otherwise.
        f->delivered = 1;
        // The fault hits the next read and no later one, which is why the same dread succeeds
        // further down without reopening the file.
        host::fault(host::Service::Read, 1, EIO, c.short_io);
        EXPECT_EQ(velko::dread(rec, 2, f), -1) << c.short_io;
        EXPECT_EQ(code(), velko::DE_IO) << c.short_io;
        EXPECT_EQ(number(), c.number) << c.short_io;
        EXPECT_TRUE(all_zero(f->rec_buf, REC_LEN)) << c.short_io;
        EXPECT_EQ(f->delivered, 0) << c.short_io;
        // The current record is where the open left it: a failure past the validation clears
        // delivered but does not move the sequence.
        EXPECT_EQ(f->cur_rec, 1) << c.short_io;
        EXPECT_EQ(rec[0], 0x11) << c.short_io; // the caller's record is untouched
        EXPECT_EQ(velko::dread(rec, 2, f), 2) << c.short_io;
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

TEST(SlotRead, InactiveSlotsAreNotDelivered)
{
    TempDir t;
    fresh();
    std::vector<Slot> slots = active(5);
    // Three ways of not being active: never used (0), deleted ('d') and a capital 'A'. The last
    // shows that the status must be exactly 'a', with no folding of case.
    slots[1].status = 0;
    slots[2].status = 'd';
    slots[3].status = 'A';
    std::string p = make(t, {}, slots);
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    unsigned char rec[DATA_LEN];
    // A good read of record 5 first gives cur_rec a value that none of the refused records 2, 3
    // and 4 would produce, so its staying at 5 means something.
    ASSERT_EQ(velko::dread(rec, 5, f), 5);
    for (std::int32_t r : {2, 3, 4}) {
        std::memset(rec, 0x22, sizeof rec);
        EXPECT_EQ(velko::dread(rec, r, f), -1) << r;
        EXPECT_EQ(code(), velko::DE_INACTIVE) << r;
        EXPECT_EQ(cls(), 16) << r;
        // For DE_INACTIVE the error number holds the record number, not a system error.
        EXPECT_EQ(number(), r) << r;
        EXPECT_EQ(f->delivered, 0) << r;
        EXPECT_EQ(f->cur_rec, 5) << r;
        EXPECT_EQ(rec[0], 0x22) << r;
    }
    EXPECT_EQ(velko::dclose(f), 1);

    // a freshly recreated hashed file: all zero, nothing active
    fresh();
    Dict d;
    d.org = 3;
    d.nrec = 4;
    d.rec_len = REC_LEN;
    d.data_off = DATA_OFF;
    fixture::write_dict(t / "hashed", d);
    // Four slots of zeros match nrec 4. Records 1 to 4 therefore exist and are inactive, while
    // record 5 is above nrec and fails with DE_RECNO before its status could matter.
    fixture::write_file(t / "hashed", Bytes(4 * REC_LEN, 0));
    f = velko::dopen((t / "hashed").c_str(), "r");
    ASSERT_NE(f, nullptr);
    for (std::int32_t r = 1; r <= 4; r++) {
        EXPECT_EQ(velko::dread(rec, r, f), -1) << r;
        EXPECT_EQ(code(), velko::DE_INACTIVE) << r;
    }
    EXPECT_EQ(velko::dread(rec, 5, f), -1);
    EXPECT_EQ(code(), velko::DE_RECNO);
    EXPECT_EQ(velko::dclose(f), 1);
}

// Run with and without a header slot, so that the write and the read are held to the same shift of
// positions.
TEST(SlotWrite, WriteReadRoundTrip)
{
    TempDir t;
    for (bool header : {false, true}) {
        fresh();
        std::string p = make(t, {1, 3, header}, active(3));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
        ASSERT_NE(f, nullptr);
        // The zero byte and 0xFF inside the record show that the transfer counts bytes: a copy
        // that treated the data as text would stop at the fourth byte.
        unsigned char rec[DATA_LEN] = {'x', 1, 2, 0, 0xFF, 'y', 'z'};
        EXPECT_EQ(velko::dwrite(rec, 2, f), 2) << header;
        EXPECT_EQ(f->cur_rec, 2);
        EXPECT_EQ(f->delivered, 1);
        // The file is read while the block is still open, so dwrite itself must have brought the
        // slot to the file, not dclose.
        Bytes file = fixture::read_file(p);
        // Record 2 starts at byte 10 without a header slot and at byte 20 with one.
        std::size_t at = static_cast<std::size_t>(header ? 2 : 1) * REC_LEN;
        ASSERT_GE(file.size(), at + REC_LEN);
        EXPECT_EQ(file[at], 'a') << header;
        EXPECT_EQ(file[at + 1], 0) << header;
        EXPECT_EQ(file[at + 2], 0) << header;
        EXPECT_EQ(std::memcmp(&file[at + DATA_OFF], rec, DATA_LEN), 0) << header;
        // the neighbours are untouched
        Bytes s1 = fixture::text_data("s1", DATA_LEN);
        EXPECT_EQ(std::memcmp(&file[at - REC_LEN + DATA_OFF], s1.data(), DATA_LEN), 0);

        unsigned char back[DATA_LEN] = {};
        // Reading record 1 in between replaces what the write left in the record buffer, so the
        // bytes compared for record 2 have to come from the file.
        EXPECT_EQ(velko::dread(back, 1, f), 1);
        EXPECT_EQ(f->cur_rec, 1);
        EXPECT_EQ(velko::dread(back, 2, f), 2);
        EXPECT_EQ(std::memcmp(back, rec, DATA_LEN), 0) << header;
        EXPECT_EQ(f->delivered, 1);
        EXPECT_EQ(f->cur_rec, 2);
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

// Record 0 is a valid number where there is a header slot, so a dwrite that returns 0 has
// succeeded; failure is -1. Writing the header also turns its status from the 'h' of the fixture
// into 'a'.
TEST(SlotWrite, HeaderSlotIsRecordZero)
{
    TempDir t;
    fresh();
    std::string p = make(t, {1, 1, true}, active(1));
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    Bytes h = fixture::text_data("HEAD", DATA_LEN);
    EXPECT_EQ(velko::dwrite(h.data(), 0, f), 0);
    Bytes file = fixture::read_file(p);
    EXPECT_EQ(file[0], 'a');
    EXPECT_EQ(std::memcmp(&file[DATA_OFF], h.data(), DATA_LEN), 0);
    EXPECT_EQ(velko::dwrite(h.data(), -1, f), -1);
    EXPECT_EQ(code(), velko::DE_RECNO);
    EXPECT_EQ(f->cur_rec, 0); // left as it was by a failure past the validation
    EXPECT_EQ(velko::dclose(f), 1);
}

// A write commits the file when the record number is above the block's nrec in a file that is not
// hashed. The block's count decides, not the real size: with nrec 0 in the dictionary, writing
// record 2 of three commits though the file stays at 30 bytes. A hashed file at nrec 5 grows from
// 30 to 50 bytes without a commit, because its number of slots is fixed by nrec.
TEST(SlotWrite, GrowingTheFileCommitsIt)
{
    TempDir t;
    struct Case {
        const char* what;
        Layout layout;
        std::int32_t r;
        std::int64_t size; // the file's size afterwards
        long commits;
    } cases[] = {
        {"one slot past the end", {1, 3, false}, 4, 40, 1},
        {"within the file", {1, 3, false}, 2, 30, 0},
        {"the last record", {1, 3, false}, 3, 30, 0},
        {"a gap of slots", {1, 3, false}, 6, 60, 1},
        {"dictionary nrec 0", {1, 0, false}, 2, 30, 1},
        {"hashed, at nrec", {3, 5, false}, 5, 50, 0},
        {"with header, one past", {1, 3, true}, 4, 50, 1},
    };
    for (const Case& c : cases) {
        fresh();
        std::string p = make(t, c.layout, active(3));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "a");
        ASSERT_NE(f, nullptr) << c.what;
        Bytes rec = fixture::text_data("new", DATA_LEN);
        // The counter is compared before and after the write, so commits made while opening the
        // file do not count.
        long before = host::calls(host::Service::Commit);
        EXPECT_EQ(velko::dwrite(rec.data(), c.r, f), c.r) << c.what;
        EXPECT_EQ(host::calls(host::Service::Commit) - before, c.commits) << c.what;
        EXPECT_EQ(fixture::file_size(p), c.size) << c.what;
        EXPECT_EQ(f->nrec, c.layout.nrec) << c.what; // dnrec recomputes it
        EXPECT_EQ(velko::dclose(f), 1);
    }
    // a record past the end of a hashed file cannot be written
    fresh();
    std::string p = make(t, {3, 3, false}, active(3));
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    Bytes rec = fixture::text_data("new", DATA_LEN);
    // dputslot is called directly here, below dwrite. Record 4 is above nrec 3, so it returns 0,
    // clears the filler from the buffer and leaves the file at its 30 bytes.
    std::memset(f->rec_buf, 0xEE, REC_LEN);
    EXPECT_EQ(velko::dputslot(f, 4), 0);
    EXPECT_EQ(code(), velko::DE_RECNO);
    EXPECT_TRUE(all_zero(f->rec_buf, REC_LEN));
    EXPECT_EQ(fixture::file_size(p), 30);
    EXPECT_EQ(velko::dclose(f), 1);
}

// A short write is reported with the system's number, ENOSPC, just as a refused one is; this
// differs from the short read, which reports 0. The sequence stays at record 1 and delivered is 0
// in both cases.
TEST(SlotWrite, FailedAndShortWrites)
{
    TempDir t;
    for (bool short_io : {false, true}) {
        fresh();
        std::string p = make(t, {}, active(2));
        velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
        ASSERT_NE(f, nullptr);
        Bytes rec = fixture::text_data("new", DATA_LEN);
        host::fault(host::Service::Write, 1, ENOSPC, short_io);
        EXPECT_EQ(velko::dwrite(rec.data(), 2, f), -1) << short_io;
        EXPECT_EQ(code(), velko::DE_IO) << short_io;
        EXPECT_EQ(cls(), 22) << short_io;
        EXPECT_EQ(number(), ENOSPC) << short_io;
        EXPECT_EQ(name(), p.substr(0, velko::ERR_NAME)) << short_io;
        EXPECT_EQ(f->delivered, 0) << short_io;
        EXPECT_EQ(f->cur_rec, 1) << short_io;
        // the slot built stays in the buffer
        EXPECT_EQ(f->rec_buf[0], 'a') << short_io;
        EXPECT_EQ(std::memcmp(f->rec_buf + DATA_OFF, rec.data(), DATA_LEN), 0) << short_io;
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

// Two kinds of failure must be told apart. An operation the open mode does not allow sets cur_rec
// to -1, and dseqchk then fails with DE_SEQ. A permitted operation that fails later, such as
// reading record 99 of three, leaves cur_rec and the sequence as they were.
TEST(SlotAccess, RefusedOperationsCancelTheSequence)
{
    TempDir t;
    std::string p = make(t, {}, active(3));
    unsigned char rec[DATA_LEN] = {};
    struct Case {
        const char* mode;
        bool write;
        int code;
    } cases[] = {
        {"w", false, velko::DE_NOREAD},
        {"a", false, velko::DE_NOREAD},
        {"r", true, velko::DE_NOWRITE},
    };
    for (const Case& c : cases) {
        fresh();
        if (c.mode[0] == 'w')
            p = make(t, {}, active(3)); // w emptied it
        velko::FileControlBlock* f = velko::dopen(p.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        // Directly after the open the sequence is intact, so the failure of the second check comes
        // from the refused operation.
        EXPECT_EQ(velko::dseqchk(f), 1) << c.mode;
        std::int32_t got = c.write ? velko::dwrite(rec, 1, f) : velko::dread(rec, 1, f);
        EXPECT_EQ(got, -1) << c.mode;
        EXPECT_EQ(code(), c.code) << c.mode;
        EXPECT_EQ(f->cur_rec, -1) << c.mode;
        // Clears the code of the refused operation, so that DE_SEQ below can only have been set by
        // dseqchk.
        velko::derror_reset();
        EXPECT_EQ(velko::dseqchk(f), 0) << c.mode;
        EXPECT_EQ(code(), velko::DE_SEQ) << c.mode;
        EXPECT_EQ(f->cur_rec, -1) << c.mode;
        EXPECT_EQ(velko::dclose(f), 1);
    }
    // a failure past the validation does not cancel it
    fresh();
    p = make(t, {}, active(3));
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(velko::dread(rec, 2, f), 2);
    EXPECT_EQ(velko::dread(rec, 99, f), -1);
    EXPECT_EQ(code(), velko::DE_RECNO);
    EXPECT_EQ(f->cur_rec, 2);
    EXPECT_EQ(velko::dseqchk(f), 1);
    // A negative value other than -1 also counts as a cancelled sequence, and dseqchk brings it
    // back to -1.
    f->cur_rec = -7;
    EXPECT_EQ(velko::dseqchk(f), 0);
    EXPECT_EQ(f->cur_rec, -1);
    EXPECT_EQ(velko::dclose(f), 1);

    fresh();
    // A block of zeros that no dopen has filled is recognized as not open, and neither call goes
    // on to use its other members.
    velko::FileControlBlock stray{};
    EXPECT_EQ(velko::dread(rec, 1, &stray), -1);
    EXPECT_EQ(code(), velko::DE_NOTOPEN);
    EXPECT_EQ(velko::dwrite(rec, 1, &stray), -1);
    EXPECT_EQ(code(), velko::DE_NOTOPEN);
}

// A field list built by hand, as the block's close frees it: the entries in
// one block, the list of references ending with null.
void install(velko::FileControlBlock* f, const std::vector<velko::FieldTransfer>& entries)
{
    auto* block =
        static_cast<velko::FieldTransfer*>(host::zalloc(entries.size() * sizeof(entries[0])));
    // One reference more than there are entries. The loop below stores no terminator, so the
    // closing null is the zeroed last element.
    auto* list = static_cast<velko::FieldTransfer**>(
        host::zalloc((entries.size() + 1) * sizeof(velko::FieldTransfer*)));
    // ASSERT_NE returns from this function only; the calling test would go on with no field list
    // installed.
    ASSERT_NE(block, nullptr);
    ASSERT_NE(list, nullptr);
    for (std::size_t i = 0; i < entries.size(); i++) {
        block[i] = entries[i];
        list[i] = &block[i];
    }
    // The block owns both allocations from here on, and dclose frees them. That is why they come
    // from the host's allocator and not from a vector.
    f->field_list = list;
}

// The first entry takes "AB" to slot bytes 8 and 9, the second "EFG" to bytes 3 to 5, the third
// "C" to byte 1. The last would cover bytes 8 to 11 of a slot that ends at 9; the results show
// that nothing beyond the slot is moved, since byte 3 of the caller's record stays '.'.
TEST(SlotTransfer, FieldListMovesOnlyItsFields)
{
    TempDir t;
    fresh();
    std::string p = make(t, {}, active(2));
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    // length, offset in the slot, offset in the caller's record
    install(f, {{2, 8, 0}, {3, 3, 4}, {1, 1, 2}, {4, REC_LEN - 2, 0}});
    unsigned char rec[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ(velko::dwrite(rec, 2, f), 2);
    Bytes file = fixture::read_file(p);
    // D and H belong to no field and do not reach the file. Bytes 2, 6 and 7, which no field
    // covers, are written as zero.
    const unsigned char want[REC_LEN] = {'a', 'C', 0, 'E', 'F', 'G', 0, 0, 'A', 'B'};
    ASSERT_EQ(file.size(), 2u * REC_LEN);
    EXPECT_EQ(std::memcmp(&file[REC_LEN], want, REC_LEN), 0);

    // out: each field to its place, the rest of the caller's record untouched
    unsigned char back[8];
    std::memset(back, '.', sizeof back);
    EXPECT_EQ(velko::dread(back, 2, f), 2);
    const unsigned char want_back[8] = {'A', 'B', 'C', '.', 'E', 'F', 'G', '.'};
    EXPECT_EQ(std::memcmp(back, want_back, sizeof back), 0);

    // the transfer of the record buffer in both directions
    std::memset(back, '.', sizeof back);
    std::memcpy(f->rec_buf, "a123456789", REC_LEN);
    // Direction 'f' copies from the record buffer to the caller: bytes 8 and 9 ("89") go to the
    // front, byte 1 ("1") to place 2, bytes 3 to 5 ("345") to place 4.
    velko::dxfer(f, back, 'f');
    const unsigned char want_out[8] = {'8', '9', '1', '.', '3', '4', '5', '.'};
    EXPECT_EQ(std::memcmp(back, want_out, sizeof back), 0);
    // Direction 'i' copies into the buffer and leaves the bytes between the fields alone, so '2',
    // '6' and '7' survive. The zeros seen after dwrite are therefore not the work of dxfer.
    velko::dxfer(f, rec, 'i');
    EXPECT_EQ(std::memcmp(f->rec_buf, "aC2EFG67AB", REC_LEN), 0);
    EXPECT_EQ(velko::dclose(f), 1); // frees the list (the leak checker watches)
}

TEST(SlotTransfer, WithoutFieldListTheDataAreaMovesWhole)
{
    TempDir t;
    fresh();
    std::string p = make(t, {}, active(1));
    velko::FileControlBlock* f = velko::dopen(p.c_str(), "u");
    ASSERT_NE(f, nullptr);
    // One byte longer than the data area: the '.' at its end shows that exactly 7 bytes are moved.
    unsigned char rec[DATA_LEN + 1];
    std::memset(rec, '.', sizeof rec);
    std::memcpy(f->rec_buf, "a__ABCDEFG", REC_LEN);
    velko::dxfer(f, rec, 'f');
    EXPECT_EQ(std::memcmp(rec, "ABCDEFG.", sizeof rec), 0);
    std::memcpy(rec, "1234567", DATA_LEN);
    velko::dxfer(f, rec, 'i');
    EXPECT_EQ(std::memcmp(f->rec_buf, "a__1234567", REC_LEN), 0);
    EXPECT_EQ(velko::dclose(f), 1);
}

// movb copies front to back: where the destination lies after the source
// within it, the first bytes copied are copied again; every other copy is a
// plain one. clrb clears exactly its count.
TEST(ByteHelpers, CopyFrontToBackAndClear)
{
    struct Case {
        const char* what;
        std::size_t dst, src, count;
        std::string want;
    } cases[] = {
        {"apart", 8, 0, 4, "abcdefghabcd"},
        {"onto itself", 2, 2, 4, "abcdefghijkl"},
        {"back over the source", 0, 2, 6, "cdefghghijkl"},
        {"forward over the source", 2, 0, 6, "ababababijkl"},
        {"one byte on", 1, 0, 5, "aaaaaaghijkl"},
        {"nothing", 3, 0, 0, "abcdefghijkl"},
    };
    for (const Case& c : cases) {
        char area[] = "abcdefghijkl";
        // With destination 2, source 0 and count 6, byte 2 becomes 'a' and byte 3 'b'; byte 4 is
        // then copied from byte 2, already overwritten, and so on, giving "abababab". A copy that
        // allows for the overlap would give "ababcdef" instead.
        velko::movb(area + c.dst, area + c.src, c.count);
        EXPECT_EQ(std::string(area), c.want) << c.what;
    }
    char area[] = "abcdefgh";
    velko::clrb(area + 2, 3);
    // Both strings are built with an explicit length, because the cleared bytes would end them
    // after "ab".
    EXPECT_EQ(std::string(area, 8), std::string("ab\0\0\0fgh", 8));
}

} // namespace
