#!/usr/bin/env bash
# examples/sound.wxl where no sound device can be opened (ALSA with an empty
# configuration knows no device): the run fails with one line, the reason,
# and leaves no file behind in its working directory.
# Usage: sound_without_device.sh WEXEL EXAMPLE
set -u
wexel=$(realpath "$1")
example=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
: >"$work/alsa.conf"
(cd "$work/run" && SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$work/alsa.conf" "$wexel" - <"$example" >"$work/out" 2>"$work/err")
status=$?
fail=0
[[ $status == 1 ]] || { echo "status $status, want 1"; fail=1; }
mapfile -t err <"$work/err"
if [[ ${#err[@]} != 1 || ${err[0]} != "open audio output: "* ]]; then
  echo "standard error is not one line of reason:"; cat "$work/err"; fail=1
fi
left=$(ls -A "$work/run")
[[ -z $left ]] || { echo "left behind: $left"; fail=1; }
exit $fail
