#!/usr/bin/env bash
# The documentation generator: an axiom's meaning gets the effect of the
# opcode table in front (both ways of naming the word), another word's
# comment stays as written, and a hand-written axiom effect or a doc without
# its comment fails the build, naming file and line.
# Usage: doc_effects_gen_test.sh DOC_EFFECTS_GEN
set -uo pipefail
gen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/d" "$work/out"
fail=0

cat > "$work/src/d/ok.wxl" <<'W'
// header comment
// Copies the top item.
:doc dup
// ( s -- n ) The length.
:doc str::len
// The item at several indexes.
"@[]" find .setDocFromLastComment^ drop
W
if ! "$gen" "$work/src" "$work/out" d/ok.wxl; then
  echo "generator refused a good file"; fail=1
fi
want='// header comment
// ( a -- a a ) Copies the top item.
:doc dup
// ( s -- n ) The length.
:doc str::len
// ( ... -- x ) The item at several indexes.
"@[]" find .setDocFromLastComment^ drop'
got=$(cat "$work/out/d/ok.wxl" 2>/dev/null)
if [[ $got != "$want" ]]; then
  printf 'written file differs\n--- want\n%s\n--- got\n%s\n' "$want" "$got"; fail=1
fi

# name | file text | message expected on standard error
cases=(
  "hand effect|// ( x -- x x ) Copies.\n:doc dup|bad.wxl:1: the effect of axiom \`dup\` comes from opcodes.def"
  "no comment|:doc dup|bad.wxl:1: the doc of \`dup\` has no comment above it"
  "code above|1 drop\n:doc swap|bad.wxl:2: the doc of \`swap\` has no comment above it"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name text msg <<<"$c"
  printf "$text\n" > "$work/src/bad.wxl"
  if "$gen" "$work/src" "$work/out" bad.wxl 2>"$work/err"; then
    echo "$name: accepted"; fail=1
  elif ! grep -qF -- "$msg" "$work/err"; then
    echo "$name: stderr lacks: $msg"; cat "$work/err"; fail=1
  fi
done
exit $fail
