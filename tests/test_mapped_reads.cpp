// Reads of data and index files while another process changes them, and
// reads far out in large files: what holds whether the host serves the
// bytes through positioned reads or from a mapping (CTest runs every test
// both ways, the second with VELKO_NOMAP=1).
//
// - A process that cuts a file in place and writes the cut bytes back, over
//   and over, while this one reads it in a loop: no read crashes, every
//   failure is one of the codes a cut file gives (1017 past the end, 1018 a
//   slot cut part way, 1016 a slot that reads as never written, 1009 a find
//   whose slot or node did not read, 1011 a scan that met the end), every
//   record delivered is the one stored in its slot, and the race was real:
//   both outcomes were seen.
// - A data file past 2 GiB and past 4 GiB (sparse), read at its far records:
//   by number, by key through the index, by key at a far home slot of a
//   hashed file, and the end of such a file exact to the byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accesstest.h"
#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "index.h"
#include "velko.h"

using fixture::Bytes;
using fixture::Dict;
using fixture::TempDir;

namespace {

using namespace fixture::accesstest;

constexpr int REC_LEN = 61;
constexpr int DATA_OFF = 2;
constexpr int DATA_LEN = REC_LEN - DATA_OFF;
constexpr int CODE_LEN = 8;

// The dictionary of the rows: an 8-byte code (index 0) and a payload.
Dict rows_dict(std::int16_t org, std::int32_t nrec = 0)
{
    Dict d;
    d.rec_len = REC_LEN;
    d.data_off = DATA_OFF;
    d.org = org;
    d.fields = {{"code", 1, CODE_LEN, 0}, {"payload", 1, DATA_LEN - CODE_LEN, CODE_LEN}};
    d.indexes = {{{1}}};
    if (org == velko::ORG_HASHED) {
        d.nrec = nrec;
        d.hash_method = 2;
        d.probe_method = 2;
    }
    return d;
}

// The data area of the row with this code: the code, then letters made from
// it. No byte is zero, so a slot that read zeros where the file was cut is
// told from the one stored.
Bytes row(const std::string& code)
{
    Bytes d(DATA_LEN, 0);
    for (int i = 0; i < DATA_LEN; i++)
        d[static_cast<std::size_t>(i)] =
            i < CODE_LEN ? static_cast<unsigned char>(code[static_cast<std::size_t>(i)])
                         : static_cast<unsigned char>('a' + (code[7] * 7 + i) % 26);
    return d;
}

// Eight characters, distinct for record numbers that differ by less than 10^7.
std::string code_of(std::int64_t r)
{
    return "k" + std::to_string(10000000 + r % 10000000).substr(1);
}

// A record as delivered from the slot at byte `pos`: the one stored, or the
// one stored up to one of the cuts and zeros after it, when that cut fell
// between the read's look at the size and its copy of the bytes (a
// positioned read can be torn so too). Anything else is a fault.
enum class Delivered { Stored, Torn, Wrong };

Delivered judge(const Bytes& got, const Bytes& stored, std::int64_t pos,
                const std::vector<std::int64_t>& cuts)
{
    if (got == stored)
        return Delivered::Stored;
    std::size_t k = 0;
    while (k < got.size() && got[k] == stored[k])
        k++;
    bool zeros = std::all_of(got.begin() + static_cast<std::ptrdiff_t>(k), got.end(),
                             [](unsigned char c) { return c == 0; });
    // The first zero byte lies at a cut, or the cut lies before the data
    // area (past the status byte, which read 'a').
    std::int64_t at = pos + DATA_OFF + static_cast<std::int64_t>(k);
    bool at_cut = std::any_of(cuts.begin(), cuts.end(), [&](std::int64_t c) {
        return c == at || (k == 0 && c > pos && c <= at);
    });
    return zeros && at_cut ? Delivered::Torn : Delivered::Wrong;
}

// ---------------------------------------------------------------------------
// A cut racing the readers
// ---------------------------------------------------------------------------

// Another process that cuts `path` in place to each length of `cuts` in
// turn, holds the cut a moment, writes the cut bytes back (so the bytes
// before a cut never change), and holds the whole file a moment; until the
// test closes its pipe, and never longer than a bound of its own.
class Cutter {
  public:
    Cutter(const std::string& path, const std::vector<std::int64_t>& cuts)
    {
        Bytes image = fixture::read_file(path);
        int stop[2], done[2];
        if (::pipe(stop) != 0 || ::pipe(done) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop[1]);
            ::close(done[0]);
            long made = run(path, image, cuts, stop[0]);
            if (::write(done[1], &made, sizeof made) < 0)
                ::_exit(2);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(done[1]);
        stop_ = stop[1];
        done_ = done[0];
    }

