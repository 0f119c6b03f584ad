#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host.h"
#include "velko.h"

namespace velko {

namespace {

bool stopped(const CheckSink* sink)
{
    return sink != nullptr && sink->stopped();
}

void report(const CheckSink* sink, CheckTotals* t, int what, std::int64_t a, std::int64_t b)
{
    CheckProblem p{what, -1, -1, -1, -1, a, b};
    ++t->problems;
    if (sink && sink->report)
        sink->report(sink->ctx, p);
}

// The B-trees of the index file beside the data file: index 0 of a keyed
// file and every secondary index. A missing index file holds empty indexes
// (as after a clearing), which is sound only while there is nothing to index.
int trees(FileControlBlock* f, const SlotImage* img, const CheckSink* sink, CheckTotals* t)
{
    std::size_t n = std::strlen(f->path);
    auto* ipath = static_cast<char*>(host::zalloc(n + 3));
    if (!ipath) {
        dseterr(15, DE_OPENMEM, f->path, 0);
        return 0;
    }
    std::memcpy(ipath, f->path, n);
    std::memcpy(ipath + n, ".i", 3);
    int fd = host::open(ipath, host::RDONLY);
    bool missing = fd < 0 && host::err() == ENOENT;
    host::release(ipath);
    if (fd < 0) {
        if (!missing) {
            dseterr(15, DE_OPEN, f->path, host::err());
            return 0;
        }
        if (t->active > 0)
            report(sink, t, CK_INDEX_MISSING, t->active, -1);
        return 1;
    }
    std::int64_t size = host::seek(fd, 0, 2);
    if (size < 0) {
        dseterr(4, DE_IO, f->path, host::err());
        host::close(fd);
        return 0;
    }
    if (size % NODE_SIZE != 0)
        report(sink, t, CK_INDEX_PARTIAL, size, -1);
    // Block 0 and the nodes 1 .. MAX_NODE: positions in an index file are
    // 32-bit, so a pointer to a block past 2 GiB names no node, however
    // large the file.
    std::int64_t whole = size / NODE_SIZE;
    auto blocks = static_cast<std::int32_t>(std::min<std::int64_t>(whole, MAX_INDEX_NODE + 1));
    auto* owner = static_cast<std::int16_t*>(
        host::zalloc((static_cast<std::size_t>(blocks) + 1) * sizeof(std::int16_t)));
    if (!owner) {
        host::close(fd);
        dseterr(15, DE_OPENMEM, f->path, 0);
        return 0;
    }
    for (std::int32_t b = 0; b <= blocks; b++)
        owner[b] = -1;
    f->idx_fd = fd;
    int ok = 1;
    for (int k = f->org == ORG_KEYED ? 0 : 1; ok && k <= f->nindex && !stopped(sink); k++) {
        dseticore(static_cast<std::int16_t>(k), f);
        std::int64_t entries = 0;
        ok = dxcheck(f, img, blocks, owner, sink, &t->problems, &entries);
        t->entries += entries;
        t->indexes++;
    }
    f->idx_fd = -1;
    host::release(owner);
    host::close(fd);
    return ok;
}

} // namespace

// Check a data file without changing anything: the dictionary is loaded as
// the open loads it (what the open refuses cannot be checked), the data file
// and the index file are opened for reading only and never locked, and the
// index file is not created when it is missing. The whole slots of the data
// file are mapped for reading, so that its pages stay the system's cache
// however large it is; then come the slot count, the status bytes, the probe
// paths of a hashed file and the B-trees.
int dcheck(const char* path, const CheckSink* sink, CheckTotals* totals)
{
    *totals = CheckTotals{};
    FileControlBlock* f = dalloc();
    if (!f)
        return 0;
    std::size_t n = std::strlen(path);
    f->path = static_cast<char*>(host::zalloc(n + 1));
    if (!f->path) {
        dseterr(15, DE_OPENMEM, path, 0);
        dfree(f);
        return 0;
    }
    std::memcpy(f->path, path, n + 1);
    f->fd = -1;
    f->idx_fd = -1;
    if (!dtload(f)) {
        dfree(f);
        return 0;
    }
    int fd = host::open(path, host::RDONLY);
    if (fd < 0) {
        dseterr(15, DE_OPEN, path, host::err());
        dfree(f);
        return 0;
    }
    std::int64_t size = host::seek(fd, 0, 2);
    if (size < 0) {
        dseterr(4, DE_IO, path, host::err());
        host::close(fd);
        dfree(f);
        return 0;
    }
    CheckTotals* t = totals;
    if (size % f->rec_len != 0)
        report(sink, t, CK_PARTIAL_SLOT, size, f->rec_len);
    std::int64_t whole = size / f->rec_len;
    auto slots = static_cast<std::int32_t>(whole > INT32_MAX ? INT32_MAX : whole);
    int header = f->flags & 1;
    std::int32_t records = slots > header ? slots - header : 0;
    if (f->org == ORG_HASHED) {
        if (records != f->nrec)
            report(sink, t, CK_SLOT_COUNT, records, f->nrec);
        if (records > f->nrec)
            records = f->nrec > 0 ? f->nrec : 0;
    }

    std::size_t bytes = static_cast<std::size_t>(slots) * static_cast<std::size_t>(f->rec_len);
    const unsigned char* image = host::map(fd, bytes);
    if (image == nullptr)
        dseterr(4, DE_IO, path, host::err());
    int ok = image != nullptr;
    if (ok) {
        SlotImage img{image, slots, records, header};
        t->slots = records;
        for (std::int32_t r = 1; r <= records && !stopped(sink); r++) {
            if (sink)
                sink->step(CS_SLOTS, r, records);
            unsigned char st = img.record(f, r)[0];
            if (st == SLOT_ACTIVE) {
                t->active++;
            } else if (st == SLOT_DELETED) {
                t->deleted++;
            } else if (st == SLOT_UNUSED) {
                t->unused++;
            } else {
                t->other++;
                CheckProblem p{CK_STATUS, -1, -1, -1, r, st, -1};
                ++t->problems;
                if (sink && sink->report)
                    sink->report(sink->ctx, p);
            }
        }
        if (f->org == ORG_HASHED && !stopped(sink))
            ok = dhcheck(f, &img, sink, &t->problems);
        if (ok && has_indexes(f) && !stopped(sink))
            ok = trees(f, &img, sink, t);
        host::unmap(image, bytes);
    }
    host::close(fd);
    dfree(f);
    return ok;
}

} // namespace velko
