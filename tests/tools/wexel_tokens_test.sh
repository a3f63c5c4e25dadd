#!/usr/bin/env bash
# Checks the token dump tool end to end: exact stderr and exit status for a
# bad word read from standard input and from a file, and for a source that
# starts with a byte-order mark. Usage: wexel_tokens_test.sh PATH-TO-wexel-tokens
set -u
tool=${1:?usage: $0 PATH-TO-wexel-tokens}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pass=0
fail=0

check() {  # name, expected status, expected stderr file, actual status, actual stderr file
  if [[ $4 -eq $2 ]] && cmp -s "$3" "$5"; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: $1 (status $4, want $2)"
    diff "$3" "$5"
  fi
}

printf 'Error compiling; line 1; column 5 :\n> 1 2 2dup\n>     ^\nError: invalid int "2dup"\n' >"$tmp/want1"
printf '1 2 2dup\n' | "$tool" - >"$tmp/out1" 2>"$tmp/err1"
check "2dup from stdin" 1 "$tmp/want1" $? "$tmp/err1"

printf '1 2 2dup\n' >"$tmp/demo.wxl"
printf 'Error compiling file "%s"\nline 1; column 5 :\n> 1 2 2dup\n>     ^\nError: invalid int "2dup"\n' "$tmp/demo.wxl" >"$tmp/want2"
"$tool" "$tmp/demo.wxl" >"$tmp/out2" 2>"$tmp/err2"
check "2dup from a file" 1 "$tmp/want2" $? "$tmp/err2"

printf '\xef\xbb\xbf: x ;\n' >"$tmp/bom.wxl"
printf 'Error compiling file "%s"\nline 1; column 1 :\n> \n> ^\nError: dangerous character U+FEFF not allowed in source; include it in a quoted string or rune literal using \\x, \\u, or \\U escapes\n' "$tmp/bom.wxl" >"$tmp/want3"
"$tool" "$tmp/bom.wxl" >"$tmp/out3" 2>"$tmp/err3"
check "byte-order mark" 1 "$tmp/want3" $? "$tmp/err3"

printf '1:1 516 1\n1:3 576 "a\\tb"\n1:10 2 "x: obj . count !"\n1:22 8192 null\n0 EOF\n' >"$tmp/want4"
printf '1 "a\\tb" x:obj.count!\n' | "$tool" - >"$tmp/out4" 2>"$tmp/err4"
st=$?
if [[ $st -eq 0 ]] && cmp -s "$tmp/want4" "$tmp/out4" && [[ ! -s "$tmp/err4" ]]; then
  pass=$((pass + 1))
else
  fail=$((fail + 1))
  echo "FAIL: token dump (status $st)"
  diff "$tmp/want4" "$tmp/out4"
fi

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
