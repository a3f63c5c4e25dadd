# Shared by the shell checks (a missing tmux fails them at once): a
# scratch directory and a private tmux server (named from $1), both removed
# on exit, and the helpers that read and drive the server's one pane "t".
# shellcheck source=../lib/background.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/background.sh"
need tmux
# The panes are read as UTF-8 (borders are box-drawing characters), so the
# terminal and the program run in a UTF-8 locale whatever the caller's: a
# fresh system sets none.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
sock="$1$$"
guard rm -rf "$work"
guard tmux -L "$sock" kill-server
screen() { tmux -L "$sock" capture-pane -p -t t; }
fail() { echo "FAIL: $*"; echo "--- screen"; screen 2>/dev/null; exit 1; }
wait_for() {  # wait_for TEXT [tries]: until the pane shows TEXT
  for _ in $(seq "${2:-150}"); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
send() { tmux -L "$sock" send-keys -t t "$@"; }
