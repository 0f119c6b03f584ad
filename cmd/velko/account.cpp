// One account of a data file: whole slots by status, the damage, and whether
// the dictionary describes the file at all.
#include "account.h"

#include <vector>

#include "fields.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// The data file is read in blocks of about this many bytes.
constexpr std::int64_t COUNT_BLOCK = 1 << 20;

std::string num(std::int64_t v)
{
    return std::to_string(v);
}

// The leading space lets it follow a number directly: 1 gives "1 slot", 0 and 2 give "0 slots" and
// "2 slots".
std::string slots_word(std::int64_t n)
{
    return n == 1 ? " slot" : " slots";
}

// The fields of the dictionary that lie past the slot, or that have a length
// their type is not read from.
void check_fields(const Layout& l, Account* a)
{
    if (l.dict == nullptr)
        return;
    for (int i = 0; i < l.dict->nfield(); i++) {
        const velko::FieldDescriptor& fd = l.dict->fields[i];
        std::string name = field_text(fd.name, sizeof fd.name);
        std::string which = "field " + num(i + 1) + " (" + name + ")";
        // A repeated field takes count times elem_len bytes, so 3 elements of 4 give 12. The cast
        // comes before the product so that large values from the dictionary multiply in 64 bits.
        std::int64_t extent = fd.count > 1 ? static_cast<std::int64_t>(fd.count) *
                                                 (fd.elem_len >= 1 ? fd.elem_len : 0)
                                           : fd.length;
        // Without a usable element length the product above is 0, which would let the field pass
        // as empty; its length stands in.
        if (fd.count > 1 && fd.elem_len < 1)
            extent = fd.length;
        // Counted from the start of the slot. With data_off 1, offset 10 and extent 8 the field
        // covers bytes 11 to 18 and needs a slot of at least 19 bytes.
        std::int64_t from = static_cast<std::int64_t>(l.data_off) + fd.offset;
        if (fd.offset < 0 || fd.length < 0 || extent < 0 || from + extent > l.rec_len)
            a->misfit.push_back(which + " lies at bytes " + num(from) + " to " +
                                num(from + extent - 1) + ", past the " + num(l.rec_len) +
                                "-byte slot");
        // The type is checked against the width of one element, not of the whole field. A field
        // can land in both misfit and odd.
        int each = fd.count > 1 && fd.elem_len >= 1 ? fd.elem_len : fd.length;
        if (const char* why = unreadable(fd.type, each))
            a->odd.push_back(which + " of type " + num(fd.type) + " and " + num(each) +
                             (each == 1 ? " byte" : " bytes") + ": " + why +
                             "; shown as its bytes");
    }
}

} // namespace

// header becomes 0 or 1 and is used as a number: the slots to skip before the first record.
Layout layout_of(const velko::FileControlBlock* f)
{
    Layout l;
    l.rec_len = f->rec_len;
    l.data_off = f->data_off;
    l.header = f->flags & 1;
    l.hashed = f->org == velko::ORG_HASHED;
    l.nrec = f->nrec;
    l.dict = f->dict;
    return l;
}

std::string hex_byte(unsigned char b)
{
    static const char hex[] = "0123456789abcdef";
    std::string s = "0x";
    s += hex[b >> 4];
    s += hex[b & 15];
    return s;
}

// Comparing with the first bad status is enough: 7, 7, 9 clears one_byte at the 9, and it is never
// set again here. The list stops at FIRST_FEW while bad goes on counting.
void Account::add_bad(std::int64_t record, unsigned char status)
{
    bad++;
    if (!first_bad.empty() && first_bad[0].second != status)
        one_byte = false;
    if (first_bad.size() < FIRST_FEW)
        first_bad.push_back({record, status});
}

// False means a seek or read failed and *err is set; damage or a misfit still returns true.
// l.rec_len must be above 0, as it divides the size.
bool account_begin(int fd, const Layout& l, Account* a, int* err)
{
    *a = Account{};
    std::int64_t size = host::seek(fd, 0, 2);
    if (size < 0) {
        *err = host::err();
        return false;
    }
    a->size = size;
    std::int64_t r = l.rec_len;
    // With 1050 bytes, 100-byte slots and a header this is 10 - 1 = 9 whole records, a tail of 50
    // bytes and tail_record 10. An empty file with a header gives -1, hence the clamp.
    std::int64_t whole = size / r - l.header; // whole slots of records
    if (whole < 0)
        whole = 0;
    a->tail = static_cast<std::int32_t>(size % r);
    a->tail_record = whole + 1;
    // Only a hashed file has a preset number of slots, and at most one of beyond and missing is
    // set.
    if (l.hashed && whole > l.nrec)
        a->beyond = whole - l.nrec;
    if (l.hashed && whole < l.nrec)
        a->missing = l.nrec - whole;
    check_fields(l, a);

    // The status bytes of the first slots tell a wrong slot length from a
    // file cut short.
    if (a->tail == 0 || whole == 0)
        return true;
    std::int64_t n = whole < PROBE_SLOTS ? whole : PROBE_SLOTS;
    // Bounds the probe in bytes too, but keeps at least one slot however long it is.
    if (n * r > PROBE_BYTES)
        n = PROBE_BYTES / r > 0 ? PROBE_BYTES / r : 1;
    std::vector<unsigned char> buf(static_cast<std::size_t>(n * r));
    long got = host::read_at(fd, buf.data(), buf.size(), l.header * r);
    if (got < 0) {
        *err = host::err();
        return false;
    }
    // After a short read only the slots that arrived whole are judged.
    std::int64_t seen = got / r, bad = 0;
    for (std::int64_t i = 0; i < seen; i++) {
        unsigned char st = buf[static_cast<std::size_t>(i * r)];
        bad += st != velko::SLOT_ACTIVE && st != velko::SLOT_DELETED && st != velko::SLOT_UNUSED;
    }
    // More than a quarter must be bad: of 8 slots, 2 give 8 > 8 and pass, 3 give 12 > 8 and are
    // reported.
    if (seen > 0 && bad * 4 > seen)
        a->misfit.push_back("the file's " + num(size) + " bytes are not a whole number of its " +
                            num(r) + "-byte slots, and " + num(bad) + " of the first " + num(seen) +
                            " slots have a status byte of no meaning");
    return true;
}

