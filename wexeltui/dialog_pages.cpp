// The two dialog pages of the shell ("prompt" and "fields") and the thread
// that carries dialog requests to the screen. Everything but the drain loop
// runs on the screen thread; the pages answer only through the dialog
// channel's complete.
#include <thread>
#include <utility>

#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/utf8.h"
#include "wexelhost/dialog_values.h"
#include "wexeltui/shell.h"

namespace wexel::tui {

using namespace tk;

// ---------------------------------------------------------------- the drain

void AppUI::startUIReqDrain() {
  // Starts the one thread that takes requests from the dialog channel. It waits only until a page
  // has been shown, not until the user answers; the answer is sent later from the screen thread by
  // finishPrompt or finishFields.
  host::DialogChannel& dialogs = Dialogs();
  dialogs.arm();
  std::weak_ptr<AppUI> weak = weak_from_this();
  // The channel lives as long as the process, and so does this thread; it
  // holds the window only while it hands one request over.
  std::thread([weak, &dialogs] {
    for (;;) {
      std::optional<host::UiRequestPtr> req = dialogs.nextRequest();
      // An empty optional means that no more requests will come and ends the thread. That differs
      // from a null request inside it, which is passed on and answered with an error.
      if (!req) return;
      bool shown = false;
      if (std::shared_ptr<AppUI> ui = weak.lock()) {
        host::UiRequestPtr r = *req;
        // The update holds its own strong references, so the window and the request stay alive
        // while it is queued and run.
        shown = ui->app.queueUpdateAndWait([ui, r] { ui->dispatchUIReq(r); });
      }
      // No screen to show it on any more: the waiting script gets Cancel
      // instead of waiting for ever.
      if (!shown) dialogs.complete(host::CompleteChoice(0), (*req) ? (*req)->Id : 0);
    }
  }).detach();
}

// Each request either gets a page or is answered here with an error status. A branch that did
// neither would leave the script waiting.
void AppUI::dispatchUIReq(const host::UiRequestPtr& req) {
  if (!req) {
    auto r = std::make_shared<host::UiResponse>();
    r->Status = host::UiStatusError;
    r->Err = "nil UiRequest";
    Dialogs().complete(r);
    return;
  }
  switch (req->Cmd) {
    case host::UiCmdPrompt: showPromptReq(req); return;
    case host::UiCmdFields: showFieldReq(req); return;
    default: {
      auto r = std::make_shared<host::UiResponse>();
      r->Status = host::UiStatusError;
      r->Err = format("unsupported UiCmd %d", req->Cmd);
      Dialogs().complete(r, req->Id);
    }
  }
}

// ---------------------------------------------------------------- prompt page

Widget::Ptr AppUI::buildPromptPage() {
  promptBody = std::make_shared<TextView>();
  promptBody->setTextAlign(Align::Center);
  promptBody->setWordWrap(true);
  const Style buttonStyle{colors::White, colors::Blue};
  promptOk = std::make_shared<Button>("Ok");
  promptCancel = std::make_shared<Button>("Cancel");
  promptOk->setStyles(buttonStyle, Style{colors::Blue, colors::White});
  promptCancel->setStyles(buttonStyle, Style{colors::Blue, colors::White});
  // Ok answers with choice 1 and Cancel with 0; the keys below use the same numbers.
  promptOk->setSelectedFunc([this] { finishPrompt(1); });
  promptCancel->setSelectedFunc([this] { finishPrompt(0); });

  auto bodyArea = std::make_shared<Flex>(Flex::Direction::Column);
  bodyArea->addItem(nullptr, 0, 1).addItem(promptBody, 3, 0).addItem(nullptr, 0, 1);
  auto buttons = std::make_shared<Flex>(Flex::Direction::Row);
  buttons->addItem(nullptr, 0, 1).addItem(promptOk, 10, 0, true).addItem(nullptr, 2, 0).addItem(promptCancel, 10, 0).addItem(nullptr, 0, 1);
  promptForm = std::make_shared<Flex>(Flex::Direction::Column);
  promptForm->setBorder(true);
  promptForm->setTitle(" Prompt ");
  promptForm->addItem(bodyArea, 0, 1).addItem(buttons, 3, 0, true);
  promptForm->setInputCapture([this](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Tab) || ev.is(Key::Backtab)) {
      // The flag and the focus must change together, because Enter decides by the flag and not by
      // the focused widget.
      promptFocusOk = !promptFocusOk;
      app.setFocus(promptFocusOk ? promptOk.get() : promptCancel.get());
      return std::nullopt;
    }
    if (ev.is(Key::Enter)) {
      finishPrompt(promptFocusOk ? 1 : 0);
      return std::nullopt;
    }
    if (ev.is(Key::Esc)) {
      finishPrompt(0);
      return std::nullopt;
    }
    return ev;
  });
  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  column->addItem(nullptr, 0, 1).addItem(promptForm, 10, 0, true).addItem(nullptr, 0, 1);
  auto row = std::make_shared<Flex>(Flex::Direction::Row);
  row->addItem(nullptr, 0, 1).addItem(column, 60, 0, true).addItem(nullptr, 0, 1);
  return row;
}

