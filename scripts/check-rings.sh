#!/usr/bin/env bash
# The core's rings: which library a source file belongs to and which
# libraries its includes may reach. An include that reaches a library not
# listed for its own ring fails the build (this runs before the core
# libraries compile) and the ctest case of the same name.
#
# A file's ring is its folder's; no folder holds two rings.
#
#   value      value/, collections/: values, objects, types, registration, the
#              native-call interface (RunFrame, argument checks), the
#              containers, the string builder
#   tokenizer  tokenizer/: the tokenizer, number literals, compound identifiers
#   services   text/, io/: text containers, date-times, regex engine, streams,
#              files, HTTP, SQL, crypto, sound (no language bindings)
#   engine     engine/: the executing engine: run loop, code and data
#              tables, frames, tasks, dictionaries, modules, member dispatch,
#              compiled paths, throw and faults, the engine's opcode bodies
#   compiler   compiler/: outer interpreter, token dispatch, compiler and
#              compile state, forget, slot and bootstrap words, the global
#              environment, start-up compile, built-in texts, doc files
#   langtypes  langtypes/: the language types of words, dictionaries,
#              contexts, types, member records and dynamic objects
#   libs       lib/, numeric/, draw/: the language bindings of collections,
#              text and io; matrices; drawing
#   session    session/: sessions, launchers, events; the HTTP bindings and
#              listener, whose routes and jobs hold pipes
#   sim        sim/: the game model (clock, entities, hit tests, the
#              motion-and-hit engine, drawers) and its language types; no
#              GUI toolkit, no front-end; beside embed and host, not below
#              them: only the desktop program links it
#   embed      wexelembed/: the built-in registration list, the handler
#              installs, the embedding interface
#   host       wexelhost/: what both programs need and neither front-end owns
#              (launcher, host mode, dialog protocol, signals); may include
#              every ring below it
#
# The front-ends and the programs' main()s include only the embedding
# interface, the host layer, value/ and their own folder:
#   wexeltui   wexeltui/ (not tk/): also the widget toolkit wexeltui/tk
#   wexelgui   wexelgui/ (not qt/, images/): also the desktop toolkit layer,
#              the desktop image decoders and sim (its games are built on the
#              game model)
#   cmd/wexel, cmd/wexel-gui: also their program's front-end folder
#   tk         wexeltui/tk/: the widget toolkit, independent of the language;
#              includes nothing but itself
#   qt         wexelgui/qt/: the desktop toolkit layer over Qt (lumo),
#              independent of the language; includes nothing but itself
#   images     wexelgui/images/: the image decoders only the desktop program
#              links (TIFF, loose BMP, ICO); they plug into the drawing ring's
#              decoder table, so they may include the rings up to libs
# plus the headers named in `exception` (and, for qt, `toolkitException`)
# below, each with its reason.
#
# Inside each folder of the core and of the front-ends the includes between
# its own files go one way but for the few knots listed, each held to its
# size: check-ring-cycles.sh, run at the end.
#
# Usage: check-rings.sh SOURCE_ROOT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root="${1:-.}"
cd "$root"
bad=0

# The same classification for every file and include, in one awk pass.
dirs=()
for d in internal/core wexelembed wexelhost wexeltui wexelgui cmd; do
  [[ -d $d ]] && dirs+=("$d")
done
find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -print0 | sort -z |
  xargs -0 grep -nHE '^#include "(internal/core|wexel[a-z]+|cmd)/|^' /dev/null |
  awk -F: '
  function ring(p) {
    if (p ~ /^wexelembed\//) return "embed"
    if (p ~ /^wexelhost\//) return "host"
    if (p ~ /^wexeltui\/tk\//) return "tk"
    if (p ~ /^wexeltui\//) return "wexeltui"
    if (p ~ /^wexelgui\/images\//) return "images"
    if (p ~ /^wexelgui\/qt\//) return "qt"
    if (p ~ /^wexelgui\//) return "wexelgui"
    if (p ~ /^cmd\/wexel\//) return "cmd/wexel"
    if (p ~ /^cmd\/wexel-gui\//) return "cmd/wexel-gui"
    if (p ~ /^internal\/core\/session\//) return "session"
    if (p ~ /^internal\/core\/sim\//) return "sim"
    if (p ~ /^internal\/core\/(lib|numeric|draw)\//) return "libs"
    if (p ~ /^internal\/core\/langtypes\//) return "langtypes"
    if (p ~ /^internal\/core\/compiler\//) return "compiler"
    if (p ~ /^internal\/core\/engine\//) return "engine"
    if (p ~ /^internal\/core\/tokenizer\//) return "tokenizer"
    if (p ~ /^internal\/core\/(text|io)\//) return "services"
    if (p ~ /^internal\/core\/(value|collections)\//) return "value"
    return "unknown"
  }
  BEGIN {
    may["value"] = " value "
    may["tokenizer"] = " value tokenizer "
    may["services"] = " value services "
    may["engine"] = " value tokenizer services engine "
    may["compiler"] = " value tokenizer services engine compiler "
    may["langtypes"] = " value tokenizer services engine compiler langtypes "
    may["libs"] = " value tokenizer services engine compiler langtypes libs "
    may["session"] = " value tokenizer services engine compiler langtypes libs session "
    may["sim"] = " value tokenizer services engine compiler langtypes libs session sim "
    may["embed"] = " value tokenizer services engine compiler langtypes libs session embed "
    may["host"] = " value tokenizer services engine compiler langtypes libs session embed host "
    may["tk"] = " tk "
    may["qt"] = " qt "
    may["images"] = " value tokenizer services engine compiler langtypes libs images "
    may["wexeltui"] = " value embed host wexeltui tk "
    may["wexelgui"] = " value embed host wexelgui qt images sim "
    may["cmd/wexel"] = " value embed host cmd/wexel wexeltui "
    may["cmd/wexel-gui"] = " value embed host cmd/wexel-gui wexelgui "
    frontEnd["wexeltui"] = frontEnd["wexelgui"] = frontEnd["cmd/wexel"] = frontEnd["cmd/wexel-gui"] = 1
    # Headers a front-end may include beyond its rings, each with its reason.
    # The lexical path rules (clean, parent, join, roots) are pure text with
    # no state: the file browser must walk paths exactly as the file words do.
    exception["internal/core/io/fs/path_rules.h"] = 1
    # The desktop toolkit layer reads its preferences file, outside JSON, with
    # the depth check of every other such reader: header-only pure text.
    toolkitException["internal/core/text/json_nesting.h"] = 1
    bad = 0
  }
  {
    file = $1
    if (!(file in seen)) {
      seen[file] = 1
      if (ring(file) == "unknown") { print file ": not in any ring (add it to scripts/check-rings.sh)" > "/dev/stderr"; bad = 1 }
    }
    if ($3 !~ /^#include "(internal\/core|wexel[a-z]+|cmd)\//) next
    inc = $3; sub(/^#include "/, "", inc); sub(/".*$/, "", inc)
    from = ring(file); to = ring(inc)
    if ((from in frontEnd) && (inc in exception)) next
    if (from == "qt" && (inc in toolkitException)) next
    if (from != "unknown" && index(may[from], " " to " ") == 0) {
      print file ":" $2 ": ring " from " may not include " inc " (ring " to ")" > "/dev/stderr"; bad = 1
    }
  }
  END { exit bad }' || bad=1
bash "$here/check-ring-cycles.sh" . || bad=1
exit $bad
