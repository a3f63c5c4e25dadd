#!/usr/bin/env bash
# Where a path is opened. A path a script names (a stream's file, a whole
# file, a copy's ends, an image, a sound, a module, a project, a source
# file) is opened by openPath of internal/core/io/fs/open_path.h, which
# decides in one place what becomes of a named pipe, a device or a socket
# (refused, or opened without waiting and waited on with the break looked
# at); a plain open(2) of a named pipe waits for its other end past any
# break. So a raw open of a path outside internal/core/io/fs/ fails the
# build (before the core compiles) and the ctest case core_path_opens:
# - the C library's opens: open, openat and their kin (with the flags
#   spelled O_..., held in a variable, or the function taken as a value),
#   creat, fopen, freopen, fdopen, the temporary files (mkstemp and its
#   kin, tmpfile), shm_open, and an open reached through syscall (an open
#   system call by name, or any number not spelled SYS_...);
# - directory listings: opendir, scandir, ftw, nftw and std::filesystem's
#   directory iterators;
# - the C++ file streams, std::filesystem's copies, copy_file_range and
#   sendfile;
# - the libraries' own opens of a name (a library that opens a name itself
#   gets it only after the file layer's check, checkPathForLibrary), the
#   desktop toolkit's among them: its file, settings and image reader and
#   writer classes, a font or icon file added by name, a folder's entry
#   list, and the image classes' load and save and their constructors from
#   a file name.
#
# The few files that open the programs' own files (never a script's path)
# are allowed by name below, each with its reason; an allowed file that
# no longer opens anything fails too, so the list only shrinks.
#
# Comments and string literals are not looked at. A member function that
# happens to be called open (a dialog's, a pool's) is told apart from the
# C library's by its form: the C library's open is called as ::open, takes
# a flag (O_...), or is called as a plain function with two arguments or
# more where a value is wanted (after =, (, a comma, return ...); a
# declaration of a member named open has a type in front of it instead.
# An image class's load or save is told apart from an atomic's by the
# argument (a memory order) and by the file naming an image class at all.
#
# Usage: check-path-opens.sh SOURCE_ROOT [FILE...]
# With files (relative to SOURCE_ROOT), only those are looked at, and the
# allow list is not checked for entries that open nothing.
set -euo pipefail
root="${1:-.}"
shift || true
cd "$root"

# file: why it may open a path itself
allowed=(
  "internal/core/value/args.cpp: the control group's memory limit, a file of the system"
  "internal/core/compiler/doc_effects_gen.cpp: a build-time tool over the tree's own files"
  "internal/core/io/sql/sqlite_driver.cpp: SQLite opens its files itself, each through checkPathForLibrary first (sqlite_file_check.cpp)"
  "wexelhost/process.cpp: the -cpuprofile file, named on the command line, not by a script"
  "wexeltui/shell.cpp: /dev/null under a child the clipboard runs"
  "wexeltui/browser.cpp: the terminal shell's file browser lists the folder the user walks into, never one a script names"
  "wexeltui/tk/ncurses_backend.cpp: the terminal (/dev/tty) the shell draws on"
  "wexelgui/qt/prefs.cpp: the desktop program's preferences store, its temporary file and its lock"
)