void AppUI::showPromptReq(const host::UiRequestPtr& req) {
  // A missing parameter, or one of the wrong type, leaves the default: the title "Prompt", an
  // empty body, and Ok as the default button.
  std::string title = "Prompt", body;
  int64_t defaultButton = 1;
  if (const DynamicObject* p = req->Params.get()) {
    if (p->HasField("title")) {
      const Value& v = p->Get("title");
      if (v.isString()) title = std::string(v.asString());
    }
    if (p->HasField("bodyText")) {
      const Value& v = p->Get("bodyText");
      if (v.isString()) body = std::string(v.asString());
    }
    if (p->HasField("defaultButton") && p->Get("defaultButton").isInt()) defaultButton = p->Get("defaultButton").asInt();
  }
  promptForm->setTitle(" " + title + " ");
  // At most the first three lines of the body.
  std::string shown;
  size_t start = 0;
  // Copies lines until three are taken or the text ends, to fit the three rows given to the body:
  // "a\nb\nc\nd" shows a, b and c. A body ending in a line break keeps it, because start may equal
  // the size.
  for (int line = 0; line < 3 && start <= body.size(); ++line) {
    size_t nl = body.find('\n', start);
    if (line > 0) shown += '\n';
    if (nl == std::string::npos) {
      shown += body.substr(start);
      break;
    }
    shown += body.substr(start, nl - start);
    start = nl + 1;
  }
  promptBody->setText(shown);
  // Only a default button of 0 puts the focus on Cancel; any other number means Ok.
  promptFocusOk = defaultButton != 0;
  // Kept for finishPrompt, which sends the answer under this id.
  promptReqId = req->Id;
  pages->switchToPage("prompt");
  app.setFocus(promptFocusOk ? promptOk.get() : promptCancel.get());
}

void AppUI::finishPrompt(int64_t choice) {
  // Answers at most once for each showing: after the first answer the main page is in front, so a
  // further key or click does nothing here. The check must therefore come before showMainPage.
  if (frontPage() != "prompt") return;
  showMainPage();
  // The exchange clears the stored id as it is used, so it cannot be sent with a later answer.
  Dialogs().complete(host::CompleteChoice(choice), std::exchange(promptReqId, 0));
}

// ---------------------------------------------------------------- fields page

