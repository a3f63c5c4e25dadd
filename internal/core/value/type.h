// Language types: the `Type` record with its four member tables and item
// accessors, and the three member records (`PropertyMetadata`,
// `MethodMetadata`, `ItemsMetadata`) through which every member is found and
// called.
//
// Records are immortal host objects: made once, shared by every value, word
// and reference that points to them, never freed. They are filled while a type
// registers (type_register.cpp) and read without locks afterwards; the fields
// that change on a read path or while other threads read (the class-type
// cache, doc texts, the forgotten flag of a method) are atomic.
//
// Operations that may run script code or raise say so. A null record is never
// a valid `this`: where a null receiver has its own failure text, a static
// form taking the pointer exists beside the member (for example
// `MethodMetadata::invokeCall(mm, frame, pair)`).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/fmt.h"
#include "internal/core/value/immortal_memory.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/sfm.h"
#include "internal/core/value/type_obj_pair.h"

namespace wexel {

class Type;
class PropertyMetadata;
class MethodMetadata;
class ItemsMetadata;
class TypeRegistrar;

// Function-valued fields. An empty function (or a null pointer) means "absent".
using ZeroFn = std::function<Value()>;
using CheckCoerceFn = std::function<Value(const Value&)>;
// A native method: a plain function (no captured state; what it needs comes
// from the receiver or the frame). It pops its arguments from the frame's
// data stack (last on top) and pushes its results. May raise; may run script
// code.
using NativeMethodFn = void (*)(RunFrame*, const TypeObjPair&);
// A native member as one row of a static table: the member's name and its
// function, plus its restriction bits.
struct NativeMember {
  const char* name;
  NativeMethodFn fn;
  uint32_t restrict = 0;
};
using PropertyGetFn = std::function<Value(const Value& obj)>;
using PropertySetFn = std::function<void(const Value& obj, const Value& v)>;
// The setter of a property that holds code (a handler, a render reference, a
// delegate), which the program calls later on its own: it is told the frame
// of the task that stores (null: host code), so that what is stored keeps
// that task's rights. references.h registers such properties; no other
// setter needs the frame.
using PropertyKeepFn = std::function<void(const Value& obj, const Value& v, const RunFrame* setter)>;
using PropertyMetadataOverrideFn = std::function<PropertyMetadata*(const Type*, std::string_view name)>;
using GetByOrdinalFn = std::function<Value(const Value& obj, const Value& index)>;
using SetByOrdinalFn = std::function<void(const Value& obj, const Value& index, const Value& v)>;
using GetByKeyFn = std::function<Value(const Value& obj, const Value& key)>;
using SetByKeyFn = std::function<void(const Value& obj, const Value& key, const Value& v)>;
using HasByKeyFn = std::function<bool(const Value& obj, const Value& key)>;
using GetByMultiIndexFn = std::function<Value(const Value& obj, const std::vector<Value>& indexes)>;
using SetByMultiIndexFn = std::function<void(const Value& obj, const Value& v, const std::vector<Value>& indexes)>;
// Registers members on a type (mixins, session host types).
using TypeRegisterFn = std::function<void(Type*)>;

using PropertyTable = SFM<PropertyMetadata*>;
using MethodTable = SFM<MethodMetadata*>;

// The root of the type tree ("ProtoType") and the language type of type values
// ("Type"); set when they register at start-up, null before.
extern Type* gProtoType;
extern Type* gTypeLanguageType;

// Raises "operation not allowed" unless bits are 0, or the frame has a task
// whose mask shares no bit with them.
void checkMemberRestriction(uint32_t bits, const RunFrame* frame);
// The same check for a store: a null frame is host code, which may store.
void checkStoreRestriction(uint32_t bits, const RunFrame* setter);

// A documentation text that scripts may replace while other threads read it:
// readers get a consistent copy, writers swap in a new immutable string.
class DocText {
 public:
  DocText() = default;
  std::string get() const {
    auto p = s_.load(std::memory_order_acquire);
    return p ? *p : std::string();
  }
  void set(std::string s) {
    s_.store(std::make_shared<const std::string>(std::move(s)), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const std::string>> s_;
};

class PropertyMetadata final : public Object {
 public:
  WEXEL_IMMORTAL_STORAGE
  static constexpr const char* kHostName = "PropertyMetadata";
  static inline Type* languageType = nullptr;  // set when "PropertyMetadata" registers

  PropertyMetadata(std::string name, PropertyGetFn get, PropertySetFn set, uint32_t restrict = 0)
      : Object(classIdOf<PropertyMetadata>(), kCapTyped),
        name(std::move(name)),
        get(std::move(get)),
        set(std::move(set)),
        restrict(restrict) {}
  Type* WexelType() const override { return languageType; }

  std::string name;
  Type* type = nullptr;  // the value type; bound at resolution when named by string
  PropertyGetFn get;
  PropertySetFn set;
  PropertyKeepFn keep;  // in place of `set`, for a property that holds code
  DocText doc;
  uint32_t restrict = 0;
  // Bits that refuse storing alone, on top of `restrict`: a property that
  // anyone may read but only some tasks may change (SR::Mask: only a task
  // refused nothing). Checked by SetValue against the storing task, so every
  // way of storing meets it; host code (no frame) is not refused.
  uint32_t setRestrict = 0;
  Type* mixinType = nullptr;

  const std::string& PropertyName() const noexcept { return name; }
  bool HasGet() const noexcept { return bool(get); }
  bool HasSet() const noexcept { return bool(set) || bool(keep); }
  bool HoldsCode() const noexcept { return bool(keep); }
  Type* MixinType() const noexcept { return mixinType; }
  std::string Doc() const { return doc.get(); }
  void SetDoc(std::string s) { doc.set(std::move(s)); }

  // The getter's result, uncoerced. Raises for a missing getter; may run script code.
  Value GetValue(const Value& obj) const;
  // Coerces through `type` when bound, then calls the setter. `setter` is
  // the frame of the task that stores (null: host code); a property that
  // holds code keeps its rights. Raises.
  void SetValue(const Value& obj, const Value& v, const RunFrame* setter) const;
  // Restriction check, GetValue, push on the frame's data stack.
  void invokeGet(RunFrame* frame, const TypeObjPair& pair) const;
  // Restriction check, pop the top of the data stack, SetValue.
  void invokeSet(RunFrame* frame, const TypeObjPair& pair) const;

  // Null-tolerant forms ("...: nil metadata").
  static Value GetValue(const PropertyMetadata* pm, const Value& obj);
  static void SetValue(const PropertyMetadata* pm, const Value& obj, const Value& v, const RunFrame* setter);
  static void invokeGet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair);
  static void invokeSet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair);
};

class MethodMetadata final : public Object {
 public:
  WEXEL_IMMORTAL_STORAGE
  static constexpr const char* kHostName = "MethodMetadata";
  static inline Type* languageType = nullptr;  // set when "MethodMetadata" registers

