#!/usr/bin/env bash
# The link side of the rings: every symbol a ring's archive leaves undefined
# must be defined in that ring or one it may use. check-rings.sh catches an
# upward #include; this catches an upward call that has no include (a
# prototype written in a .cpp, an extern declared by hand), which would
# otherwise link only because the programs happen to link every ring.
#
# An archive given alone is a core ring: it may use every archive given
# before it (so the core rings go lowest first). An archive given as
# ARCHIVE=LIB,LIB,... (libraries by name, e.g. wexel_value) may use only
# itself and the libraries named: the host layer, the front-ends and the
# two toolkits, whose rings are not a line (ARCHIVE= uses nothing else). A
# name LIB/REGEX allows only LIB's symbols whose mangled name matches REGEX
# (the few exceptions check-rings.sh names for a front-end).
#
# Symbols defined in no archive given (the C and C++ runtimes, the libraries
# we link) are not the rings' business and are skipped. Weak definitions
# (inline functions, template instances) count as defined wherever they
# appear.
#
# Usage: check-ring-symbols.sh ARCHIVE[=LIB,...]...   (core rings lowest first)
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 ARCHIVE[=LIB,...]... (core rings lowest first)" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One line per symbol: "<ring index> D <symbol>" for a definition,
# "<ring index> U <symbol>" for a reference left undefined; per ring its
# name and what it may use ("*" for every ring given before it).
i=0
for arg in "$@"; do
  a=${arg%%=*}
  uses='*'
  [[ $arg == *=* ]] && uses=${arg#*=}
  nm -g --defined-only "$a" 2>/dev/null | awk -v r="$i" 'NF >= 3 { print r, "D", $3 }' >>"$tmp/syms"
  nm -g --undefined-only "$a" 2>/dev/null | awk -v r="$i" 'NF >= 2 && $1 == "U" { print r, "U", $2 }' >>"$tmp/syms"
  echo "$i $(basename "$a" .a | sed 's/^lib//') ${uses:-,}" >>"$tmp/names"
  i=$((i + 1))
done

awk '
  FNR == NR { name[$1] = $2; uses[$1] = $3; idx[$2] = $1; n_rings++; next }
  $2 == "D" { if (!($3 in low) || $1 < low[$3]) low[$3] = $1; def[$3, $1] = 1; next }
  $2 == "U" { n++; ur[n] = $1; us[n] = $3 }
  END {
    # may[r, q]: ring r may use what ring q defines.
    for (r = 0; r < n_rings; r++) {
      may[r, r] = 1
      if (uses[r] == "*") { for (q = 0; q < r; q++) may[r, q] = 1; continue }
      k = split(uses[r], list, ",")
      for (j = 1; j <= k; j++) {
        lib = list[j]; re = ""
        if ((p = index(lib, "/")) > 0) { re = substr(lib, p + 1); lib = substr(lib, 1, p - 1) }
        if (!(lib in idx)) continue
        if (re == "") may[r, idx[lib]] = 1
        else mayre[r, idx[lib]] = re
      }
    }
    for (k = 1; k <= n; k++) {
      s = us[k]; r = ur[k]
      if (!(s in low)) continue
      ok = 0
      for (q = 0; q < n_rings && !ok; q++)
        if (((s, q) in def) && (((r, q) in may) || (((r, q) in mayre) && s ~ mayre[r, q]))) ok = 1
      if (ok) continue
      key = r SUBSEP s
      if (key in said) continue
      said[key] = 1
      if (uses[r] == "*") printf "%s uses %s, defined only in %s (a ring above it)\n", name[r], s, name[low[s]]
      else printf "%s uses %s, defined only in %s (a ring it may not use)\n", name[r], s, name[low[s]]
    }
  }' "$tmp/names" "$tmp/syms" >"$tmp/upward"
if [ -s "$tmp/upward" ]; then
  c++filt <"$tmp/upward" >&2
  echo "check-ring-symbols: a ring calls up; set a hook from the ring above or move the code down" >&2
  exit 1
fi
