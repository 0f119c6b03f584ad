// velko log FILE | DB: a transaction log decoded, record by record.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

extern const Option log_options[] = {
    {"--json", nullptr, nullptr,
     "one JSON object per line: the log, then each\nrecord, then the damage when there is one"},
    CODEPAGE_OPTION,
    {nullptr, nullptr, nullptr, nullptr},
};
extern const char log_about[] =
    "Decodes the transaction log FILE ('-': the standard input); a DB that is\n"
    "no existing file but a data base of the registry stands for that data\n"
    "base's log. Shows the identification words, then each record: its byte\n"
    "offset, code and what the code means, time (UTC) and the fields of its\n"
    "body. A log that ends inside a record, or holds a length that cannot be\n"
    "right, shows every whole record, then where and how it went wrong, with\n"
    "status 1.\n";

namespace {

// Serves twice: read_all grows its buffer by this much before each read, and cmd_log prints its
// gathered text once that reaches this size.
constexpr std::size_t READ_BLOCK = 64 * 1024;

// log_known recognises an unlisted code by the default text here, so a change to "unknown code"
// has to be made in both places.
const char* meaning(int code)
{
    switch (code) {
    case velko::LOG_IMAGE5:
    case velko::LOG_IMAGE6:
        return "record image";
    case velko::LOG_FILEOPEN:
        return "file opened for writing";
    case velko::LOG_FILECLOSE:
        return "file closed";
    case velko::LOG_CLEARED:
        return "data file cleared";
    case velko::LOG_FILEOP9:
    case velko::LOG_FILEOP12:
        return "file operation";
    case velko::LOG_FILEOP11:
    case velko::LOG_FILEOP13:
        return "file operation with file image";
    case velko::LOG_PROGRAM:
        return "program record";
    default:
        return "unknown code";
    }
}

// cmd_log puts these words after "in the record at byte N: ", so each is a phrase without a
// capital or a final stop.
const char* damage_text(int damage)
{
    switch (damage) {
    case velko::LOG_CUT:
        return "the log ends inside the record";
    case velko::LOG_BADLENGTH:
        return "a length word above 32767 (a length the log never holds)";
    case velko::LOG_BADHEADER:
        return "a header chunk that is not 8 bytes long";
    case velko::LOG_BADBODY:
        return "a body whose length does not fit the record's code";
    default:
        return "damaged";
    }
}

// Everything that reads from fd, to its end, into *out; false with the
// error number in *err.
bool read_all(int fd, std::vector<unsigned char>* out, int* err)
{
    for (;;) {
        std::size_t have = out->size();
        // The buffer grows by a whole block before each read and is then cut to what arrived, so
        // short reads leave no gap. An input of 70000 bytes may come as 65536, then 4464, then 0,
        // and the sizes after the cuts are 65536, 70000 and 70000.
        out->resize(have + READ_BLOCK);
        long got = host::read(fd, out->data() + have, READ_BLOCK);
        if (got < 0) {
            *err = host::err();
            // Nothing half read stays behind: after a directory, load goes on to read another file
            // into the same vector, and this function appends.
            out->clear();
            return false;
        }
        // Cut before the test for the end, so that the last read, of 0 bytes, also takes away the
        // block added for it.
        out->resize(have + static_cast<std::size_t>(got));
        if (got == 0)
            return true;
    }
}

// The whole file into *out; false with the error number in *err.
bool slurp(const char* path, std::vector<unsigned char>* out, int* err)
{
    int fd = host::open(path, host::RDONLY);
    if (fd < 0) {
        *err = host::err();
        return false;
    }
    bool ok = read_all(fd, out, err);
    // On a failed read the error number is already in *err, so closing cannot replace it.
    host::close(fd);
    return ok;
}

std::string num(std::int64_t v)
{
    return std::to_string(v);
}

std::string record_text(const velko::LogRecord& r)
{
    std::string s =
        "@" + num(r.offset) + "  " + num(r.code) + " " + meaning(r.code) + "  " + iso_time(r.time);
    // The kind, not the code, tells which fields of the record are shown; a kind not listed shows
    // only the length of its body.
    switch (r.kind) {
    case velko::LOG_IMAGEBODY:
        s += "  operation " + num(r.operation) + ", identifier " + num(r.ident) + ", record " +
             num(r.recno);
        break;
    case velko::LOG_OPBODY:
        s += "  data base " + shown_on(1, text(r.database)) + ", logical file " +
             shown_on(1, text(r.logical)) + ", value " + num(r.value) + ", identifier " +
             num(r.ident);
        break;
    case velko::LOG_PROGRAMBODY:
        // The program text is taken by its length, data_len, and needs no zero byte at its end.
        // Like the names above it goes through shown_on for descriptor 1, which replaces control
        // characters when the standard output is a terminal.
        s += "  program \"" +
             shown_on(1, text(reinterpret_cast<const char*>(r.data),
                              static_cast<std::size_t>(r.data_len))) +
             "\"";
        break;
    default:
        s += "  body " + num(r.body_len) + " bytes";
    }
    s += ", data " + num(r.data_len) + " bytes\n";
    return s;
}

// Holds the same facts as record_text, with the time also as plain seconds. No shown_on is needed,
// because json_string escapes control characters wherever the output goes.
std::string record_json(const velko::LogRecord& r)
{
    std::string s = "{\"offset\":" + num(r.offset) + ",\"size\":" + num(r.size) +
                    ",\"code\":" + num(r.code) + ",\"meaning\":" + json_string(meaning(r.code)) +
                    ",\"time\":" + json_string(iso_time(r.time)) + ",\"seconds\":" + num(r.time) +
                    ",\"body_length\":" + num(r.body_len);
    switch (r.kind) {
    case velko::LOG_IMAGEBODY:
        s += ",\"operation\":" + num(r.operation) + ",\"identifier\":" + num(r.ident) +
             ",\"record\":" + num(r.recno);
        break;
    case velko::LOG_OPBODY:
        s += ",\"database\":" + json_string(text(r.database)) +
             ",\"logical\":" + json_string(text(r.logical)) + ",\"value\":" + num(r.value) +
             ",\"identifier\":" + num(r.ident);
        break;
    case velko::LOG_PROGRAMBODY:
        s += ",\"program\":" + json_string(text(reinterpret_cast<const char*>(r.data),
                                                static_cast<std::size_t>(r.data_len)));
        break;
    // Nothing to add for other kinds: body_length is already written above for every record.
    default:
        break;
    }
    s += ",\"data_length\":" + num(r.data_len) + "}\n";
    return s;
}

// The log and its path: the standard input for "-", the file FILE when it
// is one (a directory is none), else the log of the data base FILE. False
// with the reason printed.
bool load(const char* arg, std::string* path, std::vector<unsigned char>* out)
{
    int err = 0;
    if (std::strcmp(arg, "-") == 0) {
        *path = arg;
        if (read_all(0, out, &err))
            return true;
        fail("standard input: %s", text(host::strerror(err)).c_str());
        return false;
    }
    if (host::exists(arg)) {
        if (slurp(arg, out, &err)) {
            *path = arg;
            return true;
        }
        // A directory may share its name with a data base, so this one error goes on to the
        // registry; any other means that the file is there but does not read, and ends the search.
        if (err != EISDIR) {
            fail("%s: %s", text(arg).c_str(), text(host::strerror(err)).c_str());
            return false;
        }
    }
    const velko::DatabaseEntry* d = velko::dbfind(arg);
    if (d == nullptr) {
        fail("%s: no such file, and no data base of that name: %s", text(arg).c_str(),
             libmsg().c_str());
        return false;
    }
    // The bytes stay as stored, since they name the file to open; text() would turn them into
    // UTF-8, which is for messages only. The width bounds the copy when no zero byte ends the
    // field.
    std::string log = field_bytes(d->logpath, sizeof d->logpath);
    if (log.empty()) {
        fail("%s: the data base keeps no log", text(arg).c_str());
        return false;
    }
    *path = log;
    if (!slurp(log.c_str(), out, &err)) {
        fail("%s: the log %s of the data base does not read: %s", text(arg).c_str(),
             text(log.c_str()).c_str(), text(host::strerror(err)).c_str());
        return false;
    }
    return true;
}

} // namespace

