// The planner of a data file's table (xBestIndex): which way of reading the
// file answers the query's constraints and order at the least cost.
//
//   way    when                                          rows          cost
//   SLOT   slot (rowid) = value                          1             1
//   HASH   hashed file, = on every part of its key       1             2
//   INDEX  = on leading key parts of an index, then      from N below  depth + 2 rows
//          a range on the next one; or its order asked
//   SCAN   anything else                                 N             N
//
// N is the record count, depth the levels of the index's tree; a row read
// through an index costs an index step and a slot read (2), a scanned row a
// part of a block read (1). An equal part keeps a tenth of the rows (the
// whole primary key of a keyed file one row), a range a quarter, both ends
// a sixteenth. Constraints are left for SQLite to check again (none is
// omitted), so a plan only has to deliver every row that can match.
#include <cmath>
#include <cstring>

#include "velko_sqlite.h"

namespace velkosql {

namespace {

struct Candidate {
    Plan plan;
    double cost = 0;
    double rows = 0;
    std::vector<int> constraint; // aConstraint of each term, in term order
    bool ordered = false;
    std::string text;
};

bool op_of(unsigned char sop, Op* out)
{
    switch (sop) {
    case SQLITE_INDEX_CONSTRAINT_EQ:
        *out = EQ;
        return true;
    case SQLITE_INDEX_CONSTRAINT_GE:
        *out = GE;
        return true;
    case SQLITE_INDEX_CONSTRAINT_GT:
        *out = GT;
        return true;
    case SQLITE_INDEX_CONSTRAINT_LE:
        *out = LE;
        return true;
    case SQLITE_INDEX_CONSTRAINT_LT:
        *out = LT;
        return true;
    default:
        return false;
    }
}

const char* op_text(Op op)
{
    switch (op) {
    case EQ:
        return "=";
    case GE:
        return ">=";
    case GT:
        return ">";
    case LE:
        return "<=";
    default:
        return "<";
    }
}

// Constraint i may be answered by part p: its operator is one the part
// answers and, for a text, it compares by bytes.
bool answers(const Table* t, sqlite3_index_info* info, int i, const Part& p, Op op)
{
    if (p.column < 0 || info->aConstraint[i].iColumn != p.column || !info->aConstraint[i].usable)
        return false;
    if (op == EQ ? !p.equality : !p.order)
        return false;
    if (is_text(t, p)) {
        const char* coll = sqlite3_vtab_collation(info, i);
        if (coll != nullptr && sqlite3_stricmp(coll, "BINARY") != 0)
            return false;
    }
    return true;
}

// The first constraint that asks part p for an equal value and that the part
// answers, or -1.
int equal_constraint(const Table* t, sqlite3_index_info* info, const Part& p)
{
    for (int i = 0; i < info->nConstraint; i++) {
        Op op;
        if (op_of(info->aConstraint[i].op, &op) && op == EQ && answers(t, info, i, p, EQ))
            return i;
    }
    return -1;
}

std::string part_name(const Table* t, const Part& p)
{
    return t->cols[static_cast<std::size_t>(p.column)].name;
}

// The plan through index ix: its equal parts, the range of the next part,
// and the order it gives.
Candidate index_plan(const Table* t, sqlite3_index_info* info, const Index& ix)
{
    Candidate c;
    c.plan.way = Plan::INDEX;
    c.plan.index = ix.number;
    auto n = static_cast<int>(ix.parts.size());
    int m = 0;
    for (; m < n; m++) {
        int found = equal_constraint(t, info, ix.parts[static_cast<std::size_t>(m)]);
        if (found < 0)
            break;
        c.plan.terms.push_back({m, EQ});
        c.constraint.push_back(found);
    }
    bool lo = false, hi = false;
    if (m < n) {
        const Part& p = ix.parts[static_cast<std::size_t>(m)];
        for (int i = 0; i < info->nConstraint; i++) {
            Op op;
            if (!op_of(info->aConstraint[i].op, &op) || op == EQ || !answers(t, info, i, p, op))
                continue;
            c.plan.terms.push_back({m, op});
            c.constraint.push_back(i);
            (op == GE || op == GT ? lo : hi) = true;
        }
    }
    // The order: ORDER BY terms on the parts after the equal ones, in key
    // order, all one way. Equal parts are fixed and take no part in it.
    int next = m;
    int dir = -1;
    bool ordered = info->nOrderBy > 0;
    for (int o = 0; o < info->nOrderBy && ordered; o++) {
        int col = info->aOrderBy[o].iColumn;
        bool fixed = false;
        for (int j = 0; j < m; j++)
            fixed = fixed || ix.parts[static_cast<std::size_t>(j)].column == col;
        if (fixed)
            continue;
        if (next >= n || ix.parts[static_cast<std::size_t>(next)].column != col ||
            !ix.parts[static_cast<std::size_t>(next)].order) {
            ordered = false;
            break;
        }
        int d = info->aOrderBy[o].desc ? 1 : 0;
        if (dir >= 0 && d != dir)
            ordered = false;
        dir = d;
        next++;
    }
    c.ordered = ordered;
    c.plan.desc = ordered && dir == 1;

    double rows = static_cast<double>(t->records);
    if (ix.number == 0 && m == n && t->org == velko::ORG_KEYED)
        rows = 1;
    else
        rows *= std::pow(0.1, m);
    if (lo && hi)
        rows /= 16;
    else if (lo || hi)
        rows /= 4;
    if (rows < 1)
        rows = 1;
    c.rows = rows;
    c.cost = ix.depth + 2 * rows;

    c.text = ix.number == 0 ? "primary key" : "index " + std::to_string(ix.number);
    std::string terms;
    for (const Term& term : c.plan.terms)
        terms += (terms.empty() ? "" : " AND ") +
                 part_name(t, ix.parts[static_cast<std::size_t>(term.part)]) + op_text(term.op) +
                 "?";
    std::string keys;
    for (const Part& p : ix.parts)
        keys += (keys.empty() ? "" : ",") + (p.column >= 0 ? part_name(t, p) : "?");
    c.text += " (" + keys + ")";
    if (!terms.empty())
        c.text += " " + terms;
    if (ordered)
        c.text += c.plan.desc ? " order desc" : " order";
    return c;
}

int add_plan(Table* t, const Plan& p)
{
    for (std::size_t i = 0; i < t->plans.size(); i++)
        if (t->plans[i] == p)
            return static_cast<int>(i);
    t->plans.push_back(p);
    return static_cast<int>(t->plans.size() - 1);
}

void use(Table* t, sqlite3_index_info* info, const Candidate& c)
{
    for (std::size_t i = 0; i < c.constraint.size(); i++)
        info->aConstraintUsage[c.constraint[i]].argvIndex = static_cast<int>(i) + 1;
    info->idxNum = add_plan(t, c.plan);
    info->idxStr = sqlite3_mprintf("%s", c.text.c_str());
    info->needToFreeIdxStr = 1;
    info->orderByConsumed = c.ordered ? 1 : 0;
    info->estimatedCost = c.cost;
    info->estimatedRows = static_cast<sqlite3_int64>(std::ceil(c.rows));
}

int best_named(Table* t, sqlite3_index_info* info)
{
    for (int i = 0; i < info->nConstraint; i++) {
        const auto& k = info->aConstraint[i];
        if (k.iColumn == 3 && k.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            if (!k.usable)
                return SQLITE_CONSTRAINT;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            Plan p;
            p.way = Plan::NAMED;
            info->idxNum = add_plan(t, p);
            info->estimatedCost = 1e6;
            info->estimatedRows = 1000000;
            return SQLITE_OK;
        }
    }
    set_error(t, "velko: velko(NAME) needs the name of a data file");
    return SQLITE_ERROR;
}

} // namespace

int best_index(sqlite3_vtab* vt, sqlite3_index_info* info)
{
    std::lock_guard<std::recursive_mutex> hold(library_lock());
    auto* t = static_cast<Table*>(vt);
    if (t->named)
        return best_named(t, info);

    // Plans are weighed with the sort that SQLite adds after one that does
    // not give the order asked.
    auto chosen = [&](const Candidate& c) {
        if (info->nOrderBy == 0 || c.ordered)
            return c.cost;
        return c.cost + c.rows * std::log2(c.rows + 1) / 4;
    };
    Candidate best;
    best.plan.way = Plan::SCAN;
    best.rows = static_cast<double>(t->records);
    best.cost = static_cast<double>(t->records) + 1;
    best.text = "scan";
    // A scan reads the slots in order: ORDER BY slot needs no sort.
    if (info->nOrderBy == 1 && !info->aOrderBy[0].desc &&
        (info->aOrderBy[0].iColumn == -1 || info->aOrderBy[0].iColumn == slot_column(t))) {
        best.ordered = true;
        best.text = "scan order";
    }

    for (int i = 0; i < info->nConstraint; i++) {
        const auto& k = info->aConstraint[i];
        if (k.usable && k.op == SQLITE_INDEX_CONSTRAINT_EQ &&
            (k.iColumn == -1 || k.iColumn == slot_column(t))) {
            Candidate c;
            c.plan.way = Plan::SLOT;
            c.plan.terms.push_back({0, EQ});
            c.constraint.push_back(i);
            c.rows = 1;
            c.cost = 1;
            c.text = "slot=?";
            if (chosen(c) < chosen(best))
                best = c;
            break;
        }
    }
    // Deleted slots are in no index: with them shown, only slots and scans.
    if (!t->deleted) {
        for (const Index& ix : t->indexes) {
            if (!ix.usable)
                continue;
            Candidate c = index_plan(t, info, ix);
            if (c.plan.terms.empty() && !c.ordered)
                continue;
            if (chosen(c) < chosen(best))
                best = c;
        }
        if (t->org == velko::ORG_HASHED && t->hash_key.usable) {
            const Index& ix = t->hash_key;
            Candidate c;
            c.plan.way = Plan::HASH;
            c.plan.index = 0;
            for (std::size_t j = 0; j < ix.parts.size(); j++) {
                int i = equal_constraint(t, info, ix.parts[j]);
                if (i >= 0) {
                    c.plan.terms.push_back({static_cast<int>(j), EQ});
                    c.constraint.push_back(i);
                }
            }
            if (!ix.parts.empty() && c.plan.terms.size() == ix.parts.size()) {
                c.rows = 1;
                c.cost = 2;
                c.text = "hashed key";
                for (const Term& term : c.plan.terms)
                    c.text += std::string(term.part ? " AND " : " ") +
                              part_name(t, ix.parts[static_cast<std::size_t>(term.part)]) + "=?";
                if (chosen(c) < chosen(best))
                    best = c;
            }
        }
    }
    use(t, info, best);
    return SQLITE_OK;
}

} // namespace velkosql
