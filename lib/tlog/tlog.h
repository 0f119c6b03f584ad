// Private to the transaction log: the process state of the log and the
// helpers its record writers share.
//
// A log file starts with two identification words, then holds records
// appended at its end. Every record is three chunks, each a length word L
// (16-bit, never negative) followed by L bytes: the header chunk, the body
// chunk and the data chunk. All integers are little-endian.
//
//   identification   word 2248, word 300 (only when the file is empty)
//
//   header chunk (8)  0 code (1)  1 zero (1)  2 time, signed seconds since
//                     1970-01-01 00:00 UTC (4)  6 zero (2)
//
//   ImageBody (10)    0 operation (1)  1 zero (1)  2 open-file identifier (4)
//                     6 record number, signed (4)
//   OperationBody (72) 0 database name (32, NUL padded)  32 logical name
//                     (32, NUL padded)  64 value, signed (4)
//                     68 open-file identifier (4)
//   program block (24) 24 zero bytes; its data chunk is the program tag
//
// Codes: 5, 6 record image; 7 file opened for writing; 8 file closed;
// 9 to 13 operations on a whole file (11 and 13 carry a file image);
// 14 program record. The open-file identifier is the block's `ident` in the
// low word, the high word zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velko.h"

namespace velko::tlog {

constexpr int TAG_MAX = 63;        // characters of the program tag
constexpr int LOGPATH_MAX = 69;    // characters of the remembered log path
constexpr int HEADER_LEN = 8;      // the header chunk
constexpr int PROGRAM_LEN = 24;    // the program block
constexpr int IMAGE_BODY = 10;     // ImageBody
constexpr int OPERATION_BODY = 72; // OperationBody
constexpr int NAME_FIELD = 32;     // a name field of the OperationBody
constexpr int IMAGE_MAX = 32767;   // the largest file image
constexpr int OP_NOIMAGE = 2;      // the operation of a record without image
// The assembly area of a record: the identification words, a program
// record with the longest tag, then the largest record (a header chunk, an
// OperationBody and the largest file image), each chunk behind its length
// word.
constexpr int ASSEMBLY = 4 + (2 + HEADER_LEN) + (2 + PROGRAM_LEN) + (2 + TAG_MAX) +
                         (2 + HEADER_LEN) + (2 + OPERATION_BODY) + (2 + IMAGE_MAX);

// The process state of the log, one per process.
struct State {
    bool logging = true;        // the logging switch
    char tag[TAG_MAX + 1] = {}; // the program tag
    bool mark = false;          // program record written since dlon
    int fd = -1;                // the open log; -1 when none
    bool device = false;        // the log is a character device (/dev/null)
    bool remembered = false;    // a log path is remembered
    char path[LOGPATH_MAX + 1] = {};
    unsigned char header[HEADER_LEN] = {};
    unsigned char program[PROGRAM_LEN] = {};
    std::size_t pending = 0;     // bytes of the record assembled, not yet written
    std::size_t program_end = 0; // where a program record among them ends; 0: none
    std::int64_t start = -1;     // where the record under the lock began; -1: none
    bool span_program = false;   // a program record went out under the lock
    bool held = false;           // the lock is held ahead (tlhold) until the log closes
};

extern State state;

// A record is assembled in the assembly area and goes to the log in one
// write when it is complete (flush), so its chunks cannot be split by a
// failure between them, and the log sees one write per record; the
// identification words of an empty log and the program record go in the
// same write as the record they precede.
//
// Append n bytes to the record being assembled; 1, or 0 with 1040 recorded
// when a write was needed and fewer bytes were written.
int put(const void* bytes, std::size_t n);
// Append up to n bytes read from fd (one read; no more than the area has
// room for, which a file image always fits); the read's result.
long put_read(int fd, std::size_t n);
// Write the assembled bytes to the log. 1, or 0 when fewer were written,
// with 1040 recorded when record_error is set (else the error that already
// failed the record is kept). Nothing is left assembled either way.
int flush(bool record_error);

// Commit the log after a failure inside a record, keeping the error that
// failed it.
void abandon();

// Cut the log back to the start of the record under the lock after a write
// that failed part way, so that the log always ends on a whole record.
void cut();

// Fill an OperationBody: the two names (at most 32 characters each, NUL
// padded), the value and the open-file identifier.
void opbody(unsigned char* body, const char* db, const char* lfile, std::int32_t value,
            std::uint16_t ident);

} // namespace velko::tlog
