#!/usr/bin/env bash
# Installs what is needed, builds the engine, makes the sample game folder and
# starts the engine in it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" normal
game="$root/build/game"
if [ -x "$root/tools/make-sample-game/make-sample-game.sh" ]; then
  bash "$root/tools/make-sample-game/make-sample-game.sh" "$root/build/normal" "$game"
else
  mkdir -p "$game/Packs" "$game/Save"
  cp "$root/build/normal/app/quillmere" "$game/"
fi
cd "$game"
exec ./quillmere
