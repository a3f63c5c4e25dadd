// The HTTP bindings. They live in the session ring because routes and
// serve jobs hold pipes.
#include "internal/core/session/http_types.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/core/engine/task.h"
#include "internal/core/io/http/client.h"
#include "internal/core/session/http_listener.h"
#include "internal/core/lib/io/stream_types.h"
#include "internal/core/io/stream/streams.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

// The dialer has no state: every dialer sends the same way.
class HttpDialer final : public Object {
 public:
  static constexpr const char* kHostName = "HttpDialer";
  static inline Type* languageType = nullptr;
  HttpDialer() : Object(classIdOf<HttpDialer>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }
};

// Property accessors are given a bare value, while receiverAs takes a value and type pair, so the
// value is wrapped with a null type.
template <class T>
T* self(const Value& v) {
  return receiverAs<T>(TypeObjPair{v, nullptr});
}

// Field properties: a getter (and a setter) per field, made from the field's
// member pointer. Strings and integers are copied out, objects shared.
template <class M>
struct FieldOf;
// Matches a member pointer type and names its class: for int64_t HttpListener::* the Owner is
// HttpListener. Accessors can thus be made from the member pointer alone, without naming the class
// a second time.
template <class T, class V>
struct FieldOf<V T::*> {
  using Owner = T;
};

Value fieldValue(const std::string& s) { return Value::string(s); }
Value fieldValue(int64_t n) { return Value::integer(n); }
// Picked for fields that already hold a Value, which need no wrapping.
Value fieldValue(const Value& v) { return v; }
template <class T>
Value fieldValue(const Ref<T>& r) {
  return Value::object(r);
}

// For getField<&HttpListener::readTimeoutS> the owner is HttpListener, and the int64_t overload of
// fieldValue wraps the number. A field of a type without an overload here does not compile.
template <auto F>
Value getField(const Value& o) {
  return fieldValue(self<typename FieldOf<decltype(F)>::Owner>(o)->*F);
}

// The value is checked before the assignment, so a refused one leaves the field unchanged. Any
// field that is not a string is taken as an integer, so this fits string and integer fields only.
// Integers are stored without a range check: code that reads them must cope with negative numbers,
// as Listen does when it clamps replyTimeoutS.
template <auto F>
void setField(const Value& o, const Value& v) {
  auto& field = self<typename FieldOf<decltype(F)>::Owner>(o)->*F;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::string>) field = checkString(v);
  else field = checkInt(v);
}

// Makes a type that is not registered yet. The caller adds the members and then calls publish;
// restrict is the mask kept on the type itself, apart from any set on single members.
template <class T>
Type* newType(uint32_t restrict) {
  Type* t = NewRegisteringType(T::kHostName, nullZero, MakePointerTypeCheckCoerce<T>(T::kHostName));
  t->restrict = restrict;
  return t;
}

// The last step for a type, after its members are in place. It also sets the pointer that
// WexelType() returns for objects of the class, which is null until then.
template <class T>
void publish(Type* t) {
  GetTypeRegistrar()->RegisterCurrentType(t);
  T::languageType = t;
}

// ---------------------------------------------------------------- HttpAddress

void addressNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(makeRef<HttpAddress>())); }

constexpr NativeMember kAddressClassMethods[] = {{"new", addressNew}};

// Values are stored as given. Port 0, for one, is accepted here and refused only when a listener
// starts without allowAnyPort.
void registerHttpAddressMembers(Type* t) {
  t->registerProperty("scheme", "String", getField<&HttpAddress::scheme>, setField<&HttpAddress::scheme>);
  t->registerProperty("host", "String", getField<&HttpAddress::host>, setField<&HttpAddress::host>);
  t->registerProperty("port", "Int", getField<&HttpAddress::port>, setField<&HttpAddress::port>);
}

// ---------------------------------------------------------------- HttpDialer

