#!/bin/sh
# The refill of a hashed file by wipedat against the host's own tools.
#
#   sh bench/zerofill.sh [BUILD_DIR]      (default: build)
#
# Clears hashed files of 1 MiB, 100 MiB and 1 GiB (1024-byte slots) with
# BUILD_DIR/wipedat (or $WIPEDAT), whose refill reserves the blocks, and with
# the test build BUILD_DIR/tests/wipedat_t (or $WIPEDAT_T) with the
# reservation failed (HOST_FAULT zerofill:1:95, EOPNOTSUPP), whose refill
# writes the zeros. In the same run it makes files of the same sizes with
# `fallocate -l` and with `dd bs=1M`, each followed by `sync FILE DIR` (an
# fsync of the file and of its directory), since wipedat commits its new
# file before the rename and the directory after it: like work on both
# sides. It prints the best of REPEAT runs (default 3) of each and the
# ratios: reserved refill against fallocate, written refill against dd. The
# files go to a fresh directory under TMPDIR (default /tmp), which needs 1 GiB
# free.
# The dictionary is made by BUILD_DIR/mksample (or $MKSAMPLE), from the
# fixture writer.
set -eu

build=${1:-build}
wipedat=${WIPEDAT:-$build/wipedat}
wipedat_t=${WIPEDAT_T:-$build/tests/wipedat_t}
mksample=${MKSAMPLE:-$build/mksample}
repeat=${REPEAT:-3}
for b in "$wipedat" "$wipedat_t" "$mksample"; do
    [ -x "$b" ] || { echo "zerofill.sh: no program $b (build first, or give BUILD_DIR)" >&2; exit 1; }
done
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
wipedat=$(absolute "$wipedat")
wipedat_t=$(absolute "$wipedat_t")

work=$(mktemp -d "${TMPDIR:-/tmp}/zerofill-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s%N; }

# Best wall time in milliseconds (3 decimals) of $repeat runs of "$@", each
# on a fresh target: the setup function $setup runs untimed first.
best() {
    b=
    i=0
    while [ "$i" -lt "$repeat" ]; do
        $setup
        t0=$(now)
        "$@"
        t1=$(now)
        t=$((t1 - t0))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
        i=$((i + 1))
    done
    echo "$b"
}

ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

fresh_data() { rm -f "$work/data" "$work/data.i" "$work/out"; : > "$work/data"; }
fresh_out() { rm -f "$work/data" "$work/data.i" "$work/out"; }

wipe() { (cd "$work" && "$wipedat" data); }
wipe_written() { (cd "$work" && HOST_FAULT=zerofill:1:95 "$wipedat_t" data); }
commit_out() { sync "$work/out" "$work"; }
reserve() { fallocate -l "$bytes" "$work/out" && commit_out; }
write_dd() { dd if=/dev/zero of="$work/out" bs=1M count="$mib" status=none && commit_out; }

printf '%-8s %12s %12s %8s %12s %12s %8s\n' size reserved fallocate ratio written "dd bs=1M" ratio
for mib in 1 100 1024; do
    slots=$((mib * 1024))
    bytes=$((mib * 1048576))
    "$mksample" --hashed "$work/data" "$slots" 1024
    setup=fresh_data
    fast=$(best wipe)
    [ "$(wc -c < "$work/data")" -eq "$bytes" ] || { echo "zerofill.sh: wrong size after wipedat" >&2; exit 1; }
    slow=$(best wipe_written)
    [ "$(wc -c < "$work/data")" -eq "$bytes" ] || { echo "zerofill.sh: wrong size after wipedat_t" >&2; exit 1; }
    setup=fresh_out
    fa=$(best reserve)
    dd_=$(best write_dd)
    fresh_out
    printf '%-8s %10sms %10sms %7sx %10sms %10sms %7sx\n' "${mib}MiB" "$(ms "$fast")" "$(ms "$fa")" \
        "$(ratio "$fast" "$fa")" "$(ms "$slow")" "$(ms "$dd_")" "$(ratio "$slow" "$dd_")"
done
