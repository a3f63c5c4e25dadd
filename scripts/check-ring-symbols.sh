#!/usr/bin/env bash
# The link side of the rings: every symbol a ring's archive leaves undefined
# must be defined in that ring or one below it. check-rings.sh catches an
# upward #include; this catches an upward call that has no include (a
# prototype written in a .cpp, an extern declared by hand), which would
# otherwise link only because the programs happen to link every ring.
#
# Symbols defined in no ring (the C and C++ runtimes, the libraries we link)
# are not the rings' business and are skipped. Weak definitions (inline
# functions, template instances) count as defined wherever they appear.
#
# Usage: check-ring-symbols.sh ARCHIVE...   (lowest ring first)
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 ARCHIVE... (lowest ring first)" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One line per symbol: "<ring index> D <symbol>" for a definition,
# "<ring index> U <symbol>" for a reference left undefined.
i=0
for a in "$@"; do
  nm -g --defined-only "$a" 2>/dev/null | awk -v r="$i" 'NF >= 3 { print r, "D", $3 }' >>"$tmp/syms"
  nm -g --undefined-only "$a" 2>/dev/null | awk -v r="$i" 'NF >= 2 && $1 == "U" { print r, "U", $2 }' >>"$tmp/syms"
  echo "$i $(basename "$a" .a | sed 's/^lib//')" >>"$tmp/names"
  i=$((i + 1))
done

awk '
  FNR == NR { name[$1] = $2; next }
  $2 == "D" { if (!($3 in low) || $1 < low[$3]) low[$3] = $1; next }
  $2 == "U" { n++; ur[n] = $1; us[n] = $3 }
  END {
    bad = 0
    for (k = 1; k <= n; k++) {
      s = us[k]; r = ur[k]
      if (!(s in low) || low[s] <= r) continue
      key = r SUBSEP s
      if (key in said) continue
      said[key] = 1
      printf "%s uses %s, defined only in %s (a ring above it)\n", name[r], s, name[low[s]]
    }
  }' "$tmp/names" "$tmp/syms" >"$tmp/upward"
if [ -s "$tmp/upward" ]; then
  c++filt <"$tmp/upward" >&2
  echo "check-ring-symbols: a ring calls up; set a hook from the ring above or move the code down" >&2
  exit 1
fi
