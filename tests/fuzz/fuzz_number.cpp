// Number literals as the tokenizer reads them: any text either gives a
// number or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/core/tokenizer/number_literal.h"
#include "internal/core/value/natural.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)looksLikeNumberStart(text);
  if (Result<NumberLiteral> n = parseNumberLiteral(text)) (void)formatNaturalString(n.value().value);
  (void)parseIntegralLiteral(text);
  return 0;
}
