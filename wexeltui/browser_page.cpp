// The shell's side of the file browser: when Load is allowed, where the
// browser starts, and what a chosen file becomes (its compile script, sent
// like a typed line).
#include <filesystem>

#include "internal/core/io/fs/path_rules.h"
#include "wexelhost/host_mode.h"
#include "wexeltui/browser.h"
#include "wexeltui/shell.h"

namespace wexel::tui {

using namespace tk;

namespace {

constexpr const char* kLoadTitle = " Load File ";
constexpr const char* kLoadHint = "Load a .wxl, .wxlm, or .wxlp file (by suffix).";

}  // namespace

// Starts in the directory of the last file loaded if that still exists, otherwise in the working
// directory. The callbacks hold a plain `this`, so the browser must not outlive the window.
std::shared_ptr<Browser> AppUI::newLoadBrowser() {
  std::string start = Browser::startDir();
  if (!lastChooserPath.empty()) {
    std::string d = pathDir(lastChooserPath);
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(d), ec)) start = d;
  }
  auto b = std::make_shared<Browser>(
      start, kLoadTitle, kLoadHint, "Load", [this](const std::string& t) { clipboard.write(t); },
      [this] { return clipboard.read(); });
  b->OnCancel = [this] { hideBrowse(); };
  b->OnOpenFile = [this](const std::string& path) { loadChosenPath(path); };
  return b;
}

Widget::Ptr AppUI::buildBrowsePage(const std::string&) {
  browser = newLoadBrowser();
  return browser->Root;
}

void AppUI::showBrowseLoad() {
  if (busy.load()) return;
  const std::string page = frontPage();
  // The two dialog pages have a script waiting on them, and finishPrompt and finishFields answer
  // only while their page is in front. Switching to the browser would leave the script without its
  // answer.
  if (page == "prompt" || page == "fields" || page == "about") return;
  // Built anew for each opening, so the listing and start directory are current.
  browser = newLoadBrowser();
  pages->addPage("browse", browser->Root, true, false);
  pages->switchToPage("browse");
  app.setFocus(browser->FocusPrimitive());
}

void AppUI::hideBrowse() { showMainPage(); }

void AppUI::loadChosenPath(const std::string& path) {
  // Checked again because a run may have started since the browser was opened.
  if (busy.load()) return;
  Result<std::string> script = host::compilePathScript(path);
  if (!script) {
    hideBrowse();
    appendResponse("Error: " + script.error().message() + "\n");
    return;
  }
  // Remembered only once a script could be made for the path, so a refused file does not move the
  // next start directory.
  lastChooserPath = path;
  hideBrowse();
  sendScript(script.value(), false);
}

}  // namespace wexel::tui
