/*
 * Builds the shell's window from Qt widgets and carries out the view's interface on them. Enter in
 * the prompt and the Send button both run the send hook; key presses in the window first pass an
 * application-wide filter that asks the keyLatch hook. Output reaches a pane through
 * setPaneText(), which holds the text back while something is selected there; the pane's
 * selectionChanged signal then leads to showHeldText(), which delivers it. Dialogs open without
 * blocking and answer through callbacks. The widgets belong to the window by Qt parentage, so the
 * destructor deletes just the filter and the window.
 */
#include "wexelgui/qt/shell_view.h"
#include "wexelgui/qt/modal.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "wexelgui/qt/enter_dialog.h"
#include "wexelgui/qt/file_dialog.h"
#include "wexelgui/qt/menu_bar_widget.h"
#include "wexelgui/qt/plain_text_edit.h"

namespace wexel::lumo {

namespace {

// The toolkit name of a key: "Escape", "F1" … "F12", "Return", "KP_Enter",
// else Qt's own text for it ("A", "Space").
std::string keyNameOf(const QKeyEvent* e) {
  const int k = e->key();
  if (k == Qt::Key_Escape) return "Escape";
  // Qt numbers the function keys in sequence: F5 is Key_F1 + 4, so the sum gives 5 and the name
  // "F5".
  if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return "F" + std::to_string(k - Qt::Key_F1 + 1);
  if (k == Qt::Key_Return) return "Return";
  if (k == Qt::Key_Enter) return "KP_Enter";
  // Only the key code is named, without modifiers: A and Shift+A both give "A".
  return QKeySequence(k).toString(QKeySequence::PortableText).toStdString();
}

// The reverse, for keys that tests press.
std::pair<int, QString> keyOfName(const std::string& name) {
  if (name == "Escape") return {Qt::Key_Escape, QString()};
  if (name == "Return") return {Qt::Key_Return, "\r"};
  if (name == "KP_Enter") return {Qt::Key_Enter, "\r"};
  // The inverse of keyNameOf(): "F5" becomes Key_F1 + 5 - 1. The length test leaves the plain
  // letter "F" to the general case below. A longer name that starts with F must go on with a
  // number, as std::stoi throws otherwise.
  if (name.size() > 1 && name[0] == 'F') return {Qt::Key_F1 + std::stoi(name.substr(1)) - 1, QString()};
  QString text = QString::fromStdString(name);
  // The key code ignores case but the text is the name as given, so "a" sends Key_A with a
  // lower-case a.
  return {QKeySequence(text)[0].key(), text};
}

// The prompt's editor. It handles Enter itself and leaves other keys to the base class; its height
// starts at three rows of the current font.
class PromptEdit final : public PlainTextEdit {
 public:
  explicit PromptEdit(std::function<void()> send) : send_(std::move(send)) {
    setPlaceholderText(QString::fromUtf8("Wexel prompt \u2014 Enter send, Shift-Enter newline"));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus on instead of putting a tab character in the prompt.
    setTabChangesFocus(true);
    const int rows = 3;
    // Three text rows plus the document margin and the frame at both top and bottom. With a line
    // spacing of 17, a margin of 4 and a frame of 1 that is 51 + 8 + 2 = 61.
    minHeight_ = fontMetrics().lineSpacing() * rows + 2 * int(document()->documentMargin()) + 2 * frameWidth();
    setMinimumHeight(minHeight_);
    // The panes take the window's height; the prompt keeps its rows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  }
  // The height hint equals the minimum, so the layout is asked for three rows and not for the base
  // class's own height.
  QSize sizeHint() const override { return {PlainTextEdit::sizeHint().width(), minHeight_}; }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Only Shift makes a difference, so Ctrl+Enter sends as well. The key is used up even when no
    // send callback is set: Enter alone never adds a line.
    if (enter && !(e->modifiers() & Qt::ShiftModifier)) {
      if (send_) send_();
      return;
    }
    if (enter) {
      // Inserting "\n" starts a new text block; Qt's own handling of Shift+Enter would put a line
      // separator inside the current one.
      insertPlainText("\n");
      return;
    }
    PlainTextEdit::keyPressEvent(e);
  }

