/*
 * Draws through ncurses but reads the keyboard bytes itself and lets InputParser decode them. init
 * opens the terminal, saves its modes and installs the signal handlers; until it succeeds, drawing
 * calls do nothing. pollEvent waits on the terminal and on a pipe that wake() and the SIGWINCH
 * handler write to, and queues what it decodes. The globals exist because signal handlers cannot
 * reach the backend object.
 */
#include "wexeltui/tk/ncurses_backend.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "wexeltui/tk/input_parser.h"

namespace wexel::tui::tk {

namespace {

// ---- restoring the terminal from a signal handler
// Only async-signal-safe calls happen in the handler: tcsetattr and write.
constexpr const char kRestoreSeq[] =
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

std::atomic<bool> gActive{false};
struct termios gSavedModes;
int gTtyFd = -1;
int gWakeWrite = -1;  // self-pipe for SIGWINCH
struct sigaction gOldActions[NSIG];
bool gInstalled[NSIG];

void restoreFromSignal() {
  // The exchange lets just one caller restore, even if a second signal or another thread gets here
  // too.
  if (!gActive.exchange(false)) return;
  tcsetattr(gTtyFd, TCSAFLUSH, &gSavedModes);
  ssize_t n = write(gTtyFd, kRestoreSeq, sizeof kRestoreSeq - 1);
  (void)n;
}

void onFatalSignal(int sig) {
  const int saved = errno;
  restoreFromSignal();
  // Put back whatever handled it before (or the default) and raise again.
  sigaction(sig, &gOldActions[sig], nullptr);
  errno = saved;
  // The signal is blocked while its own handler runs, so this one stays pending and reaches the
  // reinstated action once the handler returns.
  raise(sig);
}

void onWinch(int) {
  const int saved = errno;
  if (gWakeWrite >= 0) {
    // Only leaves a mark in the pipe: ncurses may not be called from a signal handler, so
    // pollEvent does the resizing. An 'r' byte means resize, wake() sends 'w'.
    char c = 'r';
    ssize_t n = write(gWakeWrite, &c, 1);
    (void)n;
  }
  errno = saved;
}

void installHandler(int sig, void (*fn)(int), bool onlyIfDefault) {
  struct sigaction old;
  sigaction(sig, nullptr, &old);
  // Also leaves an ignored signal ignored, as under nohup, since SIG_IGN is not SIG_DFL either.
  if (onlyIfDefault && old.sa_handler != SIG_DFL) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = fn == onWinch ? SA_RESTART : 0;
  // Keeps the previous action for onFatalSignal and uninstallHandlers to put back.
  sigaction(sig, &sa, &gOldActions[sig]);
  gInstalled[sig] = true;
}

void uninstallHandlers() {
  for (int sig = 1; sig < NSIG; ++sig)
    if (gInstalled[sig]) {
      sigaction(sig, &gOldActions[sig], nullptr);
      gInstalled[sig] = false;
    }
}

// Returns a curses colour number, where -1 is the terminal's own default, made valid by
// use_default_colors() in init.
short paletteFor(const Color& c, bool fg) {
  (void)fg;
  switch (c.kind) {
    case Color::Kind::Default: return -1;
    // Folds numbers into a smaller palette: 12 becomes 4 with eight colours. The max keeps the
    // divisor from being zero.
    case Color::Kind::Palette: return static_cast<short>(COLORS >= 256 ? c.value : c.value % static_cast<uint32_t>(std::max(COLORS, 8)));
    case Color::Kind::Rgb: {
      const uint8_t p = nearestPalette256(c.value);
      if (COLORS >= 256) return p;
      // Eight/sixteen colours: a rough channel threshold.
      const uint32_t v = c.value;
      // One bit per channel in curses order, red lowest: 0xFF8000 has red and green above 0x7F,
      // giving 1 | 2 = 3.
      const int r = (v >> 16) > 0x7F, g = ((v >> 8) & 0xFF) > 0x7F, b = (v & 0xFF) > 0x7F;
      return static_cast<short>(r | (g << 1) | (b << 2));
    }
  }
  return -1;
}

}  // namespace

void restoreTerminalNow() { restoreFromSignal(); }

struct NcursesBackend::State {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int inFd = -1, outFd = -1;  // both the controlling terminal
  int wakeRead = -1;
  std::atomic<int> wakeWrite{-1};  // read by wake() on any thread
  bool active = false;
  bool colors = false;
  MouseEnable input;
  InputParser parser;
  std::deque<Event> pending;
  std::map<std::pair<short, short>, int> pairs;
  int nextPair = 1;
  std::atomic<int> width{0}, height{0};