    ~Cutter() { finish(); }

    bool started() const { return pid_ > 0; }

    // Stop it and wait for it: the cuts it made (-1 when it failed), the
    // file whole again.
    long finish()
    {
        if (pid_ <= 0)
            return made_;
        ::close(stop_);
        long made = -1;
        if (::read(done_, &made, sizeof made) != sizeof made)
            made = -1;
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        made_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? made : -1;
        return made_;
    }

  private:
    static long run(const std::string& path, const Bytes& image,
                    const std::vector<std::int64_t>& cuts, int stop)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const timespec hold{0, 200 * 1000};
        const auto size = static_cast<std::int64_t>(image.size());
        auto begun = std::chrono::steady_clock::now();
        long made = 0;
        for (;;) {
            pollfd p{stop, POLLIN, 0};
            if (::poll(&p, 1, 0) != 0 ||
                std::chrono::steady_clock::now() - begun > std::chrono::seconds(20))
                break;
            std::int64_t cut = cuts[static_cast<std::size_t>(made) % cuts.size()];
            if (::ftruncate(fd, cut) != 0)
                return -1;
            ::nanosleep(&hold, nullptr);
            for (std::int64_t at = cut; at < size;) {
                ssize_t n =
                    ::pwrite(fd, image.data() + at, static_cast<std::size_t>(size - at), at);
                if (n <= 0)
                    return -1;
                at += n;
            }
            made++;
            ::nanosleep(&hold, nullptr);
        }
        ::close(fd);
        return made;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int done_ = -1;
    long made_ = -1;
};

enum class Reader { ByNumber, ByKey, Scan };

enum class Cut { Data, Index };

struct RaceCase {
    const char* name;
    std::int16_t org;
    Cut cut;
    Reader reader;
    std::set<int> codes; // the failures allowed
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// What the readers saw.
struct Tally {
    long delivered = 0;
    long torn = 0;
    long failed = 0; // calls that failed, scans that ended short
    std::set<int> codes;
    std::vector<std::string> faults;

    void fault(const std::string& what)
    {
        if (faults.size() < 10)
            faults.push_back(what);
    }
};

constexpr int ROWS = 400; // about six pages of slots

class CutRacingReaders : public ::testing::TestWithParam<RaceCase> {
  protected:
    void SetUp() override
    {
        const RaceCase& c = GetParam();
        path_ = dir_ / "rows";
        for (int i = 1; i <= ROWS; i++)
            codes_.push_back(code_of(i));
        Dict d = rows_dict(c.org, 2 * ROWS);
        if (c.org == velko::ORG_HASHED) {
            fixture::Hashed h(d);
            for (const std::string& code : codes_) {
                std::int32_t at = h.place(row(code));
                ASSERT_GT(at, 0);
                slot_of_.push_back(at);
            }
            h.write(path_);
        } else {
            fixture::write_dict(path_, d);
            fixture::DataFile f;
            f.rec_len = REC_LEN;
            f.data_off = DATA_OFF;
            fixture::IndexDef primary;
            primary.parts = fixture::key_parts(d, 0);
            primary.fill = 6; // a deep tree over many pages
            for (int i = 1; i <= ROWS; i++) {
                Bytes data = row(codes_[static_cast<std::size_t>(i - 1)]);
                f.slots.push_back({'a', data});
                primary.entries.push_back({i, fixture::key_of(d, data)});
                slot_of_.push_back(i);
            }
            fixture::write_data(path_, f);
            depth_ = fixture::write_index(path_, {primary}).trees.front().depth;
        }
        for (std::size_t i = 0; i < codes_.size(); i++)
            stored_[slot_of_[i]] = row(codes_[i]);
    }

    // The cuts of the file: nothing left, whole pages, a slot's or a node's
    // boundary, part way through one, one byte short.
    std::vector<std::int64_t> cuts(const std::string& file) const
    {
        std::int64_t size = fixture::file_size(file);
        std::int64_t unit = GetParam().cut == Cut::Data ? REC_LEN : 512;
        std::vector<std::int64_t> v = {
            0, 4096, size - 1, 8192, unit * 17, unit * 17 + unit / 2, 3 * 4096 + 7, size - unit, 4};
        std::vector<std::int64_t> in;
        for (std::int64_t c : v)
            if (c >= 0 && c < size)
                in.push_back(c);
        return in;
    }

