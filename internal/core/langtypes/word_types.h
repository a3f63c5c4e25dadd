// The language types of words, dictionaries, contexts, tables, context marks
// and security restrictions.
#pragma once

#include <cstdint>

#include "internal/core/engine/dictionary_context.h"
#include "internal/core/value/error.h"
#include "internal/core/value/run_fwd.h"

namespace wexel {

class Type;

// Registration functions for the ordered list of built-in registrations,
// each on the global registrar:
//   WordFlags, Word, Dictionary, DictionaryContext (one after another);
void registerWordTypes();
//   CodeTable, DataTable, then ContextMark;
void registerCodeDataTableTypes();
//   SR.
void registerSRType();

}  // namespace wexel