files=()
checkAllowList=1
if (($# > 0)); then
  files=("$@")
  checkAllowList=0
else
  dirs=()
  for d in internal/core wexelembed wexelhost wexeltui wexelgui cmd; do
    [[ -d $d ]] && dirs+=("$d")
  done
  mapfile -d '' files < <(find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi

allowList=$(printf '%s\n' "${allowed[@]}" | sed 's/:.*//')
# The files that name one of the toolkit's image classes: there a load or a
# save with an argument is taken for an image's.
imageFiles=$(printf '%s\0' "${files[@]}" | xargs -0 grep -lE 'Q(Image|Pixmap|Bitmap|Picture|Icon)([^A-Za-z0-9_]|$)' /dev/null || true)
# Only lines that may hold one of these, or open or close a block comment,
# are taken apart (one awk over every file, so the list check sees them all).
maybe='open|Open|creat|fstream|filebuf|copy|sendfile|SDL_|FT_New|mkstemp|mkostemp|tmpfile|syscall|scandir|ftw|directory_iterator|Q[A-Z]|load|save|addApplicationFont|addFile|entryList|entryInfoList|registerResource|/\*|\*/'

bad=0
printf '%s\0' "${files[@]}" |
  xargs -0 grep -nHE "$maybe" /dev/null |
  awk -v allowList="$allowList" -v imageFiles="$imageFiles" -v checkAllowList="$checkAllowList" '
  BEGIN {
    n = split(allowList, a, "\n")
    for (i = 1; i <= n; i++) if (a[i] != "") allow[a[i]] = 1
    n = split(imageFiles, a, "\n")
    for (i = 1; i <= n; i++) if (a[i] != "") namesImages[a[i]] = 1
    # A call, not a member: what stands before the name is no part of an
    # identifier, a member access or a qualified name other than :: and std::.
    before = "(^|[^A-Za-z0-9_.>:])"
    # Where a value is wanted: after an operator, an opening parenthesis, a
    # comma, a closing one (a condition), a ternary, or return.
    valuePlace = "([=(,!{;?&|)]|[^:]:|(^|[^A-Za-z0-9_])return)[ \t]*"
    opens = "(open|open64|openat|openat2)"
    raw[1] = "(^|[^A-Za-z0-9_])::(open|open64|openat|openat2|creat|creat64)[ \t]*\\("
    raw[2] = before opens "[ \t]*\\([^;]*[^A-Za-z0-9_]O_[A-Z]+"
    # The flags in a variable: two arguments or more (or arguments that go on
    # past the line), where a value is wanted.
    raw[3] = valuePlace opens "[ \t]*\\(([^;]*,|[^)]*$)"
    # The function taken as a value, to be called later.
    raw[4] = "([=(,]|return)[ \t]*(&[ \t]*(::)?|::)(open|open64|openat|openat2|creat|creat64|fopen|fopen64)[ \t]*[;,)]"
    raw[5] = before "(::|std::)?(creat|creat64|fopen|fopen64|freopen|freopen64|fdopen|copy_file_range|sendfile|sendfile64)[ \t]*\\("
    raw[6] = before "(::)?(mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkstemps64|mkostemps|mkostemps64|tmpfile|tmpfile64|shm_open)[ \t]*\\("
    raw[7] = before "(::)?(opendir|scandir|scandirat|ftw|ftw64|nftw|nftw64)[ \t]*\\("
    raw[8] = "(^|[^A-Za-z0-9_])(recursive_)?directory_iterator([^A-Za-z0-9_]|$)"
    raw[9] = "(^|[^A-Za-z0-9_])(basic_)?(i|o)?fstream([^A-Za-z0-9_]|$)"
    raw[10] = "(^|[^A-Za-z0-9_])(basic_)?filebuf([^A-Za-z0-9_]|$)"
    raw[11] = "(^|[^A-Za-z0-9_])copy_file[ \t]*\\("
    raw[12] = "(^|[^A-Za-z0-9_])(filesystem|fs)::copy[ \t]*\\("
    # Libraries that open a name they are given.
    raw[13] = before "(::)?(sqlite3_open|sqlite3_open_v2|sqlite3_open16|sf_open|TIFFOpen|TIFFOpenW|FT_New_Face|SDL_RWFromFile|SDL_LoadWAV|DGifOpenFileName|EGifOpenFileName)[ \t]*\\("
    # The desktop toolkit: classes that open a file or list a folder, a font
    # or an icon file added by name, a folder listed, and the image classes
    # loaded or saved by name (QPixmap::load).
    raw[14] = "(^|[^A-Za-z0-9_])(QFile|QSaveFile|QTemporaryFile|QLockFile|QImageReader|QImageWriter|QMovie|QSettings|QDirIterator|QFileSystemModel|QSvgRenderer|QPdfWriter|QTextDocumentWriter|QPluginLoader|QLibrary|QTranslator)([^A-Za-z0-9_]|$)"
    raw[15] = "(^|[^A-Za-z0-9_])(addApplicationFont|registerResource)[ \t]*\\(|(\\.|->)(addFile|entryList|entryInfoList)[ \t]*\\("
    raw[16] = "(^|[^A-Za-z0-9_])(QImage|QPixmap|QBitmap|QPicture|QIcon)::(load|save)([^A-Za-z0-9_]|$)"
    # An image made from a file name: a text, or a name that says path,
    # file or name, as its first argument.
    raw[17] = "(^|[^A-Za-z0-9_])(QImage|QPixmap|QBitmap|QIcon)([ \t]+[A-Za-z_][A-Za-z0-9_]*)?[ \t]*[({][ \t]*(u8|u|L)?(\"\"|QString|QStringLiteral|QLatin1String|QStringView|tr[ \t]*\\(|[A-Za-z_][A-Za-z0-9_.>-]*([Pp]ath|[Ff]ile|[Nn]ame))"
    nraw = 17
    # An image class load or save, in a file that names one: anything but
    # an atomic load (no argument, or a memory order).
    imageLoad = "(\\.|->)(load|save)[ \t]*\\([ \t]*[^) \t]"
    atomicLoad = "(\\.|->)load[ \t]*\\([ \t]*(std::)?memory_order"
    sysCall = before "(::)?syscall[ \t]*\\("
    bad = 0
  }
  function flag(file, lineNo, text) {
    if (file in allow) { opened[file] = 1; return }
    print file ":" lineNo ": a raw open of a path outside the file layer (use openPath of internal/core/io/fs/open_path.h): " text > "/dev/stderr"
    bad = 1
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
    hit = 0
    for (i = 1; i <= nraw && !hit; i++) if (out ~ raw[i]) hit = 1
    if (!hit && (file in namesImages) && out ~ imageLoad && out !~ atomicLoad) hit = 1
    # syscall: an open system call by name, or a number the check cannot read.
    if (!hit && match(out, sysCall)) {
      args = substr(out, RSTART + RLENGTH)
      if (args ~ /^[ \t]*(SYS_|__NR_)(open[a-z0-9_]*|creat)([^A-Za-z0-9_]|$)/ || args !~ /^[ \t]*(SYS_|__NR_)[a-z0-9_]+/) hit = 1
    }
    if (hit) flag(file, lineNo, text)
  }
  END {
    if (checkAllowList) {
      for (f in allow) {
        if (!(f in opened)) {
          print f ": allowed to open paths itself but opens none: drop it from scripts/check-path-opens.sh" > "/dev/stderr"
          bad = 1
        }
      }
    }
    exit bad
  }' || bad=1
exit $bad
