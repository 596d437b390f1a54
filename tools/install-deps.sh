#!/usr/bin/env bash
# Installs everything the build, the tests and the sample-game maker need,
# from Debian's package archive. Safe to run again: apt-get skips what is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache clang
  libclang-rt-dev  # clang's fuzzer and sanitizer runtimes: a package of their own
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libpixman-1-dev
  zlib1g-dev libpng-dev libogg-dev libvorbis-dev libboost-dev
  libfreetype-dev fonts-ipafont-gothic
  xvfb x11-apps xauth imagemagick libx11-dev libxtst-dev
  xdotool  # the program benchmarks (bench/*.sh) drive the window
  sox vorbis-tools espeak-ng
)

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
