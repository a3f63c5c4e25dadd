// What a front-end does with the program's session before its user
// interface starts: every script it sends (one sender with mask 0 and an
// advisory limit), the compile of its language package, host mode's
// platform manifest and the user's file, and the rule that turns a file
// path into a compile script (also the shell's Load).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::host {

// Every script the host layer sends goes through a sender with mask 0 and
// this advisory limit.
constexpr int64_t kHostSendTimeoutS = 30;

// Sends one script; its output goes to *output when asked for. The run's
// error, if any.
std::optional<Error> hostSend(const ApiSession& session, const std::string& script, std::string* output = nullptr);

// Compiles a front-end's language package; a failure is returned as
// "<frontEnd>.Init: compile <manifest>: <error>".
Status CompilePackage(const ApiSession& session, std::string_view frontEnd, const std::string& manifest);

Status LoadHostManifests(const ApiSession& session, bool headless, const std::string& userPath);
Status LoadPlatformManifest(const ApiSession& session, bool headless);
std::string PlatformManifestPath(bool headless);
// Sends the compile script of a user's file; its output goes to standard
// output as it is.
Status LoadUserPath(const ApiSession& session, const std::string& path);
// The path between backticks, a blank and the word for its extension:
// compileFromManifest (.wxlm), loadProject (.wxlp), compileFromFile.
Result<std::string> compilePathScript(const std::string& path);

}  // namespace wexel::host
