// Type words: the dictionary words that push a `Type`, and the member
// records of a type as documentation reaches them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/value.h"

namespace wexel {

class DictionaryContext;
class Object;
class Task;
class Type;
class Word;

// The check-coerce of the types whose values are types: a `Type` passes,
// anything else, null included, fails with "<who>.checkCoerceType: expected
// *Type, got %T".
Value checkCoerceTypeValue(const char* who, const Value& v);

// Type words: flags Axiom | Type, opcode OpPushType, srFlags = the type's restrict,
// sub-code (module id << 32) | (module id + typeIdx) with the receiving
// context's module id. Raise "NewTypeWord: nil type" / "NewTypeWord: empty
// type name".
Word* NewTypeWord(DictionaryContext* dc, Type* t);
// Builds the type word and adds it to the context's dictionary. Raises
// "addTypeDictionaryWord: nil dictionary context or dictionary".
Word* addTypeDictionaryWord(DictionaryContext* dc, Type* t);
// The type words of the context's own registrar catalog, in ordinal order.
// Raises "registerTypeWords: nil dictionary context or TypeRegistrar".
void registerTypeWords(DictionaryContext* dc);
// The Type a type word's sub-code names: the module part picks the context
// (the executing one when there is none), the rest the catalog ordinal.
// Null when the module, registrar or ordinal is missing.
Type* typeForTypeWordSubCode(int64_t subCode, DictionaryContext* execDC);

// The type a type word's code pushes (`_push-type`): enc is its sub-code,
// execDC the context the code runs in. Raises for a code that names none.
Type* typeAtPushCode(const Task* task, DictionaryContext* execDC, int64_t enc);
// The type a type word pushes when executed by its XT; null for any other
// word. Raises as typeAtPushCode.
Type* typeOfTypeWord(const Task* task, const Word* w);

// The type's own member of that name, for documentation (`getMemberForDoc`):
// "__items" names the item accessors, otherwise the instance properties,
// instance methods, class properties and class methods in that order;
// ancestors never. Null when there is none.
Object* memberForDoc(const Type* t, std::string_view name);
// Sets the doc of a member record (property, method or item accessors).
void setMemberDoc(Object* record, std::string doc);

}  // namespace wexel
