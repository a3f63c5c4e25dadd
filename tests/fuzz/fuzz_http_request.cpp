// The HTTP server's request parser on any bytes: a request, a need for
// more bytes, or a refusal with its status; never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/core/io/http/http_wire.h"

using namespace wexel::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)parseRequest(std::span<const uint8_t>(data, size));
  return 0;
}