  MethodMetadata(std::string name, NativeMethodFn native, uint32_t restrict = 0)
      : Object(classIdOf<MethodMetadata>(), kCapTyped),
        name(std::move(name)),
        native(native),
        restrict(restrict) {}
  Type* WexelType() const override { return languageType; }

  std::string name;
  // A method has one of two bodies. A native method's is this function,
  // called straight by invokeCall. A language-defined method (isWexelMethod)
  // has none here: its body is the colon entry wexelColonCode of module
  // wexelModuleID. A record with neither fails when called.
  NativeMethodFn native = nullptr;
  bool isWexelMethod = false;
  int64_t wexelModuleID = 0;
  int64_t wexelColonCode = 0;
  DocText doc;
  uint32_t restrict = 0;
  Type* mixinType = nullptr;

  const std::string& Name() const noexcept { return name; }
  bool IsWexelMethod() const noexcept { return isWexelMethod; }
  Type* MixinType() const noexcept { return mixinType; }
  std::string Doc() const { return doc.get(); }
  void SetDoc(std::string s) { doc.set(std::move(s)); }
  bool Forgotten() const noexcept { return forgotten_.load(std::memory_order_acquire); }
  // Makes every later call fail with `message`; the record stays valid.
  void poison(std::string message);

  // Runs the method: checks the restriction and `forgotten`, then its body
  // with the frame and pair unchanged; without a frame or run environment it
  // does nothing more. May run script code; raises.
  void invokeCall(RunFrame* frame, const TypeObjPair& pair) const;
  void Invoke(RunFrame* frame, const TypeObjPair& pair) const { invokeCall(frame, pair); }
  static void invokeCall(const MethodMetadata* mm, RunFrame* frame, const TypeObjPair& pair);