void dialerSend(RunFrame* f, const TypeObjPair& p) {
  // Called for the receiver check alone; the result is not needed because a dialer holds no state.
  receiverAs<HttpDialer>(p);
  Ref<HttpReq> req = popObject<HttpReq>(f->ds());
  // Zero means "use the task's timeout". The number is written into the request itself, so the
  // script can see it afterwards and a later send keeps it: with an advisory timeout of 30, a
  // request at 0 reads 30 after the first send, and a second send uses 30 even if the task's value
  // has changed. Without a task it stays 0.
  if (req->timeoutS == 0) req->timeoutS = f->task ? f->task->advisoryTimeoutS : 0;
  // libcurl reads the environment and writes its key log only where the
  // task could do so itself.
  const uint32_t refused = f->task ? f->task->restrict : SR::Mask;
  HttpClientRights rights;
  // A set bit in refused withholds a right, so a right is given where its bit is clear. With no
  // task the whole mask counts as refused.
  rights.env = (refused & SR::Environment) == 0;
  rights.fileWrite = (refused & SR::FileWrite) == 0;
  Result<Ref<HttpRes>> r = SendHttpReq(*req, rights);
  pushStreamOpenResult(f, r);
}

void dialerNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(makeRef<HttpDialer>())); }

constexpr NativeMember kDialerMethods[] = {{"send", dialerSend}};
constexpr NativeMember kDialerClassMethods[] = {{"new", dialerNew}};

// ---------------------------------------------------------------- HttpInReq

void inReqBodyBytes(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<HttpInReq>(p)->GetBodyAsBytes()));
}
void inReqBodyString(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::string(receiverAs<HttpInReq>(p)->GetBodyAsString()));
}
void inReqFormParams(RunFrame* f, const TypeObjPair& p) {
  // Getting the form can fail, unlike the two body getters above, so the Result is passed on whole
  // and the failure reported with it.
  Result<Ref<StringKeyValueList>> r = receiverAs<HttpInReq>(p)->GetFormParams();
  pushStreamOpenResult(f, r);
}

constexpr NativeMember kInReqMethods[] = {
    {"getBodyAsBytes", inReqBodyBytes},
    {"getBodyAsString", inReqBodyString},
    {"getFormParams", inReqFormParams},
};

// No property has a setter, so a script cannot put another object in place of one. The object
// properties are handed out shared, not copied: pathParams is the very object that serveRoute
// filled.
void registerHttpInReqMembers(Type* t) {
  t->registerProperty("method", "String", getField<&HttpInReq::method>);
  t->registerProperty("path", "String", getField<&HttpInReq::path>);
  t->registerProperty("pathParams", "DynamicObject", getField<&HttpInReq::pathParams>);
  t->registerProperty("queryParams", "DynamicObject", getField<&HttpInReq::queryParams>);
  t->registerProperty("headers", "StringKeyValueList", getField<&HttpInReq::headers>);
  t->registerProperty("host", "String", getField<&HttpInReq::host>);
  t->registerProperty("remoteAddr", "String", getField<&HttpInReq::remoteAddr>);
  t->registerNativeMethods(kInReqMethods);
}

// ---------------------------------------------------------------- HttpListener

// ( path name spawnXt requestPipe -- ) with the pattern made from prefix and path.
void addRoute(RunFrame* f, const TypeObjPair& p, std::string_view prefix) {
  HttpListener* l = receiverAs<HttpListener>(p);
  Stack<Value>& ds = f->ds();
  // Operands come off in the reverse of the order in the stack comment, the pipe first because it
  // is on top. Changing the order of these pops changes the word's signature.
  Ref<Pipe> pipe = popObject<Pipe>(ds);
  int64_t xt = popInt(ds);
  std::string name = popText(ds);
  std::string path = popText(ds);
  // The prefix carries the method and a space: get with path "/users" gives the pattern "GET
  // /users", while handle passes the path on as the whole pattern. The route that Handle returns
  // is not pushed; a script finds it in the listener's routes.
  l->Handle(std::string(prefix) + path, name, xt, std::move(pipe));
}

