// Private to velko dump: the fields of a record decoded by their dictionary
// types, and written as CSV, JSON or SQL values.
//
// Field types and how a value is shown:
//
//   1           blank-filled text: up to the first NUL, trailing blanks gone
//   7           NUL-ended text: up to the first NUL
//   2, 4, 8, 9  signed integer: 16-bit for length 2, 32-bit for length 4
//   3, 5        real: single precision for length 4, double for length 8;
//               the shortest text that reads back to the same value
//   6           signed byte, of length 1
//   other       the bytes in hexadecimal
//
// A number field of any other length is shown as its bytes in hexadecimal,
// as a type it has no reading for: no value is read with a neighbour's
// bytes. A column that is `whole` shows a text's every byte, its blanks and
// the bytes after a NUL included. Texts are converted from the code page to
// UTF-8. A field whose count is above 1 is an array of `count` elements of
// `elem_len` bytes. The bytes of a field that lie outside the slot (a
// dictionary that does not fit the record) read as 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velko.h"

namespace velkocmd {

enum class Format { CSV, JSON, SQL };

// One column of the dump: a field of the dictionary.
struct Column {
    std::string name; // unique among the columns, never empty
    int type;
    int offset;         // in the data area
    int length;         // of one value (an element of an array)
    int count;          // 1 for a single value, else the elements of an array
    bool whole = false; // texts with every byte of the field
};

// Why a field of this type and length (of one element) shows as its bytes:
// a number type read from other lengths; null when its value is read.
const char* unreadable(int type, int length);

// Columns of a dictionary's fields, named after them; taken names (the
// columns added in front, such as "slot") are not given again: a repeated or
// empty name gets a number.
std::vector<Column> columns_of(const velko::Dictionary* d, std::vector<std::string> taken);

// The SQL column type of a column: INTEGER, REAL, TEXT or BLOB.
const char* sql_type(const Column& c);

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
