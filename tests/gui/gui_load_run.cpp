// gui-load-run: loads files into one desktop shell, one after another, as
// File ▸ Load does (the same event, the same compile path), on the Qt
// platform the environment names (offscreen when it names none), and
// prints what each load did as JSON:
//
//   {"loads": [{"file": F, "out": O, "response": R, "failed": B}, ...],
//    "late": L, "windows": [T, ...]}
//
// `out` is what the load printed (the Stdout pane's gain), `response` what
// the Response pane gained, `failed` whether that holds an error or a fault
// report; `late` is what the Response pane gained while the program waited
// SETTLE_MS milliseconds after the last load (faults of handlers and games
// that run on), `windows` the titles of the script windows shown at the end.
// Every modal dialog a file opens is cancelled as soon as it shows.
// Preferences go to a private folder, removed at the end.
//
// Usage: gui-load-run [--settle SETTLE_MS] FILE...
// Status: 0 when every load ran, 1 when one failed or something late did,
// 2 on a usage or start-up error.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/gui_shell_driver.h"
#include "internal/core/value/primitive_types.h"
#include "wexelembed/embed.h"
#include "wexelgui/gui.h"
#include "wexelgui/qt/app.h"
#include "wexelgui/qt/modal.h"
#include "wexelgui/qt/widget.h"
#include "wexelgui/shell.h"

using namespace wexel;

namespace {

constexpr int kWaitMs = 120000;  // a loaded machine under the sanitizers is slow

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "gui-load-run: %s\n", why.c_str());
  std::_Exit(2);
}

// A JSON string, as the language's own renderer writes one.
std::string json(const std::string& s) {
  std::string out;
  appendStringJsonWire(out, s);
  return out;
}

// What a log gained since `before`, when it may have dropped its oldest
// lines meanwhile: what follows the longest start of `now` that ends
// `before`.
std::string gain(const std::string& before, const std::string& now) {
  if (now.starts_with(before)) return now.substr(before.size());
  for (size_t k = std::min(before.size(), now.size()); k > 0; k--)
    if (before.ends_with(std::string_view(now).substr(0, k))) return now.substr(k);
  return now;
}

// Every error the shell shows ("Error compiling ...", "Error: ...", a
// fault's "Fatal Error: ...") has the word in its first line.
bool showsError(const std::string& response) { return response.find("Error") != std::string::npos; }

// Turns the GUI loop for ms milliseconds.
void settle(int ms) {
  lumo::processEventsUntil([] { return false; }, ms);
}

}  // namespace

int main(int argc, char** argv) {
  int settleMs = 300;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--settle" && i + 1 < argc) {
      settleMs = std::atoi(argv[++i]);
    } else if (a.starts_with("-")) {
      die("usage: gui-load-run [--settle SETTLE_MS] FILE...");
    } else {
      files.push_back(std::filesystem::absolute(a).string());
    }
  }
  if (files.empty()) die("usage: gui-load-run [--settle SETTLE_MS] FILE...");

  char tmpl[] = "/tmp/gui-load-run-XXXXXX";
  if (!mkdtemp(tmpl)) die("cannot make a private preferences folder");
  const std::string config = tmpl;
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The shell starts as the desktop program starts it.
  benchdriver::program = "gui-load-run";
  benchdriver::startShell();
  gui::WexelGui& g = gui::Shell();
  // Cancel: the answer a test can give without knowing the dialog.
  lumo::setOnModalShown([](QWidget* d) { QTimer::singleShot(0, d, [d] { d->close(); }); });
  if (!lumo::processEventsUntil([&] { return g.win && g.win->promptEnabled() && !g.busy.load(); }, kWaitMs))
    die("the shell did not start");

  bool failed = false;
  std::string loads;
  for (const std::string& file : files) {
    std::string out0 = g.stdoutLog.ToString(), resp0 = g.responseLog.ToString();
    if (!gui::takeBusy()) die("the shell is busy");
    gui::postShellEvent(g.loadPoster, {Value::string(file)});
    bool done = lumo::processEventsUntil([&] { return !g.busy.load() && g.win->promptEnabled(); }, kWaitMs);
    // Work the load posted to the windows runs before the next load.
    settle(50);
    std::string out = gain(out0, g.stdoutLog.ToString());
    std::string resp = gain(resp0, g.responseLog.ToString());
    if (!done) resp += "Error: the load did not finish\n";
    bool bad = showsError(resp);
    failed = failed || bad;
    if (!loads.empty()) loads += ",\n  ";
    loads += "{\"file\": " + json(file) + ", \"out\": " + json(out) + ", \"response\": " + json(resp) +
             ", \"failed\": " + (bad ? "true" : "false") + "}";
    if (!done) break;
  }

  std::string resp0 = g.responseLog.ToString();
  settle(settleMs);
  std::string late = gain(resp0, g.responseLog.ToString());
  failed = failed || showsError(late);
  std::string windows;
  for (const std::shared_ptr<lumo::Window>& w : lumo::openWindows()) {
    if (!w->qwidget()->isVisible()) continue;
    if (!windows.empty()) windows += ", ";
    windows += json(w->qwidget()->windowTitle().toStdString());
  }
  std::printf("{\"loads\": [\n  %s],\n \"late\": %s,\n \"windows\": [%s]}\n", loads.c_str(), json(late).c_str(),
              windows.c_str());
  std::fflush(stdout);
  gui::Stop();
  gui::CloseGames();
  std::error_code ec;
  std::filesystem::remove_all(config, ec);
  // The interpreter thread still waits on the event queue and Qt's objects
  // live on: end without running static destructors beside them.
  std::_Exit(failed ? 1 : 0);
}
