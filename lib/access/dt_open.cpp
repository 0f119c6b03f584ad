#include <cstring>

#include "coding.h"
#include "host.h"
#include "velko.h"

namespace velko {

// The dictionary file, the data file's path followed by ".d", read as a byte
// stream (little-endian, 16-bit signed unless said otherwise):
//
//   format number     2 bytes, must be 2
//   header chunk      length L (1..100), then L bytes of header
//   field chunks      for fields 1..nfield: length L (1..32), L bytes
//   index chunks      for indexes 0..nindex: length L (1..16), L bytes
//
// Nothing after the last index chunk is read. A record shorter than its
// area reads the bytes it lacks as 0; a longer one is refused (1006), since
// it does not fit the area it is read into.
//
// Field record (32 bytes):
//
//   offset size field
//        0   16 name         NUL padded; the first 15 bytes are taken
//       16    2 aux1         carried, not interpreted
//       18    2 type         field type code
//       20    2 length       bytes
//       22    2 offset       within the record's data area
//       24    2 count        elements; 1 for a single value
//       26    2 elem_len     bytes of one element
//       28    2 flags word   bit 0 flag1, bit 1 flag2, bit 2 flag3
//       30    2 aux2         carried, not interpreted
//
// Index record (16 bytes): eight 16-bit field numbers counted from 1, in key
// order; a number below 1 ends the list.

namespace {

constexpr int DICT_CLASS = 39;
constexpr std::size_t DICT_PATH_MAX = 253; // 254 characters or more are refused
constexpr int NAME_TAKEN = 15;

// Outcome of reading one piece of the stream.
enum class Got { Whole, Short, TooLong };

// The dictionary file is read in pieces of the stream area, which holds a
// whole dictionary of any usual size, so that one read brings it in; the
// records are then decoded from memory. A larger file is read on piece by
// piece as its records need it.
constexpr std::size_t STREAM_AREA = 8192;
unsigned char stream_area[STREAM_AREA];

struct Stream {
    int fd;
    std::size_t at;   // next byte in the area
    std::size_t have; // bytes in the area
    bool ended;       // the file gave all it had (or a read failed)
};

// Take n bytes of the stream into out; bytes the file lacks are left as
// they are. The count taken; *err gets the system error number of a failed
// read on the way, else 0.
std::size_t take(Stream& s, unsigned char* out, std::size_t n, int* err)
{
    *err = 0;
    std::size_t done = 0;
    while (done < n) {
        if (s.at == s.have) {
            if (s.ended)
                break;
            long got = host::read(s.fd, stream_area, STREAM_AREA);
            s.at = 0;
            s.have = got > 0 ? static_cast<std::size_t>(got) : 0;
            if (got < 0)
                *err = host::err();
            if (got < static_cast<long>(STREAM_AREA))
                s.ended = true;
            if (s.have == 0)
                break;
        }
        std::size_t k = s.have - s.at < n - done ? s.have - s.at : n - done;
        std::memcpy(out + done, stream_area + s.at, k);
        s.at += k;
        done += k;
    }
    return done;
}

// Read a 16-bit word; bytes the file lacks read as 0. *err gets the system
// error number of a failed read, else 0.
std::int16_t read_word(Stream& s, int* err)
{
    unsigned char w[2] = {0, 0};
    take(s, w, sizeof w, err);
    return coding::get16(w);
}

// Read one chunk, its length word and its bytes, into a zeroed area of cap
// bytes. A chunk of length 0, or whose bytes the file cannot give, is Short;
// one longer than the area (or of negative length) is TooLong. *err gets the
// system error number of a failed read (of the length word or the bytes),
// else 0.
Got read_chunk(Stream& s, unsigned char* area, int cap, int* err)
{
    std::int16_t len = read_word(s, err);
    if (len < 0 || len > cap)
        return Got::TooLong;
    if (len == 0)
        return Got::Short;
    int word_err = *err;
    std::size_t got = take(s, area, static_cast<std::size_t>(len), err);
    if (*err == 0)
        *err = word_err;
    return got == static_cast<std::size_t>(len) ? Got::Whole : Got::Short;
}

void to_descriptor(const unsigned char* r, FieldDescriptor* fd)
{
    std::memset(fd->name, 0, sizeof fd->name);
    for (int i = 0; i < NAME_TAKEN && r[i] != 0; i++)
        fd->name[i] = static_cast<char>(r[i]);
    std::uint16_t flagword = coding::getu16(r + 28);
    fd->aux1 = coding::get16(r + 16);
    fd->type = coding::get16(r + 18);
    fd->length = coding::get16(r + 20);
    fd->offset = coding::get16(r + 22);
    fd->count = coding::get16(r + 24);
    fd->elem_len = coding::get16(r + 26);
    fd->flag1 = flagword & 1;
    fd->flag2 = (flagword >> 1) & 1;
    fd->flag3 = (flagword >> 2) & 1;
    fd->aux2 = coding::get16(r + 30);
}

// Record the failure of one chunk and free what was read so far. A chunk
// the file simply cannot fill (it ends early, or the length is 0) has no
// system error: its number is -1, whose reason reads "reason unknown", and
// not 0, whose system text would say the read succeeded.
Dictionary* refuse(Dictionary* d, Got why, int err)
{
    if (why == Got::TooLong)
        dseterr(DICT_CLASS, DE_DICTFMT, nullptr, 0);
    else
        dseterr(DICT_CLASS, DE_DICTRD, nullptr, err != 0 ? err : -1);
    dtclose(d);
    return nullptr;
}

Dictionary* nomemory(Dictionary* d)
{
    dseterr(DICT_CLASS, DE_DICTMEM, nullptr, 0);
    dtclose(d);
    return nullptr;
}

// Read the chunks of an open dictionary file into a new Dictionary. Counts
// below 0 cannot size the arrays and are refused as a bad format.
Dictionary* read_chunks(int fd)
{
    Stream stream{fd, 0, 0, false};
    auto* d = static_cast<Dictionary*>(host::zalloc(sizeof(Dictionary)));
    if (!d)
        return nomemory(d);
    // The format number: a file that cannot give its two bytes (a read that
    // fails, or a file shorter than that) has no format 2 either.
    int err;
    unsigned char word[2] = {0, 0};
    std::size_t got_format = take(stream, word, sizeof word, &err);
    if (got_format != sizeof word || err != 0 || coding::get16(word) != DICT_FORMAT) {
        dseterr(DICT_CLASS, DE_DICTFMT, nullptr, 0);
        dtclose(d);
        return nullptr;
    }
    Got got = read_chunk(stream, d->header, DICT_HEADER, &err);
    if (got != Got::Whole)
        return refuse(d, got, err);
    int nfield = d->nfield();
    int nindex = d->nindex();
    if (nfield < 0 || nindex < 0) {
        dseterr(DICT_CLASS, DE_DICTFMT, nullptr, 0);
        dtclose(d);
        return nullptr;
    }

    d->fields = static_cast<FieldDescriptor*>(
        host::zalloc(static_cast<std::size_t>(nfield) * sizeof(FieldDescriptor)));
    if (!d->fields)
        return nomemory(d);
    for (int i = 0; i < nfield; i++) {
        unsigned char record[FIELD_RECORD] = {};
        got = read_chunk(stream, record, FIELD_RECORD, &err);
        if (got != Got::Whole)
            return refuse(d, got, err);
        to_descriptor(record, &d->fields[i]);
    }

    d->indexes = static_cast<IndexDefinition*>(
        host::zalloc(static_cast<std::size_t>(nindex + 1) * sizeof(IndexDefinition)));
    if (!d->indexes)
        return nomemory(d);
    for (int i = 0; i <= nindex; i++) {
        unsigned char record[INDEX_RECORD] = {};
        got = read_chunk(stream, record, INDEX_RECORD, &err);
        if (got != Got::Whole)
            return refuse(d, got, err);
        for (int j = 0; j < MAX_KEY_PARTS; j++)
            d->indexes[i].field[j] = coding::get16(record + 2 * j);
    }
    return d;
}

} // namespace

// Read the dictionary of the data file `path` (without extension). Only a
// mode whose first letter is r is allowed, and that is checked once the
// dictionary file was found. The file is closed again before the return.
Dictionary* dt_open(const char* path, const char* mode)
{
    std::size_t n = std::strlen(path);
    if (n > DICT_PATH_MAX) {
        dseterr(DICT_CLASS, DE_DICTMEM, nullptr, 0);
        return nullptr;
    }
    char dpath[DICT_PATH_MAX + 3];
    std::memcpy(dpath, path, n);
    std::memcpy(dpath + n, ".d", 3);
    int fd = host::open(dpath, host::RDONLY);
    if (fd < 0) {
        dseterr(DICT_CLASS, DE_OPEN, path, host::err());
        return nullptr;
    }
    if (mode[0] != 'r') {
        dseterr(DICT_CLASS, DE_DICTWR, nullptr, 0);
        host::close(fd);
        return nullptr;
    }
    Dictionary* d = read_chunks(fd);
    if (d != nullptr && host::file_id(fd, &d->file_dev, &d->file_ino) != 0)
        d->file_dev = d->file_ino = 0;
    host::close(fd);
    return d;
}

} // namespace velko