 private:
  std::function<void()> send_;
  int minHeight_ = 0;
};

QPlainTextEdit* newReadOnlyPane(const char* placeholder) {
  auto* pane = new PlainTextEdit;
  pane->setReadOnly(true);
  // Set after setReadOnly(), which chooses interaction flags of its own; in the other order
  // selection by keyboard could be lost.
  pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  pane->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  pane->setPlaceholderText(QString::fromUtf8(placeholder));
  return pane;
}

// The shell's window: its close button does nothing; the program ends only
// through Quit.
class ShellWindow final : public QWidget {
 public:
  // fn never runs inside this call: before the first expose it is queued, afterwards it goes
  // through a zero timer. The window is the timer's context, so a pending fn is dropped if the
  // window is destroyed first.
  void whenExposed(std::function<void()> fn) {
    if (exposed_) {
      QTimer::singleShot(0, this, std::move(fn));
      return;
    }
    afterExpose_.push_back(std::move(fn));
  }

 protected:
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
  bool eventFilter(QObject* obj, QEvent* ev) override {
    // The native window can be exposed many times; exposed_ lets only the first one release the
    // queue. The event itself is passed on, since the filter returns false in either case.
    if (ev->type() == QEvent::Expose && obj == windowHandle() && windowHandle()->isExposed() && !exposed_) {
      exposed_ = true;
      for (auto& fn : afterExpose_) QTimer::singleShot(0, this, std::move(fn));
      afterExpose_.clear();
    }
    return false;
  }
  void showEvent(QShowEvent*) override {
    // The expose event goes to the native window, which may not exist before the widget is shown,
    // so the filter is installed here and not in a constructor. watching_ keeps a later show from
    // installing it again.
    if (windowHandle() && !watching_) {
      watching_ = true;
      windowHandle()->installEventFilter(this);
    }
  }

 private:
  bool exposed_ = false;
  bool watching_ = false;
  std::vector<std::function<void()>> afterExpose_;
};

// Sees every key pressed in the window before the widget it is meant for.
class KeyLatchFilter final : public QObject {
 public:
  KeyLatchFilter(QWidget* window, std::function<bool(const std::string&)> latch)
      : window_(window), latch_(std::move(latch)) {}

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    // The receiver first: events for objects outside the window (such as
    // the wake-ups other threads post) are not looked at.
    auto* w = qobject_cast<QWidget*>(obj);
    // A dialog is a window of its own, so keys pressed in it fail the window() test and do not
    // reach the latch. Returning the latch's true stops the event before the focused widget gets
    // it.
    if (!w || w->window() != window_ || !latch_ || ev->type() != QEvent::KeyPress) return false;
    return latch_(keyNameOf(static_cast<QKeyEvent*>(ev)));
  }

 private:
  QWidget* window_;
  std::function<bool(const std::string&)> latch_;
};

// The raw widget pointers are valid until window_ is deleted, which the destructor does; filter_
// has no parent and is deleted separately. Lambdas connected to the panes capture this, so the
// panes must not outlive the view.
class QtShellView final : public ShellView {
 public:
  QtShellView(const std::string& title, std::shared_ptr<MenuBar> bar, ShellHooks hooks);
  ~QtShellView() override;

  void show() override {
    window_->show();
    window_->raise();
    window_->activateWindow();
    prompt_->setFocus();
  }
  void resize(int w, int h) override { window_->resize(w, h); }
  void whenExposed(std::function<void()> fn) override { window_->whenExposed(std::move(fn)); }

  std::string promptText() const override { return prompt_->toPlainText().toStdString(); }
  void setPromptText(const std::string& text) override {
    prompt_->setPlainText(QString::fromStdString(text));
    // setPlainText() leaves the cursor at the start; at the end, typing continues the text that
    // was set.
    prompt_->moveCursor(QTextCursor::End);
  }
  void focusPrompt() override { prompt_->setFocus(); }