bool account_of(int fd, const Layout& l, Account* a, int* err)
{
    if (!account_begin(fd, l, a, err))
        return false;
    std::int64_t r = l.rec_len;
    std::int64_t records = a->size / r - l.header;
    if (records < 0)
        records = 0;
    // Slots past the preset number are already in beyond, so their status bytes are not looked at.
    if (l.hashed && records > l.nrec)
        records = l.nrec;
    // Whole slots per block, so that none straddles two reads: 300-byte slots give 3495. A slot
    // longer than the block is read alone.
    std::int64_t per = COUNT_BLOCK / r > 0 ? COUNT_BLOCK / r : 1;
    std::vector<unsigned char> buf(static_cast<std::size_t>(per * r));
    for (std::int64_t done = 0; done < records;) {
        std::int64_t n = records - done < per ? records - done : per;
        long got =
            host::read_at(fd, buf.data(), static_cast<std::size_t>(n * r), (done + l.header) * r);
        if (got < 0) {
            *err = host::err();
            return false;
        }
        // A partly read slot is not counted; the next read starts at it again, as done moves by
        // whole slots only.
        std::int64_t whole = got / r;
        if (whole == 0)
            break; // the file shrank under us: what is left is counted as read
        // Slots are numbered from 1, and the status is the first byte of each.
        for (std::int64_t i = 0; i < whole; i++)
            a->add(done + i + 1, buf[static_cast<std::size_t>(i * r)]);
        done += whole;
        progress_show("slots", done, records);
    }
    return true;
}

// One line for each kind of damage found, so an undamaged account gives an empty list.
std::vector<std::string> damage_lines(const Account& a, const Layout& l, Telling how)
{
    std::vector<std::string> out;
    const char* out_word = how == LEFT_OUT ? " left out" : how == KEPT ? " written" : "";
    // In a hashed file a cut slot past the preset number is left out even when how is KEPT.
    bool tail_record = !l.hashed || a.tail_record <= l.nrec;
    const char* tail_word = how == COUNTED ? ""
                            : how == LEFT_OUT || !tail_record
                                ? " left out"
                                : " written, its missing bytes as zero";
    if (a.tail != 0)
        out.push_back("1 slot cut short at byte " + num(a.size) + " (slot " + num(a.tail_record) +
                      ", " + num(a.tail) + " of its " + num(l.rec_len) + " bytes)" + tail_word);
    if (a.bad != 0) {
        std::string s = num(a.bad) + slots_word(a.bad);
        // Gives, for example, "3 slots with status byte 0x07 (slots 4, 9, 12)"; with mixed bytes
        // each slot is listed with its own. first_bad[0] exists whenever bad is not 0, since
        // add_bad fills both.
        if (a.one_byte) {
            s += " with status byte " + hex_byte(a.first_bad[0].second) + " (" +
                 (a.bad == 1 ? "slot " : "slots ");
            for (std::size_t i = 0; i < a.first_bad.size(); i++)
                s += (i ? ", " : "") + num(a.first_bad[i].first);
        } else {
            s += " with a status byte of no meaning (";
            for (std::size_t i = 0; i < a.first_bad.size(); i++)
                s += (i ? ", slot " : "slot ") + num(a.first_bad[i].first) + ": " +
                     hex_byte(a.first_bad[i].second);
        }
        if (static_cast<std::size_t>(a.bad) > a.first_bad.size())
            s += ", ...";
        out.push_back(s + ")" + out_word);
    }
    if (a.beyond != 0)
        out.push_back(num(a.beyond) + slots_word(a.beyond) + " past the " + num(l.nrec) +
                      " the dictionary presets" + (how == COUNTED ? "" : " left out"));
    // Subtracting gives back the whole slots present: 100 preset and 40 missing print as 60.
    if (a.missing != 0)
        out.push_back("the data file holds " + num(l.nrec - a.missing) +
                      " slots, its dictionary presets " + num(l.nrec));
    return out;
}

} // namespace velkocmd