 private:
  // Poisoning flips a flag instead of changing the body, so a thread that is
  // reading the record never sees it half-written.
  std::string poisonMessage_;
  std::atomic<bool> forgotten_{false};
};

class ItemsMetadata final : public Object {
 public:
  static constexpr const char* kHostName = "ItemsMetadata";
  static inline Type* languageType = nullptr;  // set when "ItemsMetadata" registers

  ItemsMetadata() : Object(classIdOf<ItemsMetadata>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  Type* itemType = nullptr;  // bound at resolution
  GetByOrdinalFn getByOrdinal;
  SetByOrdinalFn setByOrdinal;
  GetByKeyFn getByKey;
  SetByKeyFn setByKey;
  HasByKeyFn hasByKey;
  GetByMultiIndexFn getByMultiIndex;
  SetByMultiIndexFn setByMultiIndex;
  int64_t multiIndexArity = 0;
  DocText doc;
  // Restriction bits of the item setters (reads are not refused): checked
  // against the storing task by every setter below; host code (no frame) is
  // not refused.
  uint32_t setRestrict = 0;

  std::string Doc() const { return doc.get(); }
  void SetDoc(std::string s) { doc.set(std::move(s)); }

  // Item accessors: each requires its accessor; the setters coerce the value
  // through `itemType` when bound. All may raise and run script code. The
  // setters take the frame of the storing task (null: host code).
  // The member forms are host code's (no storing task).
  Value GetByOrdinal(const Value& obj, const Value& index) const { return GetByOrdinal(this, obj, index); }
  void SetByOrdinal(const Value& obj, const Value& index, const Value& v) const {
    SetByOrdinal(this, obj, index, v, nullptr);
  }
  Value GetByKey(const Value& obj, const Value& key) const { return GetByKey(this, obj, key); }
  void SetByKey(const Value& obj, const Value& key, const Value& v) const { SetByKey(this, obj, key, v, nullptr); }
  bool HasByKey(const Value& obj, const Value& key) const { return HasByKey(this, obj, key); }
  Value GetByMultiIndex(const Value& obj, const std::vector<Value>& idx) const { return GetByMultiIndex(this, obj, idx); }
  void SetByMultiIndex(const Value& obj, const Value& v, const std::vector<Value>& idx) const {
    SetByMultiIndex(this, obj, v, idx, nullptr);
  }

  static Value GetByOrdinal(const ItemsMetadata* im, const Value& obj, const Value& index);
  static void SetByOrdinal(const ItemsMetadata* im, const Value& obj, const Value& index, const Value& v,
                           const RunFrame* setter);
  static Value GetByKey(const ItemsMetadata* im, const Value& obj, const Value& key);
  static void SetByKey(const ItemsMetadata* im, const Value& obj, const Value& key, const Value& v,
                       const RunFrame* setter);
  static bool HasByKey(const ItemsMetadata* im, const Value& obj, const Value& key);
  static Value GetByMultiIndex(const ItemsMetadata* im, const Value& obj, const std::vector<Value>& idx);
  static void SetByMultiIndex(const ItemsMetadata* im, const Value& obj, const Value& v, const std::vector<Value>& idx,
                              const RunFrame* setter);
};

class Type final : public Object, public NaturalStringer {
 public:
  WEXEL_IMMORTAL_STORAGE
  static constexpr const char* kHostName = "Type";

