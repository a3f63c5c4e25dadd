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
exit $fail
