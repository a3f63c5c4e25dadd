// KeyValue (one step of an iteration over an ordered table or an object) and
// NullIter (the empty iterator). Their language types are registered by the
// collections; the slots below are filled then.
#pragma once

#include <string>

#include "internal/core/value/interfaces.h"

namespace wexel {

class KeyValue final : public Object {
 public:
  static constexpr const char* kHostName = "KeyValue";
  static inline Type* languageType = nullptr;  // set when "KeyValue" registers

  KeyValue(Value k, Value v) : Object(classIdOf<KeyValue>(), kCapTyped), Key(std::move(k)), Val(std::move(v)) {}
  Type* WexelType() const override { return languageType; }

  Value Key;
  Value Val;
};

class NullIter final : public Iterator {
 public:
  static constexpr const char* kHostName = "NullIter";
  static inline Type* languageType = nullptr;

  NullIter() : Iterator(classIdOf<NullIter>(), kCapIterator | kCapTyped) {}
  Type* WexelType() const override { return languageType; }
  Value Current() override;  // raises "NullIter.Current: called"
  bool GetNext() override { return false; }

  static Ref<Iterator> shared();  // one immortal instance
};

}  // namespace wexel
