// The fixture writer against bytes worked out by hand from the file layouts:
// one vector per format (a dictionary, a slot of each status, an index node
// and the root entries, every kind of log record, a lock registry entry, the
// records of the data base registry and the logical file table). Every other
// test builds its files with the writer and compares the library with it, so
// the writer must be right on its own: a fault of byte order or offset that
// the library and the writer shared would pass everywhere else.
//
// The values are chosen so that every byte of an integer differs (300 is
// 2C 01, 70000 is 70 11 01 00), and signed ones are negative somewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "home.h"
#include "index.h"
#include "le.h"
#include "lockreg.h"
#include "logread.h"

using namespace fixture;

namespace {

// Bytes from hex pairs separated by blanks ("2C 01"); "00*12" is twelve
// zero bytes.
Bytes hex(const std::string& text)
{
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\n') {
            i++;
            continue;
        }
        unsigned v = static_cast<unsigned>(std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
        std::size_t times = 1;
        if (i < text.size() && text[i] == '*') {
            std::size_t used = 0;
            times = std::stoul(text.substr(i + 1), &used);
            i += 1 + used;
        }
        out.insert(out.end(), times, static_cast<unsigned char>(v));
    }
    return out;
}

// Text in a NUL-padded field of n bytes, as hex.
std::string text(const std::string& s, std::size_t n)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out + "00*" + std::to_string(n - s.size()) + " ";
}

struct Golden {
    const char* what;
    Bytes written; // by the fixture writer
    Bytes by_hand; // from the layout
};

void expect_all(const std::vector<Golden>& cases)
{
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.what);
        ASSERT_EQ(g.written.size(), g.by_hand.size());
        for (std::size_t i = 0; i < g.by_hand.size(); i++)
            EXPECT_EQ(static_cast<int>(g.written[i]), static_cast<int>(g.by_hand[i]))
                << "byte " << i;
    }
}

TEST(Golden, FixtureCodingIsLittleEndian)
{
    unsigned char b[8] = {};
    le::put16(b, 300);
    le::put32(b + 2, 70000);
    EXPECT_EQ(Bytes(b, b + 6), hex("2C 01 70 11 01 00 "));
    EXPECT_EQ(le::get16(hex("FE FF ").data()), -2);
    EXPECT_EQ(le::getu16(hex("C8 08 ").data()), 2248);
    EXPECT_EQ(le::get32(hex("FE FF FF FF ").data()), -2);
    EXPECT_EQ(le::getu32(hex("04 03 02 01 ").data()), 0x01020304u);
    // 1.5 is 3FC00000 (float) and 3FF8000000000000 (double).
    le::putf32(b, 1.5f);
    EXPECT_EQ(Bytes(b, b + 4), hex("00 00 C0 3F "));
    le::putf64(b, 1.5);
    EXPECT_EQ(Bytes(b, b + 8), hex("00 00 00 00 00 00 F8 3F "));
    EXPECT_EQ(le::getf64(b), 1.5);
}

TEST(Golden, Dictionary)
{
    Dict d;
    d.nrec = 70000;
    d.rec_len = 300;
    d.data_off = 2;
    d.org = 5;
    d.hash_method = 2;
    d.probe_method = 1;
    d.flags = 1;
    Field name{"name", 1, 12, 4};
    name.flagword = 5;
    name.aux1 = 0x0102;
    name.aux2 = -1;
    d.fields = {{"code", 2, 4, 0}, name};
    d.indexes = {{{1}}, {{2, 1}}};
    const Bytes by_hand = hex("02 00 "                   // format 2
                              "14 00 "                   // header chunk of 20 bytes
                              "70 11 01 00 "             // nrec 70000
                              "2C 01 02 00 05 00 "       // rec_len 300, data_off 2, org 5
                              "02 00 01 00 "             // hash method 2, probe method 1
                              "01 00 02 00 01 00 "       // nindex 1, nfield 2, flags 1
                              "20 00 " +                 // field 1: 32 bytes
                              text("code", 16) +         // name
                              "00 00 02 00 04 00 00 00 " // aux1, type 2, length 4, offset 0
                              "01 00 04 00 00 00 00 00 " // count 1, elem_len 4, flags, aux2
                              "20 00 " +                 // field 2
                              text("name", 16) +         //
                              "02 01 01 00 0C 00 04 00 " // aux1 0x0102, type 1, length 12, offset 4
                              "01 00 0C 00 05 00 FF FF " // count 1, elem_len 12, flags 5, aux2 -1
                              "10 00 01 00 00*14 "       // index 0: field 1
                              "10 00 02 00 01 00 00*12 "); // index 1: fields 2, 1
    expect_all({{"dictionary", dict_bytes(d), by_hand}});
}

