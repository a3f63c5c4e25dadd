// The terminal front-end's language types: `Tui` (the process-wide object
// whose methods are the shell's event handlers) and `Dialog` (how scripts
// ask the user for a decision or typed values). A dialog travels from the
// interpreter thread to the screen thread and back through the Tui's
// dialog channel (wexelhost/dialog_protocol.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"
#include "wexelhost/dialog_protocol.h"

namespace wexel {
class DynamicObject;
class Type;
struct RunFrame;
}  // namespace wexel

namespace wexel::tui {

// What the handlers of Tui need of the shell window while it runs. The
// window implements it; the handlers call it on the interpreter thread.
class ShellChrome {
 public:
  virtual ~ShellChrome() = default;
  // Interprets one sent line in the frame's task and shows the outcome.
  // May run script code; may raise the event-loop restart signal.
  virtual void runInterpret(RunFrame* f, const std::string& text, bool addHistory) = 0;
  // After onQuit closed the event loop (ok) or failed to (the error).
  virtual void quitHandled(const std::optional<Error>& err) = 0;
};

// The process-wide Tui object; made with the program.
class Tui final : public Object {
 public:
  static constexpr const char* kHostName = "Tui";
  Tui() noexcept : Object(classIdOf<Tui>(), kCapTyped) {}
  Type* WexelType() const override { return typ.load(std::memory_order_acquire); }

  std::atomic<Type*> typ{nullptr};

  // Armed when the shell's window is made; unarmed, every dialog fails.
  host::DialogChannel dialogs{"wexeltui"};

  std::mutex chromeMu;
  std::shared_ptr<ShellChrome> chrome;  // under chromeMu; bound while the shell runs
};

// Dialog has no instances: its host type is an empty record.
class DialogHost final : public Object {
 public:
  static constexpr const char* kHostName = "Dialog";
  DialogHost() noexcept : Object(classIdOf<DialogHost>(), kCapTyped) {}
};

// The singleton (immortal).
Tui* TuiInstance();

// The Tui's dialog channel.
host::DialogChannel& Dialogs();

void bindChrome(std::shared_ptr<ShellChrome> shell);
void unbindChrome();
std::shared_ptr<ShellChrome> chromeUI();

void registerTui(Type* t);
void registerDialog(Type* t);

// The two records handed to RegisterTypes: Tui, then Dialog.
std::vector<TypeReg> TypeRegs();

}  // namespace wexel::tui
