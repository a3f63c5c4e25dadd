// The terminal front-end's language types: `Tui` (the process-wide object
// whose methods are the shell's event handlers) and `Dialog` (how scripts
// ask the user for a decision or typed values), and the one-request-at-a-
// time protocol that carries a dialog from the interpreter thread to the
// screen thread and its reply back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/engine/chan.h"
#include "internal/core/value/error.h"
#include "internal/core/value/host_type_registry.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {
class DynamicObject;
class Type;
struct RunFrame;
}  // namespace wexel

namespace wexel::tui {

enum UiCmd : int64_t { UiCmdPrompt = 1, UiCmdFields = 2 };
enum UiStatus : int64_t { UiStatusOk = 0, UiStatusError = 1 };

struct UiRequest {
  int64_t Cmd = 0;
  Ref<DynamicObject> Params;
  // Numbers the requests of the process, so that a page answers only the
  // request it shows.
  uint64_t Id = 0;
};
struct UiResponse {
  int64_t Status = UiStatusOk;
  std::string Err;
  Ref<DynamicObject> Result;
};
using UiRequestPtr = std::shared_ptr<UiRequest>;
using UiResponsePtr = std::shared_ptr<UiResponse>;

enum FieldKind : int64_t { FieldString = 0, FieldBool = 1, FieldInt = 2, FieldFloat = 3 };
struct FieldSpec {
  std::string Name;
  int64_t Kind = FieldString;
  Value Default;
};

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

  std::mutex uiMu;
  std::shared_ptr<Chan<UiRequestPtr>> uiReq;  // under uiMu; absent until armed
  std::shared_ptr<Chan<UiResponsePtr>> uiRes;
  std::atomic<bool> inFlight{false};
  std::atomic<bool> replied{false};
  std::atomic<uint64_t> lastId{0};      // the last request number handed out
  std::atomic<uint64_t> inFlightId{0};  // the number of the request in flight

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

// Creates the two request/reply slots once.
void ArmUI();
// The receive side of the request slot; null before arming.
std::shared_ptr<Chan<UiRequestPtr>> UIRequests();
// One dialog round trip; blocks until the reply. Raises "wexeltui: UI not
// armed (ArmUI before Run)" and "wexeltui: dialog already in flight".
UiResponsePtr raiseDialog(int64_t cmd, Ref<DynamicObject> params);
// Offers a reply to the dialog in flight; at most one reply reaches it.
// With a request number the reply is dropped unless that request is the
// one in flight (a late press on a page never answers a later dialog).
void Complete(UiResponsePtr reply, uint64_t requestId = 0);
UiResponsePtr CompleteChoice(int64_t n);
UiResponsePtr CompleteFields(int64_t n, Ref<DynamicObject> fields);

void bindChrome(std::shared_ptr<ShellChrome> shell);
void unbindChrome();
std::shared_ptr<ShellChrome> chromeUI();
// The text of an onSend event: its first parameter when that is a String,
// less every trailing carriage return and line feed; "" otherwise.
std::string sendEventText(const Value& event);

struct FieldDialogParams {
  std::string title;
  std::string bodyText;
  int64_t defaultButton = 1;
  std::vector<FieldSpec> fields;
};
// Raises the contract's messages ("Dialog.showFieldDialog: ...").
FieldDialogParams ValidateFieldDialogParams(const DynamicObject* params);
Ref<DynamicObject> mintFieldDialogParams();
// Raises "Dialog: ..." for a malformed or error reply.
int64_t choiceFromResponse(const UiResponse* reply);

void registerTui(Type* t);
void registerDialog(Type* t);

// The two records handed to RegisterTypes: Tui, then Dialog.
std::vector<TypeReg> TypeRegs();

}  // namespace wexel::tui
