// Where velko dump writes: the standard output, or a file written whole
// under a new name and renamed over its own at the end.
#include <cstdio>

#include "dump.h"

namespace velkocmd {

bool sink_begin(Sink* s, Output* out, const std::string& path, int dir, const std::string& shown)
{
    s->path = shown.empty() ? path : shown;
    s->to_file = !path.empty();
    s->dir = -1;
    out->fd = 1;
    if (!s->to_file)
        return true;
    char name[host::HOST_PATH];
    if (dir < 0) {
        if (host::outfile_at(path.c_str(), &s->dir, name, sizeof name) != 0) {
            fail("%s: %s", text(s->path.c_str()).c_str(), host::strerror(host::err()));
            if (s->dir >= 0)
                host::outdir_close(s->dir);
            s->dir = -1;
            return false;
        }
        dir = s->dir;
    } else {
        std::snprintf(name, sizeof name, "%s", path.c_str());
    }
    if (host::outfile_begin(&s->file, dir, name) < 0) {
        fail("%s: cannot write it: %s", text(s->path.c_str()).c_str(), host::strerror(host::err()));
        if (s->dir >= 0)
            host::outdir_close(s->dir);
        s->dir = -1;
        return false;
    }
    out->fd = s->file.fd;
    return true;
}

bool sink_end(Sink* s, Output* out, bool keep)
{
    out->flush();
    // A file's write that failed is told with the file's name.
    bool ok = !out->failed;
    if (!ok && s->to_file)
        fail("%s: cannot write it: %s", text(s->path.c_str()).c_str(), host::strerror(out->err));
    else if (!ok)
        out->written();
    if (s->to_file) {
        if (keep && ok) {
            if (host::outfile_commit(&s->file) != 0) {
                fail("%s: cannot write it: %s", text(s->path.c_str()).c_str(),
                     host::strerror(host::err()));
                ok = false;
            }
        } else {
            host::outfile_abandon(&s->file);
        }
        if (s->dir >= 0)
            host::outdir_close(s->dir);
        s->dir = -1;
        out->fd = 1;
    }
    return ok;
}

} // namespace velkocmd