  // Defines a pair the first time a colour combination is drawn. Numbers start at 1 because curses
  // reserves pair 0 for the default colours.
  int pairFor(short fg, short bg) {
    auto key = std::make_pair(fg, bg);
    auto it = pairs.find(key);
    if (it != pairs.end()) return it->second;
    // With the pair table full, further combinations fall back to pair 0 and lose their colours,
    // but the text still shows.
    if (nextPair >= COLOR_PAIRS) return 0;
    const int p = nextPair++;
    init_extended_pair(p, fg, bg);
    pairs.emplace(key, p);
    return p;
  }
  void writeSeq(const char* s) {
    // The write below bypasses stdio, so text still buffered in out has to go first to keep the
    // order.
    fflush(out);
    ssize_t n = write(outFd, s, std::strlen(s));
    (void)n;
  }
};

NcursesBackend::NcursesBackend() : s_(std::make_unique<State>()) {}
NcursesBackend::~NcursesBackend() {
  fini();
  // fini() leaves the pipe open so that init() can reuse it; it ends with the backend.
  if (s_->wakeRead >= 0) close(s_->wakeRead), close(s_->wakeWrite.exchange(-1));
}

bool NcursesBackend::init() {
  if (s_->active) return true;
  // The controlling terminal, so standard output may be redirected.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  std::setlocale(LC_ALL, "");
  // The wake pipe lives as long as the backend, so wake() from another
  // thread never writes to a closed (or reused) descriptor.
  if (s_->wakeRead < 0) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(tty);
      return false;
    }
    s_->wakeRead = p[0], s_->wakeWrite = p[1];
  }
  s_->inFd = s_->outFd = tty;
  // Must precede newterm and raw, which change the modes; fini and the signal handler return to
  // these.
  tcgetattr(s_->inFd, &gSavedModes);
  gTtyFd = s_->outFd;
  gWakeWrite = s_->wakeWrite;
  // Our SIGWINCH handler first, so ncurses leaves it alone.
  installHandler(SIGWINCH, onWinch, false);
  // The streams get duplicates of the descriptor, so closing them in fini leaves tty open for the
  // final tcsetattr.
  s_->out = fdopen(fcntl(tty, F_DUPFD_CLOEXEC, 0), "w");
  s_->in = fdopen(fcntl(tty, F_DUPFD_CLOEXEC, 0), "r");
  s_->screen = (s_->out && s_->in) ? newterm(nullptr, s_->out, s_->in) : nullptr;
  if (!s_->screen) {
    if (s_->out) fclose(s_->out);
    if (s_->in) fclose(s_->in);
    s_->out = s_->in = nullptr;
    close(tty);
    uninstallHandlers();
    return false;
  }
  set_term(s_->screen);
  // Ctrl-C and the like now arrive as bytes for the parser instead of raising signals.
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    use_default_colors();
    s_->colors = true;
  }
  s_->width = COLS;
  s_->height = LINES;
  s_->active = true;
  // Set only once the saved modes and descriptor are in place, because the handlers installed next
  // use them.
  gActive = true;
  for (int sig : kFatalSignals) installHandler(sig, onFatalSignal, false);
  for (int sig : kEndSignals) installHandler(sig, onFatalSignal, true);
  erase();
  return true;
}

void NcursesBackend::fini() {
  if (!s_->active) return;
  s_->active = false;
  enableInput({});
  gActive = false;
  curs_set(1);
  endwin();
  uninstallHandlers();
  // endwin still writes through the streams, and the screen refers to them, so they are closed
  // only after both are done.
  delscreen(s_->screen);
  s_->screen = nullptr;
  fclose(s_->out);
  fclose(s_->in);
  s_->out = s_->in = nullptr;
  tcsetattr(s_->inFd, TCSAFLUSH, &gSavedModes);
  close(s_->inFd);
  s_->inFd = s_->outFd = -1;
  gWakeWrite = -1;
}

int NcursesBackend::width() const { return s_->width; }
int NcursesBackend::height() const { return s_->height; }

void NcursesBackend::enableInput(MouseEnable e) {
  if (!s_->active) return;
  if (e.mouse != s_->input.mouse) s_->writeSeq(e.mouse ? "\x1b[?1002h\x1b[?1006h" : "\x1b[?1002l\x1b[?1006l");
  if (e.paste != s_->input.paste) s_->writeSeq(e.paste ? "\x1b[?2004h" : "\x1b[?2004l");
  s_->input = e;
}

