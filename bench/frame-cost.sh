#!/usr/bin/env bash
# What the program costs a player's machine, measured on an X display: CPU
# time of every thread of the process (/proc/PID/stat) in percent of one core
# over the interval, its wake-ups a second (the context switches of all its
# threads, voluntary and not, from /proc/PID/task/*/status), and the engine's
# frame counts (QM_FRAME_STATS: frames drawn, frames due by the clock, frames
# drawn late, i.e. more than one frame period after they were due). The rows:
#   title, window / full screen: the title menu still for 10 s, in the 800 x
#       600 window and full screen (the display's size), its music playing;
#   paused: the sample game paused (Ctrl+P) in its opening scene, for 10 s;
#       a still program sleeps: these rows have goals for CPU and wake-ups
#       (SDL's sound device thread alone wakes once a device buffer, 1024
#       frames, 43 times a second at 44.1 kHz, whatever plays);
#   x1, window / full screen: the sample game from scene 01-00-J03 (movie,
#       picture with mouth frames, message text, voices, music and an effect)
#       for SECONDS (default 60) without input; the route goes on past J03
#       (26 s) to the scenes the unanswered choice leads to;
#   x32: auto mode on (the speed holds through the choices) from Ctrl+8 until
#       the run ends back at the title, or SECONDS at most;
#   scene start: a scene of the bench's own that starts ten pictures at once
#       (800 x 452 PNG, a background and nine figures, like the sample game's)
#       follows a short one; reported is how many milliseconds after its start
#       was due its first frame was drawn, and the late frames of the run.
# Every row is printed with its goal; the exit status is 1 when a goal is missed.
# Usage: bench/frame-cost.sh [SECONDS]
#   QM_BENCH_BUILD: the build folder; QM_BENCH_PROGRAM: the program;
#   QM_BENCH_ROWS: the rows to run, a list of title, paused, x1, x32, scene
#   (default all of them).
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"

seconds="${1:-60}"
still_seconds=10
rows="${QM_BENCH_ROWS:-title paused x1 x32 scene}"

bench_display
game="$bench_work/game"
bench_game "$game"
missed_goals=0

# start_settings MODE SCRIPT: the patch pack of the bench's start settings
# (Title or Game, no logo), replaced before each start.
start_settings() {
  rm -rf "$bench_work/start"
  mkdir -p "$bench_work/start"
  printf '[LogoView]="0"\n[StartMode]="%s"\n[StartScript]="%s"\n[TitleBGM]="BGM/Title"\n' "$1" "$2" \
    >"$bench_work/start/Start.txt"
  [ -d "$bench_work/scenes" ] && cp -r "$bench_work/scenes/." "$bench_work/start/"
  "$bench_build/tools/make-pack" --patch 199 "$bench_work/start" "$game/Packs/Script.GPK" >/dev/null
}

# wait_stats FILE: until the engine has written its counts once.
wait_stats() {
  for _ in $(seq 300); do [ -s "$1" ] && return 0; bench_alive || bench_fail "the program ended"; sleep 0.1; done
  bench_fail "no frame counts in $1 (is the engine built with them?)"
}

# cost_over SECONDS: "CPU WAKEUPS", the process's CPU in percent of one core
# and its wake-ups a second over the next SECONDS.
cost_over() {
  local t0 c0 t1 c1 end
  t0="$(bench_now)"; c0="$(bench_cpu_ticks)"
  bench_count_wakeups start
  end="$(awk -v t="$t0" -v s="$1" 'BEGIN { printf "%.3f", t + s }')"
  while awk -v n="$(bench_now)" -v e="$end" 'BEGIN { exit !(n < e - 1) }'; do
    sleep 1
    bench_count_wakeups
  done
  sleep "$(awk -v n="$(bench_now)" -v e="$end" 'BEGIN { d = e - n; printf "%.3f", (d > 0 ? d : 0) }')"
  t1="$(bench_now)"; c1="$(bench_cpu_ticks)"
  bench_count_wakeups
  awk -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v w="$bench_wakeups" -v tck="$(bench_ticks_per_second)" \
    'BEGIN { printf "%.1f %.0f\n", 100 * (c1 - c0) / tck / (t1 - t0), w / (t1 - t0) }'
}

# goal NAME VALUE LIMIT TEXT [VALUE LIMIT TEXT...]: prints the row, each
# figure with its goal; a value above its limit misses the goal.
goal() {
  local line="$1:" separator=" "
  shift
  while [ "$#" -ge 3 ]; do
    if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then
      line="$line$separator$3 (goal <= $2: met)"
    else
      line="$line$separator$3 (goal <= $2: MISSED)"
      missed_goals=$((missed_goals + 1))
    fi
    separator=", "
    shift 3
  done
  echo "$line"
}

# screen_size: "WIDTHxHEIGHT" of the program's window.
screen_size() {
  bench_snapshot >/dev/null 2>&1 || true
  echo "${bench_shot_width}x${bench_shot_height}"
}

