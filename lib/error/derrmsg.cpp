#include "host.h"
#include "velko.h"

namespace velko {
namespace {

// One entry of the message table: the code, its text and the kind of the
// values its conversions receive:
//   0     the name, then the number (the texts hold no conversion)
//   1, 5  the number (32-bit), then the name
//   2, 4  the name, then the number (32-bit)
//   3     the reason text
//   6     the name, then the reason text
struct Message {
    std::int16_t code;
    const char* text;
    std::int16_t kind;
};

constexpr Message table[] = {
    {1001, "no available file control blocks", 0},
    {1002, "can't open `%s' [%s]", 6},
    {1003, "can't find dictionary for `%s'", 2},
    {1004, "can't create `%s' [%s]", 6},
    {1005, "invalid file access mode `%s'", 2},
    {1006, "invalid dictionary format", 0},
    {1007, "no memory for key lists", 0},
    {1008, "file not open", 0},
    {1009, "record not found", 0},
    {1010, "`%s' not opened for reading", 2},
    {1011, "eof encountered", 0},
    {1012, "file full", 0},
    {1013, "`%s' not opened for writing", 2},
    {1014, "no current record", 0},
    {1015, "key change not allowed", 0},
    {1016, "record `%ld' not active", 1},
    {1017, "invalid record number", 0},
    {1018, "i/o error on `%s' [%s]", 6},
    {1019, "no space for field list", 0},
    {1020, "file busy", 0},
    {1021, "can't make index for `%s' [%s]", 6},
    {1022, "can't find index for `%s'", 2},
    {1023, "field `%s' is not in dictionary", 2},
    {1024, "not enough memory to open file `%s'", 2},
    {1025, "primary key not indexed", 0},
    {1026, "invalid index number", 0},
    {1027, "file `%s' is not indexed", 2},
    {1028, "file %s, index #%ld is inconsistent", 4},
    {1029, "empty field list specified", 0},
    {1030, "no field list specified", 0},
    {1031, "no memory for record buffer", 0},
    {1032, "beginning of file reached", 0},
    {1033, "previous call cancelled sequence", 0},
    {1034, "dictionary write not allowed", 0},
    {1035, "not enough memory to open dictionary", 0},
    {1036, "dictionary read error [%s]", 3},
    {1037, "data base name not defined", 0},
    {1038, "logical file name %s not found", 2},
    {1039, "multiple log files not allowed", 0},
    {1040, "transaction log file write error [%s]", 3},
    {1041, "transaction log file seek error [%s]", 3},
    {1042, "data base %s not found", 2},
    {1043, "logical file name %s has invalid format", 2},
    {1044, "name conflict with local file %s and logical file", 2},
    {1045, "lock on file %s failed [%s]", 6},
};

// The message buffer, overwritten by every derrmsg.
char message[ERR_MSG];

// The system's text for an error number it has one for; "reason unknown"
// for any other, every negative number included.
const char* reason(std::int32_t number)
{
    if (number >= 0 && number < host::nerr())
        return host::strerror(static_cast<int>(number));
    return "reason unknown";
}

} // namespace

// The message text of the current error, "unknown" when its code is not in
// the table (also before any error). Leaves the pending mark alone. The text
// stays valid until the next call.
const char* derrmsg()
{
    const ErrorState* e = derrstate();
    clrb(message, sizeof message);
    ftnirps(message, sizeof message, "unknown");
    for (const Message& m : table) {
        if (m.code != e->code)
            continue;
        switch (m.kind) {
        case 1:
        case 5:
            ftnirps(message, sizeof message, m.text, e->number, e->name);
            break;
        case 3:
            ftnirps(message, sizeof message, m.text, reason(e->number));
            break;
        case 6:
            ftnirps(message, sizeof message, m.text, e->name, reason(e->number));
            break;
        default: // 0, 2 and 4
            ftnirps(message, sizeof message, m.text, e->name, e->number);
            break;
        }
        break;
    }
    return message;
}

// The system error number that the current error carries: its number where
// its message shows a reason (kinds 3 and 6) and the system has a text for
// that number, 0 for every other error (0 or -1 for none, a record or index
// number, a code not in the table).
std::int32_t derrsys()
{
    const ErrorState* e = derrstate();
    for (const Message& m : table) {
        if (m.code != e->code)
            continue;
        bool reason = m.kind == 3 || m.kind == 6;
        return reason && e->number > 0 && e->number < host::nerr() ? e->number : 0;
    }
    return 0;
}

} // namespace velko
