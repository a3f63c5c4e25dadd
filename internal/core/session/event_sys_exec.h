// EventSysExec: an external command run in the background, whose outcome
// reaches the script through the event loop instead of blocking its task.
// It is the event-driven twin of `exec?` of Sys and shares its runner and
// its reading of the outcome.
//
// It follows the event-source pattern (handler, post function naming the
// object's `_onComplete`, permanent `closed` flag) and adds the command's
// deadline handle, whose release kills a command still running. `mu_`
// makes `close` and completion exclusive: either the close comes first and
// nothing is posted, or the post is decided first and `_onComplete` drops
// the event if the object has been closed meanwhile.
//
// Ownership: the command's thread holds the object until the command has
// ended and its one post (if any) is done; it is detached because it may be
// waiting to post into a queue that only the closing thread reads. Nothing
// it does raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/session/event_sources.h"
#include "internal/core/session/process_runner.h"

namespace wexel {

class EventSysExec final : public Object, public EventSource {
 public:
  static constexpr const char* kHostName = "EventSysExec";
  static inline Type* languageType = nullptr;
  EventSysExec() noexcept : Object(classIdOf<EventSysExec>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // Abandons the command: it is killed if still running and its event is
  // never posted; an event already queued is dropped by `_onComplete`.
  void Close() override;
  // `_onComplete`: pops the event, pushes its three parameters and calls
  // the script's handler, unless closed or the handler is unusable. Raises
  // "EventSysExec._onComplete: expected 3 params". May run script code.
  void onComplete(RunFrame* f) { dispatch(f, 3, "EventSysExec._onComplete: expected 3 params"); }

 private:
  friend Ref<EventSysExec> NewEventSysExec(const std::string&, std::vector<std::string>, int64_t, KeptHandler);
  static void runCommand(Ref<EventSysExec> self, std::shared_ptr<SysExecContext> ctx, std::string command,
                         std::vector<std::string> args) noexcept;

  std::shared_ptr<SysExecContext> cancel_;  // guarded by mu_
};

// Starts `command` with `args` (seconds > 0: that time limit; otherwise
// none) on a thread of its own and returns at once; the command is running
// by then. The loop is made if there is none.
Ref<EventSysExec> NewEventSysExec(const std::string& command, std::vector<std::string> args, int64_t seconds,
                                  KeptHandler handler);

// Registers the language type EventSysExec.
void registerEventSysExecType();

}  // namespace wexel
