// The widgets of the desktop shell's window, behind a small interface that
// knows nothing of the language: a multi-line prompt with a Send button and
// a status text, four read-only output panes in two pairs (Response over
// History, Stdout over Stderr) of which one is shown, our menu bar on top,
// and the dialogs the shell opens on the window. The shell (wexelgui/)
// decides what everything means; tests drive the same interface.
//
// Everything here runs on the GUI thread. Panes are read-only, not
// disabled, so their text can be selected and copied.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wexelgui/qt/menus.h"

namespace wexel::lumo {

enum class Pane : int { Response = 0, History = 1, Stdout = 2, Stderr = 3 };
enum class EditCommand { Cut, Copy, Paste };
// Where a test's key goes: the prompt, a pane, or the window itself with
// no widget focused.
enum class KeyTarget { Prompt, Response, History, Stdout, Stderr, Window };

struct ShellHooks {
  // Enter (without Shift) in the prompt, or the Send button.
  std::function<void()> send;
  // Every key pressed anywhere in the window goes here first, by its
  // toolkit name ("Escape", "F5", "A"); true consumes it.
  std::function<bool(const std::string& keyName)> keyLatch;
  // Control plus a key name, bound on the window.
  std::vector<std::pair<std::string, std::function<void()>>> controlShortcuts;
};

class ShellView {
 public:
  // Builds the window titled `title`, not shown, with the menu bar on top.
  // The close button leaves the window open.
  static std::unique_ptr<ShellView> build(const std::string& title, std::shared_ptr<MenuBar> bar, ShellHooks hooks);
  virtual ~ShellView() = default;

  virtual void show() = 0;
  // Runs fn once, on a later turn of the loop, after the window is first
  // exposed (mapped and drawn): work that must not hold up the window.
  virtual void whenExposed(std::function<void()> fn) = 0;
  virtual void resize(int width, int height) = 0;

  virtual std::string promptText() const = 0;
  virtual void setPromptText(const std::string& text) = 0;
  virtual void focusPrompt() = 0;

  // Replaces a pane's text unless text is selected in it (then false, and
  // the pane takes the text, or a later refused one, once the selection
  // goes). With stick the view follows the end; without, the cursor and the
  // scroll position stay where they were.
  virtual bool setPaneText(Pane p, const std::string& text, bool stick) = 0;
  virtual std::string paneText(Pane p) const = 0;
  virtual bool paneHasFocus(Pane p) const = 0;
  // 0: Response over History; 1: Stdout over Stderr.
  virtual void showPanePair(int which) = 0;
  virtual int shownPanePair() const = 0;

  // "busy" in (192, 0, 0) with the prompt and Send disabled, or "idle" in
  // black with both enabled.
  virtual void applyBusy(bool busy) = 0;
  virtual std::string statusText() const = 0;
  virtual bool promptEnabled() const = 0;

  // Cut, Copy or Paste on the focused widget, or the prompt when nothing
  // has focus; a read-only pane takes Copy only.
  virtual void editCommand(EditCommand c) = 0;

  // The window's device pixels per unit, and its width in device pixels.
  virtual double canvasScale() const = 0;
  virtual int pixelWidth() const = 0;

  // Dialogs on the window; each answers through its callback, later.
  virtual void showInformation(const std::string& title, const std::string& text) = 0;
  virtual void askYesNo(const std::string& title, const std::string& text, std::function<void(bool yes)> done) = 0;
  // Apply (with the selected option, if any) or Cancel (none).
  virtual void askChoice(const std::string& title, const std::string& text, const std::vector<std::string>& options,
                         const std::string& selected, std::function<void(std::optional<std::string>)> done) = 0;
  // A file chooser in list view, modal to the window, starting in startDir
  // when that is not empty and can be listed; a name typed in it is taken
  // from the folder it shows. done gets the chosen path, never called on
  // cancel. While one is open another call brings it forward instead.
  virtual void openFile(const std::string& startDir, std::function<void(const std::string& path)> done) = 0;

  // Tests: a key press as the user's, sent to the target.
  virtual void pressKey(KeyTarget target, const std::string& keyName, bool shift = false) = 0;
  // Tests: selects the whole text of a pane and gives it focus.
  virtual void selectPane(Pane p) = 0;
  // The clipboard's text.
  static std::string clipboardText();
  static void setClipboardText(const std::string& text);
};

}  // namespace wexel::lumo
