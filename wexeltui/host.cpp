/*
 * Each step returns its error at once, so the package is compiled only after the types are
 * registered and `Tui_` is minted, and no interface starts unless the manifests have loaded.
 */
#include "wexeltui/host.h"

#include "internal/core/value/fmt.h"
#include "wexelhost/host_mode.h"
#include "wexeltui/shell.h"
#include "wexeltui/tui_types.h"

namespace wexel::tui {

Status Init(const ApiSession& session) {
  if (!session) return Error("wexeltui.Init: nil session");
  if (Status st = session.RegisterTypes(TypeRegs()); !st) return st;
  // The result is an optional error: an empty one means the variable was minted.
  if (auto err = host::hostSend(session, "Tui.instance^ var: Tui_"))
    return wrapErrorf(*err, "wexeltui.Init: mint Tui_: %w", *err);
  return host::CompilePackage(session, "wexeltui", kPackageManifest);
}

bool ShellAvailable() noexcept { return true; }

Status RunHost(const ApiSession& session, bool headless, const std::string& userPath) {
  if (Status st = host::LoadHostManifests(session, headless, userPath); !st) return st;
  if (headless) return session.RunREPL();
  return RunTUI(session);
}

}  // namespace wexel::tui
