// The class-only mixins Canvas and Disableable, and the helpers that take
// canvas objects from the language. Registered first: every binding that
// applies them needs them to exist.
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "wexelgui/lumoui/lumo_types.h"

namespace wexel::gui {

namespace {

// Null until the matching register step has run. The apply functions pass these pointers to
// ApplyMixin, so those steps must come before the first binding that uses a mixin.
Type* gCanvasType = nullptr;
Type* gDisableableType = nullptr;

// By class id: the classes that applied each mixin. Written while the
// program registers its types, read-only afterwards.
std::vector<bool>& canvasClasses() {
  // Made on first use and never deleted, so it can be used whatever the order in which static
  // objects are built and destroyed.
  static auto* v = new std::vector<bool>;
  return *v;
}
std::vector<bool>& disableableClasses() {
  static auto* v = new std::vector<bool>;
  return *v;
}

void mark(std::vector<bool>& set, uint32_t classId) {
  // Grows on demand: marking id 7 in a set of 3 makes it 8 long, with 3 to 6 left false. Marking a
  // class twice does no harm.
  if (set.size() <= classId) set.resize(classId + 1);
  set[classId] = true;
}

bool marked(const std::vector<bool>& set, const Value& v) noexcept {
  if (!v.isObject()) return false;
  const Object* o = v.asObject();
  // An id past the end belongs to a class that was never marked. The size test must come first,
  // since indexing a vector does no check.
  return o && o->classId() < set.size() && set[o->classId()];
}

CanvasObject* canvasOf(const Value& v, const char* want) {
  if (!marked(canvasClasses(), v)) raiseTypeMismatch(want, v);
  // The unchecked cast relies on a rule: a class that applies the mixin must derive from
  // CanvasObject.
  return static_cast<CanvasObject*>(v.asObject());
}

CanvasObject* disableableOf(const Value& v) {
  if (!marked(disableableClasses(), v)) raiseTypeMismatch("lumo.Disableable", v);
  // The disabled state is declared on CanvasObject too, so the same rule holds for classes that
  // apply only Disableable.
  return static_cast<CanvasObject*>(v.asObject());
}

Value canvasVisible(const Value& obj) { return Value::boolean(canvasOf(obj, "lumo.CanvasObject")->canvasVisible()); }
void setCanvasVisible(const Value& obj, const Value& v) {
  CanvasObject* c = canvasOf(obj, "lumo.CanvasObject");
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  c->setCanvasVisible(v.asBool());
}
void canvasRefresh(RunFrame*, const TypeObjPair& p) { canvasOf(p.Obj, "lumo.CanvasObject")->canvasRefresh(); }

Value canvasDisabled(const Value& obj) { return Value::boolean(disableableOf(obj)->canvasDisabled()); }
void setCanvasDisabled(const Value& obj, const Value& v) {
  CanvasObject* c = disableableOf(obj);
  if (!v.isBool()) raiseTypeMismatch("Bool", v);
  // The base class ignores this call and reports false, so a class that applies the mixin must
  // override both members for `disabled` to have an effect.
  c->setCanvasDisabled(v.asBool());
}

// Runs for the Canvas type itself and is handed to ApplyMixin for each type that applies it, so a
// member added here reaches both.
void canvasMembers(Type* t) {
  t->registerProperty("visible", "Bool", canvasVisible, setCanvasVisible);
  t->registerNativeMethod("refresh", canvasRefresh);
}

void disableableMembers(Type* t) { t->registerProperty("disabled", "Bool", canvasDisabled, setCanvasDisabled); }

}  // namespace

Type* newClassOnlyType(const char* name) {
  // The lambda keeps the pointer and not the text, so name must outlive the type; a string literal
  // does.
  return NewRegisteringType(name, nullZero, [name](const Value& v) -> Value { raiseClassOnlyRefusal(name, v); });
}

CanvasObject* asCanvasObject(const Value& v) noexcept {
  return marked(canvasClasses(), v) ? static_cast<CanvasObject*>(v.asObject()) : nullptr;
}

CanvasObject* canvasObjectOrNil(const Value& v) {
  if (v.isNull()) return nullptr;
  if (CanvasObject* c = asCanvasObject(v)) return c;
  raiseLabelledMismatch("want lumo.CanvasObject, got %T", v);
}

CanvasObject* canvasObjectRequired(const Value& v) {
  // Refused here because canvasObjectOrNil would let null through as a null pointer.
  if (v.isNull()) raise("want lumo.CanvasObject, got nil");
  return canvasObjectOrNil(v);
}

std::vector<Ref<CanvasObject>> canvasObjectsFromList(const Value& list) {
  AnyList* l = list.objectAs<AnyList>();
  if (!l) raiseTypeMismatch("*List", list);
  std::vector<Ref<CanvasObject>> out;
  // A null item fails the call as well. An empty list gives an empty vector.
  for (int64_t i = 0; i < l->Len(); i++) out.emplace_back(canvasObjectRequired(l->At(i)));
  return out;
}

void applyCanvasMixin(Type* t, uint32_t classId) {
  // This mark is what canvasOf tests; with ApplyMixin alone, the type would have the members but
  // each would refuse its receiver.
  mark(canvasClasses(), classId);
  ApplyMixin(t, gCanvasType, canvasMembers);
}

void applyDisableableMixin(Type* t, uint32_t classId) {
  mark(disableableClasses(), classId);
  ApplyMixin(t, gDisableableType, disableableMembers);
}

void registerCanvasType() {
  Type* t = newClassOnlyType("Canvas");
  canvasMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  gCanvasType = t;
}

void registerDisableableType() {
  Type* t = newClassOnlyType("Disableable");
  disableableMembers(t);
  GetTypeRegistrar()->RegisterCurrentType(t);
  gDisableableType = t;
}

}  // namespace wexel::gui
