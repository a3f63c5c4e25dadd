#!/usr/bin/env bash
# Writes the tone fixtures with sound-fixtures and plays them through the
# real wexel, with SDL's dummy audio driver (no device needed).
set -u
tool=$1
wexel=$(cd "$(dirname "$tool")/../.." && pwd)/wexel
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" "$dir" || { echo "sound-fixtures failed"; exit 1; }
cd "$dir" || exit 1
fail=0
check() {  # name want script [driver]
  local got
  got=$(SDL_AUDIODRIVER=${4:-dummy} "$wexel" - <<<"$3" 2>&1)
  if [[ "$got" != "$2" ]]; then
    printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$1" "$2" "$got"
    fail=1
  fi
}
check "formats and controls" $'48000 2 2 44100\nfalse true true false' '
"tone48k.WAV" Sound.new^ const: s  SoundPlayer.inst const: p
s.format.sampleRate $ sp s.format.numChannels $ sp s.format.precision $ sp p.sampleRate $ nl
s p.play^ s p.play^ s.looping $ sp s p.playLooped^ s.looping $ sp p.stop^ s.looping $ sp s.stop^ s.looping $ nl'
for f in "tone44k.wav 44100 1 2" "tone.ogg 48000 2 2" "tone.mp3 44100 1 2"; do
  set -- $f
  check "$1 plays" "$2 $3 $4" "
\"$1\" Sound.new^ const: s  SoundPlayer.inst const: p
s.format.sampleRate \$ sp s.format.numChannels \$ sp s.format.precision \$ nl
s p.play^ s p.playLooped^ s.pause^ s.resume^ s.stop^"
done
check "an output that cannot open" $'open audio output: Audio target \'nosuch\' not available' '
SoundPlayer.inst' nosuch
exit $fail
