#!/usr/bin/env bash
# Makes the keyboard click samples of resources/sounds/keyboard/<type>/press-<n>.mp3 from synthesized
# noise bursts (sox), encoded with ffmpeg's libmp3lame. Our own sounds: nothing recorded or copied.
# Each type has its own band and switch sound; the four presses of a type differ in strength, from the
# softest (press-1) to the firmest (press-4), as a typist's strokes do.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/resources/sounds/keyboard
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# burst <file> <seconds> <band centre Hz> <band width Hz> <gain dB>: a filtered noise burst that dies away.
burst() {
  sox -R -n -r 44100 -c 1 -b 16 "$1" synth "$2" whitenoise band "$3" "$4" fade q 0.0005 "$2" "$2" gain -n "$5"
}

# type: centre, width, the bottom-out thock's centre, and the gap before it (s).
declare -A centre=([cherry-blue]=4200 [cherry-brown]=2600 [cherry-red]=1600)
declare -A width=([cherry-blue]=2400 [cherry-brown]=1600 [cherry-red]=1000)
declare -A thock=([cherry-blue]=900 [cherry-brown]=700 [cherry-red]=500)
declare -A gap=([cherry-blue]=0.018 [cherry-brown]=0.012 [cherry-red]=0.008)
levels=(-13 -10 -7 -4)

for type in cherry-blue cherry-brown cherry-red; do
  mkdir -p "$out/$type"
  for n in 1 2 3 4; do
    level=${levels[$((n - 1))]}
    burst "$work/click.wav" 0.012 "${centre[$type]}" "${width[$type]}" "$level"
    burst "$work/thock.wav" 0.040 "${thock[$type]}" 400 "$((level - 6))"
    sox -R "$work/click.wav" -p pad 0 "${gap[$type]}" | sox -R - "$work/thock.wav" "$work/press.wav" pad 0 0.06
    ffmpeg -v error -y -i "$work/press.wav" -codec:a libmp3lame -b:a 96k -ar 44100 -ac 1 -map_metadata -1 \
      -fflags +bitexact -flags:a +bitexact "$out/$type/press-$n.mp3"
  done
done
echo "written under $out"
