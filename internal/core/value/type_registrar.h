// Type registrars: the catalog of types by name and ordinal, the by-name type
// references that registrations leave for later binding, their resolution,
// and the rollback of a catalog to an earlier length.
//
// One global registrar holds the built-in types; each local module has a
// child registrar whose lookups fall back to the global one. Registrars are
// immortal (types keep pointers to them) and take no lock: one registrar is
// written by one thread at a time (start-up, a session under its locks, or
// the compiling task).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/ordinal_map.h"
#include "internal/core/value/type.h"

namespace wexel {

// What a by-name reference fills.
enum TypeResolutionKind : int64_t {
  kResolveClass = 0,     // the containing type's parent
  kResolveProperty = 1,  // a property's value type
  kResolveItems = 2,     // an items record's item type
  kResolveMethod = 3,    // named only; nothing creates it
};
// "class", "property", "items", "method", else "TypeResolutionKind(%d)".
std::string TypeResolutionKindString(int64_t kind);

struct TypeResolutionRecord {
  int64_t Kind = kResolveClass;
  Type* ContainingType = nullptr;
  std::string TypeName;
  Type** TypeSlot = nullptr;  // the Type-valued field to fill
  // The property whose value type this is (kResolveProperty), looked at
  // again once the type is known.
  const PropertyMetadata* Property = nullptr;
};

// A property that holds code (a handler, a render reference, a delegate) is
// called later by the program on its own, so what is stored in it must keep
// the rights of the task that stores it: registerHandlerProperty and
// registerDelegateProperty (references.h) give it a store that does. A
// plain setter on a property of type MethodRef, TypedObject or a type below
// them is refused when the property is added (its type named) and again
// when its type is bound (however the name was spelled, and whatever setter
// was put in since), so a registration made the plain way fails start-up.
// Raises "%s: settable %s property %q holds code: register it with
// registerHandlerProperty or registerDelegateProperty".
void refusePlainCodeSetter(const Type* owner, const PropertyMetadata* pm, std::string_view typeName);
void refusePlainCodeSetter(const Type* owner, const PropertyMetadata* pm, const Type* valueType);

class TypeResolutionRecordList {
 public:
  // Checks the record (containing type set and named, referenced name not
  // empty) and appends it. Raises.
  void Add(TypeResolutionRecord r);
  int64_t Len() const noexcept { return int64_t(items.size()); }

  std::vector<TypeResolutionRecord> items;
};

// One registration: the references collected between two RegisterCurrentType
// calls, and the type whose registration closed it.
struct TypeRegisterRecord {
  Type* type = nullptr;
  std::unique_ptr<TypeResolutionRecordList> ResolutionRecords;  // made on the first reference

  void AddResolution(TypeResolutionRecord r);
  int64_t Len() const noexcept { return ResolutionRecords ? ResolutionRecords->Len() : 0; }
};

class TypeCatalog {
 public:
  // Catalogues t under name; t->typeIdx becomes the ordinal. Raises for a
  // null type, an empty name or a name already present (catalog unchanged).
  void Add(std::string_view name, Type* t);
  Type* Get(std::string_view name) const;
  Type* GetByTypeIdx(int64_t i) const noexcept;
  std::vector<Type*> Types() const;
  int64_t Len() const noexcept { return m.Len(); }
  // Removes the types at ordinals start and above (their language-defined
  // methods are poisoned; the records stay intact). Raises for a start
  // outside 0..Len().
  void RollbackTo(int64_t start);

 private:
  OrdinalMap<Type*> m;
};

class TypeRegistrar {
 public:
  explicit TypeRegistrar(TypeRegistrar* parent = nullptr);
  TypeRegistrar(const TypeRegistrar&) = delete;
  TypeRegistrar& operator=(const TypeRegistrar&) = delete;

  // This catalog, then the parents'. Null when nobody knows the name.
  Type* Get(std::string_view name) const;
  Type* GetLocal(std::string_view name) const { return catalog.Get(name); }
  Type* GetByTypeIdx(int64_t i) const noexcept { return catalog.GetByTypeIdx(i); }
  std::vector<Type*> Types() const { return catalog.Types(); }
  int64_t Len() const noexcept { return catalog.Len(); }
  TypeRegistrar* Parent() const noexcept { return parent_; }

  // Adds a by-name reference to the registration in progress. Raises.
  void AddResolution(TypeResolutionRecord r) { currentRegistration_.AddResolution(std::move(r)); }
  // Closes the registration in progress: catalogues t, queues the references
  // when there are any, starts a fresh registration. Raises.
  void RegisterCurrentType(Type* t);
  // Takes back the by-name references added to the registration in progress
  // after it held n of them (a type whose making was refused part-way).
  void TruncateCurrentRegistration(int64_t n);
  // Resolves the queue in order, then empties it; on a failure the queue is
  // left as it was (slots filled before the failure stay filled). Raises.
  void ResolveRegistrations();
  void resolveRegistrationRecord(const TypeRegisterRecord& rec);
  // Catalog rollback, then drops queued registrations whose type is gone.
  void RollbackTo(int64_t start);

  const TypeRegisterRecord& currentRegistration() const noexcept { return currentRegistration_; }
  const std::vector<TypeRegisterRecord>& registrationsToResolve() const noexcept { return queue_; }
  const TypeCatalog& Catalog() const noexcept { return catalog; }

 private:
  TypeCatalog catalog;
  TypeRegistrar* parent_;
  TypeRegisterRecord currentRegistration_;
  std::vector<TypeRegisterRecord> queue_;
};

// Keeps a type that left its catalog (rolled back, or abandoned while it was
// being made) reachable for the process's life: instances, method records
// and references may still point to it, and type records are never freed.
void retireType(Type* t);

// The global registrar, made once (thread-safe) and never freed.
TypeRegistrar* GetTypeRegistrar();
// A new child registrar of the global one, never freed.
TypeRegistrar* NewModuleTypeRegistrar();

// Resolves what was queued on the global registrar since the previous call
// (the embedding start-up has run the built-in registration list before the
// first call). Raises on an unknown type name.
void ResolveBuiltInTypeRegistrations();

}  // namespace wexel
