#!/usr/bin/env bash
# Soak: the sample game's route played over and over at x32 with auto mode on
# (choices time out and pick at random): Start on the title, Ctrl+8, and at
# the end of the route the title again. The title is known by its pixels.
# Sampled every 10 s and at every title: the process's memory (RSS, and PSS
# where the kernel has it), its threads (/proc/PID/task) and open files
# (/proc/PID/fd).
# Goals: after the first lap memory grows by less than 2 MiB, and threads and
# open files are the same at every title.
# Usage: bench/soak.sh [SECONDS]   (default 600; QM_BENCH_BUILD: the build folder)
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"

seconds="${1:-600}"
growth_goal_kib=2048
interval=10

bench_display
game="$bench_work/game"
bench_game "$game"
bench_config "$game" 1

samples="$bench_work/samples.txt"   # elapsed kind lap rss pss threads fds
sample() {  # sample KIND LAP
  printf '%6.1f %-6s %3d %8s %8s %4s %4s\n' "$(awk -v a="$(bench_now)" -v b="$start" 'BEGIN { print a - b }')" \
    "$1" "$2" "$(bench_rss_kib)" "$(bench_pss_kib)" "$(bench_threads)" "$(bench_fds)" | tee -a "$samples"
}

echo "load before: $(uptime)"
bench_start "$game"
start="$(bench_now)"
printf '%6s %-6s %3s %8s %8s %4s %4s\n' time kind lap rss_kib pss_kib thr fds
lap=0
on_title=0
next_sample=0
while :; do
  bench_alive || bench_fail "the program ended"
  elapsed="$(awk -v a="$(bench_now)" -v b="$start" 'BEGIN { printf "%d", a - b }')"
  [ "$elapsed" -ge "$seconds" ] && break
  if [ "$elapsed" -ge "$next_sample" ]; then
    sample timer "$lap"
    next_sample=$((next_sample + interval))
  fi
  if bench_title_shown; then
    if [ "$on_title" -eq 0 ]; then
      # Settled: the title's fade and its music have started.
      sleep 1
      sample title "$lap"
      lap=$((lap + 1))
    fi
    on_title=1
    bench_click 45 380
    sleep 1
  else
    on_title=0
    # Again and again: a choice holds the speed back while it is open.
    bench_key ctrl+8
    sleep 0.5
  fi
done
echo "load after: $(uptime)"

# The summary: the title samples from the end of the first lap on.
awk -v goal="$growth_goal_kib" '
  $2 == "title" { n++; lap[n] = $3; rss[n] = $4; pss[n] = $5; thr[n] = $6; fds[n] = $7 }
  END {
    laps = n - 1
    printf "laps: %d (titles seen: %d)\n", laps < 0 ? 0 : laps, n
    if (n < 3) { print "FAIL: fewer than two whole laps; run longer"; exit 1 }
    # Title 1 comes before any lap, title 2 after the first one.
    growth = rss[n] - rss[2]; pgrowth = (pss[2] == "-") ? "-" : pss[n] - pss[2]
    maxg = 0; for (i = 2; i <= n; i++) if (rss[i] - rss[2] > maxg) maxg = rss[i] - rss[2]
    printf "memory after the first lap: RSS %+d KiB at the last title (most %+d KiB), PSS %s KiB\n", growth, maxg, pgrowth
    printf "per lap: RSS %+.1f KiB\n", growth / (n - 2 > 0 ? n - 2 : 1)
    # The trend without the noise of one sample: the later half of the titles against the earlier half.
    h = int((n - 1) / 2); a = 0; b = 0
    for (i = 2; i < 2 + h; i++) a += rss[i]
    for (i = n - h + 1; i <= n; i++) b += rss[i]
    if (h > 0) printf "trend: mean RSS of the last %d titles %+.0f KiB against the %d after lap 1\n", h, (b - a) / h, h
    same = 1
    for (i = 2; i <= n; i++) if (thr[i] != thr[2] || fds[i] != fds[2]) same = 0
    printf "threads at the titles: first %d, after lap 1 %d, last %d; open files: first %d, after lap 1 %d, last %d\n",
      thr[1], thr[2], thr[n], fds[1], fds[2], fds[n]
    ok = growth < goal && maxg < goal && same
    if (ok) print "PASS: memory grew less than " goal " KiB after the first lap; threads and files the same at every title"
    else print "FAIL: goals are growth below " goal " KiB after the first lap and the same threads and files at every title"
    exit !ok
  }' "$samples"
