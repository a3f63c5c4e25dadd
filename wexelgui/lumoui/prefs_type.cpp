// Prefs: typed access to the application's preferences store (shared with
// the shell's "ui.scale" keys). Class-only; every call goes to the store,
// lists cross by copy. Getters take the key below the fallback, setters the
// value below the key.
#include "internal/core/collections/typed_lists.h"
#include "internal/core/value/args.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"
#include "wexelgui/lumoui/lumo_types.h"
#include "wexelgui/qt/prefs.h"

namespace wexel::gui {

namespace {

lumo::PrefsStore& store() { return lumo::PrefsStore::app(); }

void getBool(RunFrame* f, const TypeObjPair&) {  // ( key fallback -- value )
  bool fallback = popBool(f->ds());
  std::string key = popText(f->ds());
  f->ds().Push(Value::boolean(store().getBool(key, fallback)));
}
void setBool(RunFrame* f, const TypeObjPair&) {  // ( value key -- )
  std::string key = popText(f->ds());
  store().setBool(key, popBool(f->ds()));
}

void getInt(RunFrame* f, const TypeObjPair&) {
  int64_t fallback = popInt(f->ds());
  std::string key = popText(f->ds());
  f->ds().Push(Value::integer(store().getInt(key, fallback)));
}
void setInt(RunFrame* f, const TypeObjPair&) {
  std::string key = popText(f->ds());
  store().setInt(key, popInt(f->ds()));
}

void getFloat(RunFrame* f, const TypeObjPair&) {
  double fallback = popFloat(f->ds());
  std::string key = popText(f->ds());
  f->ds().Push(Value::floating(store().getFloat(key, fallback)));
}
void setFloat(RunFrame* f, const TypeObjPair&) {
  std::string key = popText(f->ds());
  store().setFloat(key, popFloat(f->ds()));
}

void getString(RunFrame* f, const TypeObjPair&) {
  std::string fallback = popText(f->ds());
  std::string key = popText(f->ds());
  f->ds().Push(Value::string(store().getString(key, std::move(fallback))));
}
void setString(RunFrame* f, const TypeObjPair&) {
  std::string key = popText(f->ds());
  store().setString(key, popText(f->ds()));
}

// A new list of the stored items and true, or false alone.
template <class L, class T>
void pushList(RunFrame* f, const std::optional<std::vector<T>>& items, Ref<L> (*make)(int64_t)) {
  if (!items) return f->ds().Push(Value::boolean(false));
  Ref<L> l = make(int64_t(items->size()));
  for (const T& x : *items) l->Append(x);
  f->ds().Push(Value::object(l));
  f->ds().Push(Value::boolean(true));
}

void getIntList(RunFrame* f, const TypeObjPair&) {  // ( key -- list true | false )
  pushList<IntList>(f, store().getIntList(popText(f->ds())), NewIntListWithCapacity);
}
void getFloatList(RunFrame* f, const TypeObjPair&) {
  pushList<FloatList>(f, store().getFloatList(popText(f->ds())), NewFloatListWithCapacity);
}
void getStringList(RunFrame* f, const TypeObjPair&) {
  pushList<StringList>(f, store().getStringList(popText(f->ds())), NewStringListWithCapacity);
}

// Pops a list of exactly type L and copies its items.
template <class L>
auto popItems(Stack<Value>& ds) {
  Ref<L> l = popObject<L>(ds);
  std::vector<std::decay_t<decltype(l->At(0))>> out;
  for (int64_t i = 0; i < l->Len(); i++) out.push_back(l->At(i));
  return out;
}

void setIntList(RunFrame* f, const TypeObjPair&) {  // ( list key -- )
  std::string key = popText(f->ds());
  store().setIntList(key, popItems<IntList>(f->ds()));
}
void setFloatList(RunFrame* f, const TypeObjPair&) {
  std::string key = popText(f->ds());
  store().setFloatList(key, popItems<FloatList>(f->ds()));
}
void setStringList(RunFrame* f, const TypeObjPair&) {
  std::string key = popText(f->ds());
  store().setStringList(key, popItems<StringList>(f->ds()));
}

void remove(RunFrame* f, const TypeObjPair&) { store().remove(popText(f->ds())); }

// The store is the user's, read by the shell and by every later run of the
// program: only a task refused nothing (SR::SharedState) changes it.
constexpr uint32_t kChanges = SR::SharedState;
constexpr NativeMember kPrefsClassMethods[] = {
    {"getBool", getBool},
    {"setBool", setBool, kChanges},
    {"getInt", getInt},
    {"setInt", setInt, kChanges},
    {"getFloat", getFloat},
    {"setFloat", setFloat, kChanges},
    {"getString", getString},
    {"setString", setString, kChanges},
    {"getIntList", getIntList},
    {"setIntList", setIntList, kChanges},
    {"getFloatList", getFloatList},
    {"setFloatList", setFloatList, kChanges},
    {"getStringList", getStringList},
    {"setStringList", setStringList, kChanges},
    {"remove", remove, kChanges},
};

}  // namespace

void registerPrefsType() {
  Type* t = newClassOnlyType("Prefs");
  t->registerNativeClassMethods(kPrefsClassMethods);
  GetTypeRegistrar()->RegisterCurrentType(t);
}

}  // namespace wexel::gui
