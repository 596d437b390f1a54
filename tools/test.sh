#!/usr/bin/env bash
# Installs what is needed (tools/install-deps.sh: what playing needs and the
# test toolchain), then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer; then the
# tests of the code that runs several threads under ThreadSanitizer, and the
# fuzz targets briefly. Real-window tests run on an Xvfb display started here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
jobs="$(nproc 2>/dev/null || echo 2)"

xvfb_pid=""
runtime_dir=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$runtime_dir" ]; then rm -rf "$runtime_dir"; fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi
export SDL_AUDIODRIVER=dummy
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_dir="$(mktemp -d)"
  export XDG_RUNTIME_DIR="$runtime_dir"
fi

status=0
for kind in normal sanitize; do
  echo "=== $kind build ==="
  bash "$root/tools/build.sh" "$kind"
  echo "=== $kind tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$root/build/$kind" --output-on-failure -j "$jobs" || status=1
done

# Any race report fails its test. Each test runs twice, for a second chance at
# the interleavings that show a race. The real-window tests stay out: they are
# covered by the two builds above, and the GL driver's own threads are not ours.
echo "=== tsan build ==="
bash "$root/tools/build.sh" tsan
echo "=== tsan tests ==="
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -LE real_window \
    --repeat until-fail:2 || status=1

if ls "$root"/tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "=== fuzz targets ==="
  bash "$root/tools/build.sh" fuzz
  for f in "$root"/build/fuzz/tests/fuzz_*; do
    [ -x "$f" ] || continue
    corpus="$root/build/fuzz/tests/fuzz-seeds/$(basename "$f" | sed 's/^fuzz_//')"
    mkdir -p "$root/build/fuzz/corpus-$(basename "$f")"
    echo "--- $(basename "$f")"
    "$f" -max_total_time=20 -rss_limit_mb=2048 "$root/build/fuzz/corpus-$(basename "$f")" \
      $( [ -d "$corpus" ] && echo "$corpus" ) >/dev/null 2>"$root/build/fuzz/$(basename "$f").log" \
      || { tail -40 "$root/build/fuzz/$(basename "$f").log"; status=1; }
  done
fi
exit $status
