#!/usr/bin/env bash
# The order inside the engine's three rings: within engine/, compiler/ and
# langtypes/ the includes between a ring's own files go one way, except for
# a knot of at most a third of the ring's modules. A module is a basename
# (x.h, x.cpp and x.def are one module); an include of a file of the same
# folder is an edge. The largest include cycle (the largest set of modules
# that all reach one another) is found per ring; a larger one than a third
# fails the build, naming its modules. Called by check-rings.sh.
#
# Usage: check-ring-cycles.sh SOURCE_ROOT
set -euo pipefail
root="${1:-.}"
cd "$root"

bad=0
for ring in engine compiler langtypes; do
  dir="internal/core/$ring"
  [[ -d $dir ]] || continue
  find "$dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -print0 | sort -z |
    xargs -0 grep -nHE "^#include \"$dir/|^" /dev/null |
    awk -F: -v dir="$dir" '
    function module(path) { sub(/^.*\//, "", path); sub(/\.[a-z]+$/, "", path); return path }
    function node(m) {
      if (!(m in id)) { id[m] = ++n; name[n] = m }
      return id[m]
    }
    {
      from = node(module($1))
      if ($3 !~ ("^#include \"" dir "/")) next
      inc = $3; sub(/^#include "/, "", inc); sub(/".*$/, "", inc)
      # Only files of the folder itself, not of a folder below it.
      rest = substr(inc, length(dir) + 2)
      if (index(rest, "/") > 0) next
      to = node(module(inc))
      if (to != from) reach[from, to] = 1
    }
    END {
      # What reaches what (the rings hold a few dozen modules at most).
      for (k = 1; k <= n; k++)
        for (i = 1; i <= n; i++) {
          if (!((i, k) in reach)) continue
          for (j = 1; j <= n; j++)
            if ((k, j) in reach) reach[i, j] = 1
        }
      best = 1; bestAt = 0
      for (i = 1; i <= n; i++) {
        size = 1
        for (j = 1; j <= n; j++)
          if (j != i && ((i, j) in reach) && ((j, i) in reach)) size++
        if (size > best) { best = size; bestAt = i }
      }
      if (best * 3 <= n) exit 0
      # Its modules by name.
      m = 0
      for (j = 1; j <= n; j++)
        if (j == bestAt || (((bestAt, j) in reach) && ((j, bestAt) in reach))) {
          s = name[j]
          for (k = m; k > 0 && list[k] > s; k--) list[k + 1] = list[k]
          list[k + 1] = s; m++
        }
      members = list[1]
      for (k = 2; k <= m; k++) members = members ", " list[k]
      printf "%s: an include cycle holds %d of the ring'"'"'s %d modules (at most a third may): %s\n", dir, best, n, members > "/dev/stderr"
      printf "%s: give the ring a one-way order: move a declaration to the lower file, drop an unused include, split a header whose halves sit at different levels, or set a hook from the higher file\n", dir > "/dev/stderr"
      exit 1
    }' || bad=1
done
exit $bad
