#!/bin/sh
# The own memory of velko check at any size: for a keyed, a hashed and a
# sequential data file of N records (default 10000000, $ROWS) of 64 bytes,
# each with a secondary index (past 5 * 10^7 records the keyed file has its
# primary key alone: an index file holds at most 2 GiB), made by
# BUILD_DIR/bench/mkrows; ROWS=68000000 makes data files of 4.05 GiB:
#
#   sh bench/check_memory.sh [BUILD_DIR]      (default: build)
#
# Each file is checked (full and --quick) under a data size limit of 64 MiB
# (prlimit --data: the heap and every private writable mapping count, the
# data file mapped for reading does not), which must pass; the peak of the
# process's anonymous resident memory (RssAnon of /proc/PID/status, read
# every 5 ms while it runs) and GNU time's peak resident set (file pages
# included) are printed. The files go to a fresh directory under TMPDIR
# (default /tmp), one organization at a time (about 1.5 GB at 10^7, 7 GB at
# 6.8 * 10^7); $ORGS may name fewer.
set -eu

build=${1:-build}
velko=${VELKO:-$build/velko}
mkrows=${MKROWS:-$build/bench/mkrows}
rows=${ROWS:-10000000}
limit=$((64 * 1024 * 1024))
for b in "$velko" "$mkrows"; do
    [ -x "$b" ] || { echo "check_memory.sh: no program $b (build first, or give BUILD_DIR)" >&2; exit 1; }
done
command -v prlimit >/dev/null || { echo "check_memory.sh: needs prlimit" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "check_memory.sh: needs GNU time at /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/check_memory-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Peak RssAnon in KiB of one run of "$@" (output discarded); fails when the
# run fails.
anon_peak() {
    "$@" >/dev/null &
    pid=$!
    peak=0
    while kill -0 "$pid" 2>/dev/null; do
        a=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        if [ -n "$a" ] && [ "$a" -gt "$peak" ]; then peak=$a; fi
        sleep 0.005
    done
    wait "$pid" || { echo "check_memory.sh: failed: $*" >&2; exit 1; }
    echo "$peak"
}

rss_peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

printf '%-11s %-6s %12s %14s %14s %9s\n' file check "data bytes" "anon peak" "rss peak" seconds
for org in ${ORGS:-keyed hashed sequential}; do
    dir="$work/$org"
    # An index file holds at most 2 GiB of nodes: past 5 * 10^7 records the
    # keyed file has its primary key alone.
    flags=nocsv
    if [ "$org" = keyed ] && [ "$rows" -gt 50000000 ]; then
        flags=nocsv,nocity
        echo "(keyed: the primary key alone, no secondary index)"
    fi
    "$mkrows" "$dir" "$rows" "$org" "$flags"
    cat "$dir/stock" "$dir/stock.i" >/dev/null
    size=$(wc -c < "$dir/stock")
    for mode in full quick; do
        opt=
        [ "$mode" = quick ] && opt=--quick
        t0=$(date +%s%N)
        prlimit --data="$limit" "$velko" check $opt "$dir/stock" >/dev/null ||
            { echo "check_memory.sh: $org $mode check fails under a 64 MiB limit" >&2; exit 1; }
        t1=$(date +%s%N)
        anon=$(anon_peak prlimit --data="$limit" "$velko" check $opt "$dir/stock")
        rss=$(rss_peak "$velko" check $opt "$dir/stock")
        printf '%-11s %-6s %12s %11sKiB %11sKiB %9s\n' "$org" "$mode" "$size" "$anon" "$rss" \
            "$(awk -v n=$((t1 - t0)) 'BEGIN { printf "%.2f", n / 1e9 }')"
    done
    rm -rf "$dir"
done
echo "$rows records each; every check passed under prlimit --data=$limit"
