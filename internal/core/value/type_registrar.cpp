#include "internal/core/value/type_registrar.h"

#include <mutex>

#include "internal/core/value/member_epoch.h"

namespace wexel {

std::string TypeResolutionKindString(int64_t kind) {
  switch (kind) {
    case kResolveClass: return "class";
    case kResolveProperty: return "property";
    case kResolveItems: return "items";
    case kResolveMethod: return "method";
    default: return format("TypeResolutionKind(%d)", kind);
  }
}

void TypeResolutionRecordList::Add(TypeResolutionRecord r) {
  if (!r.ContainingType) raise("TypeResolutionRecordList: nil containing type");
  if (r.ContainingType->name.empty()) raise("TypeResolutionRecordList: empty containing type name");
  if (r.TypeName.empty()) raise("TypeResolutionRecordList: empty dependent type name");
  items.push_back(std::move(r));
}

void TypeRegisterRecord::AddResolution(TypeResolutionRecord r) {
  if (!ResolutionRecords) {
    ResolutionRecords = std::make_unique<TypeResolutionRecordList>();
    ResolutionRecords->items.reserve(16);  // a type's properties and parent: no regrowth for most
  }
  ResolutionRecords->Add(std::move(r));
}

// ---------------------------------------------------------------- properties that hold code

namespace {

bool namesCodeType(std::string_view name) noexcept { return name == "MethodRef" || name == "TypedObject"; }

[[noreturn]] void raisePlainCodeSetter(const Type* owner, const PropertyMetadata* pm, std::string_view typeName) {
  raisef("%s: settable %s property %q holds code: register it with registerHandlerProperty or "
         "registerDelegateProperty",
         owner->name, typeName, pm->name);
}

}  // namespace

void refusePlainCodeSetter(const Type* owner, const PropertyMetadata* pm, std::string_view typeName) {
  if (pm->set && namesCodeType(typeName)) raisePlainCodeSetter(owner, pm, typeName);
}

void refusePlainCodeSetter(const Type* owner, const PropertyMetadata* pm, const Type* valueType) {
  if (!pm->set) return;
  // The type or one of its parents (a record type is below TypedObject); the
  // walk is bounded, as a chain set by hand may loop.
  int steps = 0;
  for (const Type* t = valueType; t && steps < 1000; t = t->parent, ++steps) {
    if (namesCodeType(t->name)) raisePlainCodeSetter(owner, pm, valueType->name);
    if (t->parent == t) break;
  }
}

// ---------------------------------------------------------------- catalog

void retireType(Type* t) {
  if (!t) return;
  static std::mutex mu;
  static auto* retired = new std::vector<Type*>();
  std::lock_guard<std::mutex> lk(mu);
  retired->push_back(t);
}

void TypeCatalog::Add(std::string_view name, Type* t) {
  if (!t) raise("TypeCatalog: nil type");
  int64_t idx = m.Len();
  m.Add(name, t);  // raises for an empty or present name, leaving everything as it was
  t->typeIdx = idx;
}

Type* TypeCatalog::Get(std::string_view name) const { return m.GetByName(name).first; }

Type* TypeCatalog::GetByTypeIdx(int64_t i) const noexcept {
  if (i < 0 || i >= m.Len()) return nullptr;
  return m.GetByOrdinal(i);
}

std::vector<Type*> TypeCatalog::Types() const {
  std::vector<Type*> out;
  out.reserve(size_t(m.Len()));
  for (int64_t i = 0; i < m.Len(); ++i) out.push_back(m.GetByOrdinal(i));
  return out;
}

void TypeCatalog::RollbackTo(int64_t start) {
  if (start < 0 || start > m.Len())
    raisef("TypeCatalog.RollbackTo: start %d out of range, len %d", start, m.Len());
  for (int64_t i = m.Len() - 1; i >= start; --i) {
    poisonForgottenWexelMethods(m.GetByOrdinal(i));
    retireType(m.GetByOrdinal(i));
  }
  m.TruncateTo(start, [](Type* t) -> const std::string& { return t->name; });
}

// ---------------------------------------------------------------- registrar

TypeRegistrar::TypeRegistrar(TypeRegistrar* parent) : parent_(parent) {
  // The built-in registrar queues every built-in type at startup; a
  // module's (one per local task, kept for the process) mostly queues none.
  if (!parent_) queue_.reserve(128);
}

Type* TypeRegistrar::Get(std::string_view name) const {
  for (const TypeRegistrar* r = this; r; r = r->parent_)
    if (Type* t = r->catalog.Get(name)) return t;
  return nullptr;
}

void TypeRegistrar::RegisterCurrentType(Type* t) {
  if (!t) raise("TypeRegistrar.RegisterCurrentType: nil type");
  currentRegistration_.type = t;
  if (t->name.empty()) raise("TypeRegistrar.RegisterCurrentType: empty type name");
  catalog.Add(t->name, t);
  bumpMemberEpoch();  // fields set directly while registering (parent, hooks) now count
  if (currentRegistration_.Len() > 0) queue_.push_back(std::move(currentRegistration_));
  currentRegistration_ = TypeRegisterRecord{};
}

void TypeRegistrar::TruncateCurrentRegistration(int64_t n) {
  TypeResolutionRecordList* l = currentRegistration_.ResolutionRecords.get();
  if (!l || n < 0 || n >= l->Len()) return;
  l->items.resize(size_t(n));
}

void TypeRegistrar::resolveRegistrationRecord(const TypeRegisterRecord& rec) {
  if (!rec.ResolutionRecords) return;
  for (const TypeResolutionRecord& r : rec.ResolutionRecords->items) {
    Type* found = Get(r.TypeName);
    if (!found)
      raisef("TypeRegistrar: %s on type %q needs unknown type %q", TypeResolutionKindString(r.Kind),
             r.ContainingType->name, r.TypeName);
    if (r.Kind == kResolveClass && r.TypeSlot == &r.ContainingType->parent) {
      // A parent named by string gets the same self and cycle checks as one
      // set directly, so no lookup can loop.
      Type::SetParent(r.ContainingType, found);
    } else if (r.TypeSlot) {
      if (r.Kind == kResolveProperty && r.Property) refusePlainCodeSetter(r.ContainingType, r.Property, found);
      *r.TypeSlot = found;
    }
    bumpMemberEpoch();
  }
}

void TypeRegistrar::ResolveRegistrations() {
  for (const TypeRegisterRecord& rec : queue_) resolveRegistrationRecord(rec);
  queue_.clear();
}

void TypeRegistrar::RollbackTo(int64_t start) {
  catalog.RollbackTo(start);
  if (queue_.empty()) return;
  std::vector<TypeRegisterRecord> kept;
  kept.reserve(queue_.capacity());
  for (TypeRegisterRecord& rec : queue_) {
    Type* t = rec.type;
    if (t && t->typeIdx < start && catalog.Get(t->name) == t) kept.push_back(std::move(rec));
  }
  queue_.swap(kept);
}

TypeRegistrar* GetTypeRegistrar() {
  static TypeRegistrar* const global = new TypeRegistrar(nullptr);
  return global;
}

TypeRegistrar* NewModuleTypeRegistrar() { return new TypeRegistrar(GetTypeRegistrar()); }

// ---------------------------------------------------------------- built-in resolution

namespace {
std::mutex gResolveMu;
}  // namespace

void ResolveBuiltInTypeRegistrations() {
  // Sessions may be created from several threads; two resolutions must not
  // interleave.
  std::lock_guard<std::mutex> lk(gResolveMu);
  GetTypeRegistrar()->ResolveRegistrations();
}

}  // namespace wexel
