#!/usr/bin/env bash
# Configures and builds the project. Usage: tools/build.sh [normal|sanitize|tsan|fuzz] [extra cmake args...]
# The build folder is build/<kind>. The tests (and in the normal build the
# benchmarks) are on unless the extra arguments turn them off, as tools/play.sh does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-normal}"; shift || true
jobs="${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}"
case "$kind" in
  normal)   args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=ON) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=OFF) ;;
  # Fuzzing wants speed as well as the checks: -O1 keeps asserts and sanitizers.
  fuzz)     args=(-DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_FUZZ=ON -DQM_BUILD_BENCH=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                  "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1") ;;
  # ThreadSanitizer, with the test programs whose code runs several threads;
  # -O1 keeps its slowdown within the tests' waits.
  tsan)     args=(-DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE_THREAD=ON -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                  "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
                  "-DQM_TEST_FOLDERS=platform;core;packfile;sound;movie;script;engine;screens;app") ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$kind" "${args[@]}" "$@" >/dev/null
if [ "$kind" = fuzz ]; then
  # Only the fuzz targets: the tests are built and run by the other two builds.
  targets=$(cmake --build "$root/build/$kind" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p')
  [ -n "$targets" ] && cmake --build "$root/build/$kind" -j "$jobs" --target $targets
else
  cmake --build "$root/build/$kind" -j "$jobs"
fi
