/*
 * Runs one modal dialog at a time for the whole process, letting a calling thread block while the
 * GUI thread shows the dialog. runModal takes the guard through ModalWait::begin, has the dialog
 * built on the GUI thread, sleeps in wait() and then takes the dialog down on the GUI thread.
 * Answers reach the sleeper through complete(), from the dialog's closers, its destruction, its
 * parent going away or the end of the loop. The guard's flag and pending set change together under
 * one mutex, while each wait keeps its own answer under another.
 */
#include "wexelgui/qt/modal.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <set>
#include <vector>

#include "wexelgui/qt/gui_thread.h"
#include "wexelgui/qt/widget.h"

namespace wexel::lumo {

namespace {

struct Guard {
  std::mutex mu;
  bool open = false;
  // Waits begun and not yet answered, so that the end of the GUI loop can
  // answer them (their dialogs can never close any more).
  std::set<ModalWait*> pending;
};

// Allocated once and never deleted, so it stays usable while other statics are being destroyed at
// exit.
Guard& guard() {
  static Guard* g = new Guard;
  return *g;
}

std::function<void(QWidget*)>& shownHook() {
  static auto* fn = new std::function<void(QWidget*)>;
  return *fn;
}

// The QPointer turns null when the window is destroyed, which lets firstAppWindow fall through to
// the script windows.
QPointer<QWidget>& mainWindow() {
  static auto* w = new QPointer<QWidget>;
  return *w;
}

// Completes a wait with 0 when the watched parent window is hidden or
// closed by the program or the user (not when it is only minimised).
class ParentWatch final : public QObject {
 public:
  ParentWatch(QWidget* parent, std::weak_ptr<ModalWait> wait, QObject* owner)
      : QObject(owner), wait_(std::move(wait)) {
    // Being a child of the dialog, the watch is deleted with it, and Qt then drops the filter from
    // the parent.
    parent->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // A hide that comes from the window system, as on minimising, is spontaneous and leaves the
    // dialog waiting.
    const bool gone = e->type() == QEvent::Close || (e->type() == QEvent::Hide && !e->spontaneous());
    if (gone)
      if (auto w = wait_.lock()) w->complete(0);
    return false;
  }

 private:
  std::weak_ptr<ModalWait> wait_;
};

}  // namespace

// ---------------------------------------------------------------- the wait

std::shared_ptr<ModalWait> ModalWait::begin(std::string* error) {
  Guard& g = guard();
  std::lock_guard lk(g.mu);
  if (g.open) {
    if (error) *error = kModalAlreadyOpen;
    return nullptr;
  }
  g.open = true;
  std::shared_ptr<ModalWait> w(new ModalWait);
  g.pending.insert(w.get());
  return w;
}

ModalWait::~ModalWait() { release(); }

// Reached from both wait() and the destructor; guardHeld_ makes the second call do nothing, so it
// cannot clear a guard that a later dialog has taken since.
void ModalWait::release() {
  {
    std::lock_guard lk(mu_);
    if (!guardHeld_) return;
    guardHeld_ = false;
  }
  Guard& g = guard();
  std::lock_guard lk(g.mu);
  g.open = false;
  g.pending.erase(this);
}

void ModalWait::complete(int64_t closerIndex, std::any data) {
  {
    std::lock_guard lk(mu_);
    // After OK has stored 1, the 0 sent by the dialog's destruction is dropped here.
    if (result_) return;
    result_ = ModalResult{closerIndex, std::move(data)};
  }
  cv_.notify_all();
}

bool ModalWait::completed() const {
  std::lock_guard lk(mu_);
  return result_.has_value();
}

ModalResult ModalWait::wait() {
  ModalResult r;
  {
    std::unique_lock lk(mu_);
    // The predicate also covers an answer that came before this thread began to wait.
    cv_.wait(lk, [&] { return result_.has_value(); });
    r = *result_;
  }
  release();
  return r;
}

bool modalOpen() {
  Guard& g = guard();
  std::lock_guard lk(g.mu);
  return g.open;
}

// ---------------------------------------------------------------- windows

void setMainWindow(QWidget* w) { mainWindow() = w; }

QWidget* firstAppWindow() {
  if (QWidget* w = mainWindow().data()) return w;
  for (const auto& win : openWindows())
    if (QWidget* q = win->qwidget()) return q;
  return nullptr;
}

void guardModalDialog(QWidget* dialog, QWidget* parent, const std::shared_ptr<ModalWait>& wait) {
  std::weak_ptr<ModalWait> weak = wait;
  QObject::connect(dialog, &QObject::destroyed, [weak] {
    if (auto w = weak.lock()) w->complete(0);
  });
  if (parent) new ParentWatch(parent, weak, dialog);
}

bool enterPressesDialog(QWidget* dialog, const QKeyEvent* e, const std::function<void()>& submit) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // Keypad Enter carries KeypadModifier, so it is masked out; Shift+Return still has a modifier
  // left and is refused.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
  if (!enter || mods != Qt::NoModifier) return false;
  if (auto* b = qobject_cast<QPushButton*>(dialog->focusWidget())) {
    // A focused but disabled button still uses up the key, without falling back to submit.
    if (b->isEnabled() && b->isVisible()) b->click();
  } else if (submit) {
    submit();
  }
  return true;
}

void setOnModalShown(std::function<void(QWidget*)> fn) {
  // Posted so that the hook is replaced on the same thread that calls it, which is why it has no
  // lock.
  postToGuiThread([fn = std::move(fn)]() mutable { shownHook() = std::move(fn); });
}

void modalShown(QWidget* dialog) {
  if (shownHook()) shownHook()(dialog);
}

// ---------------------------------------------------------------- the steps

void answerModalWaitsAtLoopEnd() {
  Guard& g = guard();
  std::vector<ModalWait*> waits;
  {
    std::lock_guard lk(g.mu);
    waits.assign(g.pending.begin(), g.pending.end());
  }
  for (ModalWait* w : waits) w->complete(0);
}

ModalOutcome runModal(const std::function<QWidget*(const std::shared_ptr<ModalWait>&)>& show,
                      const std::function<void(QWidget*)>& hide, bool queueTeardown) {
  ModalOutcome out;
  std::shared_ptr<ModalWait> wait = ModalWait::begin(&out.error);
  if (!wait) return out;
  auto dialog = std::make_shared<QPointer<QWidget>>();
  std::optional<std::string> err = callOnGuiThread([&] {
    QWidget* d = show(wait);
    *dialog = d;
    if (d) modalShown(d);
  });
  if (err) {
    out.error = *err;
    return out;  // the wait goes with `wait`, giving the guard back
  }
  out.result = wait->wait();
  // Captures copies, since a queued teardown can run after runModal has returned; the shared
  // QPointer reads null if the dialog is already gone.
  auto teardown = [dialog, hide] {
    QWidget* d = dialog->data();
    if (!d) return;
    if (hide) hide(d);
    d->hide();
    d->deleteLater();
  };
  if (queueTeardown) postToGuiThread(teardown);
  else (void)callOnGuiThread(teardown);
  return out;
}

}  // namespace wexel::lumo