    void check(Tally& t, std::int32_t r, const Bytes& got)
    {
        auto it = stored_.find(r);
        if (it == stored_.end()) {
            t.fault("record " + std::to_string(r) + " delivered, which holds nothing");
            return;
        }
        switch (judge(got, it->second, static_cast<std::int64_t>(r - 1) * REC_LEN, data_cuts_)) {
        case Delivered::Stored:
            t.delivered++;
            break;
        case Delivered::Torn:
            t.delivered++;
            t.torn++;
            break;
        case Delivered::Wrong:
            t.fault("record " + std::to_string(r) + " delivered with bytes never stored");
            break;
        }
    }

    void failed(Tally& t, const char* op)
    {
        int c = code();
        t.failed++;
        t.codes.insert(c);
        if (GetParam().codes.count(c) == 0)
            t.fault(std::string(op) + " failed with " + std::to_string(c));
    }

    // One round of the case's reader over every record.
    void round(velko::FileControlBlock* f, Tally& t)
    {
        Bytes rec(DATA_LEN, 0);
        switch (GetParam().reader) {
        case Reader::ByNumber:
            for (std::int32_t r : slot_of_) {
                std::fill(rec.begin(), rec.end(), 0);
                if (velko::dread(rec.data(), r, f) == r)
                    check(t, r, rec);
                else
                    failed(t, "dread");
            }
            break;
        case Reader::ByKey:
            for (const std::string& code : codes_) {
                std::fill(rec.begin(), rec.end(), 0);
                std::memcpy(rec.data(), code.data(), CODE_LEN);
                std::int32_t r = velko::dfindk(rec.data(), f);
                if (r == -1)
                    failed(t, "dfindk");
                else if (stored_.count(r) == 0 ||
                         std::memcmp(stored_[r].data(), code.data(), CODE_LEN) != 0)
                    t.fault("dfindk of " + code + " delivered record " + std::to_string(r) +
                            ", which holds another key");
                else
                    check(t, r, rec);
            }
            break;
        case Reader::Scan: {
            long seen = 0;
            std::int32_t last = 0;
            std::int32_t r = velko::dfind(rec.data(), f);
            for (; r != -1; r = velko::dfindn(rec.data(), f)) {
                if (r <= last)
                    t.fault("a scan went back from " + std::to_string(last) + " to " +
                            std::to_string(r));
                last = r;
                check(t, r, rec);
                seen++;
            }
            if (code() != velko::DE_EOF)
                t.fault("a scan ended with " + std::to_string(code()));
            if (seen < ROWS) {
                t.failed++;
                t.codes.insert(code());
            }
            break;
        }
        }
    }

