#!/usr/bin/env bash
# Where a path is opened. A path a script names (a stream's file, a whole
# file, a copy's ends, an image, a sound, a module, a project, a source
# file) is opened by openPath of internal/core/io/fs/open_path.h, which
# decides in one place what becomes of a named pipe, a device or a socket
# (refused, or opened without waiting and waited on with the break looked
# at); a plain open(2) of a named pipe waits for its other end past any
# break. So a raw open of a path outside internal/core/io/fs/ fails the
# build (before the core compiles) and the ctest case core_path_opens:
# open, openat, creat, fopen, freopen, fdopen, the C++ file streams,
# std::filesystem's copies, copy_file_range and sendfile, and the
# libraries' own opens of a path (a library that opens a name itself gets
# it only after the file layer's check, checkPathForLibrary).
#
# The few files that open the programs' own files (never a script's path)
# are allowed by name below, each with its reason; an allowed file that
# no longer opens anything fails too, so the list only shrinks.
#
# Comments and string literals are not looked at. A member function that
# happens to be called open (a dialog's, a pool's) is told apart from the
# C library's by its form: the C library's open takes a flag (O_...), or is
# called as ::open.
#
# Usage: check-path-opens.sh SOURCE_ROOT
set -euo pipefail
root="${1:-.}"
cd "$root"

# file: why it may open a path itself
allowed=(
  "internal/core/value/args.cpp: the control group's memory limit, a file of the system"
  "internal/core/compiler/doc_effects_gen.cpp: a build-time tool over the tree's own files"
  "internal/core/io/sql/sqlite_driver.cpp: SQLite opens its files itself, each through checkPathForLibrary first (sqlite_file_check.cpp)"
  "wexelhost/process.cpp: the -cpuprofile file, named on the command line, not by a script"
  "wexeltui/shell.cpp: /dev/null under a child the clipboard runs"
  "wexeltui/tk/ncurses_backend.cpp: the terminal (/dev/tty) the shell draws on"
  "wexelgui/qt/prefs.cpp: the desktop program's preferences store and its lock"
)

dirs=()
for d in internal/core wexelembed wexelhost wexeltui wexelgui cmd; do
  [[ -d $d ]] && dirs+=("$d")
done

allowList=$(printf '%s\n' "${allowed[@]}" | sed 's/:.*//')
# Only lines that may hold one of these, or open or close a block comment,
# are taken apart (one awk over every file, so the list check sees them all).
maybe='open|Open|creat|fstream|filebuf|copy|sendfile|SDL_|FT_New|/\*|\*/'

bad=0
find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 grep -nHE "$maybe" /dev/null |
  awk -v allowList="$allowList" '
  BEGIN {
    n = split(allowList, a, "\n")
    for (i = 1; i <= n; i++) if (a[i] != "") allow[a[i]] = 1
    # A call, not a member: what stands before the name is no part of an
    # identifier, a member access or a qualified name other than :: and std::.
    before = "(^|[^A-Za-z0-9_.>:])"
    raw[1] = "(^|[^A-Za-z0-9_])::(open|open64|openat|openat2|creat|creat64)[ \t]*\\("
    raw[2] = before "(open|open64|openat|openat2)[ \t]*\\([^;]*[^A-Za-z0-9_]O_[A-Z]+"
    raw[3] = before "(::|std::)?(creat|creat64|fopen|fopen64|freopen|freopen64|fdopen|copy_file_range|sendfile|sendfile64)[ \t]*\\("
    raw[4] = "(^|[^A-Za-z0-9_])(basic_)?(i|o)?fstream([^A-Za-z0-9_]|$)"
    raw[5] = "(^|[^A-Za-z0-9_])(basic_)?filebuf([^A-Za-z0-9_]|$)"
    raw[6] = "(^|[^A-Za-z0-9_])copy_file[ \t]*\\("
    raw[7] = "(^|[^A-Za-z0-9_])(filesystem|fs)::copy[ \t]*\\("
    # Libraries that open a name they are given.
    raw[8] = before "(::)?(sqlite3_open|sqlite3_open_v2|sqlite3_open16|sf_open|TIFFOpen|FT_New_Face|SDL_RWFromFile|SDL_LoadWAV)[ \t]*\\("
    nraw = 8
    bad = 0
  }
  {
    # file:line:text
    c1 = index($0, ":")
    file = substr($0, 1, c1 - 1)
    rest = substr($0, c1 + 1)
    c2 = index(rest, ":")
    lineNo = substr(rest, 1, c2 - 1)
    text = substr(rest, c2 + 1)
    if (file != lastFile) { inBlock = 0; lastFile = file }
    line = text
    # Block comments, then line comments and string and character literals.
    out = ""
    while (line != "") {
      if (inBlock) {
        e = index(line, "*/")
        if (e == 0) { line = ""; break }
        line = substr(line, e + 2); inBlock = 0; continue
      }
      if (match(line, /\/\*|\/\/|"|\047/) == 0) { out = out line; break }
      out = out substr(line, 1, RSTART - 1)
      tok = substr(line, RSTART, RLENGTH)
      line = substr(line, RSTART + RLENGTH)
      if (tok == "/*") { inBlock = 1; continue }
      if (tok == "//") { line = ""; break }
      # A literal: skip to its closing quote, escapes included.
      q = tok
      while (line != "") {
        c = substr(line, 1, 1)
        if (c == "\\") { line = substr(line, 3); continue }
        line = substr(line, 2)
        if (c == q) break
      }
      out = out q q
    }
    if (file ~ /^internal\/core\/io\/fs\//) next
    for (i = 1; i <= nraw; i++) {
      if (out ~ raw[i]) {
        if (file in allow) { opened[file] = 1; break }
        print file ":" lineNo ": a raw open of a path outside the file layer (use openPath of internal/core/io/fs/open_path.h): " text > "/dev/stderr"
        bad = 1
        break
      }
    }
  }
  END {
    for (f in allow) {
      if (!(f in opened)) {
        print f ": allowed to open paths itself but opens none: drop it from scripts/check-path-opens.sh" > "/dev/stderr"
        bad = 1
      }
    }
    exit bad
  }' || bad=1
exit $bad
