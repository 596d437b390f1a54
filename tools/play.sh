#!/usr/bin/env bash
# Installs what playing needs, builds the engine and its content tools (no
# tests, no benchmarks), makes the sample game folder and starts the engine in it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" play
bash "$root/tools/build.sh" normal -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
game="$root/build/game"
if [ -x "$root/tools/make-sample-game/make-sample-game.sh" ]; then
  bash "$root/tools/make-sample-game/make-sample-game.sh" "$root/build/normal" "$game"
else
  mkdir -p "$game/Packs" "$game/Save"
  cp "$root/build/normal/app/quillmere" "$game/"
fi
cd "$game"
exec ./quillmere
