#!/usr/bin/env bash
# The plain prompt of wexel-eval: banner, results, located errors on
# standard error, and the prompt going on after an error.
set -u
tool=$1
out=$(printf 'foo\n1 2 + $\n' | "$tool" --repl 2>/tmp/wexel_eval_err.$$)
err=$(cat /tmp/wexel_eval_err.$$)
rm -f /tmp/wexel_eval_err.$$
want_out=$'Wexel v0.0.10\nType \'bye\' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n3'
fail=0
if [[ "$out" != "$want_out" ]]; then
  echo "stdout: got"; echo "$out"; echo "want"; echo "$want_out"; fail=1
fi
if [[ "$err" != *'Error: unknown word "foo"'* || "$err" != *'> foo'* ]]; then
  echo "stderr lacks the located error:"; echo "$err"; fail=1
fi
# The input ending inside a raw string or block comment is reported once;
# the prompt then ends instead of repeating the error forever.
for src in '`' '/*'; do
  lines=$(printf '%s' "$src" | timeout 10 "$tool" --repl 2>&1 | wc -l)
  if ((lines > 8)); then
    echo "prompt repeats the error at the end of input after '$src' ($lines lines)"; fail=1
  fi
done
# --restrict runs the text under a restriction mask: refused members leave
# nothing behind, members without the bits still run.
dir=$(mktemp -d)
out=$(cd "$dir" && "$tool" --restrict 0x2000 '"x" TextWriter.newFromFileTruncateOrCreate?^' 2>&1)
if [[ "$out" != *"operation not allowed"* || -e "$dir/x" ]]; then
  echo "--restrict 0x2000 did not refuse the file writer: $out"; fail=1
fi
out=$(cd "$dir" && "$tool" --restrict 0x2000 '"x" "y" File.writeText?^' 2>&1)
if [[ "$out" != *"operation not allowed"* || -e "$dir/x" ]]; then
  echo "--restrict 0x2000 did not refuse File.writeText?: $out"; fail=1
fi
out=$("$tool" --restrict 0x2000 'ByteList.new^ ByteWriter.newFromBytes^ $ >xs 7 x:.writeNextByte^ xs> drop "ok" $' 2>&1)
if [[ "$out" != "trueok" ]]; then
  echo "--restrict 0x2000 refused a ByteWriter over a ByteList: $out"; fail=1
fi
rm -rf "$dir"
if "$tool" --restrict nope '1' >/dev/null 2>&1; then
  echo "a bad mask was accepted"; fail=1
fi
exit $fail
