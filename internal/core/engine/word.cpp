#include "internal/core/engine/word.h"

#include "internal/core/engine/retain_forever.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/fmt.h"

namespace wexel {

int64_t MakeXT(int64_t moduleId, int64_t ordinal) noexcept {
  if (ordinal < 0) return 0;
  // Unsigned arithmetic: a script can write any module id or ordinal into a
  // word, and the formula must not overflow into undefined behaviour.
  return int64_t((uint64_t(moduleId) << 32) | (uint64_t(moduleId) + uint64_t(ordinal)));
}

int64_t Word::XT() const noexcept { return MakeXT(moduleId, ordIdx); }

DecodedXT DecodeXT(int64_t xt) noexcept {
  // Read as unsigned: any bit above the low 32 is a module part, the sign
  // bit included.
  if (uint64_t(xt) > 0xFFFFFFFFu) {
    int64_t mod = int64_t(uint64_t(xt) >> 32);
    int64_t low = int64_t(uint64_t(xt) & 0xFFFFFFFFu);
    return DecodedXT{mod, low - mod};
  }
  return DecodedXT{0, xt};
}

void validateDefiningWordName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) raisef("word name %q may not contain '\\'", name);
}

Word* NewWord(std::string_view name, uint32_t flags) {
  validateDefiningWordName(name);
  return retainForever(makeImmortal<Word>(std::string(name), flags));
}

bool IsUserVisible(const Word* w, uint32_t mask) noexcept {
  if (!w) return false;
  if (w->flags & (WordFlags::Hidden | WordFlags::System)) return false;
  return (w->srFlags & mask) == 0;
}

bool IsUserVisible(const Word* w, const Task* task) noexcept { return IsUserVisible(w, task ? task->restrict : 0u); }

void CheckWordAllowed(const Word* w, const Task* task) {
  if (!w) return;
  if (!task) {
    if (w->has(WordFlags::System)) raise("operation not allowed");
    return;
  }
  if ((w->srFlags & task->restrict) != 0) raise("operation not allowed");
  if (w->has(WordFlags::System) && !task->systemMode) raise("operation not allowed");
}

}  // namespace wexel
