// The module and project manifest readers on outside JSON text: every
// input gives a manifest or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/core/session/module_json.h"

using namespace wexel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)readModuleManifestJson(text);
  (void)readReplacesJson(text);
  if (auto project = readProjectManifestJson(text))
    for (const std::string& entry : project.value().requiresList) (void)parseProjectRequire(entry);
  (void)parseProjectRequire(text);
  return 0;
}