void listenerHandle(RunFrame* f, const TypeObjPair& p) { addRoute(f, p, ""); }
void listenerGet(RunFrame* f, const TypeObjPair& p) { addRoute(f, p, "GET "); }
void listenerPost(RunFrame* f, const TypeObjPair& p) { addRoute(f, p, "POST "); }
void listenerPut(RunFrame* f, const TypeObjPair& p) { addRoute(f, p, "PUT "); }
void listenerDelete(RunFrame* f, const TypeObjPair& p) { addRoute(f, p, "DELETE "); }
// A break ends the wait for connections: a watcher shuts the listener down,
// as often as it takes (a shutdown before the server is up finds nothing to
// shut). Handlers still running finish as on any shutdown.
void listenerListen(RunFrame* f, const TypeObjPair& p) {
  // Holds a reference for the whole wait, so the listener stays alive for Listen and the watcher
  // even if the script lets go of it.
  Ref<HttpListener> l(receiverAs<HttpListener>(p));
  StopProbe broken = breakProbeOf(f);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The watcher uses this function's locals by reference, so it must be joined before they go out
  // of scope.
  std::thread watcher([&] {
    std::unique_lock lk(mu);
    // wait_for returns the predicate's value: true as soon as done is seen, which ends the loop,
    // and false after each kPoll without it, when the break is looked at.
    while (!cv.wait_for(lk, BreakScope::kPoll, [&] { return done; })) {
      if (!broken()) continue;
      // Shutdown can wait for requests in progress. With mu held meanwhile, the code after Listen
      // could not set done. The lock is taken again because wait_for needs it held.
      lk.unlock();
      (void)l->Shutdown();
      lk.lock();
    }
  });
  // Blocks until the server stops, be it through the watcher, a shutdown from another task or an
  // error. The status is pushed only after the watcher has ended.
  Status st = l->Listen();
  {
    std::lock_guard lk(mu);
    // Set under mu so that the change cannot fall between the watcher's test and its sleep, where
    // the notify would be missed and the join would take up to another kPoll.
    done = true;
  }
  cv.notify_one();
  watcher.join();
  pushStreamWriteResult(f, st);
}
// Has to come from a task other than the one inside listen, which is blocked until the server
// stops. With nothing listening, the error from Shutdown is reported through the pushed result.
void listenerShutdown(RunFrame* f, const TypeObjPair& p) {
  pushStreamWriteResult(f, receiverAs<HttpListener>(p)->Shutdown());
}
void listenerNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(makeRef<HttpListener>())); }

constexpr NativeMember kListenerMethods[] = {
    {"handle", listenerHandle}, {"get", listenerGet},       {"post", listenerPost},         {"put", listenerPut},
    {"delete", listenerDelete}, {"listen", listenerListen}, {"shutdown", listenerShutdown},
};
constexpr NativeMember kListenerClassMethods[] = {{"new", listenerNew}};

// The address has no setter: a script changes the host and port of the object the listener already
// holds. Fields such as maxBodyBytes, shutdownGrace, minBodyRate and allowAnyPort are not
// registered, so they are set from C++ only. Listen reads the settings once at its start, so a
// change made while serving waits for the next listen.
void registerHttpListenerMembers(Type* t) {
  t->registerProperty("address", "HttpAddress", getField<&HttpListener::address>);
  t->registerProperty("routes", "List", getField<&HttpListener::routes>);
  t->registerProperty("readTimeoutS", "Int", getField<&HttpListener::readTimeoutS>,
                      setField<&HttpListener::readTimeoutS>);
  t->registerProperty("writeTimeoutS", "Int", getField<&HttpListener::writeTimeoutS>,
                      setField<&HttpListener::writeTimeoutS>);
  t->registerProperty("headerTimeoutS", "Int", getField<&HttpListener::headerTimeoutS>,
                      setField<&HttpListener::headerTimeoutS>);
  t->registerProperty("bodyBudgetBytes", "Int", getField<&HttpListener::bodyBudgetBytes>,
                      setField<&HttpListener::bodyBudgetBytes>);
  t->registerProperty("replyTimeoutS", "Int", getField<&HttpListener::replyTimeoutS>,
                      setField<&HttpListener::replyTimeoutS>);
  t->registerNativeMethods(kListenerMethods);
  t->registerNativeClassMethods(kListenerClassMethods);
}

// ---------------------------------------------------------------- HttpOutRes

void outResBodyString(RunFrame* f, const TypeObjPair& p) {
  HttpOutRes* r = receiverAs<HttpOutRes>(p);
  r->SetBodyFromString(popString(f->ds()));
}
void outResBodyBytes(RunFrame* f, const TypeObjPair& p) {
  HttpOutRes* r = receiverAs<HttpOutRes>(p);
  // The popped reference lasts only to the end of this statement, so SetBodyFromBytes has to take
  // what it needs from the list during the call.
  r->SetBodyFromBytes(*popObject<ByteList>(f->ds()));
}
void outResClear(RunFrame*, const TypeObjPair& p) { receiverAs<HttpOutRes>(p)->ClearBody(); }

