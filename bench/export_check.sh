#!/bin/sh
# velko dump as an export beside the sqlite3 shell, on the same rows.
#
#   sh bench/export_check.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR/bench/mkrows makes the keyed data file of N records (default
# 1000000, $ROWS) of dump_check.sh, with its primary key (id) and secondary
# index (city), and the same rows as CSV. In one run each command is timed
# REPEAT times (default 3) and the best time kept; the ratios are velko's
# time over the peer's:
#
#   load      velko dump --format sql | sqlite3 new.db        (table, rows, both indexes)
#             against sqlite3 new.db '.import --csv rows.csv t'  (TEXT columns, no index)
#   load-same the same against the shell making the same end state: a typed
#             table filled by .import, then the same two CREATE INDEX
#   load-rows the velko script without its CREATE INDEX against .import --csv
#   csv, tsv, json, sql
#             velko dump --format F > /dev/null against the shell's own output
#             of the table (-csv, -tabs, -json, .dump)
#   order-0, order-city
#             velko dump --order 0 | --order city against velko dump (slot order)
#   load-batch1
#             the load with one row per INSERT (--batch 1) against .import --csv
#   load-module, load-module-same
#             the rows through the SQLite module (BUILD_DIR/libvelko_sqlite.so,
#             $VELKO_SQLITE): CREATE TABLE AS SELECT from a temporary virtual
#             table over the data file, against .import --csv; then the same
#             with the two CREATE INDEX, against the shell's typed table,
#             .import and the same indexes (when the module is built)
#
# The load average of the machine is printed before and after the run.
# With VELKO_BEFORE naming another build of velko (an earlier one), its load
# and exports are timed in the same run against the same peers ("... before").
#
# The files go to a fresh directory under TMPDIR (default /tmp), which needs
# about 600 MB free.
set -eu

build=${1:-build}
velko=${VELKO:-$build/velko}
mkrows=${MKROWS:-$build/bench/mkrows}
sqlite=${SQLITE3:-sqlite3}
module=${VELKO_SQLITE:-$build/libvelko_sqlite.so}
rows=${ROWS:-1000000}
repeat=${REPEAT:-3}
for b in "$velko" "$mkrows"; do
    [ -x "$b" ] || { echo "export_check.sh: no program $b (build first, or give BUILD_DIR)" >&2; exit 1; }
done
command -v "$sqlite" >/dev/null || { echo "export_check.sh: no $sqlite" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/export_check-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$mkrows" "$work" "$rows"
table="CREATE TABLE t(id INTEGER, name TEXT, city TEXT, code TEXT, qty INTEGER, price REAL, flag INTEGER);"
indexes="CREATE INDEX t_id ON t(id); CREATE INDEX t_city ON t(city);"
"$sqlite" "$work/db" "$table" ".import --csv --skip 1 $work/rows.csv t" "$indexes"
"$velko" dump --format sql "$work/stock" | grep -v '^CREATE INDEX' > "$work/rows.sql"
cat "$work/stock" "$work/stock.i" "$work/db" "$work/rows.csv" "$work/rows.sql" >/dev/null

# Both loads hold every row.
rm -f "$work/new.db"
"$velko" dump --format sql "$work/stock" | "$sqlite" "$work/new.db"
n=$("$sqlite" "$work/new.db" 'SELECT count(*) FROM stock')
[ "$n" -eq "$rows" ] || { echo "export_check.sh: the load holds $n rows" >&2; exit 1; }
modsql="CREATE VIRTUAL TABLE temp.v USING velko('$work/stock'); CREATE TABLE stock AS SELECT * FROM temp.v;"
if [ -f "$module" ]; then
    rm -f "$work/new.db"
    "$sqlite" "$work/new.db" ".load $module" "$modsql"
    n=$("$sqlite" "$work/new.db" 'SELECT count(*) FROM stock')
    [ "$n" -eq "$rows" ] || { echo "export_check.sh: the module's load holds $n rows" >&2; exit 1; }
fi

now() { date +%s%N; }

# Best wall time in nanoseconds of $repeat runs of the shell command $1, a
# fresh new.db before each.
best() {
    b=
    i=0
    while [ "$i" -lt "$repeat" ]; do
        rm -f "$work/new.db"
        t0=$(now)
        sh -c "$1" >/dev/null
        t1=$(now)
        t=$((t1 - t0))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
        i=$((i + 1))
    done
    echo "$b"
}

ms() { awk -v n="$1" 'BEGIN { printf "%.0f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
line() { printf '%-11s %9sms %9sms %7sx\n' "$1" "$(ms "$2")" "$(ms "$3")" "$(ratio "$2" "$3")"; }

v="$velko"
s="$sqlite"
w="$work"
echo "$rows records, best of $repeat; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
printf '%-11s %11s %11s %8s\n' task velko peer ratio
imp=$(best "$s $w/new.db '.import --csv $w/rows.csv t'")
line load "$(best "$v dump --format sql $w/stock | $s $w/new.db")" "$imp"
line load-same "$(best "$v dump --format sql $w/stock | $s $w/new.db")" \
    "$(best "$s $w/new.db '$table' '.import --csv --skip 1 $w/rows.csv t' '$indexes'")"
line load-rows "$(best "$s $w/new.db < $w/rows.sql")" "$imp"
line csv "$(best "$v dump --format csv $w/stock")" "$(best "$s -csv $w/db 'SELECT * FROM t'")"
line tsv "$(best "$v dump --format tsv $w/stock")" "$(best "$s -tabs $w/db 'SELECT * FROM t'")"
line json "$(best "$v dump --format json $w/stock")" "$(best "$s -json $w/db 'SELECT * FROM t'")"
line sql "$(best "$v dump --format sql $w/stock")" "$(best "$s $w/db .dump")"
line load-batch1 "$(best "$v dump --format sql --batch 1 $w/stock | $s $w/new.db")" "$imp"
if [ -f "$module" ]; then
    line load-module "$(best "$s $w/new.db '.load $module' \"$modsql\"")" "$imp"
    line module-same "$(best "$s $w/new.db '.load $module' \"$modsql CREATE INDEX stock_id ON stock(id); CREATE INDEX stock_city ON stock(city);\"")" \
        "$(best "$s $w/new.db '$table' '.import --csv --skip 1 $w/rows.csv t' '$indexes'")"
fi
if [ -n "${VELKO_BEFORE:-}" ]; then
    o="$VELKO_BEFORE"
    line "load before" "$(best "$o dump --format sql $w/stock | $s $w/new.db")" "$imp"
    line "csv before" "$(best "$o dump --format csv $w/stock")" "$(best "$s -csv $w/db 'SELECT * FROM t'")"
    line "tsv before" "$(best "$o dump --format tsv $w/stock")" "$(best "$s -tabs $w/db 'SELECT * FROM t'")"
    line "json before" "$(best "$o dump --format json $w/stock")" "$(best "$s -json $w/db 'SELECT * FROM t'")"
    line "sql before" "$(best "$o dump --format sql $w/stock")" "$(best "$s $w/db .dump")"
fi
slot=$(best "$v dump $w/stock")
line order-0 "$(best "$v dump --order 0 $w/stock")" "$slot"
line order-city "$(best "$v dump --order city $w/stock")" "$slot"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
