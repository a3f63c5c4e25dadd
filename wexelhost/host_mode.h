// What the terminal front-end does with the program's session between its
// creation and the end of the user interface: the initialisation that
// registers the front-end's types and compiles its language package (every
// launch mode), host mode (platform manifest, an optional user file, then
// the plain prompt or the shell), and the rule that turns a file path into
// a compile script.
#pragma once

#include <string>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::tui {

// Every script this layer sends goes through a sender with mask 0 and this
// advisory limit.
constexpr int64_t kHostSendTimeoutS = 30;
constexpr const char* kPackageManifest = "wexeltui/wexel/package.wxlm";

// Whether this build has the full-screen shell (it decides the signal
// handling of host mode).
bool ShellAvailable() noexcept;

// Registers Tui and Dialog, mints `Tui_`, compiles the language package.
Status Init(const ApiSession& session);
Status RunHost(const ApiSession& session, bool headless, const std::string& userPath);
Status LoadHostManifests(const ApiSession& session, bool headless, const std::string& userPath);
Status LoadPlatformManifest(const ApiSession& session, bool headless);
std::string PlatformManifestPath(bool headless);
// Sends the compile script of a user's file; its output goes to standard
// output as it is.
Status LoadUserPath(const ApiSession& session, const std::string& path);
// The path between backticks, a blank and the word for its extension:
// compileFromManifest (.wxlm), loadProject (.wxlp), compileFromFile.
Result<std::string> compilePathScript(const std::string& path);

}  // namespace wexel::tui
