// The simple widgets: Activity, Button, Check, Entry, Label and Separator.
// Constructors make the record (its Qt widget comes when it is first shown
// or changed); setters and methods queue their change to the GUI thread;
// getters read the record's mirrors, so a getter called right after a
// setter may still see the old state.
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "wexelgui/lumoui/binding.h"
#include "wexelgui/lumoui/event_source.h"
#include "wexelgui/lumoui/icon_type.h"
#include "wexelgui/qt/simple_widgets.h"

namespace wexel::gui {

namespace {

// A binding class over record R whose events carry no source.
template <class R>
class PlainWidgetObj : public WidgetObj {
 public:
  using Record = R;
  using WidgetObj::WidgetObj;
  // The cast is unchecked, and the inherited constructor does not ask for an R. Each subclass must
  // therefore pass a record of its own R, as the four in this group do; a mismatch would compile
  // and be undefined behavior here.
  R& rec() const noexcept { return static_cast<R&>(*widget); }
};

// A binding class over record R whose events name the widget as their
// source.
template <class Self, class R>
class SourcedObj : public SourcedWidgetObj {
 public:
  using Record = R;
  // Self is the final class, passed in so that the class id is the id of that class and not of
  // this base. The record parameter is typed R, which is what makes the cast in rec() hold.
  SourcedObj(std::shared_ptr<R> r, std::shared_ptr<EventSource> src)
      : SourcedWidgetObj(classIdOf<Self>(), std::move(r), std::move(src)) {}
  R& rec() const noexcept { return static_cast<R&>(*widget); }
  // Handlers can be installed long after construction, so the source stays reachable here for the
  // callbacks that need to share it.
  const std::shared_ptr<EventSource>& eventSource() const noexcept { return source; }
};

class ActivityObj final : public PlainWidgetObj<lumo::Activity> {
 public:
  static constexpr const char* kHostName = "Activity";
  ActivityObj() : PlainWidgetObj(classIdOf<ActivityObj>(), std::make_shared<lumo::Activity>()) {}
};

class ButtonObj final : public PlainWidgetObj<lumo::Button> {
 public:
  static constexpr const char* kHostName = "Button";
  explicit ButtonObj(std::shared_ptr<lumo::Button> b) : PlainWidgetObj(classIdOf<ButtonObj>(), std::move(b)) {}
};

class CheckObj final : public SourcedObj<CheckObj, lumo::Check> {
 public:
  static constexpr const char* kHostName = "Check";
  CheckObj(std::shared_ptr<lumo::Check> c, std::shared_ptr<EventSource> src) : SourcedObj(std::move(c), std::move(src)) {}
};

class EntryObj final : public SourcedObj<EntryObj, lumo::Entry> {
 public:
  static constexpr const char* kHostName = "Entry";
  EntryObj(std::shared_ptr<lumo::Entry> e, std::shared_ptr<EventSource> src) : SourcedObj(std::move(e), std::move(src)) {}
};

class LabelObj final : public PlainWidgetObj<lumo::Label> {
 public:
  static constexpr const char* kHostName = "Label";
  // Makes its record from the text itself, unlike ButtonObj, which is handed one already built
  // with its icon and tap callback.
  explicit LabelObj(std::string text)
      : PlainWidgetObj(classIdOf<LabelObj>(), std::make_shared<lumo::Label>(std::move(text))) {}
};

class SeparatorObj final : public PlainWidgetObj<lumo::Separator> {
 public:
  static constexpr const char* kHostName = "Separator";
  SeparatorObj() : PlainWidgetObj(classIdOf<SeparatorObj>(), std::make_shared<lumo::Separator>()) {}
};

// The way from a native method's receiver to its record: self resolves the binding object, and
// T::Record gives the type to return, so a new widget class must declare Record to be used here.
template <class T>
typename T::Record& recOf(const TypeObjPair& p) {
  return self<T>(p)->rec();
}

// The same for property accessors, which get the object as a bare value; the pair is completed
// with a null type.
template <class T>
typename T::Record& recOfValue(const Value& v) {
  return recOf<T>(TypeObjPair{v, nullptr});
}

// Nothing is converted: a number or null raises the mismatch, and the caller's change is then not
// made.
bool checkBool(const Value& v) {
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  return v.asBool();
}

// A callback that posts the handler's events with the widget as their
// source and one parameter made from what the toolkit reports.
template <class Arg, class MakeParam>
std::function<void(Arg)> sourcedEvents(MintEventFn mint, std::shared_ptr<EventSource> source, MakeParam param) {
  // The source's value is read again at each event and not once at installation. The callback
  // shares ownership of the EventSource, so the source lasts as long as the callback does. A check
  // reporting true, for example, mints an event with the check's source and the single parameter
  // true.
  return [mint = std::move(mint), source = std::move(source), param](Arg a) { mint(source->value(), {param(a)}); };
}

// ---------------------------------------------------------------- Activity

void nativeActivityStart(RunFrame*, const TypeObjPair& p) { recOf<ActivityObj>(p).start(); }
void nativeActivityStop(RunFrame*, const TypeObjPair& p) { recOf<ActivityObj>(p).stop(); }

// Takes nothing off the stack; the record is made by the object's own constructor.
void nativeActivityNew(RunFrame* f, const TypeObjPair&) {  // ( -- activity )
  f->ds().Push(Value::object(makeRef<ActivityObj>()));
}

constexpr NativeMember kActivityMethods[] = {{"start", nativeActivityStart}, {"stop", nativeActivityStop}};
constexpr NativeMember kActivityClassMethods[] = {{"new", nativeActivityNew}};

// ---------------------------------------------------------------- Button

void nativeButtonSetText(RunFrame* f, const TypeObjPair& p) {  // ( text -- )
  std::string text = popText(f->ds());
  recOf<ButtonObj>(p).setText(std::move(text));
}

// ( handler index text -- button ): a tap posts {null, handler, index, [null]}.
void pushNewButton(RunFrame* f, int icon) {
  Stack<Value>& ds = f->ds();
  // The text lies above the handler and its index, so it has to come off before popHandler looks
  // at the stack.
  std::string text = popText(ds);
  MintEventFn mint = popHandler(f);
  // A button has no EventSource, so both the source and the one parameter are null; a handler
  // cannot tell from the event which button was tapped.
  auto onTap = [mint = std::move(mint)] { mint(Value(), {Value()}); };
  ds.Push(Value::object(makeRef<ButtonObj>(std::make_shared<lumo::Button>(std::move(text), icon, std::move(onTap)))));
}

// The -1 stands where an icon's index would go and marks a button without an icon.
void nativeButtonNew(RunFrame* f, const TypeObjPair&) { pushNewButton(f, -1); }

void nativeButtonNewWithIcon(RunFrame* f, const TypeObjPair&) {  // ( handler index text icon -- button )
  Stack<Value>& ds = f->ds();
  // The icon is on top and must be gone before pushNewButton runs, because that function expects
  // the text there. Only the icon's index is passed on, so the button does not hold the icon
  // object.
  Ref<IconObj> icon = popObject<IconObj>(ds);
  pushNewButton(f, int(icon->index));
}

constexpr NativeMember kButtonMethods[] = {{"setText", nativeButtonSetText}};
constexpr NativeMember kButtonClassMethods[] = {{"new", nativeButtonNew}, {"newWithIcon", nativeButtonNewWithIcon}};

// ---------------------------------------------------------------- Check

Value checkChecked(const Value& obj) { return Value::boolean(recOfValue<CheckObj>(obj).checked()); }
void setCheckChecked(const Value& obj, const Value& v) {
  lumo::Check& c = recOfValue<CheckObj>(obj);
  // checkBool runs before setChecked is entered, so a value of the wrong type leaves the box as it
  // was.
  c.setChecked(checkBool(v));
}

void nativeCheckSetOnChanged(RunFrame* f, const TypeObjPair& p) {  // ( handler index -- )
  MintEventFn mint = popHandler(f);
  CheckObj* c = self<CheckObj>(p);
  // Value::boolean itself serves as the function that makes the parameter from the reported bool.
  // The callback is given the event source and not the CheckObj, so it holds no direct reference
  // to the binding object.
  c->rec().setOnChanged(sourcedEvents<bool>(std::move(mint), c->eventSource(), Value::boolean));
}

void nativeCheckNew(RunFrame* f, const TypeObjPair&) {  // ( text -- check )
  Stack<Value>& ds = f->ds();
  std::string text = popText(ds);
  // Each check gets an EventSource of its own, which the callback installed later shares. Sourced
  // widgets are made with newSourcedObj, while those without a source use makeRef.
  ds.Push(Value::object(newSourcedObj<CheckObj>(std::make_shared<lumo::Check>(std::move(text)), std::make_shared<EventSource>())));
}

constexpr NativeMember kCheckMethods[] = {{"setOnChanged", nativeCheckSetOnChanged}};
constexpr NativeMember kCheckClassMethods[] = {{"new", nativeCheckNew}};

// ---------------------------------------------------------------- Entry

Value entryText(const Value& obj) { return Value::string(recOfValue<EntryObj>(obj).text()); }
// The receiver is resolved first and the value checked second; if either fails, setText is not
// called and the entry keeps its text.
void setEntryText(const Value& obj, const Value& v) {
  lumo::Entry& e = recOfValue<EntryObj>(obj);
  e.setText(std::string(checkString(v)));
}

// ( handler index -- ): the change or submit callback, by `install`.
template <void (lumo::Entry::*install)(std::function<void(const std::string&)>)>
void nativeEntryOn(RunFrame* f, const TypeObjPair& p) {
  // The handler is popped before the receiver is resolved, as in nativeCheckSetOnChanged. The two
  // callbacks differ only in the record method they are installed with, and both report the text
  // as a string parameter.
  MintEventFn mint = popHandler(f);
  EntryObj* e = self<EntryObj>(p);
  (e->rec().*install)(sourcedEvents<const std::string&>(std::move(mint), e->eventSource(),
                                                         [](const std::string& s) { return Value::string(s); }));
}

// The line mode is fixed when the record is made: no member registered for Entry changes it
// afterwards. No handler is taken here, so an entry starts without callbacks until setOnChanged or
// setOnSubmitted is called.
void pushNewEntry(Stack<Value>& ds, bool multiLine) {
  ds.Push(Value::object(newSourcedObj<EntryObj>(std::make_shared<lumo::Entry>(multiLine), std::make_shared<EventSource>())));
}
void nativeEntryNew(RunFrame* f, const TypeObjPair&) { pushNewEntry(f->ds(), false); }
void nativeEntryNewMultiLine(RunFrame* f, const TypeObjPair&) { pushNewEntry(f->ds(), true); }

constexpr NativeMember kEntryMethods[] = {
    {"setOnChanged", nativeEntryOn<&lumo::Entry::setOnChanged>},
    {"setOnSubmitted", nativeEntryOn<&lumo::Entry::setOnSubmitted>},
};
constexpr NativeMember kEntryClassMethods[] = {{"new", nativeEntryNew}, {"newMultiLine", nativeEntryNewMultiLine}};

// ---------------------------------------------------------------- Label

void nativeLabelSetText(RunFrame* f, const TypeObjPair& p) {  // ( text -- )
  // The text is moved into the record's setter, so this local must not be read after the next
  // line.
  std::string text = popText(f->ds());
  recOf<LabelObj>(p).setText(std::move(text));
}

void nativeLabelNew(RunFrame* f, const TypeObjPair&) {  // ( text -- label )
  Stack<Value>& ds = f->ds();
  std::string text = popText(ds);
  ds.Push(Value::object(makeRef<LabelObj>(std::move(text))));
}

constexpr NativeMember kLabelMethods[] = {{"setText", nativeLabelSetText}};
constexpr NativeMember kLabelClassMethods[] = {{"new", nativeLabelNew}};

// ---------------------------------------------------------------- Separator

void nativeSeparatorNew(RunFrame* f, const TypeObjPair&) {  // ( -- separator )
  f->ds().Push(Value::object(makeRef<SeparatorObj>()));
}

// Separator has no instance methods, so there is no second table and its registration leaves out
// registerNativeMethods.
constexpr NativeMember kSeparatorClassMethods[] = {{"new", nativeSeparatorNew}};

}  // namespace

// The register functions here follow one order: make the type, add its properties and methods,
// then finish it. A new member belongs between the first and the last step.
void registerActivityType() {
  Type* t = newWidgetType<ActivityObj>();
  t->registerNativeMethods(kActivityMethods);
  t->registerNativeClassMethods(kActivityClassMethods);
  finishCanvasType<ActivityObj>(t);
}

void registerButtonType() {
  Type* t = newWidgetType<ButtonObj>();
  t->registerNativeMethods(kButtonMethods);
  t->registerNativeClassMethods(kButtonClassMethods);
  // Button, Check and Entry pass true as the second argument, while Activity, Label and Separator
  // leave the default. Decide which group a new widget belongs to when copying one of these
  // functions.
  finishCanvasType<ButtonObj>(t, true);
}

void registerCheckType() {
  Type* t = newWidgetType<CheckObj>();
  // Registered with both accessors, so scripts can read and assign it; the setter goes through
  // checkBool.
  t->registerProperty("checked", "Bool", checkChecked, setCheckChecked);
  t->registerNativeMethods(kCheckMethods);
  t->registerNativeClassMethods(kCheckClassMethods);
  finishCanvasType<CheckObj>(t, true);
}

void registerEntryType() {
  Type* t = newWidgetType<EntryObj>();
  // Assigning the text goes through checkString, so a value that is not a string is refused before
  // the record is touched.
  t->registerProperty("text", "String", entryText, setEntryText);
  t->registerNativeMethods(kEntryMethods);
  t->registerNativeClassMethods(kEntryClassMethods);
  finishCanvasType<EntryObj>(t, true);
}

void registerLabelType() {
  Type* t = newWidgetType<LabelObj>();
  t->registerNativeMethods(kLabelMethods);
  t->registerNativeClassMethods(kLabelClassMethods);
  finishCanvasType<LabelObj>(t);
}

void registerSeparatorType() {
  Type* t = newWidgetType<SeparatorObj>();
  t->registerNativeClassMethods(kSeparatorClassMethods);
  finishCanvasType<SeparatorObj>(t);
}

}  // namespace wexel::gui
