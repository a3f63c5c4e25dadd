// The Dialog contract both front-ends offer to scripts: the field dialog's
// parameter record, its checks and their messages, and the replies; and the
// one-request-at-a-time channel that carries a dialog from the task that
// asks to the thread that shows it, and its reply back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "internal/core/value/object.h"
#include "internal/core/value/value.h"

namespace wexel {
class DynamicObject;
class Type;
struct RunFrame;
struct TypeObjPair;
}  // namespace wexel

namespace wexel::host {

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
UiResponsePtr CompleteChoice(int64_t n);
UiResponsePtr CompleteFields(int64_t n, Ref<DynamicObject> fields);

// Registers the members of `Dialog` in their order (btnOk, btnCancel,
// showDefaultPrompt, newFieldDialogParams, showFieldDialog); each front-end
// gives the two that show a dialog.
void registerDialogMembers(Type* t, void (*showDefaultPrompt)(RunFrame*, const TypeObjPair&),
                           void (*showFieldDialog)(RunFrame*, const TypeObjPair&));

// One dialog at a time for the whole process: a script's task raises it and
// waits; the user interface takes the request, shows it and completes it.
class DialogChannel {
 public:
  // `owner` begins the channel's own failures: "<owner>: UI not armed
  // (ArmUI before Run)" and "<owner>: dialog already in flight".
  explicit DialogChannel(std::string owner);
  ~DialogChannel();

  // Creates the request and reply slots (one each) once; never disarmed.
  void arm();
  bool armed() const;
  // The next request, waiting for it; none before arming.
  std::optional<UiRequestPtr> nextRequest();
  // One dialog round trip; blocks until the reply. Raises the owner's two
  // failures when unarmed or when another dialog is in flight.
  UiResponsePtr raise(int64_t cmd, Ref<DynamicObject> params);
  // Offers a reply to the dialog in flight (any thread); at most one reply
  // reaches it. With a request number the reply is dropped unless that
  // request is the one in flight (a late press on a page never answers a
  // later dialog).
  void complete(UiResponsePtr reply, uint64_t requestId = 0);

 private:
  struct Slots;
  const std::string owner_;
  mutable std::mutex mu_;
  std::shared_ptr<Slots> slots_;  // under mu_; absent until armed
  std::atomic<bool> inFlight_{false};
  std::atomic<bool> replied_{false};
  std::atomic<uint64_t> lastId_{0};      // the last request number handed out
  std::atomic<uint64_t> inFlightId_{0};  // the number of the request in flight
};

}  // namespace wexel::host
