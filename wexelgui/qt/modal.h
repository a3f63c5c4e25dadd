// Modal dialogs of our toolkit, in terms that know nothing of the language.
//
// A modal member of a script builds its dialog on the GUI thread while the
// calling thread waits, then blocks that thread on a one-slot wait until
// the dialog answers. One modal dialog is open at a time in the whole
// process: the guard is taken by ModalWait::begin and given back when the
// wait ends (or when a wait that was never waited on goes).
//
// A waiting thread must never hang for good: a dialog that is destroyed,
// whose parent window goes away, or whose GUI loop ends, answers 0.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QKeyEvent;
class QWidget;

namespace wexel::lumo {

// The answer of one modal dialog: 1 for its affirmative closer (OK,
// confirm, submit, a choice made), 0 for cancel, dismiss or any other
// close; and what it hands back, if anything.
struct ModalResult {
  int64_t closerIndex = 0;
  std::any data;
};

// The failure of a modal dialog asked for while another is open.
inline constexpr const char* kModalAlreadyOpen = "modal: already open";

class ModalWait {
 public:
  // Takes the process's modal guard: none, with "modal: already open" in
  // *error, while another modal dialog is open.
  static std::shared_ptr<ModalWait> begin(std::string* error);
  // Gives the guard back when the wait was never waited on.
  ~ModalWait();
  ModalWait(const ModalWait&) = delete;
  ModalWait& operator=(const ModalWait&) = delete;

  // Any thread, never waits: the first call is the answer; later calls do
  // nothing.
  void complete(int64_t closerIndex, std::any data = {});
  bool completed() const;
  // Blocks until the answer is in, then gives the guard back.
  ModalResult wait();

 private:
  ModalWait() = default;
  void release();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ModalResult> result_;
  bool guardHeld_ = true;
};

// Whether a modal dialog is open now (any thread).
bool modalOpen();

// The window modal dialogs open over when a member names none: the
// program's main window when it has one, else the first window shown by a
// script; null when there is none. GUI thread.
QWidget* firstAppWindow();
// GUI thread: the program's main window (the desktop shell's).
void setMainWindow(QWidget* w);

// GUI thread, after the dialog is shown: whatever ends the dialog without
// an answer (its destruction, its parent hidden or closed) completes the
// wait with 0.
void guardModalDialog(QWidget* dialog, QWidget* parent, const std::shared_ptr<ModalWait>& wait);

// GUI thread, from the keyPressEvent of a dialog that has no default
// button: Return or Enter (bare, or from the keypad) clicks the push button
// that has the keyboard focus, and anywhere else calls `submit`, as the
// dialog's affirmative button would. Whether it took the key.
bool enterPressesDialog(QWidget* dialog, const QKeyEvent* e, const std::function<void()>& submit);

// A hook that runs on the GUI thread after every modal dialog is shown,
// with the dialog; tests fill its fields and press its buttons through it.
// Empty by default; replaced by each call.
void setOnModalShown(std::function<void(QWidget* dialog)> fn);
// GUI thread: calls the hook (dialog builders call it after showing).
void modalShown(QWidget* dialog);

// The modal steps after the operands are checked and the parent found:
// takes the guard; on the GUI thread, with the caller waiting, `show`
// builds and shows the dialog (connecting its closers to the wait) and
// returns it; waits for the answer; then on the GUI thread `hide` takes the
// dialog down (waited for, or only queued when `queueTeardown`). The
// dialog is deleted after `hide`. Returns the answer, or the failure text
// ("modal: already open", "lumo: GUI loop not running").
struct ModalOutcome {
  ModalResult result;
  std::string error;  // empty on success
};
ModalOutcome runModal(const std::function<QWidget*(const std::shared_ptr<ModalWait>&)>& show,
                      const std::function<void(QWidget*)>& hide, bool queueTeardown = false);

// The GUI loop has ended (runLoop): no dialog can answer any more, so
// every wait still open answers 0.
void answerModalWaitsAtLoopEnd();

}  // namespace wexel::lumo
