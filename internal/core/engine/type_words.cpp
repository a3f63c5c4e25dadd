// Type words and the member records documentation reaches: the dictionary
// words that push a `Type`, the body of `_push-type` they run, and the
// lookups the documentation files use to attach texts to types and members.
#include "internal/core/engine/type_words.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/engine/modules.h"
#include "internal/core/engine/op_bodies.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/word.h"
#include "internal/core/value/args.h"
#include "internal/core/value/type_registrar.h"

namespace wexel {

Value checkCoerceTypeValue(const char* who, const Value& v) {
  if (v.objectAs<Type>()) return v;
  raiseLabelledMismatch("%s.checkCoerceType: expected *Type, got %T", who, v);
}

Word* NewTypeWord(DictionaryContext* dc, Type* t) {
  if (!t) raise("NewTypeWord: nil type");
  if (t->name.empty()) raise("NewTypeWord: empty type name");
  Word* w = NewWord(t->name, WordFlags::Axiom | WordFlags::Type);
  w->srFlags = t->restrict;
  w->opCode = kPushTypeOpCode;
  int64_t mod = dc ? dc->moduleId() : 0;
  w->subCode = int64_t((uint64_t(mod) << 32) | (uint64_t(mod) + uint64_t(t->typeIdx)));
  return w;
}

Word* addTypeDictionaryWord(DictionaryContext* dc, Type* t) {
  if (!dc || !dc->dict()) raise("addTypeDictionaryWord: nil dictionary context or dictionary");
  Word* w = NewTypeWord(dc, t);
  dc->dict()->Add(w);
  return w;
}

void registerTypeWords(DictionaryContext* dc) {
  if (!dc || !dc->tr()) raise("registerTypeWords: nil dictionary context or TypeRegistrar");
  for (Type* t : dc->tr()->Types()) addTypeDictionaryWord(dc, t);
}

Type* typeForTypeWordSubCode(int64_t subCode, DictionaryContext* execDC) {
  DecodedXT d = DecodeXT(subCode);
  DictionaryContext* dc = execDC;
  if (d.moduleId != 0) {
    Module* m = Modules::Get().moduleByID(d.moduleId);
    dc = m ? m->dc : nullptr;
  }
  if (!dc || !dc->tr()) return nullptr;
  return dc->tr()->GetByTypeIdx(d.ordinal);
}

Object* memberForDoc(const Type* t, std::string_view name) {
  if (name == "__items") return t->itemsMetadata;
  auto own = [name](auto* table) -> Object* {
    if (!table) return nullptr;
    int64_t i = table->find(name);
    return i < 0 ? nullptr : table->ItemAt(i).Value;
  };
  if (Object* o = own(t->propertyMetadata)) return o;
  if (Object* o = own(t->methodMetadata)) return o;
  if (Object* o = own(t->classPropertyMetadata)) return o;
  return own(t->classMethodMetadata);
}

void setMemberDoc(Object* record, std::string doc) {
  if (auto* pm = dynamic_cast<PropertyMetadata*>(record)) pm->SetDoc(std::move(doc));
  else if (auto* mm = dynamic_cast<MethodMetadata*>(record)) mm->SetDoc(std::move(doc));
  else if (auto* im = dynamic_cast<ItemsMetadata*>(record)) im->SetDoc(std::move(doc));
}

Type* typeAtPushCode(const Task* task, DictionaryContext* execDC, int64_t enc) {
  uint64_t mid = uint64_t(enc) >> 32;
  DictionaryContext* dc = execDC;
  int64_t idx = int64_t(uint64_t(enc) & 0xFFFFFFFFull);
  if (mid != 0) {
    dc = Modules::Get().DCForModule(task, int64_t(mid));
    idx -= int64_t(mid);
  }
  if (!dc || !dc->tr()) raise("pushType: nil DictionaryContext or TypeRegistrar");
  Type* t = dc->tr()->GetByTypeIdx(idx);
  if (!t) raisef("pushType: unknown VirtTypeIdx %d (module idx %d)", enc, idx);
  return t;
}

Type* typeOfTypeWord(const Task* task, const Word* w) {
  if (!isTypeWord(w)) return nullptr;
  return typeAtPushCode(task, placeOfXT(task, w->XT(), nullptr).dc, w->subCode);
}

// ---- opcode bodies (listed in opcodes.def)

// _push-type ( -- type ): the sub-code encodes a position: above 32 bits a
// module id and (low 32 bits minus that id) a type index in the module's
// context; a smaller value is a type index in the executing context.
void opPushType(Activation& a) { a.rp->DataStack.Push(Value::object(typeAtPushCode(a.task, a.execDC, a.frame.subCode))); }

}  // namespace wexel
