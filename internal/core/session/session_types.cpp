#include "internal/core/session/session_types.h"

#include <nlohmann/json.hpp>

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

namespace wexel {

namespace {

// Ordered, so the object's fields keep the text's order.
using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxJsonDepth = 512;

Value fromJson(const Json& j, int depth) {
  if (depth > kMaxJsonDepth) raise("Session.initConfig: configuration nested too deeply");
  switch (j.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case Json::value_t::number_integer:
      return Value::integer(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u <= uint64_t(INT64_MAX)) return Value::integer(int64_t(u));
      return Value::uinteger(u);
    }
    case Json::value_t::number_float:
      return Value::floating(j.get<double>());
    case Json::value_t::string:
      return Value::string(j.get_ref<const std::string&>());
    case Json::value_t::array: {
      Ref<AnyList> l = NewAnyListWithCapacity(int64_t(j.size()));
      for (const auto& e : j) l->Append(fromJson(e, depth + 1));
      return Value::object(l);
    }
    case Json::value_t::object: {
      Ref<DynamicObject> o = NewDynamicObject();
      for (const auto& [k, v] : j.items()) o->Set(k, fromJson(v, depth + 1));
      return Value::object(o);
    }
    default:
      return Value();
  }
}

Session* recvSession(const Value& v) { return receiverAs<Session>(TypeObjPair{v, nullptr}); }

// sess ( -- session ): null for a task outside any session.
void opGetSession(Activation& a) {
  Session* s = sessionOfTask(a.task);
  a.rp->DataStack.Push(s ? Value::object(s) : Value());
}

}  // namespace

Value configObjectFromJson(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Value::object(NewDynamicObject());
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    raisef("Session.initConfig: %s", e.what());
  }
  if (!j.is_object()) raise("Session.initConfig: configuration must be a JSON object");
  return fromJson(j, 0);
}

namespace {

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

// _parseConfigJson ( -- obj ): the configuration object of configJson.
void nativeParseConfigJson(RunFrame* f, const TypeObjPair& p) {
  Session* s = receiverAs<Session>(p);
  f->ds().Push(configObjectFromJson(s->configJson()));
}

constexpr NativeMember kSessionMethods[] = {
    {"setConfig", nativeSetConfig},
    {"_parseConfigJson", nativeParseConfigJson},
};

}  // namespace

void registerSessionTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(Session::kHostName, nullZero, MakePointerTypeCheckCoerce<Session>(Session::kHostName));
  t->registerProperty("configJson", "String", sessionConfigJson, setSessionConfigJson);
  t->registerProperty("config", "DynamicObject", sessionConfig);
  t->registerProperty("logger", "Logger", sessionLogger);
  t->registerNativeMethods(kSessionMethods);
  reg->RegisterCurrentType(t);
  Session::languageType = t;
}

void installSessionOpHandlers() { setOpHandler(OpGetSession, opGetSession); }

}  // namespace wexel
