#!/bin/sh
# velko dump and velko check against the sqlite3 shell on the same rows.
#
#   sh bench/dump_check.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR/bench/mkrows (or $MKROWS, the fixture writer) makes a keyed data
# file of N records (default 1000000, $ROWS) of 64 bytes with an index file
# holding the primary key and one secondary index, and the same rows as CSV;
# sqlite3 imports them into a table with the same primary key (INTEGER
# PRIMARY KEY) and an index on the same column. In one run, each command is
# timed REPEAT times (default 5) on warm files and the best time kept:
#
#   velko dump --format csv NAME > /dev/null   against   sqlite3 -csv DB 'SELECT * FROM t' > /dev/null
#   velko check NAME                           against   sqlite3 DB 'PRAGMA integrity_check'
#   velko check --quick NAME                   against   sqlite3 DB 'PRAGMA quick_check'
#   velko check NAME on a terminal (progress)  against   velko check -q NAME on one
#   velko dump NAME, its progress on a terminal against   velko dump -q NAME so
#
# (the last two pairs through script(1) when it is there: the progress line's
# cost, a ratio near 1.00),
# and the ratios are printed, with the peak resident memory of each (GNU
# time's %M) and the data file's size. The files go to a fresh directory
# under TMPDIR (default /tmp), which needs about 250 MB free (2.5 GB at 10^7).
set -eu

build=${1:-build}
velko=${VELKO:-$build/velko}
mkrows=${MKROWS:-$build/bench/mkrows}
sqlite=${SQLITE3:-sqlite3}
rows=${ROWS:-1000000}
repeat=${REPEAT:-5}
for b in "$velko" "$mkrows"; do
    [ -x "$b" ] || { echo "dump_check.sh: no program $b (build first, or give BUILD_DIR)" >&2; exit 1; }
done
command -v "$sqlite" >/dev/null || { echo "dump_check.sh: no $sqlite" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "dump_check.sh: needs GNU time at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dump_check-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$mkrows" "$work" "$rows"
"$sqlite" "$work/db" \
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, code TEXT, qty INTEGER, price REAL, flag INTEGER);" \
    ".import --csv --skip 1 $work/rows.csv t" \
    "CREATE INDEX t_city ON t(city);"
rm -f "$work/rows.csv"

# Both sides see the same rows, and both files are sound.
n_velko=$("$velko" dump --format csv "$work/stock" | wc -l)
n_sqlite=$("$sqlite" -csv "$work/db" 'SELECT * FROM t' | wc -l)
[ "$n_velko" -eq $((rows + 1)) ] && [ "$n_sqlite" -eq "$rows" ] ||
    { echo "dump_check.sh: rows differ: velko $n_velko lines, sqlite3 $n_sqlite" >&2; exit 1; }
"$velko" check "$work/stock" >/dev/null || { echo "dump_check.sh: velko check failed" >&2; exit 1; }
[ "$("$sqlite" "$work/db" 'PRAGMA integrity_check')" = ok ] ||
    { echo "dump_check.sh: integrity_check failed" >&2; exit 1; }
cat "$work/stock" "$work/stock.i" "$work/db" >/dev/null

now() { date +%s%N; }

# Best wall time in nanoseconds of $repeat runs of "$@", output discarded.
best() {
    b=
    i=0
    while [ "$i" -lt "$repeat" ]; do
        t0=$(now)
        "$@" >/dev/null
        t1=$(now)
        t=$((t1 - t0))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
        i=$((i + 1))
    done
    echo "$b"
}

# Peak resident memory in KiB of one run of "$@".
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

ms() { awk -v n="$1" 'BEGIN { printf "%.0f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

vd=$(best "$velko" dump --format csv "$work/stock")
sd=$(best "$sqlite" -csv "$work/db" 'SELECT * FROM t')
vc=$(best "$velko" check "$work/stock")
sc=$(best "$sqlite" "$work/db" 'PRAGMA integrity_check')
vq=$(best "$velko" check --quick "$work/stock")
sq=$(best "$sqlite" "$work/db" 'PRAGMA quick_check')
if command -v script >/dev/null; then
    vp=$(best script -qec "VELKO_PROGRESS_AFTER=0 $velko check $work/stock" /dev/null)
    vn=$(best script -qec "VELKO_PROGRESS_AFTER=0 $velko check -q $work/stock" /dev/null)
    dp=$(best script -qec "VELKO_PROGRESS_AFTER=0 $velko dump $work/stock >/dev/null" /dev/null)
    dn=$(best script -qec "VELKO_PROGRESS_AFTER=0 $velko dump -q $work/stock >/dev/null" /dev/null)
fi
vdm=$(peak "$velko" dump --format csv "$work/stock")
sdm=$(peak "$sqlite" -csv "$work/db" 'SELECT * FROM t')
vcm=$(peak "$velko" check "$work/stock")
scm=$(peak "$sqlite" "$work/db" 'PRAGMA integrity_check')
vqm=$(peak "$velko" check --quick "$work/stock")
sqm=$(peak "$sqlite" "$work/db" 'PRAGMA quick_check')

size=$(wc -c < "$work/stock")
isize=$(wc -c < "$work/stock.i")
dsize=$(wc -c < "$work/db")
echo "$rows records; data file $size bytes, index file $isize bytes; sqlite3 data base $dsize bytes; best of $repeat"
printf '%-8s %10s %10s %8s %14s %14s\n' task velko sqlite3 ratio "velko peak" "sqlite3 peak"
printf '%-8s %8sms %8sms %7sx %11sKiB %11sKiB\n' dump "$(ms "$vd")" "$(ms "$sd")" "$(ratio "$vd" "$sd")" "$vdm" "$sdm"
printf '%-8s %8sms %8sms %7sx %11sKiB %11sKiB\n' check "$(ms "$vc")" "$(ms "$sc")" "$(ratio "$vc" "$sc")" "$vcm" "$scm"
printf '%-8s %8sms %8sms %7sx %11sKiB %11sKiB\n' quick "$(ms "$vq")" "$(ms "$sq")" "$(ratio "$vq" "$sq")" "$vqm" "$sqm"
if [ -n "${vp:-}" ]; then
    echo "progress on a terminal: check $(ms "$vp")ms shown, $(ms "$vn")ms with -q: $(ratio "$vp" "$vn")x"
    echo "                        dump $(ms "$dp")ms shown, $(ms "$dn")ms with -q: $(ratio "$dp" "$dn")x"
fi
echo "(velko's peak includes the data file's pages it maps, which are the system's cache;"
echo " bench/check_memory.sh measures its own memory)"
