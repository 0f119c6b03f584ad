#include <cstring>

#include "coding.h"
#include "tlog.h"

namespace velko {

namespace {

// The body of each code that the log writer knows; -1: any length.
int body_length(int code)
{
    switch (code) {
    case LOG_IMAGE5:
    case LOG_IMAGE6:
    case LOG_FILECLOSE:
        return tlog::IMAGE_BODY;
    case LOG_FILEOPEN:
    case LOG_FILEOP9:
    case LOG_CLEARED:
    case LOG_FILEOP11:
    case LOG_FILEOP12:
    case LOG_FILEOP13:
        return tlog::OPERATION_BODY;
    case LOG_PROGRAM:
        return tlog::PROGRAM_LEN;
    default:
        return -1;
    }
}

// A name field of the OperationBody: the bytes up to its first NUL.
void name_of(char* out, const unsigned char* field)
{
    int n = 0;
    while (n < tlog::NAME_FIELD && field[n] != 0)
        n++;
    std::memcpy(out, field, static_cast<std::size_t>(n));
    out[n] = '\0';
}

int damage(LogRecord* r, int what, std::int64_t at)
{
    r->damage = what;
    r->damage_at = at;
    return -1;
}

} // namespace

// The identification words at the start of a log of `size` bytes: 1 when
// they are 2248 and 300, 0 when the log is empty, -1 when it is too short to
// hold them or holds other words (given in w1, w2 when present).
int tlwords(const unsigned char* log, std::int64_t size, int* w1, int* w2)
{
    *w1 = *w2 = -1;
    if (size == 0)
        return 0;
    if (size >= 2)
        *w1 = coding::getu16(log);
    if (size < 4)
        return -1;
    *w2 = coding::getu16(log + 2);
    return *w1 == LOG_WORD1 && *w2 == LOG_WORD2 ? 1 : -1;
}

// Decode the record that starts at *pos of a log of `size` bytes (after the
// identification words) into r; its chunks point into the log. 1 with *pos
// moved past the record; 0 at the end of the log; -1 when the log cannot go
// on there: r->damage tells why (it ends inside the record, or a length is
// one the writer never writes: a length word with the sign bit set, a
// header chunk of another length than 8, or a body of another length than
// its code's) and r->damage_at where, and *pos stays at the record's start.
int tlread(const unsigned char* log, std::int64_t size, std::int64_t* pos, LogRecord* r)
{
    *r = LogRecord{};
    std::int64_t at = *pos;
    r->offset = at;
    if (at >= size)
        return 0;
    std::int64_t start[3];
    int len[3];
    for (int i = 0; i < 3; i++) {
        if (size - at < 2)
            return damage(r, LOG_CUT, at);
        int l = coding::getu16(log + at);
        if (l > 0x7FFF)
            return damage(r, LOG_BADLENGTH, at);
        if (i == 0 && l != tlog::HEADER_LEN)
            return damage(r, LOG_BADHEADER, at);
        if (i == 1 && body_length(r->code) >= 0 && l != body_length(r->code))
            return damage(r, LOG_BADBODY, at);
        if (size - at - 2 < l)
            return damage(r, LOG_CUT, at);
        start[i] = at + 2;
        len[i] = l;
        at += 2 + l;
        if (i == 0) {
            const unsigned char* h = log + start[0];
            r->code = h[0];
            r->time = coding::get32(h + 2);
        }
    }
    r->body = log + start[1];
    r->body_len = len[1];
    r->data = log + start[2];
    r->data_len = len[2];
    r->size = at - *pos;
    const unsigned char* b = r->body;
    if (r->body_len == tlog::IMAGE_BODY && body_length(r->code) == tlog::IMAGE_BODY) {
        r->kind = LOG_IMAGEBODY;
        r->operation = b[0];
        r->ident = coding::getu32(b + 2);
        r->recno = coding::get32(b + 6);
    } else if (r->body_len == tlog::OPERATION_BODY &&
               body_length(r->code) == tlog::OPERATION_BODY) {
        r->kind = LOG_OPBODY;
        name_of(r->database, b);
        name_of(r->logical, b + tlog::NAME_FIELD);
        r->value = coding::get32(b + 2 * tlog::NAME_FIELD);
        r->ident = coding::getu32(b + 2 * tlog::NAME_FIELD + 4);
    } else if (r->code == LOG_PROGRAM) {
        r->kind = LOG_PROGRAMBODY;
    }
    *pos = at;
    return 1;
}

} // namespace velko
