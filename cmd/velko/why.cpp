// Why a data file does not open for reading, told by the file that stops it:
// the data file or its dictionary file missing, or the byte where the
// dictionary breaks.
#include <string>
#include <vector>

#include "coding.h"
#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

// The largest dictionary read for an explanation: every chunk at its longest.
constexpr std::size_t DICT_MAX = 2 + 2 + velko::DICT_HEADER + 32767 * (2 + velko::FIELD_RECORD) +
                                 32768 * (2 + velko::INDEX_RECORD);

std::string num(long long v)
{
    return std::to_string(v);
}

// The bytes of a file, or false.
bool slurp(const std::string& path, std::vector<unsigned char>* out)
{
    int fd = host::open(path.c_str(), host::RDONLY);
    if (fd < 0)
        return false;
    unsigned char buf[1 << 16];
    for (;;) {
        long got = host::read(fd, buf, sizeof buf);
        if (got <= 0 || out->size() > DICT_MAX) {
            host::close(fd);
            return got == 0;
        }
        out->insert(out->end(), buf, buf + got);
    }
}

// Where the chunks of a dictionary break, or "" when they do not.
struct Walk {
    const std::vector<unsigned char>& b;
    std::size_t at = 0;

    // One chunk of at most cap bytes, named `what`: "" and past it, or why not.
    std::string chunk(int cap, const std::string& what, const unsigned char** bytes, int* len)
    {
        std::size_t size = b.size();
        if (at + 2 > size)
            return "it ends at byte " + num(static_cast<long long>(size)) +
                   ", before the length of " + what + " at byte " + num(static_cast<long long>(at));
        int l = coding::get16(b.data() + at);
        if (l < 1 || l > cap)
            return "the length of " + what + " at byte " + num(static_cast<long long>(at)) +
                   " is " + num(l) + ", not 1 to " + num(cap);
        if (at + 2 + static_cast<std::size_t>(l) > size)
            return "it ends at byte " + num(static_cast<long long>(size)) + ", inside " + what +
                   " of " + num(l) + " bytes at byte " + num(static_cast<long long>(at));
        *bytes = b.data() + at + 2;
        *len = l;
        at += 2 + static_cast<std::size_t>(l);
        return "";
    }
};

} // namespace

std::string dict_break(const std::string& dpath)
{
    std::vector<unsigned char> b;
    if (!slurp(dpath, &b))
        return "";
    if (b.size() < 2)
        return "it holds " + num(static_cast<long long>(b.size())) +
               " bytes, not even its format number";
    int format = coding::get16(b.data());
    if (format != velko::DICT_FORMAT)
        return "its format number at byte 0 is " + num(format) + ", not " + num(velko::DICT_FORMAT);
    Walk w{b, 2};
    const unsigned char* p = nullptr;
    int len = 0;
    std::string why = w.chunk(velko::DICT_HEADER, "the header", &p, &len);
    if (!why.empty())
        return why;
    unsigned char h[velko::DICT_HEADER] = {};
    for (int i = 0; i < len; i++)
        h[i] = p[i];
    int rec_len = coding::get16(h + 4);
    int data_off = coding::get16(h + 6);
    int nindex = coding::get16(h + 14);
    int nfield = coding::get16(h + 16);
    if (nfield < 0)
        return "its header gives " + num(nfield) + " fields";
    if (nindex < 0)
        return "its header gives " + num(nindex) + " secondary indexes";
    for (int i = 1; i <= nfield; i++) {
        why = w.chunk(velko::FIELD_RECORD, "the record of field " + num(i), &p, &len);
        if (!why.empty())
            return why;
    }
    for (int k = 0; k <= nindex; k++) {
        std::size_t start = w.at + 2;
        why = w.chunk(velko::INDEX_RECORD, "the record of index " + num(k), &p, &len);
        if (!why.empty())
            return why;
        for (int j = 0; j + 2 <= len; j += 2) {
            int n = coding::get16(p + j);
            if (n < 1)
                break;
            if (n > nfield)
                return "index " + num(k) + " names field " + num(n) + " at byte " +
                       num(static_cast<long long>(start) + j) + ", of " + num(nfield) + " fields";
        }
    }
    if (rec_len < 1)
        return "its slot length is " + num(rec_len);
    if (data_off < 0 || data_off > rec_len)
        return "its data area begins at byte " + num(data_off) + " of a " + num(rec_len) +
               "-byte slot";
    return "";
}

std::string why_not_open(const std::string& path)
{
    std::string shown = text(path.c_str());
    int code = velko::derrstate()->code;
    std::string msg = libmsg();
    if (host::exists(path.c_str()) == 0)
        return "the data file " + shown + " does not exist";
    std::string dpath = path + ".d";
    if (host::exists(dpath.c_str()) == 0)
        return "its dictionary file " + text(dpath.c_str()) + " does not exist";
    if (code == velko::DE_DICTFMT || code == velko::DE_DICTRD) {
        // Read again whole, a dictionary may show no break: a read failed
        // the first time, and nothing says it is damaged.
        std::string why = dict_break(dpath);
        if (why.empty())
            return "its dictionary file " + text(dpath.c_str()) + " does not load: " + msg;
        return "its dictionary file " + text(dpath.c_str()) + " is damaged: " + why;
    }
    return msg;
}

} // namespace velkocmd
