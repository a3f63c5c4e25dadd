// The embedding interface: how a host program drives the language core. A
// front-end makes one handle on a session, registers its host types, sends
// scripts through senders, sets the persistent environment's streams, runs
// the event loop or the plain prompt, breaks runs and finally closes it.
//
// Every operation on a null handle (or a handle without a session) returns
// the error named in its comment or does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/session/session.h"

namespace wexel {

struct ApiSessionBase {
  Ref<Session> sess;
};

class ApiSessionSender;

class ApiSession {
 public:
  ApiSession() = default;
  explicit ApiSession(std::shared_ptr<ApiSessionBase> base) : base_(std::move(base)) {}

  Session* session() const noexcept { return base_ ? base_->sess.get() : nullptr; }
  explicit operator bool() const noexcept { return session() != nullptr; }

  // A sender with mask 0 on this handle; a null sender on a null handle.
  ApiSessionSender GetSender() const;

  Status RegisterTypes(const std::vector<TypeReg>& regs) const;  // "RegisterTypes: nil Session"
  void Break() const;
  Status Close() const;  // always none
  void SetSecurityRestrictions(uint32_t mask) const;
  Status InitConfig(const std::string& configJson) const;  // "InitConfig: nil Session"
  void InitLogProvider(std::string service, std::string instanceId, int64_t level, Ref<LogProvider> provider) const;
  void SetStdout(const Value& sink) const;
  void SetStderr(const Value& sink) const;
  Status RunREPL() const;                                 // "RunREPL: nil Session"
  Status RunEventLoop(const std::string& rootWord) const;  // "RunEventLoop: nil Session"
  Status InterpretReader(std::shared_ptr<IoReader> r) const;  // "InterpretReader: nil Session"
  Status InterpretReaderPath(std::shared_ptr<IoReader> r, const std::string& path) const;  // "InterpretReaderPath: nil Session"

 protected:
  std::shared_ptr<ApiSessionBase> base_;
};

// A sender with its own restriction mask, combined with the session's on
// each send. Cheap to copy; all sends of one session are serialised.
class ApiSessionSender : public ApiSession {
 public:
  ApiSessionSender() = default;
  ApiSessionSender(std::shared_ptr<ApiSessionBase> base, uint32_t mask) : ApiSession(std::move(base)), restrict_(mask) {}

  // Sets the sender's own mask (not the session's).
  void SetSecurityRestrictions(uint32_t mask) noexcept { restrict_ = mask; }
  uint32_t restriction() const noexcept { return restrict_; }

  // Runs the script on the session's worker and returns its captured
  // output and its error (also the output written before a failure).
  // "Send: nil Session" on a null sender. The limit (whole seconds) is
  // advisory: it becomes the default time-out of HTTP requests in the run.
  std::pair<std::string, std::optional<Error>> Send(const std::string& script, int64_t timeoutS) const;

 private:
  uint32_t restrict_ = 0;
};

Result<ApiSession> NewApiSession(const SessionOptions* opts);
// A local, persistent session with mask 0: the one both front-ends make.
Result<ApiSession> NewPersistentSession();

// The embedding start-up: publishes the exported errors, installs the opcode
// bodies and hooks of the rings above the engine, runs the built-in type
// registration list and resolves it. Every program calls it before it makes
// a session (NewApiSession also does); safe to call more than once.
Status EmbedStartup();

}  // namespace wexel
