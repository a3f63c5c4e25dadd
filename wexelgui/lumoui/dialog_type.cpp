// Dialog: the same contract as the terminal program's (the parameter
// object, its checks and messages, the harvest of the fields), shown with
// the toolkit's dialogs over the program's first window. Each member takes
// and checks its operands and finds the window before the modal guard is
// taken, so a failure never leaves a dialog marked open.
#include "internal/core/value/args.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/utf8.h"
#include "wexelgui/lumoui/dialog_types.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/lumoui/modal_support.h"
#include "wexelgui/qt/field_dialog.h"
#include "wexelhost/dialog_protocol.h"
#include "wexelhost/dialog_values.h"

namespace wexel::gui {

namespace {

void requireAppWindow() {
  if (!lumo::appWindowOpen()) raise("Dialog: no open Window");
}

void showDefaultPrompt(RunFrame* f, const TypeObjPair&) {  // ( body -- choice )
  std::string body = popText(f->ds());
  requireAppWindow();
  std::optional<lumo::ModalResult> answer = modalAnswer(f, lumo::showPrompt("Prompt", std::move(body)));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  f->ds().Push(Value::integer(r.closerIndex));
}

lumo::FieldRow rowOf(const host::FieldSpec& s) {
  lumo::FieldRow row;
  row.label = s.Name;
  if (s.Kind == host::FieldBool) {
    row.yesNo = true;
    row.yes = s.Default.asBool();
  } else {
    row.text = host::formatFieldDefault(s.Kind, s.Default);
  }
  return row;
}

void showFieldDialog(RunFrame* f, const TypeObjPair&) {  // ( params -- fields true | false )
  Ref<DynamicObject> params = popObject<DynamicObject>(f->ds());
  host::FieldDialogParams p = host::ValidateFieldDialogParams(params.get());
  requireAppWindow();
  lumo::FieldDialogSpec spec{p.title, std::string(stringTrim(p.bodyText)), {}};
  for (const host::FieldSpec& s : p.fields) spec.rows.push_back(rowOf(s));
  // Runs on the GUI thread at each Ok; the result object is made there and
  // handed over with the answer.
  auto submit = [specs = std::move(p.fields)](const std::vector<lumo::FieldReading>& readings) {
    std::vector<host::FieldInput> inputs;
    inputs.reserve(readings.size());
    for (const lumo::FieldReading& r : readings) inputs.push_back({r.text, r.yes});
    host::FieldHarvest h = host::harvestFields(specs, inputs, host::FloatWords::Accepted);
    if (!h.ok()) return lumo::FieldCheck{std::move(h.error), h.failedRow, {}};
    return lumo::FieldCheck{{}, 0, std::move(h.fields)};
  };
  std::optional<lumo::ModalResult> answer = modalAnswer(f, lumo::showFieldDialog(std::move(spec), std::move(submit)));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  Ref<DynamicObject> fields;
  if (r.closerIndex == 1)
    if (auto* got = std::any_cast<Ref<DynamicObject>>(&r.data)) fields = std::move(*got);
  if (!fields) {
    f->ds().Push(Value::boolean(false));
    return;
  }
  f->ds().Push(Value::object(std::move(fields)));
  f->ds().Push(Value::boolean(true));
}

}  // namespace

void registerDialogType() {
  Type* t = newClassOnlyType("Dialog");
  host::registerDialogMembers(t, showDefaultPrompt, showFieldDialog);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

}  // namespace wexel::gui