constexpr NativeMember kOutResMethods[] = {
    {"setBodyFromString", outResBodyString},
    {"setBodyFromBytes", outResBodyBytes},
    {"clearBody", outResClear},
};

// serveRoute reads the status, headers and body once a value arrives on the reply pipe, so a
// script must finish the response before it replies. Headers are changed in place through the
// shared list.
void registerHttpOutResMembers(Type* t) {
  t->registerProperty("status", "Int", getField<&HttpOutRes::status>, setField<&HttpOutRes::status>);
  t->registerProperty("headers", "StringKeyValueList", getField<&HttpOutRes::headers>);
  t->registerNativeMethods(kOutResMethods);
}

// ---------------------------------------------------------------- HttpReq

Ref<Object> popSource(Stack<Value>& ds, bool text) {
  // Peeked, not popped, so a refused source is still on the stack when the mismatch is raised.
  const Value& v = ds.Peek();
  Object* o = v.isObject() ? v.asObject() : nullptr;
  // Text needs both the capability bit and a non-null interface; for bytes byteReadOf alone
  // decides. A value that is not an object fails before either test.
  bool ok = o && (text ? (o->has(kCapTextRead) && o->asTextRead()) : byteReadOf(o) != nullptr);
  if (!ok) raiseTypeMismatch(text ? "TextRead" : "ByteRead", v);
  // Takes its own reference before the drop, since the stack's may be the last one. After the drop
  // v must not be used: it refers to the stack slot.
  Ref<Object> r(o);
  ds.Drop();
  return r;
}

void reqBodyString(RunFrame* f, const TypeObjPair& p) {
  HttpReq* r = receiverAs<HttpReq>(p);
  r->SetBodyFromString(popString(f->ds()).asString());
}
void reqBodyBytes(RunFrame* f, const TypeObjPair& p) {
  HttpReq* r = receiverAs<HttpReq>(p);
  r->SetBodyFromBytes(popObject<ByteList>(f->ds()));
}
void reqBodyTextRead(RunFrame* f, const TypeObjPair& p) {
  HttpReq* r = receiverAs<HttpReq>(p);
  r->SetBodyFromTextRead(popSource(f->ds(), true));
}
void reqBodyByteRead(RunFrame* f, const TypeObjPair& p) {
  HttpReq* r = receiverAs<HttpReq>(p);
  r->SetBodyFromByteRead(popSource(f->ds(), false));
}
void reqClearBody(RunFrame*, const TypeObjPair& p) { receiverAs<HttpReq>(p)->ClearBody(); }
void reqAppendPath(RunFrame* f, const TypeObjPair& p) {
  HttpReq* r = receiverAs<HttpReq>(p);
  Ref<AnyList> list = popObject<AnyList>(f->ds());
  r->AppendPathFromList(*list);
}
void reqNew(RunFrame* f, const TypeObjPair&) { f->ds().Push(Value::object(NewHttpReq())); }

constexpr NativeMember kReqMethods[] = {
    {"setBodyFromString", reqBodyString},     {"setBodyFromBytes", reqBodyBytes},
    {"setBodyFromTextRead", reqBodyTextRead}, {"setBodyFromByteRead", reqBodyByteRead},
    {"clearBody", reqClearBody},              {"appendPathFromList", reqAppendPath},
};
constexpr NativeMember kReqClassMethods[] = {{"new", reqNew}};

// A timeoutS of 0 leaves the choice to the sending task. The address, query parameters and headers
// have no setters, so a script fills in the objects that the request holds.
void registerHttpReqMembers(Type* t) {
  t->registerProperty("timeoutS", "Int", getField<&HttpReq::timeoutS>, setField<&HttpReq::timeoutS>);
  t->registerProperty("hostAddress", "HttpAddress", getField<&HttpReq::hostAddress>);
  t->registerProperty("method", "String", getField<&HttpReq::method>, setField<&HttpReq::method>);
  t->registerProperty("path", "String", getField<&HttpReq::path>, setField<&HttpReq::path>);
  t->registerProperty("queryParams", "StringKeyValueList", getField<&HttpReq::queryParams>);
  t->registerProperty("headers", "StringKeyValueList", getField<&HttpReq::headers>);
  t->registerNativeMethods(kReqMethods);
  t->registerNativeClassMethods(kReqClassMethods);
}

