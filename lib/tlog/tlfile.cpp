#include "coding.h"
#include "tlog.h"

namespace velko {

using tlog::state;

namespace {

void name_field(unsigned char* field, const char* name)
{
    clrb(field, tlog::NAME_FIELD);
    for (int i = 0; name != nullptr && i < tlog::NAME_FIELD && name[i] != '\0'; i++)
        field[i] = static_cast<unsigned char>(name[i]);
}

} // namespace

void tlog::opbody(unsigned char* body, const char* db, const char* lfile, std::int32_t value,
                  std::uint16_t ident)
{
    name_field(body, db);
    name_field(body + NAME_FIELD, lfile);
    coding::put32(body + 2 * NAME_FIELD, static_cast<std::uint32_t>(value));
    coding::put32(body + 2 * NAME_FIELD + 4, ident);
}

// The file-opened record of a logged file open for writing: an
// OperationBody with the block's database and logical names, value 0 and the
// block's open-file identifier, and an empty data chunk. Written only while
// logging is on and the block's logging flag is set. 1, or 0 with the error
// recorded (1008 for a block that is not open).
int tlfile(FileControlBlock* f, int code)
{
    if (!dvalid(f, WANT_NONE))
        return 0;
    if (!state.logging || !f->logging)
        return 1;
    static unsigned char body[tlog::OPERATION_BODY];
    tlog::opbody(body, f->db_name, f->lfile_name, 0, f->ident);
    if (!tllock())
        return 0;
    if (!(tlhead(code) && tlsize(tlog::OPERATION_BODY) && tlog::put(body, sizeof body) &&
          tlsize(0))) {
        tlog::abandon();
        return 0;
    }
    return tlunlock();
}

} // namespace velko
