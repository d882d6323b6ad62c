#!/bin/sh
# The series of the thread benchmarks: three rounds of the example basin (ten days, 3,600 cells,
# 240 hourly steps) and of the whole run (500 x 500 cells, 24 hourly steps), each on 1 thread
# and on the default thread count, on a quiet machine and beside 4 and 8 busy processes that
# each case starts and ends itself, every figure beside the plain loop of the same cells and
# steps measured in the same round. Prints the load average of every case (1 minute, at its end)
# and the speed-ups; "ratio" is the model's speed-up from 1 thread to the default over the plain
# loop's. About 8 minutes on 8 cores.
#   bench/busy_series.sh [build folder]   (default: build, built in Release)
# Start it on a machine with nothing else running: the busy processes are the other work.
set -e
build=${1:-build}
bench="$build/bench/quenorkef_bench"
[ -x "$bench" ] || { echo "no $bench: build in Release first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The user's own runtime settings would change what is measured.
unset OMP_NUM_THREADS OMP_DYNAMIC OMP_WAIT_POLICY GOMP_SPINCOUNT OMP_SCHEDULE OMP_PROC_BIND OMP_PLACES
filter='^BM_(ExampleBasin|ExampleBasinPlainSteps|WholeRun|WholeRunPlainSteps)/'
echo "cores: $(nproc), load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2 3; do
  "$bench" --benchmark_filter="$filter" --benchmark_format=csv > "$out/round$round.csv" 2> "$out/round$round.err" ||
    { cat "$out/round$round.err" >&2; exit 1; }
  echo
  echo "round $round"
  awk -F, '
    NR == 1 { for (k = 1; k <= NF; k++) { h = $k; gsub(/"/, "", h); col[h] = k }; next }
    {
      split($col["name"], p, "/"); gsub(/"/, "", p[1])
      name = p[1]; threads = p[2]; busy = p[3]
      t = $col["real_time"] / 1000; load[name, threads, busy] = $col["load1"]; time[name, threads, busy] = t
      if ($col["error_occurred"] == "true") failed = failed " " $col["name"]
    }
    END {
      if (failed != "") { print "failed:" failed; exit 1 }
      split("ExampleBasin WholeRun", model, " ")
      printf "%-14s %5s | %9s %9s %8s | %9s %9s %8s | %6s | %12s\n", "case", "busy", "1 thread", "default",
             "speed-up", "plain 1", "plain def", "speed-up", "ratio", "load (1 min): model 1, default, plain 1, default"
      for (m = 1; m <= 2; m++)
        for (b = 0; b <= 8; b += 4) {
          M = "BM_" model[m]; P = "BM_" model[m] "PlainSteps"
          if (!((M, 1, b) in time) || !((M, 0, b) in time) || !((P, 1, b) in time) || !((P, 0, b) in time)) continue
          m1 = time[M, 1, b]; m0 = time[M, 0, b]; p1 = time[P, 1, b]; p0 = time[P, 0, b]
          printf "%-14s %5d | %8.3fs %8.3fs %7.2fx | %8.3fs %8.3fs %7.2fx | %6.2f | %s %s %s %s%s\n", model[m], b,
                 m1, m0, m1 / m0, p1, p0, p1 / p0, (m1 / m0) / (p1 / p0),
                 load[M, 1, b], load[M, 0, b], load[P, 1, b], load[P, 0, b],
                 (b > 0 && m0 > m1) ? "   default slower than 1 thread" : ""
        }
    }' "$out/round$round.csv"
  grep -h -o 'stat=[0-9a-f]*\|files=[0-9a-f]* grids=[0-9a-f]*' "$out/round$round.csv" | sort | uniq -c |
    awk '{ n++; line = line "  " $0 } END { print "output hashes (one per model when they agree):" line }'
done