# title_row WINDOWMODE NAME: the title still for still_seconds.
title_row() {
  start_settings Title "01-00/01-00-J03"
  bench_config "$game" 0 "$1"
  bench_start "$game"
  local shown=0
  for _ in $(seq 150); do
    bench_title_shown && { shown=1; break; }
    bench_alive || bench_fail "the program ended"
    sleep 0.2
  done
  [ "$shown" -eq 1 ] || bench_fail "the title did not come up ($2)"
  # Settled: the title's fade-in and its button strip are done.
  sleep 3
  local cpu wakeups size
  size="$(screen_size)"
  read -r cpu wakeups < <(cost_over "$still_seconds")
  bench_stop
  goal "title, $2 $size" "$cpu" 1 "CPU ${cpu}% over ${still_seconds} s" "$wakeups" 120 "wake-ups ${wakeups}/s"
}

# follow STATS SECONDS SPEEDKEY: samples (time, CPU ticks, counts) whenever the
# counts file changes, from the first write for SECONDS or until the title is
# back; the first and last samples go to the globals first_* and last_*.
follow() {
  local stats="$1" limit="$2" key="$3" previous="" now content due
  wait_stats "$stats"
  [ -n "$key" ] && bench_key "$key"
  first_time="$(bench_now)"; first_cpu="$(bench_cpu_ticks)"
  bench_count_wakeups start; last_wakeups=0
  first_drawn="$(bench_stat "$stats" drawn)"; first_due="$(bench_stat "$stats" due)"
  first_late="$(bench_stat "$stats" late)"; first_skipped="$(bench_stat "$stats" skipped)"
  last_time="$first_time"; last_cpu="$first_cpu"
  last_drawn="$first_drawn"; last_due="$first_due"; last_late="$first_late"; last_skipped="$first_skipped"
  local checked="$first_time"
  while bench_alive; do
    sleep 0.2
    now="$(bench_now)"
    bench_count_wakeups
    content="$(cat "$stats" 2>/dev/null || true)"
    due="$(sed -n 's/^due=//p' <<<"$content")"
    if [ -n "$due" ] && [ "$content" != "$previous" ] && [ "$due" != "$last_due" ]; then
      previous="$content"
      last_time="$now"; last_cpu="$(bench_cpu_ticks)"; last_wakeups="$bench_wakeups"
      last_drawn="$(sed -n 's/^drawn=//p' <<<"$content")"; last_due="$due"
      last_late="$(sed -n 's/^late=//p' <<<"$content")"
      last_skipped="$(sed -n 's/^skipped=//p' <<<"$content")"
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

# figures: "CPU LATE MISSED DRAWN_PER_SECOND" of the last follow, and its text.
figures() {
  awk -v t0="$first_time" -v t1="$last_time" -v c0="$first_cpu" -v c1="$last_cpu" -v w="$last_wakeups" \
    -v tck="$(bench_ticks_per_second)" -v d0="$first_drawn" -v d1="$last_drawn" -v u0="$first_due" \
    -v u1="$last_due" -v l0="$first_late" -v l1="$last_late" \
    -v k0="${first_skipped:-0}" -v k1="${last_skipped:-0}" 'BEGIN {
      s = t1 - t0; if (s <= 0) s = 1e-9
      drawn = d1 - d0; due = u1 - u0; late = l1 - l0; skipped = k1 - k0
      # Frames skipped because the display could not show them are not missed.
      missed = due - drawn - skipped
      printf "%.1f %d %d %.1f %.1f s of play, CPU %.1f%% of one core, wake-ups %.0f/s, frames drawn %d (%.1f/s), due %d (%.1f/s), skipped %d, late %d, missed %d\n",
        100 * (c1 - c0) / tck / s, late, missed, drawn / s,
        s, 100 * (c1 - c0) / tck / s, w / s, drawn, drawn / s, due, due / s, skipped, late, missed
    }'
}

# play_row WINDOWMODE NAME: the sample game at x1 for SECONDS; sets x1_cpu.
play_row() {
  start_settings Game "01-00/01-00-J03"
  bench_config "$game" 0 "$1"
  bench_start "$game" QM_FRAME_STATS="$bench_work/x1-$1.txt"
  follow "$bench_work/x1-$1.txt" "$seconds" ""
  local size cpu late missed rate text
  size="$(screen_size)"
  bench_stop
  read -r cpu late missed rate text < <(figures)
  x1_cpu="$cpu"
  echo "x1, $2 $size: $text"
  local limit=8
  [ "$1" = 1 ] && limit="$(awk -v w="$x1_window_cpu" 'BEGIN { printf "%.1f", 1.5 * w }')"
  goal "x1, $2" "$cpu" "$limit" "CPU ${cpu}%"
  goal "x1, $2, late and missed frames" "$((late + (missed > 0 ? missed : 0)))" 0 "late $late, missed $missed"
}

echo "load before: $(uptime)"

case " $rows " in *" title "*)
  title_row 0 window
  title_row 1 "full screen"
;; esac

