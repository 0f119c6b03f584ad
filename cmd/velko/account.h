// Private to velko: one account of a data file, the same in every
// subcommand.
//
// A slot is whole or it is not: the file's last slot may be cut short. A
// whole slot is active ('a'), deleted ('d'), never used (0) or bad (any other
// status byte). A hashed file has as many records as its dictionary presets;
// whole slots past them are no records. The dictionary does not describe
// the file when a field lies past the slot, or when the file is not a whole
// number of its slots and more than a quarter of the first slots (up to
// PROBE_SLOTS, within PROBE_BYTES) have a status byte of no meaning: the
// mark of a wrong slot length, where a data file cut short keeps sound
// status bytes up to its cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velko.h"

namespace velkocmd {

constexpr std::int64_t PROBE_SLOTS = 4096;
constexpr std::int64_t PROBE_BYTES = 1 << 20;
// Slots named in one line of damage before the rest is only counted.
constexpr std::size_t FIRST_FEW = 3;

// How the slots of a data file lie: from its dictionary, or as given in
// place of one.
struct Layout {
    std::int32_t rec_len = 0;
    std::int32_t data_off = 0;
    int header = 0;                          // 1: slot 0 is a header slot
    bool hashed = false;                     // records 1 .. nrec only
    std::int32_t nrec = 0;                   // a hashed file's preset slots
    const velko::Dictionary* dict = nullptr; // null: no fields known
};

Layout layout_of(const velko::FileControlBlock* f);

struct Account {
    std::int64_t size = 0;  // bytes of the data file
    std::int64_t slots = 0; // whole slots that hold records
    std::int64_t active = 0;
    std::int64_t deleted = 0;
    std::int64_t unused = 0;
    std::int64_t bad = 0;
    // The first few bad slots: their record numbers and status bytes.
    std::vector<std::pair<std::int64_t, unsigned char>> first_bad;
    bool one_byte = true;            // every bad slot has the first one's byte
    std::int32_t tail = 0;           // bytes of the last slot, cut short; 0: whole
    std::int64_t tail_record = 0;    // the record number of that slot
    std::int64_t beyond = 0;         // hashed: whole slots past the preset ones
    std::int64_t missing = 0;        // hashed: preset slots the file lacks
    std::vector<std::string> misfit; // why the dictionary does not describe the file
    std::vector<std::string> odd;    // fields shown as their bytes, and why

    void add(std::int64_t record, unsigned char status)
    {
        slots++;
        switch (status) {
        case velko::SLOT_ACTIVE:
            active++;
            break;
        case velko::SLOT_DELETED:
            deleted++;
            break;
        case velko::SLOT_UNUSED:
            unused++;
            break;
        default:
            add_bad(record, status);
        }
    }
    void add_bad(std::int64_t record, unsigned char status);
    // Damage to the data file: a cut-short slot, bad slots, slots missing or
    // past the preset count.
    bool damaged() const { return tail != 0 || bad != 0 || beyond != 0 || missing != 0; }
};

// What is known before any slot is counted: the file's size, a cut-short
// last slot, the slots past or short of a hashed file's preset count, the
// fields the dictionary places past the slot or gives a length their type
// is not read from, and the status bytes of the first slots (read from fd).
// False, with the error number in *err, when fd cannot be read.
bool account_begin(int fd, const Layout& l, Account* a, int* err);
// The whole account: account_begin, then every whole slot counted.
bool account_of(int fd, const Layout& l, Account* a, int* err);

// Who tells the damage: a count (list, info), a dump that left the damaged
// slots out, or one that wrote the cut-short and bad slots (--keep-going).
enum Telling { COUNTED, LEFT_OUT, KEPT };
// The lines that tell the damage, one per kind, without "velko: NAME: ".
// A dump says which slots it left out.
std::vector<std::string> damage_lines(const Account& a, const Layout& l, Telling how);
// The status byte as two hexadecimal digits after "0x".
std::string hex_byte(unsigned char b);

} // namespace velkocmd
