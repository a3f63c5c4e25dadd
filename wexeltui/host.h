// What the terminal front-end does with the program's session between its
// creation and the end of the user interface: the initialisation that
// registers the front-end's types and compiles its language package (every
// launch mode), and host mode (the platform manifest and an optional user
// file by wexelhost/host_mode.h, then the plain prompt or the shell).
#pragma once

#include <string>

#include "internal/core/value/error.h"
#include "wexelembed/embed.h"

namespace wexel::tui {

constexpr const char* kPackageManifest = "wexeltui/wexel/package.wxlm";

// Whether this build has the full-screen shell (it decides the signal
// handling of host mode).
bool ShellAvailable() noexcept;

// Registers Tui and Dialog, mints `Tui_`, compiles the language package.
Status Init(const ApiSession& session);
Status RunHost(const ApiSession& session, bool headless, const std::string& userPath);

}  // namespace wexel::tui
