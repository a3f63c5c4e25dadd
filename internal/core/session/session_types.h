// The language type "Session": how scripts see the session they run in
// (pushed by `sess`): its configuration text and object and its logger.
// The library method `Session#initConfig` (core library, 0082-config.wxl)
// turns the text into the object with the native helper `_parseConfigJson`.
#pragma once

#include <string_view>

#include "internal/core/value/value.h"

namespace wexel {

// The configuration object of a JSON text: objects become DynamicObjects,
// arrays Lists, whole numbers Ints (Uints beyond the Int range), other
// numbers Floats, and strings, Bools and null themselves. The empty text
// (or blanks only) gives an empty object. Raises "Session.initConfig: %s"
// with the parser's message for malformed text, and "Session.initConfig:
// configuration must be a JSON object" for another top-level value.
Value configObjectFromJson(std::string_view text);

// Registers "Session" (configJson, config, logger, setConfig and the
// helper _parseConfigJson).
void registerSessionTypes();
// Installs the body of `sess`.
void installSessionOpHandlers();

}  // namespace wexel
