// velko dump --order INDEX: the records in the key order of an index, from
// a walk of its B-tree made before anything is written. A tree the walk finds
// damaged, or one that does not hold every active record exactly once, is
// refused: a dump in key order that silently lost or doubled records would
// be worse than none.
#include <cstring>
#include <string>
#include <vector>

#include "coding.h"
#include "dump.h"
#include "host.h"

namespace velkocmd {

namespace {

struct Walked {
    std::vector<std::int32_t>* recs;
    std::int64_t slots = 0; // the entries a sound index holds at most
    std::int64_t problems = 0;
    velko::CheckProblem first{};
};

constexpr std::size_t SHOW_EVERY = 0xffff; // entries between progress updates, less one

void on_entry(void* ctx, std::int32_t, int, const unsigned char* e)
{
    auto* w = static_cast<Walked*>(ctx);
    w->recs->push_back(coding::get32(e));
    if ((w->recs->size() & SHOW_EVERY) == 0)
        progress_show("index entries", static_cast<std::int64_t>(w->recs->size()), w->slots);
}

void on_problem(void* ctx, const velko::CheckProblem& p)
{
    auto* w = static_cast<Walked*>(ctx);
    if (w->problems++ == 0)
        w->first = p;
}

// The B-tree of index k exists for a keyed file's index 0 and for every
// secondary index.
bool has_btree(const velko::FileControlBlock* f, int k)
{
    return k >= 1 || f->org == velko::ORG_KEYED;
}

// The indexes --order can take, as "0 (id), 1 (city)".
std::string btrees(const velko::FileControlBlock* f, const DumpColumns& l)
{
    std::string s;
    for (int k = 0; k <= f->nindex; k++) {
        const std::int16_t* nums = velko::dtfindk(f->dict, k);
        if (!has_btree(f, k) || nums == nullptr || nums[0] < 1 ||
            static_cast<std::size_t>(nums[0]) > l.all.size())
            continue;
        s += (s.empty() ? "" : ", ") + std::to_string(k) + " (" +
             l.all[static_cast<std::size_t>(nums[0] - 1)].name + ")";
    }
    return s.empty() ? "none" : s;
}

// The index that --order names: its number, or the name of its first field
// (the lowest such index); -1 when there is none.
int index_named(const velko::FileControlBlock* f, const DumpColumns& l, const std::string& what)
{
    if (!what.empty() && what.find_first_not_of("0123456789") == std::string::npos) {
        if (what.size() > 5)
            return -1;
        int k = std::stoi(what);
        return k <= f->nindex ? k : -1;
    }
    for (int k = 0; k <= f->nindex; k++) {
        const std::int16_t* nums = velko::dtfindk(f->dict, k);
        if (has_btree(f, k) && nums != nullptr && nums[0] >= 1 &&
            static_cast<std::size_t>(nums[0]) <= l.all.size() &&
            l.all[static_cast<std::size_t>(nums[0] - 1)].name == what)
            return k;
    }
    return -1;
}

} // namespace

bool key_order(const DumpOptions& o, Source& src, const DumpColumns& l, Account* acc,
               std::vector<std::int32_t>* recs)
{
    Target& t = src.t;
    const Layout& lay = src.lay;
    velko::FileControlBlock* f = t.f;
    std::string shown = text(t.given.c_str());
    std::string what = text(o.order.c_str());
    int k = index_named(f, l, o.order);
    if (k < 0) {
        fail("%s: --order %s: no such index; the indexes in key order are: %s", shown.c_str(),
             what.c_str(), btrees(f, l).c_str());
        return false;
    }
    if (!has_btree(f, k)) {
        fail("%s: --order %s: index 0 of a %s file is no B-tree; the indexes in key order are: "
             "%s",
             shown.c_str(), what.c_str(), org_name(f->org), btrees(f, l).c_str());
        return false;
    }
    if (f->index_handle == nullptr || !velko::dvalid(f, velko::WANT_INDEX)) {
        fail("%s: --order %s: the index file %s.i is missing", shown.c_str(), what.c_str(),
             text(t.path.c_str()).c_str());
        return false;
    }
    std::int64_t size = host::seek(f->idx_fd, 0, 2);
    if (size < 0) {
        fail("%s: --order %s: the index file does not read: %s", shown.c_str(), what.c_str(),
             host::strerror(host::err()));
        return false;
    }
    std::int64_t whole = size / velko::NODE_SIZE;
    // No node lies past 2 GiB: positions in an index file are 32-bit.
    auto blocks = static_cast<std::int32_t>(
        whole > velko::MAX_INDEX_NODE + 1 ? velko::MAX_INDEX_NODE + 1 : whole);
    std::vector<std::int16_t> owner(static_cast<std::size_t>(blocks) + 1, -1);
    velko::dseticore(static_cast<std::int16_t>(k), f);
    Walked w{recs};
    // The data file's size for the progress line; its offset is put back.
    std::int64_t here = host::seek(f->fd, 0, 1);
    std::int64_t data_size = here < 0 ? -1 : host::seek(f->fd, 0, 2);
    if (here >= 0)
        host::seek(f->fd, here, 0);
    if (data_size > 0)
        w.slots = data_size / lay.rec_len - lay.header;
    velko::CheckSink sink{on_problem, &w};
    velko::WalkVisitor v{on_entry, &sink, &w};
    std::int64_t problems = 0;
    recs->clear();
    if (velko::dxwalk(f, blocks, owner.data(), &v, &problems) < 0) {
        fail("%s: --order %s: %s", shown.c_str(), what.c_str(), libmsg().c_str());
        return false;
    }
    if (w.problems > 0) {
        std::string where = w.first.node >= 0 ? " at node " + std::to_string(w.first.node) : "";
        fail("%s: --order %s: index %d is damaged%s (velko check tells more); nothing written",
             shown.c_str(), what.c_str(), k, where.c_str());
        return false;
    }
    // Every active record once: the pointers lie within the file and differ,
    // and there are as many as active records (each is found active when it
    // is read).
    int err = 0;
    if (!account_of(f->fd, lay, acc, &err)) {
        fail("%s: %s", shown.c_str(), text(host::strerror(err)).c_str());
        return false;
    }
    const Account& c = *acc;
    std::vector<bool> seen(static_cast<std::size_t>(c.slots) + 1, false);
    for (std::int32_t r : *recs) {
        if (r < 1 || r > c.slots || seen[static_cast<std::size_t>(r)]) {
            fail("%s: --order %s: index %d names record %ld %s; the index is damaged; nothing "
                 "written",
                 shown.c_str(), what.c_str(), k, static_cast<long>(r),
                 r < 1 || r > c.slots ? "that the file does not hold" : "twice");
            return false;
        }
        seen[static_cast<std::size_t>(r)] = true;
    }
    if (static_cast<std::int64_t>(recs->size()) != c.active) {
        fail("%s: --order %s: index %d holds %zu records and the file %lld active ones; the "
             "index is damaged; nothing written",
             shown.c_str(), what.c_str(), k, recs->size(), static_cast<long long>(c.active));
        return false;
    }
    return true;
}

} // namespace velkocmd