Widget::Ptr AppUI::buildFieldsPage() {
  fieldsInstr = std::make_shared<TextView>();
  fieldsInstr->setWordWrap(true);
  fieldsForm = std::make_shared<Form>();
  fieldsError = std::make_shared<TextView>();
  fieldsError->setTextStyle(Style{colors::Red, Color::defaultColor()});
  const Style buttonStyle{colors::White, colors::Blue};
  fieldsOk = std::make_shared<Button>("Ok");
  fieldsCancel = std::make_shared<Button>("Cancel");
  fieldsOk->setStyles(buttonStyle, Style{colors::Blue, colors::White});
  fieldsCancel->setStyles(buttonStyle, Style{colors::Blue, colors::White});
  fieldsOk->setSelectedFunc([this] { acceptFields(); });
  fieldsCancel->setSelectedFunc([this] { finishFields(0, nullptr); });
  auto buttons = std::make_shared<Flex>(Flex::Direction::Row);
  buttons->addItem(nullptr, 0, 1).addItem(fieldsOk, 10, 0).addItem(nullptr, 2, 0).addItem(fieldsCancel, 10, 0).addItem(nullptr, 0, 1);
  fieldsRoot = std::make_shared<Flex>(Flex::Direction::Column);
  fieldsRoot->setBorder(true);
  fieldsRoot->setTitle(" Fields ");
  // The instruction row starts with no height; showFieldReq gives it two rows when there is a body
  // text.
  fieldsRoot->addItem(fieldsInstr, 0, 0)
      .addItem(fieldsForm, 0, 1, true)
      .addItem(fieldsError, 1, 0)
      .addItem(buttons, 3, 0);
  // The form's own Tab order stays inside its items; Tab past the last
  // item reaches Ok, then Cancel, then the first item again.
  fieldsRoot->setInputCapture([this](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.is(Key::Esc)) {
      finishFields(0, nullptr);
      return std::nullopt;
    }
    // This capture adds Ok and Cancel to the form's own order. With three items Tab goes 0, 1, 2,
    // Ok, Cancel and back to 0, and Backtab goes the other way round.
    const bool fwd = ev.is(Key::Tab), back = ev.is(Key::Backtab);
    Widget* f = app.focused();
    if (f == fieldsOk.get() && (fwd || back)) {
      if (fwd) app.setFocus(fieldsCancel.get());
      else fieldsForm->setFocusIndex(fieldsForm->itemCount() - 1), app.setFocus(fieldsForm.get());
      return std::nullopt;
    }
    if (f == fieldsCancel.get() && (fwd || back)) {
      if (back) app.setFocus(fieldsOk.get());
      else fieldsForm->setFocusIndex(0), app.setFocus(fieldsForm.get());
      return std::nullopt;
    }
    const int n = fieldsForm->itemCount();
    const int at = fieldsForm->focusIndex();
    // With no items n - 1 is -1, which could equal the index of a form without a current item; the
    // n > 0 test rules that out.
    if ((fwd || ev.is(Key::Enter)) && at == n - 1 && n > 0) {
      // Enter toggles a checkbox; only Tab leaves one.
      if (ev.is(Key::Enter) && !fieldsCtrls.empty() && fieldsCtrls.back().check) return ev;
      app.setFocus(fieldsOk.get());
      return std::nullopt;
    }
    // Backtab from the first item wraps to Cancel, the last stop of the ring.
    if (back && at == 0) {
      app.setFocus(fieldsCancel.get());
      return std::nullopt;
    }
    return ev;
  });
  auto column = std::make_shared<Flex>(Flex::Direction::Column);
  column->addItem(nullptr, 0, 1).addItem(fieldsRoot, 0, 2, true).addItem(nullptr, 0, 1);
  auto row = std::make_shared<Flex>(Flex::Direction::Row);
  row->addItem(nullptr, 0, 1).addItem(column, 64, 0, true).addItem(nullptr, 0, 1);
  return row;
}