TEST(Golden, SlotOfEachStatus)
{
    // Status byte, the unused byte before data_off 2, then the data area.
    const Bytes data = hex("11 22 33 ");
    expect_all({
        {"active", slot_bytes(8, 2, {'a', data}), hex("61 00 11 22 33 00 00 00 ")},
        {"deleted", slot_bytes(8, 2, {'d', data}), hex("64 00 11 22 33 00 00 00 ")},
        {"never used", slot_bytes(8, 2, {0, {}}), hex("00*8 ")},
        {"another status", slot_bytes(8, 2, {'x', data}), hex("78 00 11 22 33 00 00 00 ")},
        {"a data file with a header slot",
         data_bytes({6, 1, Slot{0, hex("01 02 ")}, {{'a', hex("03 ")}, {'d', hex("04 ")}}}),
         hex("00 01 02 00 00 00 "
             "61 03 00 00 00 00 "
             "64 04 00 00 00 00 ")},
    });
}

TEST(Golden, IndexNodeAndRootEntries)
{
    // A 4-byte key: L = 8, K = 2 * ((506 / 12) / 2) = 42. The count at 0,
    // the child pointers c[0] .. c[42] at 2 + 4j, the entries from
    // 6 + 4 * 42 = 174, each a record pointer and the key.
    ASSERT_EQ(keys_per_node(8), 42);
    Bytes leaf = hex("02 00 " // two entries
                     "00*172 "
                     "03 00 00 00 04 03 02 01 " // record 3, key 04 03 02 01
                     "05 01 00 00 FE FF FF FF " // record 261, key FE FF FF FF
                     "00*322 ");
    Bytes inner = hex("01 00 "
                      "01 00 00 00 70 11 01 00 " // c[0] 1, c[1] 70000
                      "00*164 "
                      "07 00 00 00 AA BB CC DD "
                      "00*330 ");
    IndexImage img;
    set_root(img, 0, 70000);
    set_root(img, 2, -1);
    expect_all({
        {"a leaf", node_bytes(8, 42, {}, {{3, hex("04 03 02 01 ")}, {261, hex("FE FF FF FF ")}}),
         leaf},
        {"an internal node", node_bytes(8, 42, {1, 70000}, {{7, hex("AA BB CC DD ")}}), inner},
        {"root entries", img.bytes, hex("70 11 01 00 00 00 00 00 FF FF FF FF ")},
        // 10-byte key: L = 14, K = 28; entries from 2 + 4 * 29 = 118.
        {"a longer key", node_bytes(14, 28, {}, {{1, hex("01 02 03 04 05 06 07 08 09 0A ")}}),
         hex("01 00 00*116 01 00 00 00 01 02 03 04 05 06 07 08 09 0A 00*380 ")},
    });
}

