// Form: labelled rows of canvas objects with submit and cancel buttons,
// placed in a window like any widget or shown as a modal dialog over one.
// Its events name the Form as their source and carry no parameters.
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/binding.h"
#include "wexelgui/lumoui/dialog_types.h"
#include "wexelgui/lumoui/event_source.h"
#include "wexelgui/lumoui/modal_support.h"
#include "wexelgui/qt/form.h"

namespace wexel::gui {

namespace {

class FormObj final : public SourcedWidgetObj {
 public:
  static constexpr const char* kHostName = "Form";
  FormObj(std::shared_ptr<lumo::Form> f, std::shared_ptr<EventSource> src)
      : SourcedWidgetObj(classIdOf<FormObj>(), std::move(f), std::move(src)) {}
  lumo::Form& form() const noexcept { return static_cast<lumo::Form&>(*widget); }
  std::shared_ptr<lumo::Form> formRecord() const { return std::static_pointer_cast<lumo::Form>(widget); }
};

FormObj* formOf(const TypeObjPair& p) { return self<FormObj>(p); }

void formAppend(RunFrame* f, const TypeObjPair& p) {  // ( label widget -- )
  Stack<Value>& ds = f->ds();
  // The label's check comes first, though the widget is taken first.
  Value widget = ds.Pop();
  std::string label = popText(ds);
  CanvasObject* c = asCanvasObject(widget);
  if (!c) raiseLabelledMismatch("Form.append: widget is %T, want lumo.CanvasObject", widget);
  formOf(p)->form().append(std::move(label), shownRecordOf(c));
}

// ( handler index -- ): the button's callback posts an event with the Form
// as its source and no parameters.
template <void (lumo::Form::*Install)(std::function<void()>)>
void formSetOn(RunFrame* f, const TypeObjPair& p) {
  MintEventFn mint = popHandler(f);
  FormObj* form = formOf(p);
  (form->form().*Install)([mint = std::move(mint), source = form->source] { mint(source->value(), {}); });
}

void formShowModal(RunFrame* f, const TypeObjPair& p) {  // ( parent title -- choice )
  Stack<Value>& ds = f->ds();
  std::string title = popText(ds);
  Ref<WindowObj> parent = popDialogParent(ds);
  std::shared_ptr<lumo::Form> form = formOf(p)->formRecord();
  std::optional<lumo::ModalResult> answer = modalAnswer(f, form->showModal(parent->win, std::move(title)));
  if (!answer) return;
  lumo::ModalResult& r = *answer;
  ds.Push(Value::integer(r.closerIndex));
}

void formNew(RunFrame* f, const TypeObjPair&) {  // ( -- form )
  f->ds().Push(Value::object(newSourcedObj<FormObj>(std::make_shared<lumo::Form>(), std::make_shared<EventSource>())));
}

constexpr NativeMember kMethods[] = {
    {"append", formAppend},
    {"setOnCancel", formSetOn<&lumo::Form::setOnCancel>},
    {"setOnSubmit", formSetOn<&lumo::Form::setOnSubmit>},
    {"showModal", formShowModal},
};
constexpr NativeMember kClassMethods[] = {{"new", formNew}};

}  // namespace

void registerFormType() {
  Type* t = newWidgetType<FormObj>();
  t->registerNativeMethods(kMethods);
  t->registerNativeClassMethods(kClassMethods);
  finishCanvasType<FormObj>(t, true);
}

}  // namespace wexel::gui
