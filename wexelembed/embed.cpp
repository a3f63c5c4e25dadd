#include "wexelembed/embed.h"

#include <mutex>

#include "internal/core/engine/run.h"
#include "internal/core/session/child_tasks.h"
#include "internal/core/value/type_registrar.h"
#include "wexelembed/builtins.h"

namespace wexel {

ApiSessionSender ApiSession::GetSender() const {
  if (!session()) return ApiSessionSender();
  return ApiSessionSender(base_, 0);
}

Status ApiSession::RegisterTypes(const std::vector<TypeReg>& regs) const {
  if (!session()) return Error("RegisterTypes: nil Session");
  return session()->RegisterTypes(regs);
}

void ApiSession::Break() const {
  if (Session* s = session()) s->Break();
}

Status ApiSession::Close() const {
  if (Session* s = session()) (void)s->Close();
  return {};
}

void ApiSession::SetSecurityRestrictions(uint32_t mask) const {
  if (Session* s = session()) s->SetSecurityRestrictions(mask);
}

Status ApiSession::InitConfig(const std::string& configJson) const {
  Session* s = session();
  if (!s) return Error("InitConfig: nil Session");
  s->setConfigJson(configJson);
  auto [out, err] = s->send("sess.initConfig^", 0, 0);
  if (err) return *err;
  return {};
}

void ApiSession::InitLogProvider(std::string service, std::string instanceId, int64_t level,
                                 Ref<LogProvider> provider) const {
  if (Session* s = session()) s->InitLogProvider(std::move(service), std::move(instanceId), level, std::move(provider));
}

void ApiSession::SetStdout(const Value& sink) const {
  if (Session* s = session()) s->SetStdout(sink);
}

void ApiSession::SetStderr(const Value& sink) const {
  if (Session* s = session()) s->SetStderr(sink);
}

Status ApiSession::RunREPL() const {
  if (!session()) return Error("RunREPL: nil Session");
  return session()->RunREPL();
}

Status ApiSession::RunEventLoop(const std::string& rootWord) const {
  if (!session()) return Error("RunEventLoop: nil Session");
  return session()->RunEventLoop(rootWord);
}

Status ApiSession::InterpretReader(std::shared_ptr<IoReader> r) const {
  if (!session()) return Error("InterpretReader: nil Session");
  return session()->InterpretReaderPath(std::move(r), "");
}

Status ApiSession::InterpretReaderPath(std::shared_ptr<IoReader> r, const std::string& path) const {
  if (!session()) return Error("InterpretReaderPath: nil Session");
  return session()->InterpretReaderPath(std::move(r), path);
}

std::pair<std::string, std::optional<Error>> ApiSessionSender::Send(const std::string& script,
                                                                    int64_t timeoutS) const {
  if (!session()) return {"", Error("Send: nil Session")};
  return session()->send(script, timeoutS, restrict_);
}

Result<ApiSession> NewApiSession(const SessionOptions* opts) {
  if (Status st = EmbedStartup(); !st) return st.error();
  Result<Ref<Session>> s = NewSession(opts);
  if (!s) return s.error();
  auto base = std::make_shared<ApiSessionBase>();
  base->sess = s.value();
  return ApiSession(base);
}

Result<ApiSession> NewPersistentSession() {
  SessionOptions opts{SessionKindLocal, true, 0};
  return NewApiSession(&opts);
}

Status EmbedStartup() {
  (void)ErrSessionClosed();
  (void)ErrEmptyScript();
  (void)ErrLockedSenderInvalid();
  // The rings below know nothing of the rings above them: what they call
  // upward is handed to them here, before anything runs.
  static std::once_flag hooksOnce;
  std::call_once(hooksOnce, [] {
    installCoreOpHandlers();
    setFaultEscalation(escalateFaultUp);
  });
  try {
    RegisterBuiltInTypes();
    ResolveBuiltInTypeRegistrations();
  } catch (const Fault& f) {
    return f.toError();
  }
  return {};
}

}  // namespace wexel
