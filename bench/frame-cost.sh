#!/usr/bin/env bash
# The cost of drawing the game: the program plays the sample game from scene
# 01-00-J03 (movie, picture with mouth frames, message text, voices, music and
# an effect; the only scene with a movie) on an X display, twice:
#   x1:  for SECONDS (default 60) of play, without input; the route goes on
#        past J03 (26 s) to the scenes the unanswered choice leads to.
#   x32: with auto mode on (the speed holds through the choices) from Ctrl+8
#        until the run ends back at the title, or SECONDS at most.
# Reported: the process's CPU time (every thread) per second of play, and the
# engine's frame counts (QM_FRAME_STATS): frames drawn, frames due by the
# clock, frames drawn late (more than one frame period after they were due).
# Goals at x1: below 15% of one core, no late frame, none missed.
# Usage: bench/frame-cost.sh [SECONDS]   (QM_BENCH_BUILD: the build folder)
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"

seconds="${1:-60}"
cpu_goal=15

bench_display
game="$bench_work/game"
bench_game "$game"
# A patch pack of the bench's own start settings: straight into J03, no logo.
mkdir -p "$bench_work/start"
printf '[LogoView]="0"\n[StartMode]="Game"\n[StartScript]="01-00/01-00-J03"\n[TitleBGM]="BGM/Title"\n' \
  >"$bench_work/start/Start.txt"
"$bench_build/tools/make-pack" --patch 199 "$bench_work/start" "$game/Packs/Script.GPK" >/dev/null

# follow STATS SECONDS SPEEDKEY: samples (time, CPU ticks, counts) whenever the
# counts file changes, from the first write for SECONDS or until the title is
# back; the first and last samples go to the globals first_* and last_*.
follow() {
  local stats="$1" limit="$2" key="$3" previous="" now content due
  for _ in $(seq 300); do [ -s "$stats" ] && break; bench_alive || bench_fail "the program ended"; sleep 0.1; done
  [ -s "$stats" ] || bench_fail "no frame counts in $stats (is the engine built with them?)"
  [ -n "$key" ] && bench_key "$key"
  first_time="$(bench_now)"; first_cpu="$(bench_cpu_ticks)"
  first_drawn="$(bench_stat "$stats" drawn)"; first_due="$(bench_stat "$stats" due)"
  first_late="$(bench_stat "$stats" late)"
  last_time="$first_time"; last_cpu="$first_cpu"
  last_drawn="$first_drawn"; last_due="$first_due"; last_late="$first_late"
  local checked="$first_time"
  while bench_alive; do
    sleep 0.2
    now="$(bench_now)"
    content="$(cat "$stats" 2>/dev/null || true)"
    due="$(sed -n 's/^due=//p' <<<"$content")"
    if [ -n "$due" ] && [ "$content" != "$previous" ] && [ "$due" != "$last_due" ]; then
      previous="$content"
      last_time="$now"; last_cpu="$(bench_cpu_ticks)"
      last_drawn="$(sed -n 's/^drawn=//p' <<<"$content")"; last_due="$due"
      last_late="$(sed -n 's/^late=//p' <<<"$content")"
    fi
    awk -v a="$now" -v b="$first_time" -v s="$limit" 'BEGIN { exit !(a - b >= s) }' && break
    # Now and then: the speed again (a choice may have held it back), and the title.
    if [ -n "$key" ] && awk -v a="$now" -v b="$checked" 'BEGIN { exit !(a - b >= 1) }'; then
      checked="$now"
      bench_title_shown && break
      bench_key "$key"
    fi
  done
}

# report NAME: the figures of the last follow.
report() {
  awk -v name="$1" -v t0="$first_time" -v t1="$last_time" -v c0="$first_cpu" -v c1="$last_cpu" \
    -v tck="$(bench_ticks_per_second)" -v d0="$first_drawn" -v d1="$last_drawn" -v u0="$first_due" \
    -v u1="$last_due" -v l0="$first_late" -v l1="$last_late" 'BEGIN {
      s = t1 - t0; if (s <= 0) s = 1e-9
      drawn = d1 - d0; due = u1 - u0; late = l1 - l0
      printf "%s: %.1f s of play, CPU %.1f%% of one core, frames drawn %d (%.1f/s), due %d (%.1f/s), late %d, missed %d\n",
        name, s, 100 * (c1 - c0) / tck / s, drawn, drawn / s, due, due / s, late, due - drawn
    }'
}

echo "load before: $(uptime)"
bench_config "$game" 0
bench_start "$game" QM_FRAME_STATS="$bench_work/x1.txt"
follow "$bench_work/x1.txt" "$seconds" ""
x1="$(report x1)"
echo "$x1"
bench_stop

bench_config "$game" 1
bench_start "$game" QM_FRAME_STATS="$bench_work/x32.txt"
follow "$bench_work/x32.txt" "$seconds" ctrl+8
report x32
bench_stop
echo "load after: $(uptime)"

read -r cpu late missed < <(sed -E 's/.*CPU ([0-9.]+)%.*late ([0-9]+), missed (-?[0-9]+).*/\1 \2 \3/' <<<"$x1")
if awk -v c="$cpu" -v g="$cpu_goal" 'BEGIN { exit !(c < g) }' && [ "$late" -eq 0 ] && [ "$missed" -le 0 ]; then
  echo "PASS: x1 below ${cpu_goal}% of one core, no late or missed frame"
else
  echo "FAIL: x1 goals are below ${cpu_goal}% of one core and no late or missed frame"
  exit 1
fi
