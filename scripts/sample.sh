#!/bin/sh
# The sample run behind `cmake --workflow --preset sample`.
#
# In a fresh temporary directory (under $TMPDIR when set) it makes a sample
# library home with mksample, looks at it with velko, empties the logged
# logical file sales~stock with wipedat, shows with velko what changed and
# what the transaction log now holds, then shows the sample lock registry
# with velko locks and repairs it with usrzero. The directory is removed at
# the end, or kept with KEEP=1. Nothing outside it is touched.
#
# The programs come from the environment, as the build target sets them:
#   WIPEDAT   the built wipedat
#   USRZERO   the built usrzero
#   VELKOCMD  the built velko (VELKO itself names the library home)
#   MKSAMPLE  the built mksample (tests/mksample.cpp)
#
# Exit status: 0 when every command did its work, 1 when one of them
# failed, 2 when a program is missing or the sample could not be made.
set -eu

for prog in WIPEDAT USRZERO VELKOCMD MKSAMPLE; do
    eval "path=\${$prog:-}"
    if [ -z "$path" ] || [ ! -x "$path" ]; then
        echo "sample: $prog must name the built program (got '${path}')." >&2
        echo "sample: run it as: cmake --workflow --preset sample" >&2
        exit 2
    fi
    # wipedat runs from inside the sample directory: keep the path absolute.
    case $path in
    /*) ;;
    *) eval "$prog=\$PWD/\$path" ;;
    esac
done

# The library's tables are found through VELKO alone; a default data base of
# the caller's has no part in this run.
unset DBASE

dir=$(mktemp -d "${TMPDIR:-/tmp}/velko.XXXXXX")
dir=$(cd "$dir" && pwd)
finish() {
    if [ "${KEEP:-0}" = 1 ]; then
        echo "The sample stays in $dir (remove it with: rm -r $dir)."
    else
        rm -rf "$dir"
        echo "The sample directory $dir is removed again (KEEP=1 keeps it)."
    fi
}
trap finish EXIT
trap 'exit 130' INT TERM

indent() { sed 's/^/    /'; }

# velko, run from inside the sample directory with the sample's home; its
# output and messages are shown indented, a failure is remembered.
velko_status=0
velko() {
    echo "    \$ velko $*"
    status=0
    said=$(cd "$dir" && VELKO="$dir/lib" "$VELKOCMD" "$@" 2>&1) || status=$?
    printf '%s\n' "$said" | sed 's/^/      /'
    if [ "$status" -ne 0 ]; then
        echo "    velko ended with status $status."
        velko_status=$status
    fi
}
size() { "$MKSAMPLE" --show-size "$dir/$1"; }

echo "== 1. A sample data base =="
echo
echo "mksample made a library home and one data base in $dir:"
if ! made=$("$MKSAMPLE" "$dir"); then
    echo "sample: mksample could not make the sample." >&2
    exit 2
fi
printf '%s\n' "$made" | indent
echo
stock_before=$(size sales/stock)
index_before=$(size sales/stock.i)
log_before=$(size sales/sales.log)
echo "The library home is $dir/lib: the registry and the logical file table"
echo "are in lib/dbase. Before the run, the data file sales/stock has $stock_before bytes,"
echo "its index file sales/stock.i $index_before bytes, the log sales/sales.log $log_before bytes."
echo
echo "velko shows what the names stand for before anything is cleared (it only"
echo "reads): the data bases, what sales~stock is, and the log, still empty."
echo
echo "    \$ cd $dir"
velko list
velko list sales
velko info sales~stock
velko log sales
echo

echo "== 2. wipedat empties the logical file stock of the data base sales =="
echo
echo "    \$ cd $dir"
echo "    \$ VELKO=$dir/lib wipedat sales~stock"
wipedat_status=0
wipedat_said=$(cd "$dir" && VELKO="$dir/lib" "$WIPEDAT" sales~stock 2>&1) || wipedat_status=$?
if [ -n "$wipedat_said" ]; then
    printf '%s\n' "$wipedat_said" | indent
fi
if [ "$wipedat_status" -ne 0 ]; then
    echo "wipedat ended with status $wipedat_status: it failed (its message is above)."
elif [ -n "$wipedat_said" ]; then
    echo "wipedat ended with status 0."
else
    echo "wipedat printed nothing and ended with status 0: success."
fi
stock_after=$(size sales/stock)
index_after=$(size sales/stock.i)
log_after=$(size sales/sales.log)
echo
echo "                       before   after"
printf '    %-17s  %6s   %s\n' sales/stock "$stock_before" "$stock_after"
printf '    %-17s  %6s   %s\n' sales/stock.i "$index_before" "$index_after"
printf '    %-17s  %6s   %s\n' sales/sales.log "$log_before" "$log_after"
echo
if [ "$stock_after" = 0 ] && [ "$index_after" = missing ]; then
    echo "The data file is empty and its index file is gone, so the next open of"
    echo "stock starts with empty indexes."
fi
if [ "$log_after" != "$log_before" ]; then
    echo "stock is a logged logical file, so wipedat wrote the clearing to the"
    echo "transaction log of sales. What velko sees now:"
else
    echo "The transaction log of sales is unchanged. What velko sees now:"
fi
echo
velko info sales~stock
velko log sales
echo

echo "== 3. usrzero repairs the lock registry of sales =="
echo
echo "What the registry records and what usrzero would clear, read without a change:"
velko locks sales
echo "    \$ usrzero $dir/sales"
usrzero_status=0
usrzero_said=$("$USRZERO" "$dir/sales" 2>&1) || usrzero_status=$?
printf '%s\n' "$usrzero_said" | indent
echo "usrzero ended with status $usrzero_status. The registry now records:"
decoded=$("$MKSAMPLE" --show-locks "$dir/sales/KESTRON.LOK" 2>&1) || true
printf '%s\n' "$decoded" | indent
echo

if [ "$wipedat_status" -ne 0 ] || [ "$usrzero_status" -ne 0 ] || [ "$velko_status" -ne 0 ]; then
    echo "sample: the run did not go as it should (wipedat $wipedat_status, usrzero $usrzero_status, velko $velko_status)." >&2
    exit 1
fi
echo "Done. The manual pages tell the rest (from the source tree):"
echo "    man -l man/wipedat.1      man -l man/usrzero.1      man -l man/velko.1"
