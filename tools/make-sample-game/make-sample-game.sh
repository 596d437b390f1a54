#!/usr/bin/env bash
# Makes the sample game folder from the sources beside this script.
# Usage: make-sample-game.sh BUILD_DIR GAME_DIR
#   BUILD_DIR: a configured and built build folder (its tools and the program are used)
#   GAME_DIR:  the game folder to make: the program, "Packs/", "Graphic/" and an empty "Save/"
# Everything is made from sources in the repo with fixed settings, so that a second run
# gives the same bytes. Media are kept short and small.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR GAME_DIR" >&2
  exit 2
fi
src="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
game="$2"
font_file="${QM_SAMPLE_FONT:-/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf}"

tool() {
  local path="$build/tools/$1"
  if [ ! -x "$path" ]; then
    echo "make-sample-game: $path is missing; build the project first" >&2
    exit 1
  fi
  echo "$path"
}
need() {
  command -v "$1" >/dev/null || { echo "make-sample-game: $1 is missing (tools/install-deps.sh)" >&2; exit 1; }
}
for program in convert sox oggenc espeak-ng ffmpeg iconv; do need "$program"; done
[ -f "$font_file" ] || { echo "make-sample-game: font $font_file is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"      # the game's files by their game paths ("System/Title/Title.png")
patch="$work/patch"      # files of the patch pack Script.GPK.000
mkdir -p "$stage" "$patch"

# --- Pictures -----------------------------------------------------------------------------
png_options=(-define png:exclude-chunks=date,time -strip)

# picture OUT WIDTH HEIGHT BACKGROUND DRAWING
picture() {
  mkdir -p "$(dirname "$1")"
  convert -size "$2x$3" "xc:$4" -draw "$5" "${png_options[@]}" "PNG32:$1"
}

# Screens: click maps and drawings come from the one table.
mkdir -p "$work/drawings"
"$(tool make-screens)" "$src/screens.table" "$stage" "$work/drawings" "$font_file" >"$work/pictures.txt"
while read -r path width height background drawing; do
  picture "$stage/$path" "$width" "$height" "$background" "$(cat "$drawing")"
done <"$work/pictures.txt"

font="font '$font_file'"
picture "$stage/System/System/Logo.png" 800 450 "#000000" "
  fill '#d0d8e8' $font font-size 64 text 250,230 'Quillmere'
  fill '#8090a8' $font font-size 24 text 300,280 'サンプルゲーム  Sample Game'"
picture "$stage/System/Title/TitleBase.png" 800 450 "#1c2a40" "
  fill '#2c4060' rectangle 0,300 799,449
  fill '#6080b0' circle 640,120 640,170
  fill '#ffffff' $font font-size 48 text 60,120 '雨宿りの約束'
  fill '#b0c0d8' $font font-size 26 text 64,170 'Shelter from the Rain'"
picture "$stage/System/System/SysBase.png" 800 450 "#101c2c" "
  fill '#182840' rectangle 0,0 799,60
  fill '#182840' rectangle 0,390 799,449"

# Gallery thumbnails: 5 columns of 120 x 98, 4 rows per page, 5 pages.
thumbs=""
for page in 0 1 2 3 4; do
  for row in 0 1 2; do
    for column in 0 1 2 3 4; do
      x=$((120 * column)); y=$((98 * (row + 4 * page)))
      thumbs+="fill '#$((3 + page))$((4 + row))$((5 + column))080' rectangle $x,$y $((x + 119)),$((y + 97))
        fill '#ffffff' $font font-size 16 text $((x + 8)),$((y + 24)) 'Scene $((15 * page + 5 * row + column + 1))'
"
    done
  done
done

# Scene pictures (800 x 452, rows 1 to 450 shown) with two speaking characters. Each
# character's mouth is the rectangle of its mouth frames ".A", ".B" and ".C".
mira_mouth="380,236 419,259"
ren_mouth="520,226 559,249"
mira="fill '#f0d0b8' circle 400,220 400,300 fill '#603020' rectangle 330,140 470,175
  fill '#c04050' rectangle 320,300 480,451 fill '#202020' circle 370,210 370,218 circle 430,210 430,218"
ren="fill '#e8c8a8' circle 540,210 540,290 fill '#202028' rectangle 470,130 610,160
  fill '#305080' rectangle 460,290 620,451 fill '#202020' circle 510,200 510,208 circle 570,200 570,208"
picture "$stage/Event1/BG/Room.png" 800 452 "#d8c8a0" "
  fill '#a08060' rectangle 0,330 799,451 fill '#80a8d0' rectangle 560,60 760,260
  stroke '#ffffff' line 660,60 660,260 line 560,160 760,160 stroke none $mira
  fill '#f0d0b8' rectangle $mira_mouth fill '#602020' rectangle 385,246 414,249"
picture "$stage/Event1/BG/Street.png" 800 452 "#607080" "
  fill '#404850' rectangle 0,340 799,451 fill '#8890a0' rectangle 40,80 240,340
  fill '#9098a8' rectangle 280,40 420,340 $ren
  fill '#e8c8a8' rectangle $ren_mouth fill '#602020' rectangle 525,236 554,239"
picture "$stage/Event1/BG/Sky.png" 800 452 "#506888" "
  fill '#8098b8' circle 200,120 200,180 circle 280,110 280,160 circle 600,160 600,210
  fill '#304050' rectangle 0,380 799,451"

# mouth OUT RECT SKIN SHAPE: an 800 x 452 frame, transparent but for the mouth rectangle.
mouth() {
  mkdir -p "$(dirname "$1")"
  convert -size 800x452 xc:none +antialias -draw "fill '$3' rectangle $2" -draw "fill '#602020' $4" \
    "${png_options[@]}" "PNG32:$1"
}
mouth "$stage/Event1/BG/RoomMira.A.png" "$mira_mouth" "#f0d0b8" "rectangle 385,246 414,249"
mouth "$stage/Event1/BG/RoomMira.B.png" "$mira_mouth" "#f0d0b8" "rectangle 388,242 411,252"
mouth "$stage/Event1/BG/RoomMira.C.png" "$mira_mouth" "#f0d0b8" "rectangle 390,238 409,257"
mouth "$stage/Event1/BG/StreetRen.A.png" "$ren_mouth" "#e8c8a8" "rectangle 525,236 554,239"
mouth "$stage/Event1/BG/StreetRen.B.png" "$ren_mouth" "#e8c8a8" "rectangle 528,232 551,242"
mouth "$stage/Event1/BG/StreetRen.C.png" "$ren_mouth" "#e8c8a8" "rectangle 530,228 549,247"

# --- Sound ----------------------------------------------------------------------------------
# Every Ogg file is 44.1 kHz stereo Vorbis with a fixed stream serial.
serial=1000
ogg() {  # ogg WAV OUT
  mkdir -p "$(dirname "$2")"
  serial=$((serial + 1))
  oggenc -Q -q 1 --serial "$serial" -o "$2" "$1"
}
# tune OUT SECONDS_PER_NOTE NOTES...: plucked notes in a row.
tune() {
  local out="$1" length="$2"; shift 2
  local chain=() note
  for note in "$@"; do
    [ ${#chain[@]} -gt 0 ] && chain+=(:)
    chain+=(synth "$length" pluck "$note")
  done
  sox -R -D -n -r 44100 -c 2 -b 16 "$out" "${chain[@]}" gain -6
}
tune "$work/title.wav" 0.5 C4 E4 G4 C5 B4 G4 E4 D4 C4 E4 G4 A4 G4 E4 D4 C4
ogg "$work/title.wav" "$stage/BGM/Title.ogg"
tune "$work/t1i.wav" 0.25 G3 B3 D4 G4 D4 B3 G3 D4
tune "$work/t1l.wav" 0.5 G4 A4 B4 D5 B4 A4 G4 E4 D4 E4 G4 A4 B4 A4 G4 D4
ogg "$work/t1i.wav" "$stage/BGM/Theme01_int.ogg"
ogg "$work/t1l.wav" "$stage/BGM/Theme01_loop.ogg"
tune "$work/t2i.wav" 0.25 A3 C4 E4 A4 E4 C4 A3 E4
tune "$work/t2l.wav" 0.5 A4 C5 E5 C5 B4 G4 E4 G4 A4 B4 C5 B4 A4 E4 C4 E4
ogg "$work/t2i.wav" "$stage/BGM/Theme02_int.ogg"
ogg "$work/t2l.wav" "$stage/BGM/Theme02_loop.ogg"

sound() {  # sound NAME SOX_SYNTH_ARGS...: a short effect
  local out="$1"; shift
  sox -R -D -n -r 44100 -c 2 -b 16 "$work/se.wav" "$@"
  ogg "$work/se.wav" "$stage/$out"
}
sound SE/Rain.ogg synth 3 pinknoise lowpass 1500 fade 0.3 3 0.5 gain -12
sound SE/Steps.ogg synth 0.08 brownnoise : synth 0.3 sine 0 : synth 0.08 brownnoise : synth 0.3 sine 0 \
  : synth 0.08 brownnoise gain -6
sound SE/Chime.ogg synth 1.2 pluck E5 fade 0 1.2 0.8 gain -6
sound SE/Sys/03.ogg synth 0.06 sine 1200 fade 0 0.06 0.04 gain -10
sound "SE/Sys/感情値UP02.ogg" synth 0.12 pluck C5 : synth 0.3 pluck G5 gain -6
sound "SE/Sys/カーソルキャンセル音.ogg" synth 0.2 sine 600:300 fade 0 0.2 0.1 gain -10

# Voices: espeak-ng speaks the English line of each message.
while read -r path voice words; do
  case "$path" in ''|'#'*) continue ;; esac
  espeak-ng -v "$voice" -s 150 -w "$work/voice.wav" "$words"
  sox -R -D "$work/voice.wav" -r 44100 -c 2 -b 16 "$work/voice44.wav"
  ogg "$work/voice44.wav" "$stage/$path.ogg"
done <"$src/voices.table"

# --- Movie ----------------------------------------------------------------------------------
# One Windows Media movie: wmv2 video 800 x 452 at 24 frames per second in ASF, with a
# wmav2 sound track that the engine does not play.
mkdir -p "$stage/Movie1"
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "testsrc2=size=800x452:rate=24:duration=5" \
  -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=5" \
  -c:v wmv2 -b:v 400k -g 48 -c:a wmav2 -b:a 64k \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 \
  -f asf "$stage/Movie1/Opening.wmv"

# --- Texts ----------------------------------------------------------------------------------
# Scripts and settings are UTF-8 in the repo and CP932 in the game.
cp932() {  # cp932 IN OUT
  mkdir -p "$(dirname "$2")"
  iconv -f UTF-8 -t CP932 "$1" >"$2"
}
cp932 "$src/settings/Start.txt" "$stage/Script/Start.txt"
for ini in FILMEngine DX9Graphic DX8Sound; do
  cp932 "$src/settings/$ini.ini" "$stage/Ini/$ini.ini"
done
(cd "$src/scripts" && find . -name '*.txt' | LC_ALL=C sort) | while read -r script; do
  cp932 "$src/scripts/$script" "$stage/Script/${script#./}"
done
(cd "$src/patch" && find . -name '*.txt' | LC_ALL=C sort) | while read -r script; do
  cp932 "$src/patch/$script" "$patch/Script/${script#./}"
done

# --- Glyph font -----------------------------------------------------------------------------
# Every character of every script, the settings and the engine's own texts.
{
  cat "$src"/scripts/*/*.txt "$src"/scripts/*.txt "$src"/patch/*/*.txt "$src/screens.table"
  cat "$src/font-extra.txt"
  printf ' '
} >"$work/font-text.txt"
"$(tool make-font)" --font "$font_file" --out "$stage" --text-file "$work/font-text.txt"

# --- Packs ----------------------------------------------------------------------------------
# Every pack of the built-in list, from the folder of the same name. Streamed media
# (Ogg, movie, scene pictures) are stored raw, everything else compressed; the voices
# fill two volumes, the Ini pack keeps head bytes in its index, and the patch pack
# Script.GPK.000 replaces one scene. The gallery thumbnails lie loose in "Graphic/",
# which is no pack of the built-in list.
if [ -e "$game" ] && [ -n "$(ls -A "$game")" ] && [ ! -d "$game/Packs" ]; then
  echo "make-sample-game: $game is not an earlier game folder; not replacing it" >&2
  exit 1
fi
rm -rf "$game"
mkdir -p "$game/Packs" "$game/Save" "$game/Graphic"
picture "$game/Graphic/ChapView.png" 600 1960 "#000000" "$thumbs"
make_pack="$(tool make-pack)"
packs="Event1:Event1 System:System Ini:Ini Script:Script Se:SE BGM:BGM Movie1:Movie1 Voice1:Voice1"
for folder in "$stage"/*; do
  case " $packs " in *":$(basename "$folder") "*) ;; *) echo "make-sample-game: $folder is in no pack" >&2; exit 1 ;; esac
done
for pair in $packs; do
  pack="${pair%%:*}"; folder="$stage/${pair#*:}"
  options=()
  case "$pack" in
    System) options=(--deflate '*.png') ;;
    Ini) options=(--head 32) ;;
    Voice1) options=(--volume-size 96K) ;;
  esac
  "$make_pack" "${options[@]}" "$folder" "$game/Packs/$pack.GPK" >/dev/null
done
"$make_pack" --patch 0 "$patch/Script" "$game/Packs/Script.GPK" >/dev/null

if [ -x "$build/app/quillmere" ]; then
  cp "$build/app/quillmere" "$game/"
else
  echo "make-sample-game: $build/app/quillmere is not built; the folder has no program" >&2
fi
echo "make-sample-game: made $game"
