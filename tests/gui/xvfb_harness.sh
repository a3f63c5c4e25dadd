# A virtual X display for the desktop program's tests and benchmark; source
# it. Needs Xvfb, xdotool, ImageMagick (import, convert) and gui-xwait.
#
#   xvfb_start WIDTHxHEIGHT     a fresh display (DISPLAY set); stopped on exit
#   gui_start [ENV=VALUE...]    starts $WEXEL_GUI with the environment given;
#                               GUI_PID, GUI_WIN once its window is mapped
#   gui_wait_exit               waits for the program; its status in GUI_RC
#   gui_keys KEY...             xdotool key names, to the shell window
#   gui_type TEXT               types the text into the shell window
#   gui_line TEXT               types a line and Enter
#   gui_load_window PATH TITLE  loads PATH with Ctrl+L; prints the id of the
#                               window TITLE it opens
#   gui_sync NAME               types a line that stores NAME in the
#                               preferences, and waits until it is there: the
#                               lines typed before it have run
#   gui_store NAME LINE         types LINE, whose run stores NAME, until NAME
#                               is stored (gui_sync with a line of one's own:
#                               LINE must do no harm when run twice)
#   gui_read_int EXPR           the value of the script's Int expression EXPR
#                               now, in GUI_VALUE (read through a line that
#                               stores it under a name of its own)
#   pixel X Y                   the root window's pixel: "R G B"
#   has_colour_near X Y W H R G B DIST   a pixel of the area near the colour
#   window_size WIN             "WIDTHxHEIGHT"
#   prefs_file                  the running test's preferences file
#   pref_value NAME             a stored preference's value as the file holds it
#   stored NAME                 true once the preference NAME is stored
#   wait_until SECONDS CMD...   runs CMD until it succeeds
# Set XWAIT (the gui-xwait tool) and WEXEL_GUI before calling them.

XVFB_PID=""
GUI_PID=""
GUI_WIN=""
HARNESS_TMP=$(mktemp -d)
export XDG_CONFIG_HOME="$HARNESS_TMP/config"
export XDG_RUNTIME_DIR="$HARNESS_TMP/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR WAYLAND_DISPLAY

# Runs under `set -e` too: a kill that finds its process gone must not end
# the clean-up before Xvfb is stopped.
harness_cleanup() {
  if [[ -n $GUI_PID ]]; then kill -KILL "$GUI_PID" 2>/dev/null || true; fi
  if [[ -n $XVFB_PID ]]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$HARNESS_TMP"
}
trap harness_cleanup EXIT

die() {
  echo "FAIL: $*" >&2
  if [[ -s $HARNESS_TMP/gui.err ]]; then
    echo "-- the program's standard error (last lines):" >&2
    tail -20 "$HARNESS_TMP/gui.err" >&2
  fi
  exit 1
}

wait_until() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# -noreset: by default the server resets itself when its last client
# leaves, as it does each time a test's program ends, and drops the
# connections that arrive meanwhile ("connection reset by peer"): on a
# loaded machine the next program's window search often came in then.
xvfb_start() {
  local fifo="$HARNESS_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -br -noreset -nolisten tcp -screen 0 "${1}x24" 3>"$fifo" >/dev/null 2>"$HARNESS_TMP/xvfb.log" &
  XVFB_PID=$!
  local n
  read -r n <"$fifo" || die "Xvfb did not start: $(cat "$HARNESS_TMP/xvfb.log")"
  export DISPLAY=":$n"
}

gui_start() {
  env "$@" "$WEXEL_GUI" >>"$HARNESS_TMP/gui.out" 2>>"$HARNESS_TMP/gui.err" &
  GUI_PID=$!
  GUI_WIN=$("$XWAIT" map "=Wexel" 120) ||
    die "no shell window ($(kill -0 "$GUI_PID" 2>/dev/null && echo "the program runs" || echo "the program ended"))"
}

GUI_RC=""
gui_wait_exit() {
  GUI_RC=0
  wait "$GUI_PID" || GUI_RC=$?
  GUI_PID=""
}

