// Word: one dictionary entry. The same record describes axioms, op-family
// words, colon words, slot words, type words, bootstrap transition words and
// forget marks; a handful of fields decide how it is executed and compiled.
//
// Words are immortal (made with makeImmortal, never freed): the dictionary,
// the compiler's building stack, language values and iterators all hold the
// same record by plain pointer, and a change through one is seen by all.
//
// An execution token (XT) names a word across modules:
//   XT = (moduleId << 32) | (moduleId + ordIdx)
// 0 is never valid (a null word or one without an ordinal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/value/immortal_memory.h"
#include "internal/core/value/interfaces.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

// The opcode of type words (`_push-type`).
constexpr int64_t kPushTypeOpCode = 142;

struct Subword {
  std::string name;
  int64_t entry = -1;
};

class Word final : public Object, public NaturalStringer {
 public:
  WEXEL_IMMORTAL_STORAGE
  static constexpr const char* kHostName = "Word";
  static inline Type* languageType = nullptr;  // set when "Word" registers

  Word(std::string name, uint32_t flags)
      : Object(classIdOf<Word>(), kCapTyped | kCapNaturalStringer), name(std::move(name)), flags(flags) {}
  Type* WexelType() const override { return languageType; }
  NaturalStringer* asNaturalStringer() noexcept override { return this; }
  std::string NaturalString() const override { return "Word: " + name; }

  std::string name;
  int64_t moduleId = 0;
  int64_t ordIdx = -1;
  uint32_t flags = 0;
  uint32_t srFlags = 0;
  // What the task that defined this colon word was refused: every call of
  // it runs under these refusals too (its prologue, OpKeepRights). 0: none,
  // no prologue.
  uint32_t keptRestrict = 0;
  int64_t opCode = -1;
  int64_t dtIdx = -1;
  int64_t subCode = -1;
  int64_t colonCode = -1;
  std::string doc;
  std::vector<Subword> subwords;
  int64_t subSkipMark = -1;
  int64_t openSubStart = -1;

  int64_t XT() const noexcept;
  bool has(uint32_t f) const noexcept { return (flags & f) != 0; }
};

// A new immortal word with the given name and flags. Raises
// "word name %q may not contain '\'" for a name holding a backslash.
Word* NewWord(std::string_view name, uint32_t flags);
void validateDefiningWordName(std::string_view name);

// (moduleId << 32) | (moduleId + ordinal); 0 for a negative ordinal.
int64_t MakeXT(int64_t moduleId, int64_t ordinal) noexcept;

// An XT taken apart. moduleId 0 means "no module part": the ordinal is in
// the dictionary of the context that is executing.
struct DecodedXT {
  int64_t moduleId = 0;
  int64_t ordinal = 0;
};
DecodedXT DecodeXT(int64_t xt) noexcept;

// Null-safe flag predicates.
inline bool isAxiom(const Word* w) noexcept { return w && w->has(WordFlags::Axiom); }
inline bool isColon(const Word* w) noexcept { return w && w->has(WordFlags::Colon); }
inline bool isDefined(const Word* w) noexcept { return w && w->has(WordFlags::Defined); }
inline bool isImmediate(const Word* w) noexcept { return w && w->has(WordFlags::Immediate); }
inline bool executesInEmitting(const Word* w) noexcept { return w && w->has(WordFlags::ExecutesInEmitting); }
inline bool isTypeWord(const Word* w) noexcept { return w && w->has(WordFlags::Type); }
inline bool isSystem(const Word* w) noexcept { return w && w->has(WordFlags::System); }
inline bool requiresStackContext(const Word* w) noexcept { return w && w->has(WordFlags::RequiresStackContext); }
inline bool isOSContextRestricted(const Word* w) noexcept { return w && w->has(WordFlags::OSContextRestrict); }
inline uint32_t SRFlags(const Word* w) noexcept { return w ? w->srFlags : 0; }

// Not null, neither Hidden nor System, and no bit shared with `mask`.
bool IsUserVisible(const Word* w, uint32_t mask) noexcept;
// The same with the task's restriction mask (0 without a task).
bool IsUserVisible(const Word* w, const Task* task) noexcept;

// The restriction check made when a name is resolved for a task and when a
// word is executed: refuses a word whose srFlags meet the task's mask, or a
// System word outside system mode (with no task, a System word is refused
// and srFlags are not tested). Raises "operation not allowed".
void CheckWordAllowed(const Word* w, const Task* task);

}  // namespace wexel
