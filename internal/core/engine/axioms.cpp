/*
 * Builds one word for each opcode row and then one for each sub-op row, a single time per process,
 * and hands every caller the same heap-allocated vector.
 */
#include "internal/core/engine/axioms.h"

#include <mutex>

#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/word.h"

namespace wexel {

const SubOpRow kSubOpRows[kNumSubOps] = {
#define SUBOP(family, sub, word, fn) {word, Op##family, sub},
#include "internal/core/engine/sub_ops.def"
#undef SUBOP
};

const std::vector<Word*>& registerAxioms() {
  static std::vector<Word*>* list = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    registerAllOpCodeNames();
    auto* l = new std::vector<Word*>();
    l->reserve(kNumOpCodes + std::size(kSubOpRows));
    for (const OpCodeRow& r : kOpCodeRows) {
      Word* w = NewWord(r.word, r.flags | WordFlags::Axiom);
      w->opCode = r.code;
      w->srFlags = r.srFlags;
      l->push_back(w);
    }
    for (const SubOpRow& s : kSubOpRows) {
      Word* w = NewWord(s.name, WordFlags::Axiom);
      w->opCode = s.opcode;
      w->subCode = s.subCode;
      l->push_back(w);
    }
    // Assigned last: if building throws, the pointer stays null and call_once lets the next caller
    // run the builder again.
    list = l;
  });
  return *list;
}

}  // namespace wexel