gui_focus() { xdotool windowfocus --sync "${1:-$GUI_WIN}" 2>/dev/null || xdotool windowfocus "${1:-$GUI_WIN}"; }
gui_keys() {
  gui_focus
  xdotool key --delay 20 "$@"
}
gui_type() {
  gui_focus
  xdotool type --delay 10 "$1"
}
gui_line() {
  gui_type "$1"
  gui_keys Return
}

# Loads PATH with Ctrl+L, typed into the Load dialog as a user would, and
# prints the id of the window titled TITLE that it opens. On a loaded
# machine the dialog's name field can take keys a moment after the dialog
# maps (a path typed too early loses characters), so it pauses before
# typing and tries a second time, closing a dialog the first try left open.
gui_load_window() {
  local path=$1 title=$2 try dialog win
  for try in 1 2; do
    gui_focus
    gui_keys ctrl+l
    dialog=$("$XWAIT" map "=Load" 60) || continue
    gui_focus "$dialog"
    sleep 0.7
    xdotool type --delay 10 "$path"
    xdotool key Return
    if win=$("$XWAIT" map "=$title" 45); then
      echo "$win"
      return 0
    fi
    "$XWAIT" none "=Load" >/dev/null || { gui_focus "$dialog"; xdotool key Escape; }
  done
  return 1
}

prefs_file() { echo "$XDG_CONFIG_HOME/org.wexel.desktop/preferences.json"; }
prefs_has() { grep -q "\"$1\"" "$(prefs_file)" 2>/dev/null; }
pref_value() {
  grep -A2 "\"$1\"" "$(prefs_file)" 2>/dev/null | awk -F': ' '/"value"/ { v = $2; sub(/,$/, "", v); gsub(/"/, "", v); print v }'
}
stored() { [[ -n $(pref_value "$1") ]]; }
# Enter sends nothing while a line still runs (the text stays in the
# prompt), and keys typed into a window that has only just been mapped, on
# a loaded machine, can be lost; so until the name is stored the whole line
# is typed again over whatever the prompt holds (Ctrl+A selects it), and
# sent: the line must do no harm when it runs twice (one that defines a
# word and then stores may: run again, it stops at the name that exists).
gui_store() {
  local name=$1 line=$2
  gui_line "$line"
  local end=$((SECONDS + 120))
  until wait_until 3 prefs_has "$name"; do
    ((SECONDS < end)) || die "the line storing $name did not run"
    gui_keys ctrl+a
    gui_line "$line"
  done
}
gui_sync() { gui_store "$1" "1 \"$1\" Prefs.setInt^"; }

# A fresh name for each read: a value stored by an earlier read never
# answers a later one.
GUI_READS=0
GUI_VALUE=""
gui_read_int() {
  GUI_READS=$((GUI_READS + 1))
  local name="harnessRead$GUI_READS"
  gui_store "$name" "$1 \"$name\" Prefs.setInt^"
  GUI_VALUE=$(pref_value "$name")
}

# ImageMagick's text form of pixels, one "x y r g b" line each (8 bits a
# channel, whatever depth it keeps them in).
pixels() {  # X Y WIDTH HEIGHT
  import -window root -crop "${3}x${4}+$1+$2" txt:- |
    awk 'NR > 1 { s = $0; sub(/^ */, "", s); split(s, xy, /[,:]/); sub(/.*srgba?\(/, "", s); split(s, c, /[,)]/)
                  print xy[1], xy[2], int(c[1]), int(c[2]), int(c[3]) }'
}
pixel() { pixels "$1" "$2" 1 1 | awk '{ print $3, $4, $5 }'; }
# True when a pixel of the area lies within DIST of the colour R G B.
has_colour_near() {  # X Y WIDTH HEIGHT R G B DIST
  pixels "$1" "$2" "$3" "$4" | awk -v r="$5" -v g="$6" -v b="$7" -v d="$8" \
    '{ dr = $3 - r; dg = $4 - g; db = $5 - b; if (dr * dr + dg * dg + db * db <= d * d) found = 1 } END { exit !found }'
}

window_size() { xdotool getwindowgeometry "$1" | awk '/Geometry:/ { print $2 }'; }
