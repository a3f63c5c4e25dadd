// Module: one named dictionary context with an identity (the core library,
// a session's local module, or a module installed from disk), and
// ModuleReference: one attachment of a module under a prefix.
//
// Modules are immortal: the registry hands out plain pointers that lock-free
// readers keep using even after a module is abandoned. A reference object is
// made once per attachment and the same object is placed in every list that
// holds the attachment, so lists compare entries by identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/interfaces.h"

namespace wexel {

class DictionaryContext;
class ModuleReference;

// A list of attachments; shared by pointer where the same list object must
// be seen from several places (a session's modules, its task's search order
// and its local module's requires).
using ModuleRefList = std::vector<Ref<ModuleReference>>;
using ModuleRefListPtr = std::shared_ptr<ModuleRefList>;

class Module final : public Object {
 public:
  static constexpr const char* kHostName = "Module";
  static inline Type* languageType = nullptr;

  Module(std::string name, DictionaryContext* dc, std::string prefix)
      : Object(classIdOf<Module>(), kCapTyped), name(std::move(name)), dc(dc), prefix(std::move(prefix)) {}
  Type* WexelType() const override { return languageType; }

  std::string name;
  std::string version;
  int64_t moduleId = 0;
  DictionaryContext* dc = nullptr;
  std::string prefix;
  // The module's `requires` list (a C++ keyword, hence the name): for a
  // local module the very list that is its session's modules; empty for an
  // installed module; null for the core module.
  ModuleRefListPtr requiresList;
};

// A new immortal module.
Module* NewModule(std::string_view name, DictionaryContext* dc, std::string_view prefix);

class ModuleReference final : public Object {
 public:
  static constexpr const char* kHostName = "ModuleReference";
  static inline Type* languageType = nullptr;

  ModuleReference(Module* m, std::string prefix)
      : Object(classIdOf<ModuleReference>(), kCapTyped), module(m), prefix(std::move(prefix)) {}
  Type* WexelType() const override { return languageType; }

  Module* module;
  std::string prefix;
};

inline Ref<ModuleReference> NewModuleReference(Module* m, std::string_view prefix) {
  return makeRef<ModuleReference>(m, std::string(prefix));
}

}  // namespace wexel
