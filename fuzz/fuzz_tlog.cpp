// The transaction log reader on arbitrary bytes: the identification words,
// then record after record until the end or the first damage. Each record
// must lie inside the log and start where the one before it ended, every
// call must move onward, and the records read must be those that the
// fixture's own log decoder finds, up to where the reader stopped; a reader
// that stopped at the end or at a cut must have found all of them.
#include <cstdint>

#include "common.h"
#include "logread.h"
#include "velko.h"

namespace {

constexpr const char* WHERE = "fuzz_tlog";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto n = static_cast<std::int64_t>(size);
    int w1, w2;
    int words = velko::tlwords(data, n, &w1, &w2);
    bool ours =
        size >= 4 && data[0] == 0xC8 && data[1] == 0x08 && data[2] == 0x2C && data[3] == 0x01;
    if ((size == 0 && words != 0) || (size > 0 && words != (ours ? 1 : -1)) ||
        (words == 1 && (w1 != 2248 || w2 != 300)))
        fuzz::finding("tlwords took other words for the log's, or missed them", WHERE);
    if (words != 1)
        return 0;

    fixture::Bytes raw(data, data + size);
    fixture::LogFile oracle = fixture::parse_log(raw);
    std::int64_t pos = 4;
    std::size_t count = 0;
    velko::LogRecord r;
    int got;
    while ((got = velko::tlread(data, n, &pos, &r)) == 1) {
        if (r.size < 14 || r.offset + r.size != pos || pos > n)
            fuzz::finding("a record does not end where the next is read", WHERE);
        if (r.body < data || r.body + r.body_len > data + size || r.data < data ||
            r.data + r.data_len > data + size)
            fuzz::finding("a chunk lies outside the log", WHERE);
        if (count >= oracle.records.size())
            fuzz::finding("the reader found a record the oracle does not", WHERE);
        const fixture::LogRecord& o = oracle.records[count];
        if (static_cast<std::int64_t>(o.offset) != r.offset || o.code != r.code ||
            o.time != r.time || o.body.size() != static_cast<std::size_t>(r.body_len) ||
            o.data.size() != static_cast<std::size_t>(r.data_len))
            fuzz::finding("a record differs from the oracle's", WHERE);
        count++;
    }
    if (got == 0 && pos != n)
        fuzz::finding("the reader ended before the end of the log", WHERE);
    if (got < 0) {
        if (r.offset != pos || r.damage_at < r.offset || r.damage_at > n)
            fuzz::finding("the damage lies outside the record that holds it", WHERE);
        if (r.damage == velko::LOG_WHOLE)
            fuzz::finding("a stop without a reason", WHERE);
    }
    if ((got == 0 || r.damage == velko::LOG_CUT) && count != oracle.records.size())
        fuzz::finding("the reader stopped short of the oracle's records", WHERE);
    return 0;
}