void NcursesBackend::setCell(int x, int y, const Cell& cell) {
  if (!s_->active) return;
  wchar_t wc[2] = {static_cast<wchar_t>(cell.rune), 0};
  attr_t attrs = A_NORMAL;
  const uint8_t a = cell.style.attrs;
  if (a & AttrBold) attrs |= A_BOLD;
  if (a & AttrDim) attrs |= A_DIM;
  if (a & AttrItalic) attrs |= A_ITALIC;
  if (a & AttrUnderline) attrs |= A_UNDERLINE;
  if (a & AttrReverse) attrs |= A_REVERSE;
  if (a & AttrBlink) attrs |= A_BLINK;
  int pair = 0;
  if (s_->colors) pair = s_->pairFor(paletteFor(cell.style.fg, true), paletteFor(cell.style.bg, false));
  cchar_t cc;
  // ncurses reads the last argument as a pointer to an int pair and then ignores the short one, so
  // pair numbers beyond the range of short work.
  setcchar(&cc, wc, attrs, 0, &pair);
  mvadd_wch(y, x, &cc);
}

// Call it after the frame's setCell calls and before present: each mvadd_wch moves the same
// cursor, and refresh leaves it where it was last put.
void NcursesBackend::showCursor(int x, int y) {
  if (!s_->active) return;
  if (x < 0 || y < 0) {
    curs_set(0);
  } else {
    curs_set(1);
    move(y, x);
  }
}

void NcursesBackend::present() {
  if (s_->active) refresh();
}

std::optional<Event> NcursesBackend::pollEvent(std::chrono::milliseconds timeout) {
  // One read can yield many events; they are handed out one per call before the terminal is polled
  // again.
  if (!s_->pending.empty()) {
    Event e = std::move(s_->pending.front());
    s_->pending.pop_front();
    return e;
  }
  if (!s_->active) return std::nullopt;
  pollfd fds[2] = {{s_->inFd, POLLIN, 0}, {s_->wakeRead, POLLIN, 0}};
  // A lone Esc is reported once no more bytes follow shortly.
  int wait = static_cast<int>(timeout.count());
  // With half a sequence buffered, a 500 ms timeout is cut to 30 ms; if nothing arrives by then,
  // the n == 0 branch flushes it.
  if (s_->parser.hasPending()) wait = std::min(wait, 30);
  // A signal can cut this short with -1. Both branches are then skipped, and the pipe byte is
  // found by the next call.
  const int n = poll(fds, 2, wait);
  std::vector<Event> out;
  if (n > 0 && (fds[1].revents & POLLIN)) {
    char buf[64];
    bool resized = false;
    ssize_t got;
    // Empties the non-blocking pipe, so many wakes or size changes collapse into one pass. Without
    // an 'r' nothing is queued, and a plain wake ends the poll with no event.
    while ((got = read(s_->wakeRead, buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < got; ++i) resized |= buf[i] == 'r';
    if (resized) {
      struct winsize ws;
      if (ioctl(s_->outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        resizeterm(ws.ws_row, ws.ws_col);
        s_->width = ws.ws_col;
        s_->height = ws.ws_row;
        // Forces a full repaint at the next refresh, as the screen's content after a resize is
        // unknown.
        clearok(stdscr, TRUE);
        out.emplace_back(std::in_place_type<ResizeEvent>, ResizeEvent{ws.ws_col, ws.ws_row});
      }
    }
  }
  if (n > 0 && (fds[0].revents & POLLIN)) {
    char buf[4096];
    const ssize_t got = read(s_->inFd, buf, sizeof buf);
    if (got > 0) s_->parser.feed(std::string_view(buf, static_cast<size_t>(got)), out);
  } else if (n == 0 && s_->parser.hasPending()) {
    s_->parser.flushPending(out);
  }
  for (auto& e : out) s_->pending.push_back(std::move(e));
  if (s_->pending.empty()) return std::nullopt;
  Event e = std::move(s_->pending.front());
  s_->pending.pop_front();
  return e;
}

void NcursesBackend::wake() {
  const int fd = s_->wakeWrite;
  if (fd < 0) return;
  char c = 'w';
  // If the pipe is full the byte is lost, but the pipe is then readable anyway and the poll
  // returns.
  ssize_t n = write(fd, &c, 1);
  (void)n;
}

}  // namespace wexel::tui::tk
