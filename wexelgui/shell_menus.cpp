// The shell window's menus and their commands: File (Load, Quit), Edit,
// Run (Break), View (the pane pair, the UI scale) and Help (Words, About),
// the window's Ctrl+L, Ctrl+Q and Ctrl+B, and the keys that go to the
// Esc/function-key latch. Everything here runs on the GUI thread; the
// commands that need the language only post the shell's events.
#include <filesystem>
#include <system_error>

#include "internal/core/value/fmt.h"
#include "internal/core/value/version.h"
#include "wexelgui/gui.h"
#include "wexelgui/scale.h"
#include "wexelgui/shell.h"

namespace wexel::gui {

namespace {

std::shared_ptr<lumo::MenuItem> item(std::string label, std::function<void()> action) {
  auto it = std::make_shared<lumo::MenuItem>();
  it->label = std::move(label);
  it->action = std::move(action);
  return it;
}

std::shared_ptr<lumo::MenuItem> separator() {
  auto it = std::make_shared<lumo::MenuItem>();
  it->separator = true;
  return it;
}

std::shared_ptr<lumo::Menu> menu(std::string label, std::vector<std::shared_ptr<lumo::MenuItem>> items) {
  auto m = std::make_shared<lumo::Menu>();
  m->label = std::move(label);
  m->items = std::move(items);
  return m;
}

void requestEdit(lumo::EditCommand c) {
  if (Shell().win) Shell().win->editCommand(c);
}

void requestWords() {
  if (!takeBusy()) return;
  postShellEvent(Shell().wordsPoster, {});
}

// The send action: the Send button and Enter in the prompt.
void sendAction() {
  WexelGui& g = Shell();
  if (g.busy.load() || !g.win) return;
  std::string text = g.win->promptText();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return;
  g.win->setPromptText("");
  if (!takeBusy()) return;
  postShellEvent(g.sendPoster, {Value::string(text)});
}

// Where the Load dialog starts: the folder of the last chosen file, else
// the working directory.
std::string loadStartDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string& last = Shell().lastFileLoadPath;
  if (!last.empty()) {
    fs::path dir = fs::path(last).parent_path();
    if (!dir.empty() && fs::is_directory(dir, ec)) return dir.string();
  }
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

void requestQuit() { postShellEvent(Shell().quitPoster, {}); }

void requestAbout() { postShellEvent(Shell().aboutPoster, {}); }

void requestBreak() {
  if (Shell().sess) Shell().sess.Break();
}

void openLoadDialog() {
  WexelGui& g = Shell();
  if (!g.win) return;
  g.win->openFile(loadStartDir(), [](const std::string& path) {
    WexelGui& g = Shell();
    g.lastFileLoadPath = path;
    if (!takeBusy()) return;
    postShellEvent(g.loadPoster, {Value::string(path)});
  });
}

std::string aboutText() {
  return format("Wexel version: %s\n%s", kWexelVersion,
                "A stack language of the Forth family. Enter sends a line, Ctrl+L loads a file, Ctrl+B breaks a run.");
}

std::shared_ptr<lumo::MenuBar> buildMenuBar() {
  WexelGui& g = Shell();
  auto load = item("Load\u2026", openLoadDialog);
  load->controlKey = "L";
  auto quit = item("Quit", requestQuit);
  quit->controlKey = "Q";
  auto cut = item("Cut", [] { requestEdit(lumo::EditCommand::Cut); });
  cut->standard = lumo::StandardShortcut::Cut;
  auto copy = item("Copy", [] { requestEdit(lumo::EditCommand::Copy); });
  copy->standard = lumo::StandardShortcut::Copy;
  auto paste = item("Paste", [] { requestEdit(lumo::EditCommand::Paste); });
  paste->standard = lumo::StandardShortcut::Paste;
  auto brk = item("Break", requestBreak);
  brk->controlKey = "B";
  g.viewREPLItem = item("Prompt/History", [] { setChromeView(0); });
  g.viewStreamsItem = item("Stdout/Stderr", [] { setChromeView(1); });
  return std::make_shared<lumo::MenuBar>(std::vector<std::shared_ptr<lumo::Menu>>{
      menu("File", {load, separator(), quit}),
      menu("Edit", {cut, copy, paste}),
      menu("Run", {brk}),
      menu("View", {g.viewREPLItem, g.viewStreamsItem, separator(), item("Scale\u2026", openScaleDialog)}),
      menu("Help", {item("Words\u2026", requestWords), separator(), item("About\u2026", requestAbout)}),
  });
}

lumo::ShellHooks shellHooks() {
  lumo::ShellHooks h;
  h.send = sendAction;
  h.keyLatch = latchEscFnKey;
  h.controlShortcuts = {{"L", openLoadDialog}, {"Q", requestQuit}, {"B", requestBreak}};
  return h;
}

}  // namespace wexel::gui