  bool setPaneText(Pane p, const std::string& text, bool stick) override;
  std::string paneText(Pane p) const override { return pane(p)->toPlainText().toStdString(); }
  bool paneHasFocus(Pane p) const override { return pane(p)->hasFocus(); }
  // Any number other than 1 shows the first pair, so the index is always a valid page.
  void showPanePair(int which) override { stack_->setCurrentIndex(which == 1 ? 1 : 0); }
  int shownPanePair() const override { return stack_->currentIndex(); }

  void applyBusy(bool busy) override;
  std::string statusText() const override { return status_->text().toStdString(); }
  bool promptEnabled() const override { return prompt_->isEnabled(); }
  void editCommand(EditCommand c) override;

  double canvasScale() const override { return window_->devicePixelRatioF(); }
  int pixelWidth() const override {
    // A window without a width yet counts as 720 units wide; at a scale of 1.5 the result is 1080
    // device pixels.
    int w = window_->width() > 0 ? window_->width() : 720;
    return int(std::lround(w * canvasScale()));
  }

  void showInformation(const std::string& title, const std::string& text) override;
  void askYesNo(const std::string& title, const std::string& text, std::function<void(bool)> done) override;
  void askChoice(const std::string& title, const std::string& text, const std::vector<std::string>& options,
                 const std::string& selected, std::function<void(std::optional<std::string>)> done) override;
  void openFile(const std::string& startDir, std::function<void(const std::string&)> done) override;

  void pressKey(KeyTarget target, const std::string& keyName, bool shift) override;
  void selectPane(Pane p) override {
    QPlainTextEdit* e = pane(p);
    e->setFocus();
    e->selectAll();
  }

 private:
  // The values of Pane are used directly as indexes into panes_ and held_, so they must stay 0 to
  // 3 as long as both arrays have four slots.
  QPlainTextEdit* pane(Pane p) const { return panes_[size_t(p)]; }
  // Shows the text a pane refused while text was selected in it, once the
  // selection has gone.
  void showHeldText(Pane p);

