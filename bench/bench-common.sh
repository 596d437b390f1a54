# Shared by the program benchmarks (frame-cost.sh, soak.sh); sourced, not run.
# They run the real program in a sample game folder on an X display, drive it
# with xdotool and read the process's counters from /proc.

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build="${QM_BENCH_BUILD:-$bench_root/build/normal}"
# The program the benchmarks run (QM_BENCH_PROGRAM: another one).
bench_program="${QM_BENCH_PROGRAM:-$bench_build/app/quillmere}"
bench_pid=""
bench_xvfb_pid=""
bench_window=""
bench_work="$(mktemp -d)"

# SIGTERM would end the program as a confirmed quit, writing its settings: it is killed instead.
bench_stop() {
  if [ -n "$bench_pid" ]; then
    kill -KILL "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  bench_pid=""
}
bench_cleanup() {
  bench_stop
  [ -n "$bench_xvfb_pid" ] && kill "$bench_xvfb_pid" 2>/dev/null
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

bench_fail() { echo "$(basename "$0"): $*" >&2; exit 1; }

# An X display: the caller's, else an Xvfb of our own.
bench_display() {
  for program in xdotool import convert; do
    command -v "$program" >/dev/null || bench_fail "$program is missing (tools/install-deps.sh)"
  done
  if [ -z "${DISPLAY:-}" ]; then
    local display=":$((100 + RANDOM % 100))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    bench_xvfb_pid=$!
    export DISPLAY="$display"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  fi
  # Sound runs through SDL's disk driver into nothing, so the whole sound path works.
  export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-disk}"
  export SDL_DISKAUDIOFILE="${SDL_DISKAUDIOFILE:-/dev/null}"
  # A lock folder of our own: other copies of the program elsewhere do not count.
  export XDG_RUNTIME_DIR="$bench_work/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# bench_game DIR: a fresh sample game folder (user settings and saves empty).
bench_game() {
  [ -x "$bench_program" ] || bench_fail "$bench_program is not built"
  bash "$bench_root/tools/make-sample-game/make-sample-game.sh" "$bench_build" "$1" >/dev/null 2>&1 ||
    bench_fail "the sample game could not be made"
  cp "$bench_program" "$1/quillmere"
}

# bench_config DIR AUTOMODE [WINDOWMODE]: a plain Config.dat with auto mode on
# (1) or off (0), in a window (0, the default) or full screen (1).
bench_config() {
  printf '< Config.dat >\n[AutoMode]="%s"\n[WindowMode]="%s"\n' "$2" "${3:-0}" >"$1/Config.dat"
}

# bench_start DIR [ENV=VALUE...]: starts the program in DIR and finds its window.
bench_start() {
  local dir="$1"; shift
  (cd "$dir" && exec env "$@" ./quillmere >"$bench_work/program.log" 2>&1) &
  bench_pid=$!
  bench_window=""
  for _ in $(seq 300); do
    bench_window="$(xdotool search --onlyvisible --pid "$bench_pid" 2>/dev/null | head -1 || true)"
    [ -n "$bench_window" ] && break
    kill -0 "$bench_pid" 2>/dev/null || bench_fail "the program ended at start: $(tail -5 "$bench_work/program.log")"
    sleep 0.1
  done
  [ -n "$bench_window" ] || bench_fail "no program window"
}

bench_alive() { kill -0 "$bench_pid" 2>/dev/null; }

# CPU time of every thread of the process, in clock ticks (utime + stime).
bench_cpu_ticks() {
  sed 's/^.*) //' "/proc/$bench_pid/stat" | awk '{print $12 + $13}'
}
bench_ticks_per_second() { getconf CLK_TCK; }

# Memory in KiB: RSS, and PSS where the kernel gives it (else "-").
bench_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$bench_pid/status"; }
bench_pss_kib() {
  if [ -r "/proc/$bench_pid/smaps_rollup" ]; then
    awk '/^Pss:/ {print $2; exit}' "/proc/$bench_pid/smaps_rollup"
  else
    echo -
  fi
}
bench_threads() { ls "/proc/$bench_pid/task" | wc -l; }

# Wake-ups: the context switches (voluntary and not) of every thread of the
# process, from /proc, added up as they go in bench_wakeups. bench_count_wakeups
# start begins a count; each later call adds what every thread did since the
# call before (a thread seen first counts whole: it began since). A thread that
# ends between two calls loses what it did since the last one, so call often
# where threads come and go.
bench_wakeups=0
declare -A bench_switches_seen=()
bench_count_wakeups() {
  local tid count
  if [ "${1:-}" = start ]; then
    bench_wakeups=0
    bench_switches_seen=()
  fi
  while read -r tid count; do
    if [ -n "${bench_switches_seen[$tid]+x}" ] && [ "$count" -ge "${bench_switches_seen[$tid]}" ]; then
      bench_wakeups=$((bench_wakeups + count - bench_switches_seen[$tid]))
    elif [ "${1:-}" != start ]; then
      bench_wakeups=$((bench_wakeups + count))
    fi
    bench_switches_seen[$tid]=$count
  done < <(grep -H ctxt_switches /proc/"$bench_pid"/task/*/status 2>/dev/null |
    awk -F'[/:]' '{ s[$5] += $NF } END { for (t in s) print t, s[t] }')
}
bench_fds() { ls "/proc/$bench_pid/fd" | wc -l; }

bench_now() { date +%s.%N; }

# bench_key KEYS: a key press to the program's window (it takes the focus first).
bench_key() {
  xdotool windowfocus --sync "$bench_window" 2>/dev/null || xdotool windowfocus "$bench_window"
  xdotool key --clearmodifiers "$1"
}

# bench_click X Y: a left click at canvas units (800 x 450) of the 4:3 window.
bench_click() {
  local x y
  bench_snapshot >/dev/null
  read -r x y < <(bench_canvas_to_window "$1" "$2")
  # The screens take a click on the button under the pointer of an earlier frame.
  xdotool mousemove --window "$bench_window" "$x" "$y"
  sleep 0.3
  xdotool click 1
}

# Canvas units (800 x 450) to window pixels: the 16:9 canvas sits in the middle
# of the window at the window's width. Reads the size bench_snapshot took.
bench_canvas_to_window() {
  awk -v x="$1" -v y="$2" -v w="$bench_shot_width" -v h="$bench_shot_height" \
    'BEGIN { s = w / 800; top = (h - 450 * s) / 2; printf "%d %d\n", x * s, top + y * s }'
}

# Takes the window's picture (raw RGB) for bench_pixel.
bench_shot_width=800
bench_shot_height=600
bench_snapshot() {
  local geometry
  geometry="$(xdotool getwindowgeometry --shell "$bench_window" 2>/dev/null)" || return 1
  bench_shot_width="$(sed -n 's/^WIDTH=//p' <<<"$geometry")"
  bench_shot_height="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  import -window "$bench_window" -depth 8 "rgb:$bench_work/shot.rgb" 2>/dev/null
}

# The snapshot's pixel at canvas units X Y as "R G B" (0 to 255).
bench_pixel() {
  local x y
  read -r x y < <(bench_canvas_to_window "$1" "$2")
  od -An -tu1 -j "$(((y * bench_shot_width + x) * 3))" -N 3 "$bench_work/shot.rgb" 2>/dev/null | awk '{print $1, $2, $3}'
}

# True when the snapshot's pixel at canvas units X Y is within 12 of R G B in every channel.
bench_pixel_is() {
  local got
  got="$(bench_pixel "$1" "$2")"
  [ -n "$got" ] || return 1
  awk -v got="$got" -v want="$3 $4 $5" 'BEGIN {
    split(got, g, " "); split(want, w, " ")
    for (i = 1; i <= 3; i++) { d = g[i] - w[i]; if (d < -12 || d > 12) exit 1 }
  }'
}

# The title menu is up: its background, its moon and its button strip as the
# sample game draws them (TitleBase.png), with no fade over them.
bench_title_shown() {
  bench_snapshot || return 1
  bench_pixel_is 20 20 28 42 64 && bench_pixel_is 640 120 96 128 176 && bench_pixel_is 600 400 44 64 96
}

# "key=value" lines of the engine's frame counts file; "0" for a missing key.
bench_stat() {
  local value
  value="$(sed -n "s/^$2=//p" "$1" 2>/dev/null)"
  echo "${value:-0}"
}