// ---------------------------------------------------------------- HttpRes

void resBodyBytes(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<HttpRes>(p)->GetBodyAsBytes()));
}
void resBodyString(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::string(receiverAs<HttpRes>(p)->GetBodyAsString()));
}
void resBodyTextRead(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<HttpRes>(p)->GetBodyAsTextRead()));
}
void resBodyByteRead(RunFrame* f, const TypeObjPair& p) {
  f->ds().Push(Value::object(receiverAs<HttpRes>(p)->GetBodyAsByteRead()));
}

constexpr NativeMember kResMethods[] = {
    {"getBodyAsBytes", resBodyBytes},
    {"getBodyAsString", resBodyString},
    {"getBodyAsTextRead", resBodyTextRead},
    {"getBodyAsByteRead", resBodyByteRead},
};

// Null for a response that carries no header list.
Value resHeaders(const Value& o) {
  // Written by hand because getField would pass the reference to Value::object without testing it
  // for null.
  const Ref<StringKeyValueList>& h = self<HttpRes>(o)->headers;
  return h ? Value::object(h) : Value();
}

void registerHttpResMembers(Type* t) {
  t->registerProperty("status", "Int", getField<&HttpRes::status>);
  t->registerProperty("headers", "StringKeyValueList", resHeaders);
  t->registerNativeMethods(kResMethods);
}

// ---------------------------------------------------------------- HttpRoute

void registerHttpRouteMembers(Type* t) {
  t->registerProperty("index", "Int", getField<&HttpRoute::index>);
  t->registerProperty("name", "String", getField<&HttpRoute::name>, setField<&HttpRoute::name>);
  t->registerProperty("pattern", "String", getField<&HttpRoute::pattern>);
  t->registerProperty("requestPipe", "Pipe", getField<&HttpRoute::requestPipe>);
  t->registerProperty("spawnXt", "Int", getField<&HttpRoute::spawnXt>, setField<&HttpRoute::spawnXt>);
}

// ---------------------------------------------------------------- HttpServeJob

void registerHttpServeJobMembers(Type* t) {
  t->registerProperty("req", "HttpInReq", getField<&HttpServeJob::req>);
  t->registerProperty("res", "HttpOutRes", getField<&HttpServeJob::res>);
  t->registerProperty("reply", "Pipe", getField<&HttpServeJob::reply>);
}

}  // namespace

// Each type is made, given its members and then published, in that order. HttpAddress has no
// restriction because both the listener and the request use it.
void registerHttpTypes() {
  Type* t = newType<HttpAddress>(0);
  registerHttpAddressMembers(t);
  t->registerNativeClassMethods(kAddressClassMethods);
  publish<HttpAddress>(t);

  t = newType<HttpDialer>(SR::HttpDial);
  t->registerNativeMethods(kDialerMethods);
  t->registerNativeClassMethods(kDialerClassMethods);
  publish<HttpDialer>(t);

  // Like HttpOutRes, HttpRes, HttpRoute and HttpServeJob below, this type gets no "new" class
  // method: scripts are handed such objects rather than making them here.
  t = newType<HttpInReq>(SR::HttpListen);
  registerHttpInReqMembers(t);
  publish<HttpInReq>(t);

  t = newType<HttpListener>(SR::HttpListen);
  registerHttpListenerMembers(t);
  publish<HttpListener>(t);

  t = newType<HttpOutRes>(SR::HttpListen);
  registerHttpOutResMembers(t);
  publish<HttpOutRes>(t);

  t = newType<HttpReq>(SR::HttpDial);
  registerHttpReqMembers(t);
  publish<HttpReq>(t);

  t = newType<HttpRes>(SR::HttpDial);
  registerHttpResMembers(t);
  publish<HttpRes>(t);

  t = newType<HttpRoute>(SR::HttpListen);
  registerHttpRouteMembers(t);
  publish<HttpRoute>(t);

  t = newType<HttpServeJob>(SR::HttpListen);
  registerHttpServeJobMembers(t);
  publish<HttpServeJob>(t);
}

}  // namespace wexel
