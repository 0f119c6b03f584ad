/*
 * Builds the texts that velko's commands share: error lines, the library's last message, names of
 * file organisations and UTC times. An error is formatted whole, then the progress line is
 * cleared, then the text goes to the standard error stream, with control characters replaced on a
 * terminal.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

std::string vformat(const char* fmt, va_list ap)
{
    char buf[1024];
    va_list copy;
    // The first vsnprintf uses up ap, so a text of 1024 bytes or more needs this copy for its
    // second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string s;
    if (n < 0) {
        va_end(copy);
        return s;
    }
    if (static_cast<std::size_t>(n) < sizeof buf) {
        s.assign(buf, static_cast<std::size_t>(n));
    } else {
        s.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), fmt, copy);
        s.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    return s;
}

} // namespace

void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    progress_clear();
    host::eprint("%s: %s\n", PROGRAM, shown_on(2, s).c_str());
}

std::string libmsg()
{
    return text(velko::derrmsg());
}

const char* org_name(int org)
{
    switch (org) {
    case velko::ORG_SEQUENTIAL:
        return "sequential";
    case velko::ORG_HASHED:
        return "hashed";
    case velko::ORG_KEYED:
        return "keyed";
    default:
        return "unknown";
    }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
std::string iso_time(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so -1 gives day 0 and rest -1; this makes it day -1 and 86399,
    // or 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Counts days from 0000-03-01, so a leap day ends its year. Day 0 gives z 719468, era 4, yoe
    // 369, doy 306, mp 10: January 1, and the year 1969 becomes 1970.
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        y += 1;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

} // namespace velkocmd