  // Prefer NewRegisteringType, which checks the two functions.
  Type(std::string name, ZeroFn zero, CheckCoerceFn checkCoerce);

  // ---- fields (written during registration, read without locks afterwards)
  std::string name;
  int64_t typeIdx = 0;                 // catalog ordinal; 0 when never catalogued
  TypeRegistrar* registrar = nullptr;  // receives by-name references; null = the global registrar
  ZeroFn getZero;
  CheckCoerceFn checkCoerceType;
  Type* parent = nullptr;  // null: ProtoType is the effective parent
  std::vector<Type*> mixins;
  Type* mixinRegistering = nullptr;
  PropertyTable* propertyMetadata = nullptr;  // tables are made on first addition
  PropertyMetadataOverrideFn propertyMetadataOverride;
  // The hook answers from the name and the type's methods (its own and
  // inherited) alone, with the same record for the same name: a lookup
  // cache may keep its answer while the member epoch holds.
  bool propertyHookStable = false;
  ItemsMetadata* itemsMetadata = nullptr;
  MethodTable* methodMetadata = nullptr;
  PropertyTable* classPropertyMetadata = nullptr;
  MethodTable* classMethodMetadata = nullptr;
  uint32_t restrict = 0;
  Type* baseType = nullptr;

  // ---- record operations
  const std::string& Name() const noexcept { return name; }
  int64_t TypeIdx() const noexcept { return typeIdx; }
  Value Zero() const;                          // raises when the type has no zero value
  Value CheckCoerceType(const Value& v) const;  // raises on refusal
  std::string NaturalString() const override { return "Type: " + name; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  // The cached class type, built on first use (one CAS; a losing build is
  // simply abandoned, never freed, since readers may hold it).
  Type* WexelType() const override;
  Type* CreateClassType() const;
  void InvalidateClassTypeCache() noexcept;
  Type* cachedClassType() const noexcept { return classType_.load(std::memory_order_acquire); }

  Type* GetParent() const noexcept;  // the effective parent
  const std::vector<Type*>& GetMixinTypes() const noexcept { return mixins; }

  // Lookups along the effective parents; null when absent. The property
  // lookup consults the override hook first at each level (may run host code).
  PropertyMetadata* GetPropertyMetadata(std::string_view name) const;
  MethodMetadata* GetMethodMetadata(std::string_view name) const;
  PropertyMetadata* GetClassPropertyMetadata(std::string_view name) const;
  MethodMetadata* GetClassMethodMetadata(std::string_view name) const;
  ItemsMetadata* GetItemsMetadata() const;
  bool HasProperty(std::string_view n) const { return GetPropertyMetadata(n) != nullptr; }
  bool HasMethod(std::string_view n) const { return GetMethodMetadata(n) != nullptr; }
  bool HasClassMethod(std::string_view n) const { return GetClassMethodMetadata(n) != nullptr; }
  // As the lookups, raising "%s: unknown property %q" and the like.
  PropertyMetadata* PropertyByName(std::string_view n) const { return PropertyByName(this, n); }
  MethodMetadata* MethodByName(std::string_view n) const { return MethodByName(this, n); }
  MethodMetadata* ClassMethodByName(std::string_view n) const { return ClassMethodByName(this, n); }
  static PropertyMetadata* PropertyByName(const Type* t, std::string_view n);
  static MethodMetadata* MethodByName(const Type* t, std::string_view n);
  static MethodMetadata* ClassMethodByName(const Type* t, std::string_view n);
  // Own instance property names in insertion order (the collections wrap
  // them in a StringList for scripts).
  std::vector<std::string> GetPropertyNames() const;
  bool ownMemberNameTaken(std::string_view n) const noexcept;

  // ---- registration (type_register.cpp): one spelling per kind of member.
  // Each raises on failure and returns the record it added, so a caller may
  // set its doc. restrict holds the member's security restriction bits (0:
  // none).
  PropertyMetadata* registerProperty(std::string_view name, std::string_view typeName, PropertyGetFn get,
                                     PropertySetFn set = nullptr, uint32_t restrict = 0);
  PropertyMetadata* registerClassProperty(std::string_view name, std::string_view typeName, PropertyGetFn get,
                                          PropertySetFn set = nullptr, uint32_t restrict = 0);
  MethodMetadata* registerNativeMethod(std::string_view name, NativeMethodFn fn, uint32_t restrict = 0);
  MethodMetadata* registerNativeClassMethod(std::string_view name, NativeMethodFn fn, uint32_t restrict = 0);
  // A table of members, registered in row order: the usual way to bind a type.
  void registerNativeMethods(std::span<const NativeMember> rows);
  void registerNativeClassMethods(std::span<const NativeMember> rows);
  // Item access; the multi-index pair needs multiIndexArity >= 1.
  ItemsMetadata* registerItemsData(std::string_view itemTypeName, GetByOrdinalFn getByOrdinal,
                                   SetByOrdinalFn setByOrdinal, GetByKeyFn getByKey, SetByKeyFn setByKey,
                                   HasByKeyFn hasByKey, GetByMultiIndexFn getByMultiIndex = nullptr,
                                   SetByMultiIndexFn setByMultiIndex = nullptr, int64_t multiIndexArity = 0);

  // Lower-level additions.
  void AddProperty(std::string_view name, PropertyMetadata* pm, std::string_view typeName);
  void AddResolvedProperty(std::string_view name, PropertyMetadata* pm, Type* fieldType);
  void AddMethod(std::string_view name, MethodMetadata* mm);
  void AddClassProperty(std::string_view name, PropertyMetadata* pm, std::string_view typeName);
  void AddClassMethod(std::string_view name, MethodMetadata* mm);
  void SetItemsMetadata(ItemsMetadata* im);
  void AddClassResolution(std::string_view parentName) { AddClassResolution(this, parentName); }
  static void AddClassResolution(Type* t, std::string_view parentName);
  // Refuses self-parent and cycles; setting again replaces.
  void SetParent(Type* p) { SetParent(this, p); }
  static void SetParent(Type* t, Type* p);

  // The registrar that receives this type's by-name references.
  TypeRegistrar* effectiveRegistrar() const;

 private:
  mutable std::atomic<Type*> classType_{nullptr};
};

// A new type with the three fields set. Raises "NewRegisteringType: nil
// getZero" / "NewRegisteringType: nil checkCoerce". The record is immortal.
Type* NewRegisteringType(std::string_view name, ZeroFn zero, CheckCoerceFn checkCoerce);

// Registers a mixin's members on t: every member `reg` adds records `mixin`.
// Raises; mixinRegistering is cleared also when reg raises.
void ApplyMixin(Type* t, Type* mixin, const TypeRegisterFn& reg);

// Makes every language-defined method of t fail when called (its type was
// rolled back); native methods are left alone.
void poisonForgottenWexelMethods(Type* t);

// The receiver's object as host class T, or a type-mismatch fault naming T.
template <class T>
T* receiverAs(const TypeObjPair& p) {
  T* o = p.Obj.template objectAs<T>();
  if (!o) {
    bool box = false;
    if constexpr (requires { T::kValueBox; }) box = T::kValueBox;
    raiseTypeMismatch(box ? std::string(T::kHostName) : "*" + std::string(T::kHostName), p.Obj);
  }
  return o;
}

}  // namespace wexel
