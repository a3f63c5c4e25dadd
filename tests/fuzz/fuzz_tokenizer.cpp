// The tokenizer on raw bytes: every input ends in EOF or a located error,
// never a crash or an endless stream of tokens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/core/tokenizer/located_error.h"
#include "internal/core/tokenizer/tokenizer.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ref<Parser> p = NewParserFromString(std::string(reinterpret_cast<const char*>(data), size));
  // A token takes at least one byte (a compound name may give two tokens
  // per dot); more tokens than that means the tokenizer stopped advancing.
  for (size_t n = 0; n <= 2 * size + 8; ++n) {
    Result<Token> r = Error();
    try {
      r = p->NextToken();
    } catch (const Fault& f) {
      r = f.toError();
    }
    if (!r) {
      (void)formatFault(r.error(), p.get());
      return 0;
    }
    if (r.value().Type == TokenEOF) return 0;
  }
  __builtin_trap();
}
