#include "internal/core/session/session_types.h"

#include "internal/core/collections/list.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/session/session.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/object_dynamic.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

Session* recvSession(const Value& v) { return receiverAs<Session>(TypeObjPair{v, nullptr}); }

// sess ( -- session ): null for a task outside any session.
void opGetSession(Activation& a) {
  Session* s = sessionOfTask(a.task);
  a.rp->DataStack.Push(s ? Value::object(s) : Value());
}

Value sessionConfigJson(const Value& v) { return Value::string(recvSession(v)->configJson()); }
void setSessionConfigJson(const Value& obj, const Value& v) {
  std::string_view text = checkString(v);
  recvSession(obj)->setConfigJson(std::string(text));
}
Value sessionConfig(const Value& v) { return recvSession(v)->config(); }
Value sessionLogger(const Value& v) {
  Logger* lg = recvSession(v)->logger();
  return lg ? Value::object(lg) : Value();
}

void nativeSetConfig(RunFrame* f, const TypeObjPair& p) {  // ( obj -- )
  Session* s = receiverAs<Session>(p);
  Ref<DynamicObject> obj = popObject<DynamicObject>(f->ds());
  s->setConfig(Value::object(obj));
}

// The configuration is every sender's: only a task refused nothing
// (SR::SharedState) replaces it, or gets the live configuration object,
// whose fields a store would change for all; every task reads the text.
constexpr NativeMember kSessionMethods[] = {
    {"setConfig", nativeSetConfig, SR::SharedState},
};

}  // namespace

void registerSessionTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(Session::kHostName, nullZero, MakePointerTypeCheckCoerce<Session>(Session::kHostName));
  t->registerProperty("configJson", "String", sessionConfigJson, setSessionConfigJson)->setRestrict = SR::SharedState;
  t->registerProperty("config", "DynamicObject", sessionConfig, nullptr, SR::SharedState);
  t->registerProperty("logger", "Logger", sessionLogger);
  t->registerNativeMethods(kSessionMethods);
  reg->RegisterCurrentType(t);
  Session::languageType = t;
}

void installSessionOpHandlers() { setOpHandler(OpGetSession, opGetSession); }

}  // namespace wexel
