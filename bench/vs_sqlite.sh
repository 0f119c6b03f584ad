#!/bin/sh
# bench_vs_sqlite, run several times over the same files, each way the
# library can read them, interleaved so that a load that comes and goes on
# the machine falls on every way alike:
#
#   sh bench/vs_sqlite.sh [BUILD_DIR]      (default: build)
#
#   mapped   BUILD_DIR/bench/bench_vs_sqlite as it is (mappings where the
#            host allows them)
#   sigfix   the same with VELKO_BENCH_SIGFIX=1 (the program promises to
#            keep its SIGBUS disposition: dsigfix)
#   nomap    the same with VELKO_NOMAP=1 (positioned reads only)
#   before   VELKO_BEFORE=PATH, another build's bench_vs_sqlite (an earlier
#            one), when given
#
# WAYS="before nomap" (for instance) runs only those. ROUNDS (default 3)
# runs of each way, one after the other per round; of the
# runs of a way the one with velko's shortest time per operation is shown,
# each figure of it from that one run (its ratios are velko's time over
# SQLite's in the same run) with the median over the runs of the ratio to
# SQLite's mapped read transaction, and beside the build before, the median
# over the rounds of the time over before's time of the same round. The machine's load is printed before and
# after. The files (about 300 MB) are written once into a fresh directory
# under TMPDIR (default /tmp) and removed at the end; Google Benchmark's
# options follow, e.g. --benchmark_filter=lookup.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
bench=$build/bench/bench_vs_sqlite
rounds=${ROUNDS:-3}
for b in "$bench" ${VELKO_BEFORE:+"$VELKO_BEFORE"}; do
    [ -x "$b" ] || { echo "vs_sqlite.sh: no program $b (build first, or give BUILD_DIR)" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "vs_sqlite.sh: needs python3" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vs_sqlite.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELKO_BENCH_DIR="$work/files"

echo "load before: $(cat /proc/loadavg) on $(nproc) processors"
ways="mapped sigfix nomap"
[ -n "${VELKO_BEFORE:-}" ] && ways="before $ways"
ways=${WAYS:-$ways}
round=1
while [ "$round" -le "$rounds" ]; do
    for way in $ways; do
        out="$work/$way.$round.json"
        case $way in
        mapped) env -u VELKO_NOMAP -u VELKO_BENCH_SIGFIX "$bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null ;;
        sigfix) env -u VELKO_NOMAP VELKO_BENCH_SIGFIX=1 "$bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null ;;
        nomap) env -u VELKO_BENCH_SIGFIX VELKO_NOMAP=1 "$bench" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null ;;
        before) env -u VELKO_NOMAP "$VELKO_BEFORE" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null ;;
        esac
    done
    round=$((round + 1))
done
echo "load after:  $(cat /proc/loadavg)"

python3 - "$work" $ways <<'PY'
import glob, json, os, sys

work, ways = sys.argv[1], sys.argv[2:]
best = {}  # (benchmark, way) -> counters of the run with velko's least time
rounds = {}  # (benchmark, way) -> {round: velko's time}
ratios = {}  # (benchmark, way) -> velko's time over SQLite's mapped one, per run
for way in ways:
    for path in sorted(glob.glob(os.path.join(work, way + ".*.json"))):
        n = int(path.rsplit(".", 2)[1])
        for b in json.load(open(path))["benchmarks"]:
            if b.get("error_occurred"):
                sys.exit("vs_sqlite.sh: %s (%s): %s" % (b["name"], way, b.get("error_message")))
            key = (b["name"], way)
            rounds.setdefault(key, {})[n] = b["us"]
            ratios.setdefault(key, []).append(b["ratio_mmap"])
            if key not in best or b["us"] < best[key]["us"]:
                best[key] = b


def paired(name, way, other):
    """The median over the rounds of way's time over other's in the same round."""
    a, b = rounds.get((name, way), {}), rounds.get((name, other), {})
    q = sorted(a[n] / b[n] for n in a if n in b)
    if not q:
        return None
    return median(q)


def median(q):
    q = sorted(q)
    m = len(q) // 2
    return q[m] if len(q) % 2 else (q[m - 1] + q[m]) / 2
names = []
for name, _ in best:
    if name not in names:
        names.append(name)
print("%-31s %-7s %8s %6s %6s %6s %6s | %8s %8s %8s | %6s %6s %6s %6s | %6s %6s %6s"
      % ("per operation", "way", "velko us", "calls", "reads", "sizes", "maps",
         "auto us", "txn us", "mmap us", "/auto", "/txn", "/mmap", "median",
         "auto c", "txn c", "mmap c"))
for name in names:
    for way in ways:
        b = best.get((name, way))
        if b is None:
            continue
        print("%-31s %-7s %8.3f %6.3g %6.3g %6.3g %6.3g | %8.3f %8.3f %8.3f | %6.2f %6.2f %6.2f %6.2f | %6.3g %6.3g %6.3g"
              % (name, way, b["us"], b["calls"], b["reads"], b["sizes"], b["maps"],
                 b["auto_us"], b["txn_us"], b["mmap_us"],
                 b["ratio_auto"], b["ratio_txn"], b["ratio_mmap"], median(ratios[(name, way)]),
                 b["auto_calls"], b["txn_calls"], b["mmap_calls"]))
    # Each way against the build before: the best times, and the median of
    # the times of the same round (runs next to each other, under much the
    # same load).
    for way in ("mapped", "sigfix", "nomap"):
        if (name, way) in best and (name, "before") in best:
            now, then = best[(name, way)], best[(name, "before")]
            print("%-31s %-7s %8.3fx before's best time; %.3fx before's time, median of %d rounds"
                  % ("", way, now["us"] / then["us"], paired(name, way, "before"),
                     len(rounds[(name, way)])))
PY
