#!/usr/bin/env bash
# Installs from Debian's package archive what the project needs. Usage:
#   tools/install-deps.sh play   the program, its content tools and the sample-game maker
#   tools/install-deps.sh [all]  that and everything the tests and benchmarks need
# Safe to run again: apt-get skips what is there.
set -euo pipefail
set_name="${1:-all}"

play_packages=(
  build-essential cmake pkg-config
  libsdl2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libpixman-1-dev
  zlib1g-dev libpng-dev libogg-dev libvorbis-dev libboost-dev
  libfreetype-dev fonts-ipafont-gothic   # the font maker and the sample game's font
  imagemagick sox vorbis-tools espeak-ng ffmpeg  # the sample-game maker's pictures, sounds and movie
)
test_packages=(
  ccache clang
  libclang-rt-dev  # clang's fuzzer and sanitizer runtimes: a package of their own
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-apps xauth libx11-dev libxtst-dev  # the real-window and end-to-end tests
  xfonts-base  # X core fonts: SDL draws its own message box on the test display
  xdotool  # the program benchmarks (bench/*.sh) drive the window
)

case "$set_name" in
  play) packages=("${play_packages[@]}") ;;
  all)  packages=("${play_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [play|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
