#include "internal/core/session/event_sys_exec.h"

#include <thread>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/session/sys.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

void EventSysExec::runCommand(Ref<EventSysExec> self, std::shared_ptr<SysExecContext> ctx, std::string command,
                              std::vector<std::string> args) noexcept {
  try {
    SysExecResult r = runSysExecCombined(*ctx, command, args);
    {
      std::lock_guard lk(self->mu_);
      // The command has ended: its deadline has nothing left to end, so the
      // handle (and its descriptor) goes now rather than with the object.
      self->cancel_.reset();
    }
    ctx->Release();
    ctx.reset();
    std::vector<Value> params;
    params.reserve(3);
    params.push_back(Value::string(r.output));
    if (r.error.ok()) {
      params.push_back(Value::integer(r.code));
      params.push_back(Value::boolean(true));
    } else {
      params.push_back(Value::string(r.error.error().message()));
      params.push_back(Value::boolean(false));
    }
    self->post(self.get(), std::move(params));
  } catch (...) {
    // Nothing may leave this thread; an outcome that could not be built or
    // posted is lost, as if the command had been abandoned.
  }
}

void EventSysExec::Close() {
  if (!markClosed()) return;
  std::shared_ptr<SysExecContext> cancel;
  {
    std::lock_guard lk(mu_);
    cancel = std::move(cancel_);
  }
  // Outside the lock: the command's thread takes it once the process ends.
  if (cancel) cancel->Release();
}

Ref<EventSysExec> NewEventSysExec(const std::string& command, std::vector<std::string> args, int64_t seconds,
                                  KeptHandler handler) {
  Ref<EventSysExec> x = makeRef<EventSysExec>();
  x->bind(std::move(handler), "_onComplete");
  std::shared_ptr<SysExecContext> ctx = sysExecContext(seconds);
  {
    std::lock_guard lk(x->mu_);
    x->cancel_ = ctx;
  }
  std::thread(EventSysExec::runCommand, x, std::move(ctx), command, std::move(args)).detach();
  return x;
}

// ---------------------------------------------------------------- language type

namespace {

// new ( command args seconds handler -- exec ). Every operand is checked
// where it lies before any leaves the stack, so a refused one starts nothing
// and leaves the stack as it was.
void nativeNew(RunFrame* f, const TypeObjPair&) {
  Stack<Value>& ds = f->ds();
  const Value& handlerVal = ds.AddrAt(0);
  if (!asMethodRef(handlerVal)) raiseTypeMismatch("MethodRef", handlerVal);
  int64_t seconds = checkInt(ds.AddrAt(1));
  const Value& argsVal = ds.AddrAt(2);
  StringList* args = argsVal.objectAs<StringList>();
  if (!args) raiseTypeMismatch("StringList", argsVal);
  std::string command(checkString(ds.AddrAt(3)));

  std::vector<std::string> argv = args->items();  // later changes of the script's list do not reach the command
  KeptHandler h = popKeptHandler(f);
  for (int i = 0; i < 3; ++i) ds.Drop();
  ds.Push(Value::object(NewEventSysExec(command, std::move(argv), seconds, std::move(h))));
}

void nativeClose(RunFrame*, const TypeObjPair& p) { receiverAs<EventSysExec>(p)->Close(); }

void nativeOnComplete(RunFrame* f, const TypeObjPair& p) { receiverAs<EventSysExec>(p)->onComplete(f); }

constexpr NativeMember kEventSysExecClassMethods[] = {
    {"new", nativeNew, SR::SysExec},
};

constexpr NativeMember kEventSysExecMethods[] = {
    {"close", nativeClose},
    {"_onComplete", nativeOnComplete},
};

}  // namespace

void registerEventSysExecType() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(EventSysExec::kHostName, nullZero,
                               MakePointerTypeCheckCoerce<EventSysExec>(EventSysExec::kHostName));
  t->registerNativeClassMethods(kEventSysExecClassMethods);
  t->registerNativeMethods(kEventSysExecMethods);
  reg->RegisterCurrentType(t);
  EventSysExec::languageType = t;
}

}  // namespace wexel
