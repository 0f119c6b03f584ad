// One progress line on the standard error stream while it is a terminal.
#include <cstdlib>
#include <string>

#include "host.h"
#include "velko_cmd.h"

namespace velkocmd {

namespace {

constexpr std::int64_t DEFAULT_AFTER = 1000; // ms before the line first shows
constexpr std::int64_t REDRAW = 100;         // ms between redraws
constexpr std::size_t WIDTH = 72;            // characters of the line at most

bool enabled = false;
std::int64_t after = DEFAULT_AFTER;
std::int64_t started = 0;
std::int64_t drawn_at = 0;
bool shown = false;
bool out_terminal = false; // the standard output is a terminal too
bool mid_line = false;     // ... and output left its cursor inside a line
std::string task;
std::string stage; // what the line drawn last said the task was doing

void put(const std::string& s)
{
    if (host::write(2, s.data(), s.size()) != static_cast<long>(s.size()))
        enabled = false;
}

} // namespace

void progress_setup(bool quiet)
{
    enabled = !quiet && host::is_terminal(2) == 1;
    out_terminal = enabled && host::is_terminal(1) == 1;
    mid_line = false;
    started = host::ticks();
    const char* v = host::env("VELKO_PROGRESS_AFTER");
    after = DEFAULT_AFTER;
    if (v != nullptr && *v != '\0') {
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        if (end != nullptr && *end == '\0' && ms >= 0)
            after = ms;
    }
}

// The time counts from progress_setup: a command of many short tasks (the
// files of a data base) shows the line once it has run for that long.
void progress_begin(const std::string& what)
{
    task = what;
    stage.clear();
}

void progress_show(const char* doing, std::int64_t done, std::int64_t total)
{
    if (!enabled || mid_line)
        return;
    std::int64_t t = host::ticks();
    if (t - started < after || (t - drawn_at < REDRAW && stage == doing))
        return;
    drawn_at = t;
    stage = doing;
    std::string line = task + ": " + doing;
    if (total > 0) {
        std::int64_t pct = done >= total ? 100 : done * 100 / total;
        line += " " + std::to_string(pct) + "%";
    }
    if (line.size() > WIDTH)
        line = line.substr(0, WIDTH);
    put("\r" + line + "\x1b[K");
    shown = true;
}

void progress_output(int fd, char last)
{
    if (fd == 1 && out_terminal)
        mid_line = last != '\n';
}

void progress_clear()
{
    if (shown)
        put("\r\x1b[K");
    shown = false;
}

} // namespace velkocmd
