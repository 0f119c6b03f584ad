// What the find benchmarks share: their rows, a slot of the status byte, a
// zero byte, an 8-byte code (the primary key) and a payload; the files of
// such rows as the fixture writer makes them; and the opening of the file a
// benchmark measures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "index.h"
#include "velko.h"

namespace bench {

constexpr int DATA_OFF = 2;
constexpr int CODE_LEN = 8;
constexpr std::int64_t SPREAD = 7919; // a prime: i * SPREAD mod n permutes 0 .. n-1

// The code of row i of n (1 .. n, n at most 10^6): eight characters,
// distinct, and not in slot order.
inline std::string code_of(std::int64_t i, std::int64_t n)
{
    return "c" + std::to_string(1000000 + (i * SPREAD) % n);
}

// The dictionary of such rows in slots of rec_len bytes, of organization
// org: the fields code and payload, index 0 on the code. A hashed file
// presets nrec slots, hashes by method 2 and probes by method probe.
inline fixture::Dict code_dict(int rec_len, std::int16_t org, std::int32_t nrec = 0,
                               std::int16_t probe = 0)
{
    const int data_len = rec_len - DATA_OFF;
    fixture::Dict d;
    d.rec_len = static_cast<std::int16_t>(rec_len);
    d.data_off = DATA_OFF;
    d.fields = {{"code", 1, CODE_LEN, 0},
                {"payload", 1, static_cast<std::int16_t>(data_len - CODE_LEN), CODE_LEN}};
    d.indexes = {{{1}}};
    d.org = org;
    if (org == velko::ORG_HASHED) {
        d.nrec = nrec;
        d.hash_method = 2;
        d.probe_method = probe;
    }
    return d;
}

// The dictionary and data file `path` of n active slots in order, slot i
// holding the data area row(i) (i from 1), and with `index` the index file
// of their primary key too. The depth of its B-tree; 0 without one.
template <class Row>
int write_rows(const std::string& path, const fixture::Dict& d, std::int64_t n, Row row, bool index)
{
    fixture::write_dict(path, d);
    fixture::DataFile f;
    f.rec_len = d.rec_len;
    f.data_off = d.data_off;
    fixture::IndexDef primary;
    primary.index = 0;
    primary.parts = fixture::key_parts(d, 0);
    for (std::int64_t i = 1; i <= n; i++) {
        fixture::Bytes data = row(i);
        f.slots.push_back({'a', data});
        if (index)
            primary.entries.push_back({static_cast<std::int32_t>(i), fixture::key_of(d, data)});
    }
    fixture::write_data(path, f);
    return index ? fixture::write_index(path, {primary}).trees.front().depth : 0;
}

// The file at path opened for reading; null, the run skipped, when it does
// not open.
inline velko::FileControlBlock* open_or_skip(benchmark::State& state, const std::string& path)
{
    velko::FileControlBlock* f = velko::dopen(path.c_str(), "r");
    if (f == nullptr)
        state.SkipWithError("open failed");
    return f;
}

} // namespace bench