  ShellHooks hooks_;
  std::shared_ptr<MenuBar> bar_;
  ShellWindow* window_ = nullptr;
  PromptEdit* prompt_ = nullptr;
  QPushButton* send_ = nullptr;
  QLabel* status_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::array<QPlainTextEdit*, 4> panes_{};
  // The last text each pane refused while text was selected in it, with its
  // stick; shown when the selection goes rather than with the next text.
  std::array<std::optional<std::pair<std::string, bool>>, 4> held_{};
  KeyLatchFilter* filter_ = nullptr;
  QPointer<QFileDialog> loadDialog_;  // the open Load dialog
};

// Puts two panes over each other, with topShare as the top one's percentage. For 72 the starting
// sizes are 720 and 280, which the splitter scales to the height it really has; the stretch
// factors 72 and 28 share out later changes of height.
QSplitter* newPanePair(QWidget* top, QWidget* bottom, int topShare) {
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(top);
  split->addWidget(bottom);
  split->setStretchFactor(0, topShare);
  split->setStretchFactor(1, 100 - topShare);
  split->setSizes({topShare * 10, (100 - topShare) * 10});
  split->setChildrenCollapsible(false);
  return split;
}

QtShellView::QtShellView(const std::string& title, std::shared_ptr<MenuBar> bar, ShellHooks hooks)
    : hooks_(std::move(hooks)), bar_(std::move(bar)) {
  window_ = new ShellWindow;
  window_->setWindowTitle(QString::fromStdString(title));
  setMainWindow(window_);

  panes_[size_t(Pane::Response)] = newReadOnlyPane("Response");
  panes_[size_t(Pane::History)] = newReadOnlyPane("History");
  panes_[size_t(Pane::Stdout)] = newReadOnlyPane("$, Errors (Stdout)");
  panes_[size_t(Pane::Stderr)] = newReadOnlyPane("$$ (Stderr)");
  // The signal is sent for each change of selection, also while one is being made; showHeldText()
  // sorts out which changes matter.
  for (size_t i = 0; i < panes_.size(); ++i)
    QObject::connect(panes_[i], &QPlainTextEdit::selectionChanged, panes_[i], [this, i] { showHeldText(Pane(i)); });

  prompt_ = new PromptEdit(hooks_.send);
  send_ = new QPushButton("Send");
  QObject::connect(send_, &QPushButton::clicked, [send = hooks_.send] {
    if (send) send();
  });
  status_ = new QLabel;
  status_->setAlignment(Qt::AlignCenter);
  // Needs prompt_, send_ and status_, so it comes after all three are made; it gives the status
  // its first text and colour.
  applyBusy(false);

  stack_ = new QStackedWidget;
  // The order of these two pages is the pair number that showPanePair() and shownPanePair() use.
  stack_->addWidget(newPanePair(pane(Pane::Response), pane(Pane::History), 72));
  stack_->addWidget(newPanePair(pane(Pane::Stdout), pane(Pane::Stderr), 50));
  stack_->setCurrentIndex(0);

  auto* column = new QVBoxLayout;
  column->addWidget(send_);
  column->addWidget(status_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  auto* promptRow = new QHBoxLayout;
  promptRow->addWidget(prompt_, 1);
  promptRow->addLayout(column);
  auto* body = new QVBoxLayout;
  body->addWidget(stack_, 1);
  body->addLayout(promptRow);

  auto* content = new QVBoxLayout(window_);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  if (bar_) content->addWidget(newMenuBarWidget(*bar_, window_));
  auto* bodyHost = new QWidget;
  bodyHost->setLayout(body);
  content->addWidget(bodyHost, 1);

  // The key name is appended as it is: "S" is bound as Ctrl+S. Each connection keeps its own copy
  // of the callback, and an empty callback makes the shortcut do nothing.
  for (auto& [key, fn] : hooks_.controlShortcuts) {
    auto* sc = new QShortcut(QKeySequence(QString::fromStdString("Ctrl+" + key)), window_);
    sc->setContext(Qt::WindowShortcut);
    QObject::connect(sc, &QShortcut::activated, [fn = fn] {
      if (fn) fn();
    });
  }
  // Installed on the application because a filter on window_ would see only the events sent to the
  // window itself, not those of the prompt and the panes inside it.
  filter_ = new KeyLatchFilter(window_, hooks_.keyLatch);
  qApp->installEventFilter(filter_);
}

QtShellView::~QtShellView() {
  // The filter goes first, so no event sent while the window is torn down can reach the latch.
  qApp->removeEventFilter(filter_);
  delete filter_;
  delete window_;
}

bool QtShellView::setPaneText(Pane p, const std::string& text, bool stick) {
  QPlainTextEdit* e = pane(p);
  QTextCursor cur = e->textCursor();
  if (cur.hasSelection()) {
    // One slot per pane: a text refused later replaces the one held before, so only the newest is
    // shown when the selection goes.
    held_[size_t(p)] = std::make_pair(text, stick);
    return false;
  }
  // An accepted text makes a held one out of date. Without the reset, a showHeldText() timer
  // already waiting would put the older text over this one.
  held_[size_t(p)].reset();
  // Read before setPlainText(), which moves the cursor and the scroll bars.
  const int row = cur.blockNumber(), col = cur.positionInBlock();
  const int vscroll = e->verticalScrollBar()->value(), hscroll = e->horizontalScrollBar()->value();
  e->setPlainText(QString::fromStdString(text));
  // Blocks count from 0, so the number of newlines is the number of the last block: "a\nb\n" has
  // two, and block 2 is the empty line at the end.
  const int lines = int(std::count(text.begin(), text.end(), '\n'));
  QTextDocument* doc = e->document();
  if (stick) {
    QTextBlock b = doc->findBlockByNumber(lines);
    QTextCursor c(b.isValid() ? b : doc->lastBlock());
    e->setTextCursor(c);
    e->verticalScrollBar()->setValue(e->verticalScrollBar()->maximum());
  } else {
    // If the text got shorter the cursor goes to the last line: from row 10, a text with 3
    // newlines leaves it in block 3.
    QTextBlock b = doc->findBlockByNumber(std::min(lines, row));
    if (!b.isValid()) b = doc->lastBlock();
    QTextCursor c(b);
    // length() counts the block's end mark, so the last column is length() - 1. Column 8 in a line
    // "abc" becomes min(8, 3) = 3, the end of the line.
    c.setPosition(b.position() + std::min(col, std::max(0, b.length() - 1)));
    e->setTextCursor(c);
    // The scroll bars come after the cursor, because setTextCursor() may scroll to make the cursor
    // visible. A value past the new range is cut to it by the scroll bar.
    e->verticalScrollBar()->setValue(vscroll);
    e->horizontalScrollBar()->setValue(hscroll);
  }
  e->viewport()->update();
  return true;
}

void QtShellView::showHeldText(Pane p) {
  // Nothing to do if no text is held, or if the selection has only changed and not gone.
  if (!held_[size_t(p)] || pane(p)->textCursor().hasSelection()) return;
  // On the next turn of the loop: the pane is still in the middle of the
  // key or click that cleared the selection.
  QTimer::singleShot(0, pane(p), [this, p] {
    // The slot is emptied and its text moved to a local first: setPaneText() resets the slot,
    // which would destroy a string passed from it by reference. If text is selected again by now,
    // setPaneText() simply holds this one once more. When several timers were started, the later
    // ones find the slot empty.
    if (auto held = std::exchange(held_[size_t(p)], std::nullopt)) setPaneText(p, held->first, held->second);
  });
}

void QtShellView::applyBusy(bool busy) {
  status_->setText(busy ? "busy" : "idle");
  // A palette, not a style sheet: the style-sheet engine costs the start-up
  // more than the whole label.
  QPalette pal = status_->palette();
  pal.setColor(QPalette::WindowText, busy ? QColor(192, 0, 0) : QColor(0, 0, 0));
  status_->setPalette(pal);
  status_->update();
  // Disabling the prompt takes the focus from it, and enabling it does not give the focus back;
  // that takes focusPrompt().
  prompt_->setEnabled(!busy);
  send_->setEnabled(!busy);
}

void QtShellView::editCommand(EditCommand c) {
  QWidget* focus = QApplication::focusWidget();
  // A focused widget counts only if it is a text editor in this window; with the focus on a button
  // or in a dialog, the command goes to the prompt.
  auto* target = qobject_cast<QPlainTextEdit*>(focus && focus->window() == window_ ? focus : nullptr);
  if (!target) target = prompt_;
  // The panes are read-only, and the prompt is disabled while a line runs:
  // text selected there can be copied, nothing is cut from them or pasted
  // into them.
  if ((target->isReadOnly() || !target->isEnabled()) && c != EditCommand::Copy) return;
  switch (c) {
    case EditCommand::Cut:
      target->cut();
      break;
    case EditCommand::Copy:
      target->copy();
      break;
    case EditCommand::Paste:
      target->paste();
      break;
  }
}

void QtShellView::showInformation(const std::string& title, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(text),
                              QMessageBox::Ok, window_);
  // open() returns at once, so the box lives on the heap and deletes itself when it is closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void QtShellView::askYesNo(const std::string& title, const std::string& text, std::function<void(bool)> done) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                              QMessageBox::Yes | QMessageBox::No, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Only a click on Yes answers true; No, Escape and closing the box all answer false. The box
  // still exists here, as its deletion on close is deferred.
  QObject::connect(box, &QMessageBox::finished, [box, done = std::move(done)](int) {
    if (done) done(box->clickedButton() == box->button(QMessageBox::Yes));
  });
  box->open();
}

void QtShellView::askChoice(const std::string& title, const std::string& text, const std::vector<std::string>& options,
                            const std::string& selected, std::function<void(std::optional<std::string>)> done) {
  // Enter on a choice applies it, as Apply does; on the focused Cancel it
  // cancels.
  auto* dlg = new EnterDialog(window_);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(QString::fromStdString(title));
  auto* box = new QVBoxLayout(dlg);
  auto* label = new QLabel(QString::fromStdString(text));
  label->setWordWrap(true);
  box->addWidget(label);
  auto* group = new QButtonGroup(dlg);
  for (const std::string& o : options) {
    auto* r = new QRadioButton(QString::fromStdString(o));
    // If selected matches none of the options, no button starts out checked.
    r->setChecked(o == selected);
    group->addButton(r);
    box->addWidget(r);
  }
  box->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* apply = buttons->addButton("Apply", QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  // Buttons in a QDialog are auto-default unless told otherwise, and Qt could then let Enter press
  // one of them. Turning that off leaves Enter to submit, which clicks Apply.
  for (QPushButton* b : {apply, cancel}) b->setAutoDefault(false);
  dlg->submit = [apply] { apply->click(); };
  box->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  // Runs for both ways out, so done is called once per dialog. Apply with nothing checked answers
  // nullopt, the same as Cancel.
  QObject::connect(dlg, &QDialog::finished, [dlg, group, done = std::move(done)](int result) {
    (void)dlg;
    if (!done) return;
    if (result != QDialog::Accepted) return done(std::nullopt);
    QAbstractButton* b = group->checkedButton();
    done(b ? std::optional<std::string>(b->text().toStdString()) : std::nullopt);
  });
  dlg->resize(420, 320);
  dlg->open();
}

void QtShellView::openFile(const std::string& startDir, std::function<void(const std::string&)> done) {
  // The QPointer turns null when the dialog is deleted, which lets the next call build a new one.
  // While it is open, the done of a further call is dropped and the first one stays in force.
  if (loadDialog_) {
    loadDialog_->raise();
    loadDialog_->activateWindow();
    return;
  }
  auto* dlg = new FileDialog(window_, "Load");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setOption(QFileDialog::DontUseNativeDialog);
  dlg->setFileMode(QFileDialog::ExistingFile);
  dlg->setViewMode(QFileDialog::List);
  // Qt's dialog goes back to the folder it showed last, kept in its own
  // settings file across runs, whatever folder it was made with: the start
  // folder is set once it is made.
  const QString start = QString::fromStdString(startDir);
  // The empty test is needed because a QDir made from an empty path means the current directory,
  // which would pass the other two.
  if (const QDir dir(start); !start.isEmpty() && dir.exists() && dir.isReadable()) dlg->setDirectory(dir);
  // fileSelected is sent only when a file is accepted, so cancelling calls nothing.
  QObject::connect(dlg, &QFileDialog::fileSelected, [done = std::move(done)](const QString& path) {
    if (done && !path.isEmpty()) done(path.toStdString());
  });
  // Keys and clicks go to the dialog alone until it closes.
  dlg->setWindowModality(Qt::WindowModal);
  loadDialog_ = dlg;
  dlg->show();
  // Measured once the dialog is shown and laid out: a minimum of 400 by 200 gives 600 by 400.
  QSize min = dlg->minimumSizeHint();
  dlg->resize(int(min.width() * 1.5), min.height() * 2);
}

void QtShellView::pressKey(KeyTarget target, const std::string& keyName, bool shift) {
  QWidget* to = window_;
  switch (target) {
    case KeyTarget::Prompt:
      to = prompt_;
      break;
    case KeyTarget::Response:
      to = pane(Pane::Response);
      break;
    case KeyTarget::History:
      to = pane(Pane::History);
      break;
    case KeyTarget::Stdout:
      to = pane(Pane::Stdout);
      break;
    case KeyTarget::Stderr:
      to = pane(Pane::Stderr);
      break;
    case KeyTarget::Window:
      // With the focus cleared, the key goes to the window itself and no editor takes it.
      if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
      break;
  }
  if (to != window_) to->setFocus();
  auto [key, text] = keyOfName(keyName);
  const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  // sendEvent() delivers directly, so the handlers have run when pressKey() returns. The event
  // passes the application's filters on its way, so the key latch sees it as it sees a real key.
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(to, &release);
}

}  // namespace

std::unique_ptr<ShellView> ShellView::build(const std::string& title, std::shared_ptr<MenuBar> bar,
                                            ShellHooks hooks) {
  return std::make_unique<QtShellView>(title, std::move(bar), std::move(hooks));
}

std::string ShellView::clipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

void ShellView::setClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace wexel::lumo
