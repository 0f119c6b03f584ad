// The dictionary reader, the loading of a dictionary into a block with its
// key lists, and the selection of an index.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "accesstest.h"
#include "dict.h"
#include "files.h"
#include "host.h"
#include "velko.h"

using fixture::Dict;
using fixture::Field;
using fixture::Index;
using fixture::TempDir;

namespace {

using fixture::accesstest::fresh;
using fixture::accesstest::Recorded;
using fixture::accesstest::recorded;

// A plain sequential dictionary of 40-byte slots with three fields.
Dict three_fields()
{
    Dict d;
    d.nrec = 7;
    d.rec_len = 40;
    d.data_off = 2;
    // Each initializer gives name, type, length and offset: code takes bytes 0 to 9, qty 10 to 13
    // and name 14 to 33, which fits the 40-byte slot. Tests below count on these lengths: with the
    // 4-byte record pointer an index on qty has entries of 8 bytes, one on name of 24.
    d.fields = {{"code", 1, 10, 0}, {"qty", 2, 4, 10}, {"name", 1, 20, 14}};
    return d;
}

// A file of this dictionary with an empty data file beside it.
void write_file_pair(const std::string& path, const Dict& d)
{
    // Both calls get the same path, and the dictionary goes beside the data file, so the empty
    // bytes do not overwrite it. Tests of dt_open that need no data file call write_dict alone.
    fixture::write_dict(path, d);
    fixture::write_file(path, fixture::Bytes{});
}

// Checks after a refused dopen that neither list still holds anything. An open that failed halfway
// and left its block or dictionary linked would show here.
bool nothing_open()
{
    return velko::dopenlist() == nullptr && velko::dhandlelist() == nullptr;
}

TEST(DictReader, FormatOtherThanTwoIsRefusedBeforeAnythingElse)
{
    TempDir t;
    // 0x0200 is 2 with its bytes swapped, so a reader that took the word in the wrong byte order
    // would accept it. -2 fails a reader that drops the sign.
    for (int format : {1, 3, 0, -2, 0x0200}) {
        fresh();
        Dict d = three_fields();
        d.format = static_cast<std::int16_t>(format);
        fixture::write_dict(t / "f", d);
        EXPECT_EQ(velko::dt_open((t / "f").c_str(), "r"), nullptr) << format;
        Recorded r = recorded();
        EXPECT_EQ(r.code, velko::DE_DICTFMT) << format;
        EXPECT_EQ(r.cls, 39) << format;
        // the format word is the only thing read
        EXPECT_EQ(host::calls(host::Service::Read), 1) << format;
    }
}

TEST(DictReader, HeaderIsKeptAsReadInAZeroedArea)
{
    TempDir t;
    struct Case {
        const char* what;
        std::size_t extra;   // header bytes after the first 20
        int header_len;      // -1: 20 + extra
        std::int16_t nfield; // expected nfield (a short header lacks it)
    } cases[] = {
        {"20 bytes", 0, -1, 3},
        {"100 bytes", 80, -1, 3},
        {"50 bytes", 30, -1, 3},
        {"16 bytes: nfield and flags missing", 0, 16, 0},
    };
    for (const Case& c : cases) {
        fresh();
        Dict d = three_fields();
        d.org = 3;
        d.hash_method = 2;
        d.probe_method = 1;
        d.flags = 1;
        // The filler bytes differ from each other and from 0, so a byte that was shifted, lost or
        // not read shows in the comparison below. With 30 extra bytes, header byte 49 is 0x9D and
        // byte 50 must be 0.
        for (std::size_t i = 0; i < c.extra; i++)
            d.extra.push_back(static_cast<unsigned char>(0x80 + i));
        d.header_len = c.header_len;
        // A header of 16 bytes ends before the nfield word, so the reader finds 0 fields. The
        // dictionary is written without field chunks to match, or three would follow that the
        // header does not announce.
        if (c.nfield == 0)
            d.fields.clear();
        fixture::write_dict(t / "f", d);
        velko::Dictionary* x = velko::dt_open((t / "f").c_str(), "r");
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(x->nrec(), 7) << c.what;
        EXPECT_EQ(x->rec_len(), 40) << c.what;
        EXPECT_EQ(x->data_off(), 2) << c.what;
        EXPECT_EQ(x->org(), 3) << c.what;
        EXPECT_EQ(x->hash_method(), 2) << c.what;
        EXPECT_EQ(x->probe_method(), 1) << c.what;
        EXPECT_EQ(x->nindex(), 0) << c.what;
        EXPECT_EQ(x->nfield(), c.nfield) << c.what;
        // The file was given flags 1, but the 16-byte header stops short of that word. The
        // expected 0 comes from the zeroed area the header is read into.
        EXPECT_EQ(x->flags(), c.nfield == 0 ? 0 : 1) << c.what;
        // A header_len of -1 lets the fixture write the full 20 + extra bytes; any other value is
        // the length itself. For the 16-byte case read is below 20, so each byte from 20 on is
        // expected to be 0.
        std::size_t read = c.header_len < 0 ? 20 + c.extra : static_cast<std::size_t>(c.header_len);
        for (std::size_t i = 20; i < static_cast<std::size_t>(velko::DICT_HEADER); i++) {
            unsigned char want = i < read ? static_cast<unsigned char>(0x80 + (i - 20)) : 0;
            ASSERT_EQ(x->header[i], want) << c.what << " byte " << i;
        }
        velko::dtclose(x);
    }
}

TEST(DictReader, FieldRecordsBecomeDescriptors)
{
    TempDir t;
    fresh();
    Dict d;
    d.rec_len = 64;
    // The name has 16 letters, one more than a descriptor keeps: the expected name stops at O, and
    // the sixteenth byte is the ending NUL.
    Field a{"ABCDEFGHIJKLMNOP", 7, 12, 3};
    a.count = 3;
    a.elem_len = 4;
    // Bits 0, 1 and 2 of the flag word become flag1, flag2 and flag3. 5 is binary 101, so this
    // field has flag1 and flag3 set; the 2 of the next field sets flag2 alone.
    a.flagword = 5;
    a.aux1 = -9;
    a.aux2 = 1234;
    Field b{"qty", 2, 4, 20};
    b.flagword = 2;
    Field c{"x", 1, 2, 30};
    c.flagword = 0xFFF8; // only bits 0 to 2 are flags
    Field shortrec{"short", 9, 8, 40};
    // A short record is accepted, and what lies past its end reads as 0. The length 8 and offset
    // 40 given above are cut off, so the descriptor shows type 9 with length, offset, count and
    // element length 0.
    shortrec.chunk_len = 20; // name, aux1 and type only
    d.fields = {a, b, c, shortrec};
    fixture::write_dict(t / "f", d);
    velko::Dictionary* x = velko::dt_open((t / "f").c_str(), "r");
    ASSERT_NE(x, nullptr);

    struct Want {
        const char* name;
        std::int16_t type, length, offset, count, elem_len, flag1, flag2, flag3, aux1, aux2;
    } want[] = {
        {"ABCDEFGHIJKLMNO", 7, 12, 3, 3, 4, 1, 0, 1, -9, 1234},
        {"qty", 2, 4, 20, 1, 4, 0, 1, 0, 0, 0},
        {"x", 1, 2, 30, 1, 2, 0, 0, 0, 0, 0},
        {"short", 9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Fields are numbered from 1, as index records name them, while the table of expected values
    // starts at 0.
    for (int n = 1; n <= 4; n++) {
        const velko::FieldDescriptor* fd = velko::dtfindn(x, n);
        ASSERT_NE(fd, nullptr) << n;
        const Want& w = want[n - 1];
        // The buffer starts zeroed and strncpy copies at most 15 bytes, so name[15] stays NUL.
        // Comparing all 16 bytes also checks that a short name such as x is followed by zeros in
        // the descriptor.
        char name[16] = {};
        std::strncpy(name, w.name, 15);
        EXPECT_EQ(std::memcmp(fd->name, name, 16), 0) << n;
        EXPECT_EQ(fd->type, w.type) << n;
        EXPECT_EQ(fd->length, w.length) << n;
        EXPECT_EQ(fd->offset, w.offset) << n;
        EXPECT_EQ(fd->count, w.count) << n;
        EXPECT_EQ(fd->elem_len, w.elem_len) << n;
        EXPECT_EQ(fd->flag1, w.flag1) << n;
        EXPECT_EQ(fd->flag2, w.flag2) << n;
        EXPECT_EQ(fd->flag3, w.flag3) << n;
        EXPECT_EQ(fd->aux1, w.aux1) << n;
        EXPECT_EQ(fd->aux2, w.aux2) << n;
    }
    // With four fields, 5 is the first number past the end. 0 must be refused as well, since it is
    // what ends the list of an index record.
    for (int n : {0, -1, 5})
        EXPECT_EQ(velko::dtfindn(x, n), nullptr) << n;
    EXPECT_EQ(velko::dtfindn(nullptr, 1), nullptr);
    velko::dtclose(x);
}

TEST(DictReader, AccessorsOfHeaderAndIndexes)
{
    TempDir t;
    fresh();
    Dict d = three_fields();
    d.org = 5;
    // Index 0 is the primary key and is not counted in nindex: these two records give nindex 1. So
    // dtfindk answers for 0 and 1 and gives null for 2.
    d.indexes = {{{3, 1}}, {{2}}};
    write_file_pair(t / "f", d);
    velko::Dictionary* x = velko::dtopen((t / "f").c_str(), "r");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(velko::dtacces(x), 5);
    EXPECT_EQ(velko::dtacces(nullptr), 0);
    EXPECT_EQ(velko::dtfindh(x), x);
    EXPECT_EQ(velko::dtfindh(nullptr), nullptr);

    const std::int16_t* k0 = velko::dtfindk(x, 0);
    ASSERT_NE(k0, nullptr);
    // The list has eight places whatever the number of fields in the key; the unused ones are 0,
    // and a caller reads up to the first of them.
    const std::int16_t want0[8] = {3, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(k0, want0, sizeof want0), 0);
    const std::int16_t* k1 = velko::dtfindk(x, 1);
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(k1[0], 2);
    EXPECT_EQ(k1[1], 0);
    for (int k : {-1, 2})
        EXPECT_EQ(velko::dtfindk(x, k), nullptr) << k;
    EXPECT_EQ(velko::dtfindk(nullptr, 0), nullptr);
    velko::dtclose(x);
    velko::dtclose(nullptr);
    // a name that is no file gives no dictionary
    EXPECT_EQ(velko::dtopen((t / "nothing").c_str(), "r"), nullptr);
}

TEST(DictReader, DamagedChunksAreRefused)
{
    TempDir t;
    Dict base = three_fields();
    base.indexes = {{{1}}, {{2}}};
    // The layout of the undamaged base serves every case, because a cut shortens the file without
    // moving the chunks before it. l.fields[1] + 2 + 31, for example, keeps the two-byte length
    // word of the second field and 31 bytes of its record, so the file ends inside that chunk.
    fixture::DictLayout at = fixture::dict_layout(base);
    struct Case {
        const char* what;
        void (*damage)(Dict&, const fixture::DictLayout&);
        // A chunk length that is negative or too long for its record, or a negative count, gives
        // DE_DICTFMT. A chunk length of 0, or a file that ends within or before a chunk, gives
        // DE_DICTRD. A file too short for the format number gives DE_DICTFMT again, because what
        // was read is not 2.
        int code;
    } cases[] = {
        {"header of 101 bytes", [](Dict& d, const fixture::DictLayout&) { d.header_len = 101; },
         velko::DE_DICTFMT},
        {"field record of 33 bytes",
         [](Dict& d, const fixture::DictLayout&) { d.fields[1].chunk_len = 33; },
         velko::DE_DICTFMT},
        {"index record of 17 bytes",
         [](Dict& d, const fixture::DictLayout&) { d.indexes[1].chunk_len = 17; },
         velko::DE_DICTFMT},
        {"field chunk of negative length",
         [](Dict& d, const fixture::DictLayout&) { d.fields[0].chunk_len = 0xFFFF; },
         velko::DE_DICTFMT},
        {"negative nfield", [](Dict& d, const fixture::DictLayout&) { d.nfield = -1; },
         velko::DE_DICTFMT},
        {"negative nindex", [](Dict& d, const fixture::DictLayout&) { d.nindex = -2; },
         velko::DE_DICTFMT},
        {"header of 0 bytes", [](Dict& d, const fixture::DictLayout&) { d.header_len = 0; },
         velko::DE_DICTRD},
        {"field chunk of 0 bytes",
         [](Dict& d, const fixture::DictLayout&) { d.fields[2].chunk_len = 0; }, velko::DE_DICTRD},
        {"index chunk of 0 bytes",
         [](Dict& d, const fixture::DictLayout&) { d.indexes[0].chunk_len = 0; }, velko::DE_DICTRD},
        {"file ends inside the header",
         [](Dict& d, const fixture::DictLayout& l) { d.cut = l.header + 2 + 10; },
         velko::DE_DICTRD},
        {"file ends inside a field chunk",
         [](Dict& d, const fixture::DictLayout& l) { d.cut = l.fields[1] + 2 + 31; },
         velko::DE_DICTRD},
        {"file ends inside a length word",
         [](Dict& d, const fixture::DictLayout& l) { d.cut = l.fields[2] + 1; }, velko::DE_DICTRD},
        {"file ends before the last index",
         [](Dict& d, const fixture::DictLayout& l) { d.cut = l.indexes[1]; }, velko::DE_DICTRD},
        {"empty file", [](Dict& d, const fixture::DictLayout&) { d.cut = 0; }, velko::DE_DICTFMT},
        // Its one byte is 2, the low byte of the format number.
        {"file ends inside the format number",
         [](Dict& d, const fixture::DictLayout&) { d.cut = 1; }, velko::DE_DICTFMT},
    };
    for (const Case& c : cases) {
        fresh();
        // Each case damages its own copy, so the damages do not add up and base is still sound for
        // the check after the loop.
        Dict d = base;
        c.damage(d, at);
        fixture::write_dict(t / "f", d);
        EXPECT_EQ(velko::dt_open((t / "f").c_str(), "r"), nullptr) << c.what;
        Recorded r = recorded();
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.cls, 39) << c.what;
        if (c.code == velko::DE_DICTRD) {
            EXPECT_EQ(r.number, -1) << c.what; // the file ended; no system error
        }
        // the dictionary file is closed again
        EXPECT_EQ(host::calls(host::Service::Open), host::calls(host::Service::Close)) << c.what;
    }
    // the sound base reads, so the cases above fail for their damage alone
    fixture::write_dict(t / "f", base);
    velko::Dictionary* x = velko::dt_open((t / "f").c_str(), "r");
    EXPECT_NE(x, nullptr);
    velko::dtclose(x);
}

TEST(DictReader, IsReadWholeAndAFailingReadRecordsTheSystemError)
{
    TempDir t;
    fixture::write_dict(t / "small", three_fields());
    // a thousand index records: 18 KB, more than one read brings in
    Dict big = three_fields();
    big.indexes.assign(1000, Index{{2}});
    // The last record differs from the 999 before it. Finding field 3 there after the open shows
    // that the data of the separate reads was joined in order up to the end.
    big.indexes.back() = Index{{3}};
    fixture::write_dict(t / "big", big);
    struct Case {
        const char* file;
        long reads; // of a sound open
    } sizes[] = {{"small", 1}, {"big", 3}};
    for (const Case& c : sizes) {
        fresh();
        // Counting starts right before the open, so the expected numbers are the reads and seeks
        // of dt_open alone.
        host::count_reset();
        velko::Dictionary* d = velko::dt_open((t / c.file).c_str(), "r");
        ASSERT_NE(d, nullptr) << c.file;
        EXPECT_EQ(host::calls(host::Service::Read), c.reads) << c.file;
        // The dictionary is read straight through, chunk after chunk, without moving back or
        // skipping ahead.
        EXPECT_EQ(host::calls(host::Service::Seek), 0) << c.file;
        if (c.reads > 1) {
            // nindex leaves out index 0, so with 1000 records it is 999, which is also the
            // subscript of the last one.
            EXPECT_EQ(d->indexes[d->nindex()].field[0], 3) << c.file;
        }
        velko::dtclose(d);
        // The first read brings the format number: failing, it gives none,
        // which is not 2. A later read fails a chunk with the read's error.
        for (long nth = 1; nth <= c.reads; nth++) {
            fresh();
            host::fault(host::Service::Read, nth, EIO);
            EXPECT_EQ(velko::dt_open((t / c.file).c_str(), "r"), nullptr) << c.file << nth;
            Recorded r = recorded();
            EXPECT_EQ(r.code, nth == 1 ? velko::DE_DICTFMT : velko::DE_DICTRD) << c.file << nth;
            // The number tells the causes apart: 0 when the dictionary is refused over its format,
            // the system error when a later read fails, and -1 when the file simply ended, as in
            // the damaged cases above.
            EXPECT_EQ(r.number, nth == 1 ? 0 : EIO) << c.file << nth;
            EXPECT_EQ(r.cls, 39) << c.file << nth;
            host::fault_clear();
        }
    }
}

TEST(DictReader, NoMemoryForDictionaryFieldsOrIndexes)
{
    TempDir t;
    fixture::write_dict(t / "f", three_fields());
    // Pass k lets k - 1 allocations succeed and fails the next one. Each point of failure must
    // report DE_DICTMEM and still close the dictionary file, which the equal counts of opens and
    // closes show.
    for (int k = 1; k <= 3; k++) {
        fresh();
        host::fault(host::Service::Alloc, k, ENOMEM);
        EXPECT_EQ(velko::dt_open((t / "f").c_str(), "r"), nullptr) << k;
        EXPECT_EQ(recorded().code, velko::DE_DICTMEM) << k;
        EXPECT_EQ(host::calls(host::Service::Open), host::calls(host::Service::Close)) << k;
    }
    fresh();
    // This fault lies one past the last allocation of dt_open and must not be reached. If dt_open
    // comes to need a fourth allocation, this check fails and the loop above has to go one
    // further.
    host::fault(host::Service::Alloc, 4, ENOMEM);
    velko::Dictionary* x = velko::dt_open((t / "f").c_str(), "r");
    EXPECT_NE(x, nullptr); // three allocations are all a dictionary needs
    velko::dtclose(x);
}

TEST(DictReader, OpenRulesPathModeAndLength)
{
    TempDir t;
    fixture::write_dict(t / "f", three_fields());

    fresh();
    // Mode w is refused after the file has been opened, hence one open and one close in the
    // counts. The same order explains the next case: with a missing file the failed open is
    // reported, not the mode.
    EXPECT_EQ(velko::dt_open((t / "f").c_str(), "w"), nullptr);
    EXPECT_EQ(recorded().code, velko::DE_DICTWR);
    EXPECT_EQ(host::calls(host::Service::Open), 1); // found first
    EXPECT_EQ(host::calls(host::Service::Close), 1);

    fresh();
    std::string missing = t / "none";
    EXPECT_EQ(velko::dt_open(missing.c_str(), "w"), nullptr);
    Recorded r = recorded();
    EXPECT_EQ(r.code, velko::DE_OPEN);
    EXPECT_EQ(r.cls, 39);
    EXPECT_EQ(r.number, ENOENT);
    // The error record holds a bounded name, so a temporary path longer than ERR_NAME is expected
    // cut to its first ERR_NAME characters.
    EXPECT_EQ(r.name, missing.substr(0, velko::ERR_NAME));

    fresh();
    // A longer word that begins with r opens for reading too; the mode need not be exactly "r".
    velko::Dictionary* x = velko::dt_open((t / "f").c_str(), "read");
    EXPECT_NE(x, nullptr);
    velko::dtclose(x);

    // From inside the temporary directory the names below can be relative, so the length of p is
    // the whole length of the path being tested.
    t.cd();
    struct Case {
        std::size_t length;
        // 253 characters is the longest name that gets as far as the open, where it fails because
        // no such file exists. From 254 on the name is refused with DE_DICTMEM and no open is
        // tried, hence the expected count of 0.
        int code;
    } cases[] = {{254, velko::DE_DICTMEM}, {300, velko::DE_DICTMEM}, {253, velko::DE_OPEN}};
    for (const Case& c : cases) {
        fresh();
        std::string p(c.length, 'p');
        EXPECT_EQ(velko::dt_open(p.c_str(), "r"), nullptr) << c.length;
        EXPECT_EQ(recorded().code, c.code) << c.length;
        EXPECT_EQ(host::calls(host::Service::Open), c.code == velko::DE_OPEN ? 1 : 0) << c.length;
    }
}

// --- loading into a block: header values, key lists, refusals -----------

TEST(DictLoad, HeaderValuesAndProbeLimit)
{
    TempDir t;
    struct Case {
        std::int16_t org;
        std::int32_t nrec;
        // For org 3 the limit is nrec / 2 + 1 in whole numbers: 101 and 100 both give 50 + 1 = 51,
        // while 1 and 0 give 1, so the limit is at least one probe even in an empty file. The
        // other organizations tested have 0.
        std::int32_t probe_limit;
    } cases[] = {{3, 101, 51}, {3, 100, 51}, {3, 1, 1}, {3, 0, 1}, {1, 101, 0}, {5, 101, 0}};
    for (const Case& c : cases) {
        fresh();
        Dict d = three_fields();
        d.org = c.org;
        d.nrec = c.nrec;
        d.hash_method = 2;
        d.probe_method = 1;
        d.flags = 1;
        write_file_pair(t / "f", d);
        velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
        ASSERT_NE(f, nullptr) << c.org << " " << c.nrec;
        EXPECT_EQ(f->probe_limit, c.probe_limit) << c.org << " " << c.nrec;
        EXPECT_EQ(f->nrec, c.nrec);
        EXPECT_EQ(f->org, c.org);
        EXPECT_EQ(f->rec_len, 40);
        EXPECT_EQ(f->data_off, 2);
        EXPECT_EQ(f->hash_method, 2);
        EXPECT_EQ(f->probe_method, 1);
        EXPECT_EQ(f->flags, 1);
        EXPECT_EQ(f->nindex, 0);
        ASSERT_NE(f->dict, nullptr);
        EXPECT_EQ(f->dict->nfield(), 3);
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

TEST(DictLoad, IndexRecordsGiveKeyListsInKeyOrder)
{
    TempDir t;
    Dict d;
    d.rec_len = 100;
    d.org = 5;
    // Field i has type i, length i and offset 10 * i, so the expected values of a key part follow
    // from its field number alone, and a part taken from the wrong field shows in each of them.
    // The last field ends at byte 98 of the 100-byte slot.
    for (int i = 1; i <= 9; i++)
        d.fields.push_back(Field{"f" + std::to_string(i), static_cast<std::int16_t>(i),
                                 static_cast<std::int16_t>(i), static_cast<std::int16_t>(10 * i)});
    struct Case {
        const char* what;
        std::vector<std::int16_t> numbers;
        std::vector<int> parts; // the fields of the key list
    } cases[] = {
        {"3, 1, 0", {3, 1, 0, 5}, {3, 1}},
        {"eight numbers", {8, 7, 6, 5, 4, 3, 2, 1}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"a negative number ends it", {2, -1, 3}, {2}},
        {"empty", {}, {}},
        {"one", {9}, {9}},
    };
    // index 0 holds the first case, the secondary indexes the others
    d.indexes.clear();
    // The position of a case is its index number, which lets the loop below compare list k with
    // cases[k]. Five records give nindex 4.
    for (const Case& c : cases)
        d.indexes.push_back(Index{c.numbers});
    fresh();
    write_file_pair(t / "f", d);
    velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nindex, 4);
    ASSERT_NE(f->key_lists, nullptr);
    for (int k = 0; k <= f->nindex; k++) {
        const Case& c = cases[k];
        const velko::KeyPart* list = f->key_lists[k];
        // the lists lie in one block, list k begins 8k parts in
        EXPECT_EQ(list, f->key_lists[0] + 8 * k) << c.what;
        // Reading a list stops at the first number below 1, so the 5 after the 0 in the first case
        // and the 3 after the -1 in the third give no part.
        for (std::size_t i = 0; i < 8; i++) {
            if (i < c.parts.size()) {
                int n = c.parts[i];
                EXPECT_EQ(list[i].length, n) << c.what << " part " << i;
                EXPECT_EQ(list[i].offset, 10 * n) << c.what << " part " << i;
                EXPECT_EQ(list[i].type, n) << c.what << " part " << i;
                EXPECT_EQ(list[i].count, 1) << c.what << " part " << i;
                EXPECT_EQ(list[i].elem_len, n) << c.what << " part " << i;
            } else {
                // A length of 0 marks the end of a shorter list. The list of eight parts has no
                // such mark, and the next list begins right behind it, so code that walks a list
                // must also stop after eight parts.
                EXPECT_EQ(list[i].length, 0) << c.what << " part " << i;
            }
        }
    }
    EXPECT_EQ(velko::dclose(f), 1);
}

TEST(DictLoad, FileWithoutSecondaryIndexesHasThePrimaryKeyList)
{
    TempDir t;
    fresh();
    Dict d = three_fields();
    // The single record is the primary key, so nindex is 0 although key_lists exists. Code that
    // takes nindex 0 to mean no key list would miss it.
    d.indexes = {{{2}}};
    write_file_pair(t / "f", d);
    velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nindex, 0);
    ASSERT_NE(f->key_lists, nullptr);
    EXPECT_EQ(f->key_lists[0][0].length, 4);
    EXPECT_EQ(f->key_lists[0][0].offset, 10);
    EXPECT_EQ(f->key_lists[0][1].length, 0);
    EXPECT_EQ(velko::dclose(f), 1);
}

TEST(DictLoad, UnsoundDictionariesMakeTheOpenFail)
{
    TempDir t;
    struct Case {
        const char* what;
        void (*damage)(Dict&);
        int code;
    } cases[] = {
        {"index names field nfield + 1",
         [](Dict& d) {
             // three_fields has fields 1 to 3, so 4 is the first number out of range. Index 0 is
             // sound, which shows that the records after it are checked as well.
             d.indexes = {{{1}}, {{4}}};
         },
         velko::DE_DICTFMT},
        {"key of 257 bytes",
         [](Dict& d) {
             // The two fields make 200 + 57 = 257 key bytes, one more than the 256 that DictSelect
             // opens below. The slot is widened to 300 so that both fields fit and the key length
             // alone is at fault.
             d.fields = {{"a", 1, 200, 0}, {"b", 1, 57, 200}};
             d.rec_len = 300;
             d.indexes = {{{1, 2}}};
         },
         velko::DE_DICTFMT},
        {"slot length 0", [](Dict& d) { d.rec_len = 0; }, velko::DE_DICTFMT},
        {"negative slot length", [](Dict& d) { d.rec_len = -40; }, velko::DE_DICTFMT},
        {"data area after the slot", [](Dict& d) { d.data_off = 41; }, velko::DE_DICTFMT},
        {"negative data offset", [](Dict& d) { d.data_off = -1; }, velko::DE_DICTFMT},
        {"format 3", [](Dict& d) { d.format = 3; }, velko::DE_DICTFMT},
        {"field chunk of 200 bytes", [](Dict& d) { d.fields[1].chunk_len = 200; },
         velko::DE_DICTFMT},
    };
    for (const Case& c : cases) {
        fresh();
        Dict d = three_fields();
        c.damage(d);
        write_file_pair(t / "f", d);
        EXPECT_EQ(velko::dopen((t / "f").c_str(), "r"), nullptr) << c.what;
        EXPECT_EQ(recorded().code, c.code) << c.what;
        // A refused open must also take back what it had set up by then, whichever check stopped
        // it.
        EXPECT_TRUE(nothing_open()) << c.what;
    }
    // a dictionary that ends inside a field chunk
    fresh();
    Dict d = three_fields();
    // The cut keeps the two-byte length word of the last field and three bytes of its record. Here
    // the open is tried with mode u, so the refusal is checked for that mode too.
    d.cut = fixture::dict_layout(d).fields[2] + 5;
    write_file_pair(t / "f", d);
    EXPECT_EQ(velko::dopen((t / "f").c_str(), "u"), nullptr);
    EXPECT_EQ(recorded().code, velko::DE_DICTRD);
    EXPECT_TRUE(nothing_open());
}

// --- index selection -------------------------------------------------------

// A keyed file whose primary key has key_bytes bytes (in up to two fields).
Dict keyed_with_key(int key_bytes)
{
    Dict d;
    d.org = 5;
    d.rec_len = 300;
    // The first field holds up to 200 bytes and the second the rest: 256 becomes 200 + 56, both
    // within the 300-byte slot. For 200 or fewer the second field has length 0, and the index
    // below leaves it out.
    int first = key_bytes > 200 ? 200 : key_bytes;
    d.fields = {{"k1", 1, static_cast<std::int16_t>(first), 0},
                {"k2", 1, static_cast<std::int16_t>(key_bytes - first), 200}};
    d.indexes = {
        {first == key_bytes ? std::vector<std::int16_t>{1} : std::vector<std::int16_t>{1, 2}}};
    return d;
}

TEST(DictSelect, EntryLengthAndKeysPerNode)
{
    TempDir t;
    struct Case {
        int key_bytes;
        int entry_len;
        // An entry is the 4-byte record pointer and the key. The keys per node are 506 /
        // (entry_len + 4), rounded down to an even number: 14 gives 506 / 18 = 28, and 249 gives
        // 506 / 253 = 2. 250 gives 506 / 254 = 1, which rounds to 0, and the file still opens.
        int keys_per_node;
    } cases[] = {{10, 14, 28},  {4, 8, 42},    {1, 5, 56},    {245, 249, 2},
                 {246, 250, 0}, {256, 260, 0}, {100, 104, 4}, {50, 54, 8}};
    for (const Case& c : cases) {
        fresh();
        write_file_pair(t / "f", keyed_with_key(c.key_bytes));
        velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
        ASSERT_NE(f, nullptr) << c.key_bytes;
        // the open leaves the highest index, here 0, selected
        EXPECT_EQ(f->cur_index, 0) << c.key_bytes;
        EXPECT_EQ(f->entry_len, c.entry_len) << c.key_bytes;
        EXPECT_EQ(f->keys_per_node, c.keys_per_node) << c.key_bytes;
        // The open has already set both values, so they are spoiled first to show that dseti sets
        // them itself. -1 is used for the second because 0 is a proper result for the longest
        // keys.
        f->entry_len = 0;
        f->keys_per_node = -1;
        EXPECT_EQ(velko::dseti(0, f), c.entry_len) << c.key_bytes;
        EXPECT_EQ(f->entry_len, c.entry_len) << c.key_bytes;
        EXPECT_EQ(f->keys_per_node, c.keys_per_node) << c.key_bytes;
        EXPECT_EQ(f->cur_keys, f->key_lists[0]) << c.key_bytes;
        EXPECT_EQ(velko::dclose(f), 1);
    }
}

TEST(DictSelect, OpenSelectsTheHighestIndex)
{
    TempDir t;
    fresh();
    Dict d = three_fields();
    d.org = 3;
    // The entries are 14, 24 and 8 bytes long. The index left selected has the shortest, so a key
    // buffer sized for it alone would be too small for the other two.
    d.indexes = {{{1}}, {{3}}, {{2}}};
    write_file_pair(t / "f", d);
    velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cur_index, 2);
    EXPECT_EQ(f->cur_keys, f->key_lists[2]);
    EXPECT_EQ(f->entry_len, 8); // field 2: 4 bytes
    EXPECT_EQ(f->keys_per_node, 42);
    // The key buffer holds the longest entry of every index (24 bytes, of
    // index 1), not only that of the index left selected: the sanitizer build
    // sees a write past it.
    for (int k = 0; k <= f->nindex; k++) {
        // dseticore is called here because dseti refuses index 0 in a file that is not keyed, as
        // the refusal cases below show, and the loop has to go through index 0 too. Its result is
        // the entry length of the index.
        int len = velko::dseticore(static_cast<std::int16_t>(k), f);
        std::memset(f->key_buf, 0x5A, static_cast<std::size_t>(len));
    }
    EXPECT_EQ(velko::dseti(1, f), 24); // field 3: 20 bytes
    EXPECT_EQ(f->cur_index, 1);
    EXPECT_EQ(f->cur_keys, f->key_lists[1]);
    // The whole-number division comes first: 506 / 28 is 18, already even, so 18 keys.
    EXPECT_EQ(f->keys_per_node, 2 * ((506 / 28) / 2));
    EXPECT_EQ(velko::dclose(f), 1);

    // The most indexes a 16-bit count holds: nindex 32767, the last of them
    // selected and the longest entry in the key buffer.
    fresh();
    Dict most = three_fields();
    most.org = 3;
    // Index 0 and 32767 secondary ones make 32768 records. That total does not fit in 16 signed
    // bits though nindex does, so a count of records or a loop up to nindex inclusive needs a
    // wider type.
    most.indexes.assign(32768, Index{{2}});
    // The longest entry, 4 + 20 + 10 = 34 bytes, sits in the middle, neither first nor last. The
    // buffer size is right only if every index is looked at.
    most.indexes[1000] = Index{{3, 1}};
    most.indexes.back() = Index{{1}};
    write_file_pair(t / "most", most);
    f = velko::dopen((t / "most").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nindex, 32767);
    EXPECT_EQ(f->cur_index, 32767);
    EXPECT_EQ(f->cur_keys, f->key_lists[32767]);
    EXPECT_EQ(f->entry_len, 14);       // field 1: 10 bytes
    std::memset(f->key_buf, 0x5A, 34); // index 1000: 30 bytes
    EXPECT_EQ(velko::dclose(f), 1);
}

TEST(DictSelect, RefusalsAndWhatTheyLeave)
{
    TempDir t;
    struct Case {
        const char* what;
        std::int16_t org;
        int secondary; // secondary indexes
        std::int16_t k;
        int code;
        // In an indexed file a refused selection sets cur_keys to null but leaves cur_index at the
        // earlier number, so cur_index alone does not tell whether a key is selected. A file
        // without indexes keeps both as they were.
        bool keys_cleared;
    } cases[] = {
        {"primary key of a hashed file", 3, 1, 0, velko::DE_PRIMARY, true},
        {"primary key of a sequential file", 1, 2, 0, velko::DE_PRIMARY, true},
        {"nindex + 1", 3, 1, 2, velko::DE_INDEXNO, true},
        {"negative, keyed", 5, 0, -1, velko::DE_INDEXNO, true},
        {"nindex + 1, keyed", 5, 0, 1, velko::DE_INDEXNO, true},
        {"file without indexes", 1, 0, 0, velko::DE_NOTINDEXED, false},
        {"file without indexes, k 1", 3, 0, 1, velko::DE_NOTINDEXED, false},
    };
    for (const Case& c : cases) {
        fresh();
        Dict d = three_fields();
        d.org = c.org;
        // The primary key is present in every case. With org 1 or 3 and no secondary index the
        // file still counts as not indexed, so even k 0 gives DE_NOTINDEXED, while a keyed file
        // with this one record has an index and gives DE_INDEXNO for a wrong number.
        d.indexes = {{{1}}};
        for (int i = 0; i < c.secondary; i++)
            d.indexes.push_back(Index{{2}});
        write_file_pair(t / "f", d);
        velko::FileControlBlock* f = velko::dopen((t / "f").c_str(), "r");
        ASSERT_NE(f, nullptr) << c.what;
        velko::KeyPart* keys_before = f->cur_keys;
        std::int16_t index_before = f->cur_index;
        // Even the files without indexes have a key list selected after the open. Without this
        // check, a null pointer before and after would pass as unchanged.
        ASSERT_NE(keys_before, nullptr) << c.what;
        EXPECT_EQ(velko::dseti(c.k, f), -1) << c.what;
        EXPECT_EQ(recorded().code, c.code) << c.what;
        EXPECT_EQ(f->cur_keys, c.keys_cleared ? nullptr : keys_before) << c.what;
        EXPECT_EQ(f->cur_index, index_before) << c.what;
        EXPECT_EQ(velko::dclose(f), 1);
    }
    fresh();
    // A zeroed block that no open has returned must be turned away with DE_NOTOPEN. Its nindex and
    // org are 0 too, so the test also shows that this check comes before those on the index.
    velko::FileControlBlock stray{};
    EXPECT_EQ(velko::dseti(0, &stray), -1);
    EXPECT_EQ(recorded().code, velko::DE_NOTOPEN);
}

} // namespace
