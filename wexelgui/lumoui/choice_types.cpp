// RadioGroup and Select: options fixed when the widget is made, one of them
// chosen by the user or a script; each choice posts an Event {the widget,
// its handler, its index, [the chosen text]}.
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/args.h"
#include "internal/core/value/references.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/event_source.h"
#include "wexelgui/qt/choice_widgets.h"

namespace wexel::gui {

namespace {

class RadioGroupObj final : public SourcedWidgetObj {
 public:
  static constexpr const char* kHostName = "RadioGroup";
  RadioGroupObj(std::shared_ptr<lumo::RadioGroup> g, std::shared_ptr<EventSource> src)
      : SourcedWidgetObj(classIdOf<RadioGroupObj>(), std::move(g), std::move(src)) {}
  lumo::RadioGroup& group() const noexcept { return static_cast<lumo::RadioGroup&>(*widget); }
};

class SelectObj final : public SourcedWidgetObj {
 public:
  static constexpr const char* kHostName = "Select";
  SelectObj(std::shared_ptr<lumo::Select> s, std::shared_ptr<EventSource> src)
      : SourcedWidgetObj(classIdOf<SelectObj>(), std::move(s), std::move(src)) {}
  lumo::Select& select() const noexcept { return static_cast<lumo::Select&>(*widget); }
};

template <class T>
T* receiver(const Value& obj) {
  return receiverAs<T>(TypeObjPair{obj, nullptr});
}

// ( handler index options -- ), taken top first: the options copied from a
// StringList, the index an Int, then any handler; a MethodRef makes every
// choice post the chosen text, anything else (null) a widget that posts
// nothing. The widget's value is made by T from the record and `source`.
template <class T, class Rec>
void pushChoiceWidget(RunFrame* f) {
  Stack<Value>& ds = f->ds();
  std::vector<std::string> options = popObject<StringList>(ds)->items();
  int64_t index = popInt(ds);
  KeptHandler handler = keepHandlerOrNone(f, ds.Peek());
  ds.Drop();
  auto source = std::make_shared<EventSource>();
  lumo::ChoiceCallback onChanged;
  if (handler) {
    MintEventFn mint = HandlerMintEventFn(std::move(handler), index);
    onChanged = [mint = std::move(mint), source](const std::string& text) {
      mint(source->value(), {Value::string(text)});
    };
  }
  auto rec = std::make_shared<Rec>(std::move(options), std::move(onChanged));
  ds.Push(Value::object(newSourcedObj<T>(std::move(rec), std::move(source))));
}

// ---------------------------------------------------------------- RadioGroup

Value radioSelected(const Value& obj) { return Value::string(receiver<RadioGroupObj>(obj)->group().selected()); }
void setRadioSelected(const Value& obj, const Value& v) {
  RadioGroupObj* g = receiver<RadioGroupObj>(obj);
  g->group().setSelected(std::string(checkString(v)));
}

void radioGroupNew(RunFrame* f, const TypeObjPair&) { pushChoiceWidget<RadioGroupObj, lumo::RadioGroup>(f); }

constexpr NativeMember kRadioGroupClassMethods[] = {{"new", radioGroupNew}};

// ---------------------------------------------------------------- Select

Value selectIndex(const Value& obj) { return Value::integer(receiver<SelectObj>(obj)->select().selectedIndex()); }
void setSelectIndex(const Value& obj, const Value& v) {
  SelectObj* s = receiver<SelectObj>(obj);
  s->select().setSelectedIndex(checkInt(v));
}

void selectNew(RunFrame* f, const TypeObjPair&) { pushChoiceWidget<SelectObj, lumo::Select>(f); }

constexpr NativeMember kSelectClassMethods[] = {{"new", selectNew}};

}  // namespace

void registerRadioGroupType() {
  Type* t = newWidgetType<RadioGroupObj>();
  t->registerProperty("selected", "String", radioSelected, setRadioSelected);
  t->registerNativeClassMethods(kRadioGroupClassMethods);
  finishCanvasType<RadioGroupObj>(t, true);
}

void registerSelectType() {
  Type* t = newWidgetType<SelectObj>();
  t->registerProperty("selectedIndex", "Int", selectIndex, setSelectIndex);
  t->registerNativeClassMethods(kSelectClassMethods);
  finishCanvasType<SelectObj>(t, true);
}

}  // namespace wexel::gui