const char* log_meaning(int code)
{
    return meaning(code);
}

const char* log_damage(int damage)
{
    return damage_text(damage);
}

bool log_known(int code)
{
    // Compares the text, not the pointer, as equal string literals need not share an address.
    return std::strcmp(meaning(code), "unknown code") != 0;
}

int cmd_log(const Command& self, int argc, char** argv)
{
    bool json = false;
    const char* name = take_arguments(self, argc, argv, [&](const Option& o, const char*) {
        if (is(o, "--json"))
            json = true;
    });
    std::string path;
    std::vector<unsigned char> log;
    if (!load(name, &path, &log))
        return FAILED;
    std::string shown = text(path.c_str());
    const unsigned char* p = log.data();
    auto size = static_cast<std::int64_t>(log.size());
    int w1, w2;
    // Below, 1 means identified, 0 an empty log and a negative result anything else; a negative w1
    // or w2 stands for a word that is not there.
    int words = velko::tlwords(p, size, &w1, &w2);
    std::string out;
    std::string damage;
    // The records start after the 4 bytes of identification words; tlread gets the address of pos
    // so that each call goes on where the last one ended.
    std::int64_t pos = 4;
    // With w1 2248 and w2 -1 the JSON array is [2248], without a comma, and the text line says
    // "identification 2248 -".
    if (json)
        out = "{\"log\":" + json_string(shown) + ",\"size\":" + num(size) + ",\"words\":[" +
              (w1 >= 0 ? num(w1) : "") + (w2 >= 0 ? "," + num(w2) : "") +
              "],\"identified\":" + (words == 1 ? "true" : "false") + "}\n";
    else
        out = "log " + shown + ": " + num(size) + " bytes" +
              (words == 0 ? ", empty\n"
                          : ", identification " + (w1 >= 0 ? num(w1) : "-") + " " +
                                (w2 >= 0 ? num(w2) : "-") + "\n");
    // An empty log (words 0) is no damage: it has no records, and the command ends with OK.
    if (words < 0)
        damage = size < 4 ? "the log ends inside its identification words"
                          : "not a transaction log: its identification words are not 2248 300";
    // Stays 0 when the identification words are wrong, so the JSON damage line then points to the
    // start of the log.
    std::int64_t at = 0;
    velko::LogRecord r;
    // words does not change in here: the loop is skipped for a log not identified and otherwise
    // left by a break, at the end or at the first damage.
    while (words == 1) {
        int got = velko::tlread(p, size, &pos, &r);
        if (got == 0)
            break;
        if (got < 0) {
            // The whole records before the damage remain in out and are still printed after the
            // loop.
            at = r.damage_at;
            damage = std::string("at byte ") + num(r.damage_at) + ", in the record at byte " +
                     num(r.offset) + ": " + damage_text(r.damage);
            break;
        }
        out += json ? record_json(r) : record_text(r);
        // Printing in blocks keeps the gathered text small for a long log. The "%s" matters, as
        // names in the text may hold percent signs.
        if (out.size() >= READ_BLOCK) {
            host::oprint("%s", out.c_str());
            out.clear();
        }
    }
    if (!damage.empty() && json)
        out += "{\"damage\":" + json_string(damage) + ",\"at\":" + num(at) + "}\n";
    host::oprint("%s", out.c_str());
    // Comes after the last records are printed, so the reason follows them; in JSON mode it is
    // given both as a damage line and here.
    if (!damage.empty()) {
        fail("%s: %s", shown.c_str(), damage.c_str());
        return FAILED;
    }
    return OK;
}

} // namespace velkocmd
