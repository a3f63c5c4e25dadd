// The two dialog pages of the shell ("prompt" and "fields"), the thread
// that carries dialog requests to the screen, and the reading of typed
// field values. Everything but the drain loop runs on the screen thread;
// the pages answer only through Complete.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "internal/core/lib/text/string_words.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "wexelhost/dialog_values.h"
#include "wexeltui/shell.h"

namespace wexel::tui {

using namespace tk;

// ---------------------------------------------------------------- field values

std::string formatFloatDefault(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The fewest significant digits that read back as the same float.
  char buf[64];
  int digits = 0;
  for (; digits < 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::snprintf(buf, sizeof buf, "%.*e", digits, v);
  const char* e = std::strchr(buf, 'e');
  const int exp = e ? std::atoi(e + 1) : 0;
  std::string s;
  if (exp < -4 || exp >= 6) {
    s = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - exp), v);
    s = buf;
  }
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string formatDefault(const std::string&, int64_t kind, const Value& def) {
  switch (kind) {
    case FieldString: return def.isString() ? std::string(def.asString()) : "";
    case FieldInt: return def.isInt() ? std::to_string(def.asInt()) : "";
    case FieldFloat: return def.isFloat() ? formatFloatDefault(def.asFloat()) : "";
    default: return "";
  }
}

std::optional<int64_t> parseIntField(std::string_view text) {
  std::string_view t = stringTrim(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parseFloatField(std::string_view text) {
  std::string t(stringTrim(text));
  if (t.empty()) return std::nullopt;
  // Decimal notation only: sign, digits, fraction, exponent.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

// ---------------------------------------------------------------- the drain

void AppUI::startUIReqDrain() {
  ArmUI();
  std::weak_ptr<AppUI> weak = weak_from_this();
  std::shared_ptr<Chan<UiRequestPtr>> requests = UIRequests();
  // The request slot lives as long as the process, and so does this
  // thread; it holds the window only while it hands one request over.
  std::thread([weak, requests] {
    for (;;) {
      std::optional<UiRequestPtr> req = requests->Recv();
      if (!req) return;
      bool shown = false;
      if (std::shared_ptr<AppUI> ui = weak.lock()) {
        UiRequestPtr r = *req;
        shown = ui->app.queueUpdateAndWait([ui, r] { ui->dispatchUIReq(r); });
      }
      // No screen to show it on any more: the waiting script gets Cancel
      // instead of waiting for ever.
      if (!shown) Complete(CompleteChoice(0), (*req) ? (*req)->Id : 0);
    }
  }).detach();
}

void AppUI::dispatchUIReq(const UiRequestPtr& req) {
  if (!req) {
    auto r = std::make_shared<UiResponse>();
    r->Status = UiStatusError;
    r->Err = "nil UiRequest";
    Complete(r);
    return;
  }
  switch (req->Cmd) {
    case UiCmdPrompt: showPromptReq(req); return;
    case UiCmdFields: showFieldReq(req); return;
    default: {
      auto r = std::make_shared<UiResponse>();
      r->Status = UiStatusError;
      r->Err = format("unsupported UiCmd %d", req->Cmd);
      Complete(r, req->Id);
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

void AppUI::showPromptReq(const UiRequestPtr& req) {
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
  promptFocusOk = defaultButton != 0;
  promptReqId = req->Id;
  pages->switchToPage("prompt");
  app.setFocus(promptFocusOk ? promptOk.get() : promptCancel.get());
}

void AppUI::finishPrompt(int64_t choice) {
  if (frontPage() != "prompt") return;
  showMainPage();
  Complete(CompleteChoice(choice), std::exchange(promptReqId, 0));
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
    if ((fwd || ev.is(Key::Enter)) && at == n - 1 && n > 0) {
      // Enter toggles a checkbox; only Tab leaves one.
      if (ev.is(Key::Enter) && !fieldsCtrls.empty() && fieldsCtrls.back().check) return ev;
      app.setFocus(fieldsOk.get());
      return std::nullopt;
    }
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

void AppUI::showFieldReq(const UiRequestPtr& req) {
  FieldDialogParams params;
  try {
    params = ValidateFieldDialogParams(req->Params.get());
  } catch (...) {
    // The same checks passed before the request was sent.
    auto r = std::make_shared<UiResponse>();
    r->Status = UiStatusError;
    r->Err = "invalid field dialog parameters";
    Complete(r, req->Id);
    return;
  }
  fieldsSpecs = params.fields;
  fieldsReqId = req->Id;
  fieldsError->setText("");
  fieldsRoot->setTitle(" " + params.title + " ");
  std::string body(stringTrim(params.bodyText));
  fieldsInstr->setText(body);
  fieldsRoot->resizeItem(fieldsInstr.get(), body.empty() ? 0 : 2, 0);
  fieldsInstr->setVisible(!body.empty());
  fieldsForm->clear(true);
  fieldsCtrls.clear();
  for (const FieldSpec& spec : fieldsSpecs) {
    FieldCtrl ctrl{spec, nullptr, nullptr};
    if (spec.Kind == FieldBool) {
      ctrl.check = fieldsForm->addCheckbox(spec.Name + " ", spec.Default.isBool() && spec.Default.asBool());
    } else {
      const int width = spec.Kind == FieldString ? 0 : 14;
      ctrl.input = fieldsForm->addInputField(spec.Name + ": ", formatDefault(spec.Name, spec.Kind, spec.Default), width);
      trackEditTarget(ctrl.input.get());
    }
    fieldsCtrls.push_back(std::move(ctrl));
  }
  pages->switchToPage("fields");
  fieldsForm->setFocusIndex(0);
  app.setFocus(fieldsForm.get());
}

void AppUI::acceptFields() {
  Ref<DynamicObject> out = NewDynamicObject();
  for (const FieldCtrl& c : fieldsCtrls) {
    const FieldSpec& s = c.spec;
    if (s.Kind == FieldBool) {
      out->Set(s.Name, Value::boolean(c.check && c.check->checked()));
      continue;
    }
    const std::string text = c.input ? c.input->text() : "";
    if (s.Kind == FieldString) {
      out->Set(s.Name, Value::string(text));
    } else if (s.Kind == FieldInt) {
      std::optional<int64_t> v = parseIntField(text);
      if (!v) {
        fieldsError->setText(s.Name + ": not an integer");
        app.setFocus(c.input.get());
        return;
      }
      out->Set(s.Name, Value::integer(*v));
    } else {
      std::optional<double> v = parseFloatField(text);
      if (!v) {
        fieldsError->setText(s.Name + ": not a float");
        app.setFocus(c.input.get());
        return;
      }
      out->Set(s.Name, Value::floating(*v));
    }
  }
  finishFields(1, out);
}

void AppUI::finishFields(int64_t choice, Ref<DynamicObject> fields) {
  if (frontPage() != "fields") return;
  showMainPage();
  const uint64_t id = std::exchange(fieldsReqId, 0);
  if (choice == 1) Complete(CompleteFields(1, std::move(fields)), id);
  else Complete(CompleteChoice(0), id);
}

void AppUI::cancelDialogIfOpen() {
  const std::string page = frontPage();
  if (page == "fields") finishFields(0, nullptr);
  else if (page == "prompt") finishPrompt(0);
  else Complete(CompleteChoice(0));
}

}  // namespace wexel::tui
