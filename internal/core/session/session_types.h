// The language type "Session": how scripts see the session they run in
// (pushed by `sess`): its configuration text and object and its logger.
// The library method `Session#initConfig` (core library, 0082-config.wxl)
// turns the text into the object with the library's JSON reader.
#pragma once

namespace wexel {

// Registers "Session" (configJson, config, logger, setConfig).
void registerSessionTypes();
// Installs the body of `sess`.
void installSessionOpHandlers();

}  // namespace wexel
