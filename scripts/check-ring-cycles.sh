#!/usr/bin/env bash
# The order inside each folder of the core: the includes between a folder's
# own files go one way, except for the knots listed below, each held to the
# size it has today. A module is a basename (x.h, x.cpp and x.def are one
# module); an include of a file of the same folder is an edge. The largest
# include cycle (the largest set of modules that all reach one another) is
# found per folder; one larger than the folder's allowance fails the build,
# naming its modules. Called by check-rings.sh.
#
# An allowance only goes down: when a cut shrinks a knot, lower its number
# here in the same change, so the knot cannot grow back unnoticed. A folder
# not listed (a new one among them) may hold no cycle at all.
#
# Usage: check-ring-cycles.sh SOURCE_ROOT
set -euo pipefail
root="${1:-.}"
cd "$root"

declare -A allowed=(
  [value]=5        # args, check_coerce, primitive_types, type, type_registrar
  [collections]=4  # byte_list, list, list_impl, typed_lists
  [tokenizer]=2    # located_error, tokenizer
  [engine]=7       # colon_frame, dictionary, dictionary_context, find_scope, modules, task, word
  [draw]=2         # blit_src, pixmap
  [sim]=6          # sim_engine, sim_entity, sim_game_core, sim_hit, sim_hit_pass, sim_options
)

bad=0
while IFS= read -r -d '' dir; do
  ring=${dir#internal/core/}
  limit=${allowed[$ring]:-1}
  compgen -G "$dir/*.[ch]*" >/dev/null || compgen -G "$dir/*.def" >/dev/null || continue
  find "$dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -print0 | sort -z |
    xargs -0 grep -nHE "^#include \"$dir/|^" /dev/null |
    awk -F: -v dir="$dir" -v limit="$limit" '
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
      # What reaches what (a folder holds a few dozen modules at most).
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
      if (best <= limit) exit 0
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
      printf "%s: an include cycle holds %d of the folder'"'"'s %d modules (at most %d may): %s\n", dir, best, n, limit, members > "/dev/stderr"
      printf "%s: give the folder a one-way order: move a declaration to the lower file, drop an unused include, split a header whose halves sit at different levels, or set a hook from the higher file\n", dir > "/dev/stderr"
      exit 1
    }' || bad=1
done < <(find internal/core -mindepth 1 -type d -print0 | sort -z)
exit $bad