TEST(Golden, EveryKindOfLogRecord)
{
    // Header chunk: length 8, code, 0, the time (0x01020304), 0 0.
    const std::int32_t t = 0x01020304;
    auto head = [](const char* code) {
        return std::string("08 00 ") + code + " 00 04 03 02 01 00 00 ";
    };
    // OperationBody: length 72, the two names in 32 bytes each, value, ident.
    auto op = [](const std::string& value, const std::string& ident) {
        return "48 00 " + text("sales", 32) + text("stock", 32) + value + " " + ident + " ";
    };
    const std::string none = "00 00 ";
    expect_all({
        {"identification words", log_words(), hex("C8 08 2C 01 ")},
        {"5: record image", log_record(5, t, image_body_bytes(1, 0x1234, 70000), hex("AA BB ")),
         hex(head("05 ") + "0A 00 01 00 34 12 00 00 70 11 01 00 " + " 02 00 AA BB")},
        {"6: record image", log_record(6, t, image_body_bytes(3, 0x1234, -2), hex("CC ")),
         hex(head("06 ") + "0A 00 03 00 34 12 00 00 FE FF FF FF " + " 01 00 CC")},
        {"7: file opened", log_record(7, t, operation_body_bytes("sales", "stock", 0, 0x1234), {}),
         hex(head("07 ") + op("00 00 00 00 ", "34 12 00 00 ") + none)},
        {"8: file closed", log_record(8, t, image_body_bytes(2, 0x1234, 0), {}),
         hex(head("08 ") + "0A 00 02 00 34 12 00 00 00 00 00 00 " + none)},
        {"9: file operation", log_record(9, t, operation_body_bytes("sales", "stock", 0, 0), {}),
         hex(head("09 ") + op("00 00 00 00 ", "00 00 00 00 ") + none)},
        {"10: data file cleared",
         log_record(10, t, operation_body_bytes("sales", "stock", 0, 0), {}),
         hex(head("0A ") + op("00 00 00 00 ", "00 00 00 00 ") + none)},
        {"11: file operation with a file image",
         log_record(11, t, operation_body_bytes("sales", "stock", 0, 0), hex("78 79 ")),
         hex(head("0B ") + op("00 00 00 00 ", "00 00 00 00 ") + "02 00 78 79 ")},
        {"12: file operation with a value",
         log_record(12, t, operation_body_bytes("sales", "stock", -2, 0), {}),
         hex(head("0C ") + op("FE FF FF FF ", "00 00 00 00 ") + none)},
        {"13: file operation with a value and a file image",
         log_record(13, t, operation_body_bytes("sales", "stock", 70000, 0), hex("7A ")),
         hex(head("0D ") + op("70 11 01 00 ", "00 00 00 00 ") + "01 00 7A ")},
        {"14: program record", program_record(t, "tag"),
         hex(head("0E ") + "18 00 00*24 03 00 74 61 67 ")},
    });
}

TEST(Golden, LockRegistryAndItsEntry)
{
    // Header: file count, user count; an entry: the name in 13 bytes, the
    // users byte, the two bytes at 14, the unique number at 16.
    expect_all({
        {"an entry", lock_entry({"CUST", 200, 0xBEEF, 0x1234}),
         hex(text("CUST", 13) + "C8 EF BE 34 12 ")},
        {"a registry", lock_registry(1, 261, {{"ORDERS", 3, 0x0102, 65535}}),
         hex("01 00 05 01 " + text("ORDERS", 13) + "03 02 01 FF FF ")},
        {"a cut entry", lock_registry(2, -1, {{"A", 1, 0, 0}, {"B", 9, 0, 0}}, 14),
         hex("02 00 FF FF " + text("A", 13) + "01 00 00 00 00 " + text("B", 13) + "09 ")},
    });
}

TEST(Golden, RegistryAndTableRecords)
{
    // The data area of a registry record: name at 0 (32 bytes), 64 unused
    // bytes, the directory at 96 (45), the log path at 141 (71): 212 bytes.
    // A table record: data base at 0 and logical name at 32 (32 each), the
    // path at 128 (71), the logging flag at 199: 200 bytes.
    expect_all({
        {"registry record", db_area({"sales", "C:\\DB", "C:\\DB\\SALES.LOG"}),
         hex(text("sales", 32) + "00*64 " + text("C:\\DB", 45) + text("C:\\DB\\SALES.LOG", 71))},
        {"table record", lf_area({"sales", "stock", "STOCK", 1}),
         hex(text("sales", 32) + text("stock", 32) + "00*64 " + text("STOCK", 71) + "01 ")},
    });
}

} // namespace
