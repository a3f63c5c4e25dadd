// The input side of the shell: the prompt and Send, the busy state, posting
// a line as an onSend event, interpreting it on the interpreter thread, the
// key filters, the clipboard hooks and the Break and Quit commands.
#include <utility>

#include "internal/core/value/utf8.h"
#include "wexelhost/prompt.h"
#include "wexeltui/shell.h"

namespace wexel::tui {

using namespace tk;

void AppUI::submit() {
  std::string text(stringTrim(prompt->text()));
  if (!text.empty()) sendScript(text, true);
}

void AppUI::sendScript(const std::string& text, bool clearPrompt) {
  if (busy.load() || stringTrim(text).empty() || !sendFn) return;
  setBusy(true);
  if (clearPrompt) prompt->setText("", false);
  // The post may wait while the queue is full; the poster thread waits,
  // never the screen, which a running handler may be waiting for.
  EventPoster fn = sendFn;
  postLater([fn, text] { fn(Value(), {Value::string(text)}); });
}

void AppUI::setBusy(bool b) {
  busy.store(b);
  prompt->setDisabled(b);
  sendBtn->setDisabled(b);
  sendBtn->setLabel("Send");
  status->setText(shortcutLegend(b, clipboardOK));
}

void AppUI::requestBreak() {
  if (sess) sess.Break();
  cancelDialogIfOpen();
}

void AppUI::requestQuit() {
  if (!quitFn) {
    app.stop();
    return;
  }
  EventPoster fn = quitFn;
  postLater([fn] { fn(Value(), {}); });
}

// ---------------------------------------------------------------- key filters

std::optional<KeyEvent> AppUI::globalCapture(const KeyEvent& ev) {
  if (ev.is(Key::Esc)) {
    postLater([] { FeedEscLatch(0); });
    return ev;
  }
  if (ev.key >= Key::F1 && ev.key <= Key::F12) {
    const int64_t code = int64_t(ev.key) - int64_t(Key::F1) + 1;
    postLater([code] { FeedEscLatch(code); });
    return std::nullopt;
  }
  if (ev.isCtrl('b')) return requestBreak(), std::nullopt;
  if (ev.isCtrl('c')) return editCopy(), std::nullopt;
  if (ev.isCtrl('l')) return showBrowseLoad(), std::nullopt;
  if (ev.isCtrl('q')) return requestQuit(), std::nullopt;
  return ev;
}

std::optional<KeyEvent> AppUI::promptCapture(const KeyEvent& ev) {
  if (busy.load()) return std::nullopt;
  if ((ev.is(Key::Enter) && (ev.mods & ModShift)) || ev.isCtrl('j')) {
    insertNewline(prompt.get());
    return std::nullopt;
  }
  if (ev.is(Key::Enter)) {
    submit();
    return std::nullopt;
  }
  if (ev.is(Key::Tab) || ev.is(Key::Backtab)) return std::nullopt;
  return ev;
}

std::optional<KeyEvent> AppUI::readOnlyCapture(const KeyEvent& ev) {
  switch (ev.key) {
    case Key::Backspace:
    case Key::Delete:
    case Key::Enter:
    case Key::Tab:
    case Key::Backtab:
    case Key::Rune:
      return std::nullopt;
    default:
      break;
  }
  if (ev.isCtrl('v') || ev.isCtrl('x')) return std::nullopt;
  return ev;
}

void AppUI::insertNewline(TextArea* area) {
  area->insertText("\n");
  scrollCursorIntoView(area);
}

void AppUI::scrollCursorIntoView(TextArea* area) {
  if (area->innerRect().height <= 0) return;
  area->scrollToCursor();
}

void AppUI::wireOSClipboard(TextArea* area) {
  if (!clipboardOK) return;
  area->setClipboard([this](const std::string& text) { clipboard.write(text); }, [this] { return clipboard.read(); });
}

void AppUI::trackEditTarget(Widget* w) {
  w->setFocusFunc([this, w] { editTarget = w; });
}

// ---------------------------------------------------------------- one sent line

void AppUI::showInterpretOutcome(const std::string& text, bool addHistory, const std::string& output,
                                 const Status& err) {
  if (addHistory) appendHistory(text);
  if (!output.empty()) replayStdout(output);
  host::LineOutcome shown = host::describeLine(output, err);
  if (stdoutLog) replayStdout(shown.stdoutReport);
  appendResponse(shown.response);
  setBusy(false);
  if (frontPage() == "main") app.setFocus(prompt.get());
}

void AppUI::runInterpret(RunFrame* f, const std::string& text, bool addHistory) {
  TextOutcome r = InterpretInFrame(f, text);
  std::shared_ptr<AppUI> self = shared_from_this();
  // After the widget loop has ended the update never runs; the wait then
  // returns at once.
  app.queueUpdateAndWait([self, text, addHistory, out = r.output, err = r.err] {
    self->showInterpretOutcome(text, addHistory, out, err);
  });
  if (TakeByeRequest()) {
    // Posted from the queue's own reader: it never waits on a full queue.
    if (quitFn) quitFn(Value(), {});
    else app.stop();
    return;
  }
  if (!r.err.ok()) RaiseEventLoopRestart();
}

void AppUI::quitHandled(const std::optional<Error>& err) {
  std::shared_ptr<AppUI> self = shared_from_this();
  if (err) {
    std::string msg = "Error: " + err->message() + "\n";
    app.queueUpdateAndWait([self, msg] {
      self->appendResponse(msg);
      self->setBusy(false);
    });
    return;
  }
  app.queueUpdateAndWait([self] { self->app.stop(); });
}

}  // namespace wexel::tui