    TempDir dir_;
    std::string path_;
    std::vector<std::string> codes_;
    std::vector<std::int32_t> slot_of_; // of codes_[i]
    std::map<std::int32_t, Bytes> stored_;
    std::vector<std::int64_t> data_cuts_; // where the data file is cut, if it is
    int depth_ = 0;
};

TEST_P(CutRacingReaders, NoCrashOnlyTheCodesOfACutAndTheStoredRecords)
{
    const RaceCase& c = GetParam();
    velko::FileControlBlock* f = velko::dopen(path_.c_str(), "r");
    ASSERT_NE(f, nullptr) << velko::derrmsg();
    if (c.org == velko::ORG_KEYED) {
        ASSERT_GE(depth_, 3);
    }
    std::string cut_file = c.cut == Cut::Data ? path_ : path_ + ".i";
    std::vector<std::int64_t> at = cuts(cut_file);
    if (c.cut == Cut::Data)
        data_cuts_ = at;
    Tally t;
    {
        Cutter cutter(cut_file, at);
        ASSERT_TRUE(cutter.started());
        // Half a second of rounds at least, then on until both outcomes were
        // seen, within a bound.
        auto begun = std::chrono::steady_clock::now();
        for (long rounds = 0; rounds < 100000; rounds++) {
            fresh();
            round(f, t);
            auto spent = std::chrono::steady_clock::now() - begun;
            if (spent > std::chrono::seconds(4) ||
                (spent > std::chrono::milliseconds(500) && t.delivered > 0 && t.failed > 0))
                break;
        }
        long made = cutter.finish();
        ASSERT_GT(made, 0) << "the other process made no cut";
    }
    velko::dclose(f);
    for (const std::string& what : t.faults)
        ADD_FAILURE() << what;
    EXPECT_GT(t.delivered, 0) << "no read got through while the file was cut and mended";
    EXPECT_GT(t.failed, 0) << "no read met a cut";
    std::string seen;
    for (int code : t.codes)
        seen += " " + std::to_string(code);
    RecordProperty("delivered", std::to_string(t.delivered));
    RecordProperty("torn", std::to_string(t.torn));
    RecordProperty("codes", seen);
}

const std::set<int> SLOT_CUT = {velko::DE_INACTIVE, velko::DE_RECNO, velko::DE_IO};
const std::set<int> FIND_SLOT_CUT = {velko::DE_NOTFOUND, velko::DE_INACTIVE, velko::DE_RECNO,
                                     velko::DE_IO};

INSTANTIATE_TEST_SUITE_P(
    Cases, CutRacingReaders,
    ::testing::Values(
        RaceCase{"KeyedDataByNumber", velko::ORG_KEYED, Cut::Data, Reader::ByNumber, SLOT_CUT},
        RaceCase{"KeyedDataByKey", velko::ORG_KEYED, Cut::Data, Reader::ByKey, FIND_SLOT_CUT},
        RaceCase{"KeyedDataScan", velko::ORG_KEYED, Cut::Data, Reader::Scan, {velko::DE_EOF}},
        // The data file stays whole: a node that did not read ends the
        // search as not found, and nothing else.
        RaceCase{
            "KeyedIndexByKey", velko::ORG_KEYED, Cut::Index, Reader::ByKey, {velko::DE_NOTFOUND}},
        RaceCase{"HashedDataByKey", velko::ORG_HASHED, Cut::Data, Reader::ByKey, FIND_SLOT_CUT},
        RaceCase{"HashedDataScan", velko::ORG_HASHED, Cut::Data, Reader::Scan, {velko::DE_EOF}}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Far records of a file past 2 GiB
// ---------------------------------------------------------------------------

constexpr std::int64_t GIB = std::int64_t{1} << 30;

// The first record whose slot ends past byte `at`.
std::int32_t record_past(std::int64_t at)
{
    return static_cast<std::int32_t>(at / REC_LEN + 1);
}

std::int64_t pos_of(std::int32_t r)
{
    return static_cast<std::int64_t>(r - 1) * REC_LEN;
}

Bytes slot(const Bytes& data)
{
    return fixture::slot_bytes(REC_LEN, DATA_OFF, {'a', data});
}

// Whether a file took no more room than its pieces need: where the file
// system fills holes, the tests of files of gigabytes do not run.
bool sparse(std::int64_t taken)
{
    return taken < 64 * 1024 * 1024;
}

// Records by number and by key in a keyed file of 5 GiB: one slot across
// byte 2^31, the next after it, two beyond 2^32, and a last slot cut part
// way.
TEST(FarRecords, ByNumberAndByKeyPast2And4GiB)
{
    TempDir t;
    std::string p = t / "far";
    Dict d = rows_dict(velko::ORG_KEYED);
    fixture::write_dict(p, d);
    const std::int32_t across = record_past(2 * GIB); // begins before 2^31, ends past it
    ASSERT_LT(pos_of(across), 2 * GIB);
    ASSERT_GT(pos_of(across) + REC_LEN, 2 * GIB);
    const std::int32_t far = record_past(5 * GIB);
    ASSERT_GT(pos_of(far), 4 * GIB);
    const std::vector<std::int32_t> held = {1, across, across + 1, far, far + 1};
    std::vector<std::pair<std::int64_t, Bytes>> pieces;
    fixture::IndexDef primary;
    primary.parts = fixture::key_parts(d, 0);
    for (std::int32_t r : held) {
        pieces.push_back({pos_of(r), slot(row(code_of(r)))});
        primary.entries.push_back({r, fixture::key_of(d, row(code_of(r)))});
    }
    // Keys whose entries point at the slot cut part way and past the end.
    const std::int32_t cut = far + 2;
    const Bytes whole = slot(row(code_of(cut)));
    pieces.push_back({pos_of(cut), Bytes(whole.begin(), whole.begin() + REC_LEN / 2)});
    primary.entries.push_back({cut, fixture::key_of(d, row(code_of(cut)))});
    primary.entries.push_back({cut + 1, fixture::key_of(d, row(code_of(cut + 1)))});
    const std::int64_t size = pos_of(cut) + REC_LEN / 2;
    if (!sparse(fixture::write_sparse(p, size, pieces)))
        GTEST_SKIP() << "the file system keeps no holes here";
    fixture::write_index(p, {primary});

    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr) << velko::derrmsg();
    EXPECT_EQ(velko::dnrec(f), cut); // the slot cut short counts
    Bytes rec(DATA_LEN, 0);
    for (std::int32_t r : held) {
        SCOPED_TRACE("record " + std::to_string(r));
        fresh();
        std::fill(rec.begin(), rec.end(), 0);
        EXPECT_EQ(velko::dread(rec.data(), r, f), r) << velko::derrmsg();
        EXPECT_EQ(rec, row(code_of(r)));
        std::fill(rec.begin(), rec.end(), 0);
        std::memcpy(rec.data(), code_of(r).data(), CODE_LEN);
        EXPECT_EQ(velko::dfindk(rec.data(), f), r) << velko::derrmsg();
        EXPECT_EQ(rec, row(code_of(r)));
    }

    struct End {
        const char* what;
        std::int32_t r;
        int code;
    };
    for (const End& e : {End{"a hole", across + 2, velko::DE_INACTIVE},
                         End{"the slot cut part way", cut, velko::DE_IO},
                         End{"the slot past the end", cut + 1, velko::DE_RECNO}}) {
        SCOPED_TRACE(e.what);
        fresh();
        EXPECT_EQ(velko::dread(rec.data(), e.r, f), -1);
        EXPECT_EQ(code(), e.code);
        if (e.r >= cut) {
            fresh();
            std::fill(rec.begin(), rec.end(), 0);
            std::memcpy(rec.data(), code_of(e.r).data(), CODE_LEN);
            EXPECT_EQ(velko::dfindk(rec.data(), f), -1);
            EXPECT_EQ(code(), velko::DE_NOTFOUND);
        }
    }

    // A scan goes on from a far record to the last whole slot, passes the
    // slot cut short and ends.
    fresh();
    ASSERT_EQ(velko::dread(rec.data(), far, f), far);
    EXPECT_EQ(velko::dfindn(rec.data(), f), far + 1);
    EXPECT_EQ(rec, row(code_of(far + 1)));
    EXPECT_EQ(velko::dfindn(rec.data(), f), -1);
    EXPECT_EQ(code(), velko::DE_EOF);
    velko::dclose(f);
}

// A hashed file of 9 * 10^7 slots (5.1 GiB), keys found at home slots past
// 2^31 and past 2^32 bytes, and a key whose home slot is a hole not found.
TEST(FarRecords, HashedHomeSlotsPast2And4GiB)
{
    TempDir t;
    std::string p = t / "farhash";
    constexpr std::int32_t SLOTS = 90000000;
    Dict d = rows_dict(velko::ORG_HASHED, SLOTS);
    fixture::write_dict(p, d);
    // Codes by where their home slot lies.
    std::string past2, past4, hole;
    for (int i = 1; past2.empty() || past4.empty() || hole.empty(); i++) {
        ASSERT_LT(i, 100000);
        // Letters all through: codes that differ only in their last digits
        // hash to slots near each other.
        std::string code(CODE_LEN, 'a');
        std::uint64_t x = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
        for (char& ch : code) {
            ch = static_cast<char>('a' + (x >> 59) % 26);
            x *= 6364136223846793005ULL;
            x += 1442695040888963407ULL;
        }
        std::int64_t at =
            pos_of(fixture::home_of(fixture::hash_value(fixture::key_of(d, row(code)), 2), SLOTS));
        if (past4.empty() && at > 4 * GIB)
            past4 = code;
        else if (past2.empty() && at > 2 * GIB && at < 4 * GIB)
            past2 = code;
        else if (hole.empty() && at > 2 * GIB)
            hole = code;
    }
    std::vector<std::pair<std::int64_t, Bytes>> pieces;
    for (const std::string& code : {past2, past4})
        pieces.push_back(
            {pos_of(fixture::home_of(fixture::hash_value(fixture::key_of(d, row(code)), 2), SLOTS)),
             slot(row(code))});
    if (!sparse(fixture::write_sparse(p, static_cast<std::int64_t>(SLOTS) * REC_LEN, pieces)))
        GTEST_SKIP() << "the file system keeps no holes here";

    velko::FileControlBlock* f = velko::dopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr) << velko::derrmsg();
    Bytes rec(DATA_LEN, 0);
    for (std::size_t i = 0; i < 2; i++) {
        const std::string& code = i == 0 ? past2 : past4;
        SCOPED_TRACE(code);
        fresh();
        std::fill(rec.begin(), rec.end(), 0);
        std::memcpy(rec.data(), code.data(), CODE_LEN);
        std::int32_t r = velko::dfindk(rec.data(), f);
        EXPECT_EQ(pos_of(r), pieces[i].first) << velko::derrmsg();
        EXPECT_EQ(rec, row(code));
    }
    fresh();
    std::fill(rec.begin(), rec.end(), 0);
    std::memcpy(rec.data(), hole.data(), CODE_LEN);
    EXPECT_EQ(velko::dfindk(rec.data(), f), -1);
    EXPECT_EQ(code(), velko::DE_NOTFOUND);
    velko::dclose(f);
}

} // namespace