case " $rows " in *" paused "*)
  start_settings Game "01-00/01-00-J03"
  bench_config "$game" 0
  bench_start "$game" QM_FRAME_STATS="$bench_work/paused.txt"
  wait_stats "$bench_work/paused.txt"
  # Into the scene past its fade, then paused with the menu bar's pause
  # button (window pixels 176, 26), which shows under the pointer.
  sleep 6
  for _ in 1 2 3; do
    xdotool mousemove --window "$bench_window" 176 26
    sleep 1.5
    xdotool click 1
    sleep 1
    due_before="$(bench_stat "$bench_work/paused.txt" due)"
    sleep 1.5
    [ "$(bench_stat "$bench_work/paused.txt" due)" = "$due_before" ] && break
  done
  # The pointer away from the bar, which then fades out.
  xdotool mousemove --window "$bench_window" 400 300
  sleep 2
  due_before="$(bench_stat "$bench_work/paused.txt" due)"
  read -r cpu wakeups < <(cost_over "$still_seconds")
  due_after="$(bench_stat "$bench_work/paused.txt" due)"
  bench_stop
  [ "$due_after" = "$due_before" ] || echo "paused: the clock moved while paused ($due_before to $due_after frames)"
  goal "paused, window" "$cpu" 1 "CPU ${cpu}% over ${still_seconds} s" "$wakeups" 120 "wake-ups ${wakeups}/s"
;; esac

x1_window_cpu=""
case " $rows " in *" x1 "*)
  play_row 0 window
  x1_window_cpu="$x1_cpu"
  play_row 1 "full screen"
;; esac

case " $rows " in *" x32 "*)
  start_settings Game "01-00/01-00-J03"
  bench_config "$game" 1
  bench_start "$game" QM_FRAME_STATS="$bench_work/x32.txt"
  follow "$bench_work/x32.txt" "$seconds" ctrl+8
  bench_stop
  read -r cpu late missed rate text < <(figures)
  echo "x32, window: $text"
  goal "x32, window" "$cpu" 60 "CPU ${cpu}%"
;; esac

case " $rows " in *" scene "*)
  # The bench's scenes replace two the route reaches from its start: 01-00-A00
  # (4 s, one picture) leads to the notice, which here starts ten pictures at once.
  pictures="$bench_work/pictures"
  mkdir -p "$pictures/Bench" "$bench_work/scenes/01-00"
  convert -size 800x452 "xc:#b0a890" -draw "fill '#807060' rectangle 0,330 799,451
    fill '#90b0d0' rectangle 80,40 300,220 fill '#d8d0c0' rectangle 420,60 720,300" \
    -define png:exclude-chunks=date,time -strip "PNG32:$pictures/Bench/Pic01.png"
  for n in 2 3 4 5 6 7 8 9 10; do
    x=$((60 + 75 * (n - 2)))
    convert -size 800x452 xc:none -draw "fill '#f0d0b8' circle $((x + 40)),200 $((x + 40)),250
      fill '#$((n - 1))04070' rectangle $x,250 $((x + 80)),451 fill '#202020' circle $((x + 28)),195 $((x + 28)),200
      circle $((x + 52)),195 $((x + 52)),200" \
      -define png:exclude-chunks=date,time -strip "PNG32:$pictures/Bench/Pic$(printf %02d "$n").png"
  done
  "$bench_build/tools/make-pack" --patch 199 "$pictures" "$game/Packs/Event1.GPK" >/dev/null
  printf '[CreateBG]="00:00:00, 0, Event1/BG/Room, 00:04:00"\n[PlayBgm]="00:00:00, BGM/Theme01, 01:00:00"\n[Next]="00:04:00"\n' \
    >"$bench_work/scenes/01-00/01-00-A00.txt"
  {
    for n in 01 02 03 04 05 06 07 08 09 10; do
      printf '[CreateBG]="00:00:00, 0, Event1/Bench/Pic%s, 00:06:00"\n' "$n"
    done
    printf '[Next]="00:06:00"\n'
  } >"$bench_work/scenes/Notice_0228.txt"
  start_settings Game "01-00/01-00-A00"
  bench_config "$game" 0
  stats="$bench_work/scene.txt"
  bench_start "$game" QM_FRAME_STATS="$stats"
  wait_stats "$stats"
  # Until the ten pictures have played a while (or the run is over).
  for _ in $(seq 300); do
    [ "$(bench_stat "$stats" scene_starts)" -ge 1 ] && break
    bench_alive || break
    sleep 0.1
  done
  sleep 3
  starts="$(bench_stat "$stats" scene_starts)"
  late_ms="$(bench_stat "$stats" scene_start_late_ms)"
  late="$(bench_stat "$stats" late)"
  bench_stop
  rm -rf "$bench_work/scenes"
  [ "$starts" -ge 1 ] || bench_fail "the ten-picture scene did not start"
  echo "scene start, window: ten pictures at once, late frames in the run $late"
  goal "scene start, window" "$late_ms" 42 "first frame drawn ${late_ms} ms after it was due"
;; esac

echo "load after: $(uptime)"
if [ "$missed_goals" -eq 0 ]; then
  echo "PASS: every goal met"
else
  echo "FAIL: $missed_goals goals missed"
  exit 1
fi
