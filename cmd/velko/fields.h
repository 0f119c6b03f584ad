// The fields of a record decoded by their dictionary types: one decoder for
// velko dump, which writes the values as CSV, JSON or SQL, and for the SQLite
// module, which hands them to SQL as they are.
//
// Field types and how a value is read:
//
//   1           blank-filled text: up to the first NUL, trailing blanks gone
//   7           NUL-ended text: up to the first NUL
//   2, 4, 8, 9  signed integer: 16-bit for length 2, 32-bit for length 4
//   3, 5        real: single precision for length 4, double for length 8;
//               shown as the shortest text that reads back to the same value
//   6           signed byte, of length 1
//   other       the bytes (in hexadecimal as text)
//
// A number field of any other length is read as its bytes, as a type with no
// reading: no value takes a neighbour's bytes. A column that is `whole` reads
// a text's every byte, its blanks and the bytes after a NUL included. Texts
// are converted from the code page to UTF-8. A field whose count is above 1
// is an array of `count` elements of `elem_len` bytes, shown as the JSON text
// of its elements. The bytes of a field that lie outside the slot (a
// dictionary that does not fit the record) read as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velko.h"

namespace velkocmd {

enum class Format { CSV, JSON, SQL };

// How the bytes of a field are read.
enum class Kind { TEXT_BLANK, TEXT_NUL, INTEGER, REAL, BYTE, BYTES };

// The longest value a field can have (its length is 16-bit).
constexpr int VALUE_MAX = 32768;

// One column of the dump: a field of the dictionary.
struct Column {
    std::string name; // unique among the columns, never empty
    int type;
    int offset;         // in the data area
    int length;         // of one value (an element of an array)
    int count;          // 1 for a single value, else the elements of an array
    Kind kind;          // how a value is read
    int width;          // the bytes a value takes: its length
    bool whole = false; // texts with every byte of the field
};

// Why a field of this type and length (of one element) is read as its bytes:
// a number type read from other lengths; null when its value is read.
const char* unreadable(int type, int length);

// Columns of a dictionary's fields, named after them; taken names (the
// columns added in front, such as "slot") are not given again: a repeated or
// empty name gets a number.
std::vector<Column> columns_of(const velko::Dictionary* d, std::vector<std::string> taken);

// The SQL column type of a column: INTEGER, REAL, TEXT or BLOB.
const char* sql_type(const Column& c);

// One value of a column decoded: an element of an array or the single value.
struct Value {
    Kind kind;
    std::int64_t integer = 0;             // INTEGER, BYTE
    double real = 0;                      // REAL
    bool single = false;                  // REAL: single precision
    const unsigned char* bytes = nullptr; // TEXT_*: the text as stored; BYTES: the bytes
    int len = 0;
};

// Element e (0 for a single value) of column c of a slot (rec_len bytes,
// data area at data_off). Bytes outside the slot are copied as 0 into tmp
// (VALUE_MAX bytes), which the value may then point into.
Value decode(const Column& c, const unsigned char* slot, int rec_len, int data_off, int e,
             unsigned char* tmp);
// The text of a TEXT_* value in UTF-8, the code page applied; it lies in
// scratch when it had to be converted, else in the slot.
std::string_view utf8(const Value& v, std::string& scratch);
// A REAL value as its shown text reads back: a single-precision value as the
// double of its shortest text (1.1, not 1.100000023841858).
double real_shown(const Value& v);

// Append the value of column c of a slot (rec_len bytes, data area at
// data_off) to out, in the format's form.
void put_value(std::string& out, const Column& c, const unsigned char* slot, int rec_len,
               int data_off, Format fmt);

// Append a text as a CSV field (quoted when it holds a comma, a quote, CR or
// LF), or as an SQL text: a string literal; with CR or LF, the literal with
// markers for them put back by replace(), as the SQLite shell's own dump
// writes it; with a NUL, its bytes cast to a text.
void put_csv_text(std::string& out, const std::string& s);
void put_sql_text(std::string& out, const std::string& s);
// A name as an SQL identifier in double quotes.
std::string sql_name(const std::string& s);

} // namespace velkocmd