void AppUI::showFieldReq(const host::UiRequestPtr& req) {
  host::FieldDialogParams params;
  // Validation throws on bad parameters. The exception must not leave this function, which runs as
  // a screen update, and the script still needs an answer.
  try {
    params = host::ValidateFieldDialogParams(req->Params.get());
  } catch (...) {
    // The same checks passed before the request was sent.
    auto r = std::make_shared<host::UiResponse>();
    r->Status = host::UiStatusError;
    r->Err = "invalid field dialog parameters";
    Dialogs().complete(r, req->Id);
    return;
  }
  // Kept until Ok is pressed: acceptFields passes these specs to the harvest together with the
  // controls' contents.
  fieldsSpecs = params.fields;
  fieldsReqId = req->Id;
  // The page is reused between requests, so the error text, rows and controls of the previous one
  // are cleared before the new ones are added.
  fieldsError->setText("");
  fieldsRoot->setTitle(" " + params.title + " ");
  std::string body(stringTrim(params.bodyText));
  fieldsInstr->setText(body);
  // An empty body gives up its two rows to the form and is hidden.
  fieldsRoot->resizeItem(fieldsInstr.get(), body.empty() ? 0 : 2, 0);
  fieldsInstr->setVisible(!body.empty());
  fieldsForm->clear(true);
  fieldsCtrls.clear();
  // Adds one control per spec in the same order, so a row number means the same field in
  // fieldsSpecs, fieldsCtrls and the harvest's failedRow.
  for (const host::FieldSpec& spec : fieldsSpecs) {
    // Exactly one of the two pointers is filled in below: the checkbox for a boolean field, the
    // input for any other kind. The key handling and acceptFields tell the kinds apart by which
    // one is set.
    FieldCtrl ctrl{spec, nullptr, nullptr};
    if (spec.Kind == host::FieldBool) {
      ctrl.check = fieldsForm->addCheckbox(spec.Name + " ", spec.Default.isBool() && spec.Default.asBool());
    } else {
      const int width = spec.Kind == host::FieldString ? 0 : 14;
      ctrl.input = fieldsForm->addInputField(spec.Name + ": ", host::formatFieldDefault(spec.Kind, spec.Default), width);
      trackEditTarget(ctrl.input.get());
    }
    fieldsCtrls.push_back(std::move(ctrl));
  }
  pages->switchToPage("fields");
  fieldsForm->setFocusIndex(0);
  app.setFocus(fieldsForm.get());
}

// Reads the controls and lets the harvest check them against the specs. The unused half of each
// input is neutral: a checkbox row gives empty text, and a text row gives false.
void AppUI::acceptFields() {
  std::vector<host::FieldInput> inputs;
  inputs.reserve(fieldsCtrls.size());
  for (const FieldCtrl& c : fieldsCtrls)
    inputs.push_back({c.input ? c.input->text() : "", c.check && c.check->checked()});
  host::FieldHarvest h = host::harvestFields(fieldsSpecs, inputs);
  if (!h.ok()) {
    // The page stays open with the message and nothing is sent, so the script goes on waiting
    // until the input is accepted or cancelled.
    fieldsError->setText(h.error);
    if (h.failedRow < fieldsCtrls.size()) app.setFocus(fieldsCtrls[h.failedRow].input.get());
    return;
  }
  finishFields(1, std::move(h.fields));
}

void AppUI::finishFields(int64_t choice, Ref<DynamicObject> fields) {
  // As with the prompt, only the first answer for a shown page counts.
  if (frontPage() != "fields") return;
  showMainPage();
  const uint64_t id = std::exchange(fieldsReqId, 0);
  // Only choice 1 carries the fields. Any other choice is sent as a plain Cancel, and fields
  // passed with it are dropped.
  if (choice == 1) Dialogs().complete(host::CompleteFields(1, std::move(fields)), id);
  else Dialogs().complete(host::CompleteChoice(0), id);
}

// Goes through the finish functions when a dialog page is in front, so that the page is put away
// as well. Otherwise it still sends a Cancel, without an id, since a request may be waiting that
// has no page yet.
void AppUI::cancelDialogIfOpen() {
  const std::string page = frontPage();
  if (page == "fields") finishFields(0, nullptr);
  else if (page == "prompt") finishPrompt(0);
  else Dialogs().complete(host::CompleteChoice(0));
}

}  // namespace wexel::tui
