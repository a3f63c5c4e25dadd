// KeyEvent, Keys, MouseEvent and ScrollEvent: the language's words for
// keyboard and pointer input. A window posts key events as [name down]
// params and `Keys.decode` turns one into a KeyEvent; a canvas posts its
// mouse and scroll records as they are.
#include "wexelgui/lumoui/keys.h"

#include <array>
#include <functional>
#include <utility>

#include "internal/core/collections/list.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/embed.h"
#include "wexelembed/pictures.h"
#include "wexelgui/lumoui/lumo_types.h"

namespace wexel::gui {

namespace {

// ---------------------------------------------------------------- Keys

struct KeyConst {
  const char* name;
  const char* value;  // the toolkit's name of the key
};

// In the order scripts see them.
constexpr KeyConst kKeyConsts[] = {
    {"escape", "Escape"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"insert", "Insert"},
    {"delete", "Delete"},
    {"right", "Right"},
    {"left", "Left"},
    {"down", "Down"},
    {"up", "Up"},
    {"pageUp", "Prior"},
    {"pageDown", "Next"},
    {"home", "Home"},
    {"end", "End"},
    {"f1", "F1"},
    {"f2", "F2"},
    {"f3", "F3"},
    {"f4", "F4"},
    {"f5", "F5"},
    {"f6", "F6"},
    {"f7", "F7"},
    {"f8", "F8"},
    {"f9", "F9"},
    {"f10", "F10"},
    {"f11", "F11"},
    {"f12", "F12"},
    {"enter", "KP_Enter"},  // the keypad's; `return` is the main one
    {"space", "Space"},
    {"apostrophe", "'"},
    {"comma", ","},
    {"minus", "-"},
    {"period", "."},
    {"slash", "/"},
    {"backslash", "\\"},
    {"leftBracket", "["},
    {"rightBracket", "]"},
    {"semicolon", ";"},
    {"equal", "="},
    {"asterisk", "*"},
    {"plus", "+"},
    {"backtick", "`"},
    {"leftShift", "LeftShift"},
    {"rightShift", "RightShift"},
    {"leftControl", "LeftControl"},
    {"rightControl", "RightControl"},
    {"leftAlt", "LeftAlt"},
    {"rightAlt", "RightAlt"},
    {"leftSuper", "LeftSuper"},
    {"rightSuper", "RightSuper"},
    {"menu", "Menu"},
    {"printScreen", "PrintScreen"},
    {"capsLock", "CapsLock"},
};
// A row added or dropped stops the build here until the number is changed with it.
static_assert(std::size(kKeyConsts) == 52);

// A getter is handed only a Value, which this one ignores, so the row is chosen by the template
// argument: keyConst<0> returns "Escape", the value in row 0.
template <size_t I>
Value keyConst(const Value&) {
  return Value::string(kKeyConsts[I].value);
}

// The comma fold makes one registerClassProperty call per index, left to right, so the constants
// register in table order.
template <size_t... I>
void registerKeyConsts(Type* t, std::index_sequence<I...>) {
  (t->registerClassProperty(kKeyConsts[I].name, "String", keyConst<I>), ...);
}

void nativeKeysDecode(RunFrame* f, const TypeObjPair&) {  // ( event -- keyEvent )
  Stack<Value>& ds = f->ds();
  // The event is decoded while it is still on the stack and dropped once k exists, so a raise from
  // the decoding leaves the stack as it was.
  Ref<KeyEventValue> k = DecodeKeyEvent(ds.Peek());
  ds.Drop();
  ds.Push(Value::object(k));
}

// ---------------------------------------------------------------- KeyEvent

const KeyEventValue& keyEventOf(const Value& v) { return *receiverAs<KeyEventValue>(TypeObjPair{v, nullptr}); }

Value keyEventName(const Value& v) { return Value::string(keyEventOf(v).Name); }
Value keyEventDown(const Value& v) { return Value::boolean(keyEventOf(v).Down); }

// The tests of a named key: exact and case-sensitive.
template <const char* Name>
Value keyEventIs(const Value& v) {
  // The left Name is the event's std::string and the right one is the template argument, so this
  // compares characters, not pointers. Down is not looked at: the release of the Left key answers
  // true to isLeft just as its press does.
  return Value::boolean(keyEventOf(v).Name == Name);
}

// A string literal cannot be a template argument, so each tested name needs an array with a fixed
// address. The spelling must match the toolkit's name, as in the value column of kKeyConsts.
constexpr char kLeft[] = "Left";
constexpr char kRight[] = "Right";
constexpr char kUp[] = "Up";
constexpr char kDown[] = "Down";
constexpr char kSpace[] = "Space";
constexpr char kEscape[] = "Escape";

// One read-only property: there is no setter column. The same row shape serves instance properties
// and class constants; the loop that registers a table decides which of the two its rows become.
struct PropertyRow {
  const char* name;
  const char* typeName;
  Value (*get)(const Value&);
};

constexpr PropertyRow kKeyEventProperties[] = {
    {"name", "String", keyEventName},
    {"down", "Bool", keyEventDown},
    {"isLeft", "Bool", keyEventIs<kLeft>},
    {"isRight", "Bool", keyEventIs<kRight>},
    {"isUp", "Bool", keyEventIs<kUp>},
    {"isDown", "Bool", keyEventIs<kDown>},  // the key's name, not `down`
    {"isSpace", "Bool", keyEventIs<kSpace>},
    {"isEscape", "Bool", keyEventIs<kEscape>},
};

// ---------------------------------------------------------------- MouseEvent, ScrollEvent

template <class T>
const auto& eventOf(const Value& v) {
  // The reference points into the object that v holds, so it is good only while v keeps that
  // object alive. The getters below are done with it before they return.
  return receiverAs<T>(TypeObjPair{v, nullptr})->ev;
}

// Both records hold the two positions.
template <class T>
Value positionOf(const Value& v) {
  const auto& e = eventOf<T>(v);
  return NewPointValue(e.x, e.y);
}
template <class T>
Value absolutePositionOf(const Value& v) {
  // For a widget whose corner is at (200, 50) in its window, a click at x 12, y 30 in the widget
  // has absX 212 and absY 80: `position` gives (12, 30) and this gives (212, 80).
  const auto& e = eventOf<T>(v);
  return NewPointValue(e.absX, e.absY);
}

Value mouseButton(const Value& v) { return Value::integer(eventOf<MouseEventObj>(v).button); }
// A set of bits, so it can match no single constant: Shift with Alt gives 1 + 4 = 5. Scripts have
// to test bits rather than compare for equality.
Value mouseModifier(const Value& v) { return Value::integer(eventOf<MouseEventObj>(v).modifier); }
Value scrollScrolled(const Value& v) {
  const ScrollEventData& e = eventOf<ScrollEventObj>(v);
  // A distance, not a place: Point is used here just as a pair of numbers.
  return NewPointValue(e.dx, e.dy);
}

// The number is a template argument so that the function fits the get column of PropertyRow, which
// has no room for data.
template <int64_t N>
Value intConst(const Value&) {
  return Value::integer(N);
}

// Buttons and modifiers are numbered separately and overlap: btnPrimary and keyShift are both 1. A
// constant has meaning only against the property of its own group.
constexpr PropertyRow kMouseEventConsts[] = {
    {"btnPrimary", "Int", intConst<kButtonPrimary>},
    {"btnSecondary", "Int", intConst<kButtonSecondary>},
    {"btnTertiary", "Int", intConst<kButtonTertiary>},
    {"keyShift", "Int", intConst<kModifierShift>},
    {"keyControl", "Int", intConst<kModifierControl>},
    {"keyAlt", "Int", intConst<kModifierAlt>},
    {"keySuper", "Int", intConst<kModifierSuper>},
};

constexpr PropertyRow kMouseEventProperties[] = {
    {"position", "Point", positionOf<MouseEventObj>},
    {"absolutePosition", "Point", absolutePositionOf<MouseEventObj>},
    {"button", "Int", mouseButton},
    {"modifier", "Int", mouseModifier},
};

constexpr PropertyRow kScrollEventProperties[] = {
    {"position", "Point", positionOf<ScrollEventObj>},
    {"absolutePosition", "Point", absolutePositionOf<ScrollEventObj>},
    {"scrolled", "Point", scrollScrolled},
};

template <class T>
Type* newHostRecordType() {
  // Only starts the type. The caller adds the members and then hands it to RegisterCurrentType.
  return NewRegisteringType(T::kHostName, MakeHostTypeZero<T>(), MakeHostTypeCheckCoerce<T>(T::kHostName));
}

}  // namespace

// ---------------------------------------------------------------- host side

bool KeyEventValue::boxEquals(const Object& o) const noexcept {
  // The cast is unchecked, so the caller must pass another KeyEventValue.
  const auto& k = static_cast<const KeyEventValue&>(o);
  return Name == k.Name && Down == k.Down;
}

// Built from the same two fields as boxEquals, so equal events hash alike. Doubling frees the
// lowest bit for Down: a name hash of 21 gives 43 for the press and 42 for the release, and the
// two differ for every name, even when the doubling wraps.
size_t KeyEventValue::boxHash() const noexcept { return std::hash<std::string>{}(Name) * 2 + (Down ? 1 : 0); }

Ref<KeyEventValue> DecodeKeyEvent(const Value& event) {
  // Kept in a local because l is a bare pointer into it, and name and down are read through l.
  Value params = EventParamsOf(event);
  const AnyList* l = params.objectAs<AnyList>();
  // A value that is not a list and a list that is too short get the same message. Items after the
  // second are ignored.
  if (!l || l->Len() < 2) raise("Keys.decode: Event.params must be [ name:String down:Bool ]");
  std::string_view name = checkString(l->At(0));
  const Value& down = l->At(1);
  // Strict: a number or null is not taken as a truth value.
  if (!down.isBool()) raiseTypeMismatch("Bool", down);
  // The name is copied into a string of its own, so the event does not depend on the list after
  // params is gone.
  return makeRef<KeyEventValue>(std::string(name), down.asBool());
}

// The record is copied into the new object, so the caller may reuse or drop d at once.
Value newMouseEvent(const MouseEventData& d) { return Value::object(makeRef<MouseEventObj>(d)); }
Value newScrollEvent(const ScrollEventData& d) { return Value::object(makeRef<ScrollEventObj>(d)); }

// ---------------------------------------------------------------- registration

void registerKeyEventType() {
  Type* t = newHostRecordType<KeyEventValue>();
  for (const PropertyRow& r : kKeyEventProperties) t->registerProperty(r.name, r.typeName, r.get);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // WexelType() returns this pointer, so it answers null until this step has run.
  KeyEventValue::languageType = t;
}

void registerKeysType() {
  Type* t = newClassOnlyType("Keys");
  // Expands to the indices 0 to 51, one for each row of the table.
  registerKeyConsts(t, std::make_index_sequence<std::size(kKeyConsts)>());
  t->registerNativeClassMethod("decode", nativeKeysDecode);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

void registerMouseEventType() {
  Type* t = newHostRecordType<MouseEventObj>();
  // The constants go on the class and the loop after this one adds what each event answers for
  // itself, so `btnPrimary` is read from MouseEvent and `button` from an event.
  for (const PropertyRow& r : kMouseEventConsts) t->registerClassProperty(r.name, r.typeName, r.get);
  for (const PropertyRow& r : kMouseEventProperties) t->registerProperty(r.name, r.typeName, r.get);
  GetTypeRegistrar()->RegisterCurrentType(t);
  // Unlike KeyEventValue, this class overrides no WexelType and sets no kCapTyped, so the link
  // from host class to language type is made here.
  RegisterHostType<MouseEventObj>(t);
}

void registerScrollEventType() {
  Type* t = newHostRecordType<ScrollEventObj>();
  for (const PropertyRow& r : kScrollEventProperties) t->registerProperty(r.name, r.typeName, r.get);
  GetTypeRegistrar()->RegisterCurrentType(t);
  RegisterHostType<ScrollEventObj>(t);
}

}  // namespace wexel::gui
