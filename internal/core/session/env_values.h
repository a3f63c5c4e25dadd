// Configuration values by name (`Env`): first from a `.env` file in the
// working directory, read afresh at every lookup, then from the process
// environment. A `Moniker` is a text that never shows itself (it prints as
// "Moniker(<opaque>)"), into which such values can be substituted, so a
// data-source string can be assembled without its secret ever appearing in
// printed values or logs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/value.h"

namespace wexel {

class Moniker final : public Object, public NaturalStringer {
 public:
  static constexpr const char* kHostName = "Moniker";
  static inline Type* languageType = nullptr;
  explicit Moniker(std::string v) : Object(classIdOf<Moniker>(), kCapTyped | kCapNaturalStringer), value_(std::move(v)) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }

  std::string NaturalString() const override { return "Moniker(<opaque>)"; }
  // The secret text itself: for data-source strings only, never for display.
  std::string Value() const;
  // Replaces every "$" + name by `replacement`, in one step.
  void Substitute(std::string_view name, std::string_view replacement);

 private:
  mutable std::mutex mu_;
  std::string value_;
};

// The empty text for a null moniker.
std::string MonikerValue(const Moniker* m);

// Reads a `.env` file: KEY=VALUE lines; blank lines and lines starting with
// "#" or "//" skipped; an optional "export " prefix; key and value trimmed;
// one pair of surrounding double quotes dropped; the first repeated key ends
// the reading. A file that cannot be opened gives the empty map.
std::map<std::string, std::string> parseDotEnvFile(const std::string& path);

// `.env` of the working directory first, then the process environment.
std::pair<std::string, bool> envLookup(const std::string& name);

// The data-source text of a stack value: a String itself, a Moniker its
// text. Raises "DbProvider.new: dsn must be String or Moniker, got %T".
std::string dsnFromStackCell(const wexel::Value& v);

// Registers "Env" (class methods get, subMoniker) and "Moniker" (new).
void registerEnvTypes();

}  // namespace wexel
