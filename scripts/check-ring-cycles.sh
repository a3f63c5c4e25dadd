#!/usr/bin/env bash
# The order inside each folder of the core and of the front-ends: the
# includes between a folder's own files go one way, except for the knots
# listed below, each held to the size it has today. A module is a basename
# (x.h, x.cpp and x.def are one module); an include of a file of the same
# folder is an edge. A knot is a set of two or more modules that all reach
# one another through such edges; every knot of every folder is found.
# Called by check-rings.sh.
#
# A folder's allowance is the sizes of its knots, largest first. The folder
# passes only when its knots have exactly those sizes: a new knot, a knot
# that grows or two knots that merge fail the build, naming the modules; so
# does a knot that shrinks or goes away, until its number here is lowered
# (or dropped) in the same change, so the knot cannot grow back unnoticed.
# A folder not listed (a new one among them) may hold no knot at all.
#
# Usage: check-ring-cycles.sh SOURCE_ROOT
set -euo pipefail
root="${1:-.}"
cd "$root"

declare -A allowed=(
  # args, check_coerce, primitive_types, type, type_registrar; civil, fmt, natural
  [internal/core/value]="5 3"
  # byte_list, list, list_impl, typed_lists
  [internal/core/collections]=4
  # located_error, tokenizer
  [internal/core/tokenizer]=2
  # colon_frame, dictionary, dictionary_context, find_scope, modules, task, word;
  # compound_walk, object_typed, run, throw, type_dispatch, type_words
  [internal/core/engine]="7 6"
  # blit_src, pixmap
  [internal/core/draw]=2
  # sim_engine, sim_entity, sim_game_core, sim_hit, sim_hit_pass, sim_options
  [internal/core/sim]=6
  # builtins, embed
  [wexelembed]=2
  # scale, shell
  [wexelgui]=2
  # menu_bar_widget, menus
  [wexelgui/qt]=2
  # menu_bar, shell
  [wexeltui]=2
  # application, widget
  [wexeltui/tk]=2
)

bad=0
declare -A seen=()
while IFS= read -r -d '' dir; do
  want=${allowed[$dir]:-}
  compgen -G "$dir/*.[ch]*" >/dev/null || compgen -G "$dir/*.def" >/dev/null || continue
  seen[$dir]=1
  find "$dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -print0 | sort -z |
    xargs -0 grep -nHE "^#include \"$dir/|^" /dev/null |
    awk -F: -v dir="$dir" -v want="$want" '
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
      # Each knot once, found from its first module: its size and its
      # modules by name.
      knots = 0
      for (i = 1; i <= n; i++) {
        if (i in placed) continue
        m = 0
        for (j = 1; j <= n; j++)
          if (j == i || (((i, j) in reach) && ((j, i) in reach))) {
            placed[j] = 1
            s = name[j]
            for (k = m; k > 0 && list[k] > s; k--) list[k + 1] = list[k]
            list[k + 1] = s; m++
          }
        if (m < 2) continue
        members = list[1]
        for (k = 2; k <= m; k++) members = members ", " list[k]
        knots++; size[knots] = m; who[knots] = members
      }
      # Largest first (ties by name), to compare with the allowance.
      for (a = 2; a <= knots; a++)
        for (b = a; b > 1 && (size[b] > size[b - 1] || (size[b] == size[b - 1] && who[b] < who[b - 1])); b--) {
          t = size[b]; size[b] = size[b - 1]; size[b - 1] = t
          t = who[b]; who[b] = who[b - 1]; who[b - 1] = t
        }
      have = ""; total = 0
      for (a = 1; a <= knots; a++) { have = have (a > 1 ? " " : "") size[a]; total += size[a] }
      if (have == want) exit 0
      limits = split(want, limit, " ")
      allowedTotal = 0
      for (a = 1; a <= limits; a++) allowedTotal += limit[a]
      # Grown: more knots than allowed, or a knot larger than the one its
      # rank is allowed, or more modules in knots. Anything else is a cut.
      grown = knots > limits || total > allowedTotal
      for (a = 1; a <= knots && a <= limits; a++)
        if (size[a] > limit[a]) grown = 1
      for (a = 1; a <= knots; a++)
        printf "%s: an include knot of %d of the folder'"'"'s %d modules: %s\n", dir, size[a], n, who[a] > "/dev/stderr"
      may = want == "" ? "it may hold none" : "its allowance is " want
      if (grown) {
        printf "%s: knots of %s modules where %s\n", dir, have, may > "/dev/stderr"
        printf "%s: give the folder a one-way order: move a declaration to the lower file, drop an unused include, split a header whose halves sit at different levels, or set a hook from the higher file\n", dir > "/dev/stderr"
      } else if (have == "") {
        printf "%s: no knot left where %s: drop the allowance in scripts/check-ring-cycles.sh\n", dir, may > "/dev/stderr"
      } else {
        printf "%s: knots of %s modules where %s: lower it in scripts/check-ring-cycles.sh to \"%s\"\n", dir, have, may, have > "/dev/stderr"
      }
      exit 1
    }' || bad=1
done < <(find internal/core wexelembed wexelhost wexeltui wexelgui cmd -type d -print0 2>/dev/null | sort -z)
# An allowance whose folder holds no sources any more would pass unseen.
for dir in "${!allowed[@]}"; do
  if [[ -z ${seen[$dir]:-} ]]; then
    echo "$dir: listed in scripts/check-ring-cycles.sh but holds no sources: drop its allowance" >&2
    bad=1
  fi
done
exit $bad
