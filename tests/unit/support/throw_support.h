// Helpers shared by the throw, forget and slot-word tests: raw colon words
// made straight from code cells, String literals in the data table, and
// running a word by a nested run.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/core/engine/throw.h"
#include "tests/unit/support/compiler_fixture.h"
#include "tests/unit/support/fault_of.h"

namespace wexel::testing {

using test::faultOf;

// A colon word of the machine's module whose body is `code`.
inline Word* defineRaw(Machine& m, std::string_view name, std::initializer_list<int64_t> code) {
  Word* w = NewWord(name, WordFlags::Colon);
  w->colonCode = m.dc->ct()->Len();
  for (int64_t c : code) m.dc->ct()->Append(c);
  m.dc->dict()->Add(w);
  return w;
}

// The data-table index of a new cell holding `s` (for `_do-lit`).
inline int64_t lit(Machine& m, std::string_view s) { return m.dc->dt()->Append(Value::string(s)); }
inline int64_t litValue(Machine& m, Value v) { return m.dc->dt()->Append(std::move(v)); }

// Runs the word to completion; "" or the error's message.
inline std::string runWord(Machine& m, Word* w) {
  Status s = runExecWord(m.task.get(), m.rp.get(), w);
  return s ? "" : s.error().message();
}

}  // namespace wexel::testing
