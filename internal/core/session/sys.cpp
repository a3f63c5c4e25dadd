#include "internal/core/session/sys.h"

#include <sched.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace {

std::once_flag gSysOnce;
std::atomic<Sys*> gSys{nullptr};  // immortal once set

int64_t usableProcessorCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? int64_t(hw) : 1;
}

Ref<StringList> stringListOf(const std::vector<std::string>& items) {
  return NewStringListFromSlice(std::vector<std::string>(items));
}

Sys* recvOf(const Value& v) { return receiverAs<Sys>(TypeObjPair{v, nullptr}); }

// exec? ( command args timeoutSeconds -- output code true | output errorText false ).
// All three operands are checked where they lie, top first, before any
// leaves the stack: a refused operand leaves the stack as it was and no
// command starts. May block the task's thread for as long as the command
// runs (or until its time-out or a break of the run).
void sysExec(RunFrame* f, const TypeObjPair& p) {
  receiverAs<Sys>(p);
  Stack<Value>& ds = f->ds();
  const Value& timeout = ds.AddrAt(0);
  if (!timeout.isInt()) raiseTypeMismatch("Int", timeout);
  const Value& argsVal = ds.AddrAt(1);
  StringList* args = argsVal.objectAs<StringList>();
  if (!args) raiseTypeMismatch("StringList", argsVal);
  const Value& command = ds.AddrAt(2);
  if (!command.isString()) raiseTypeMismatch("String", command);

  int64_t seconds = timeout.asInt();
  std::vector<std::string> argv = args->items();  // later changes of the list do not reach the command
  std::string name(command.asString());
  ds.Drop();
  ds.Drop();
  ds.Drop();

  std::shared_ptr<SysExecContext> ctx = sysExecContext(seconds);
  // A break kills the command.
  ctx->setStopProbe(breakProbeOf(f));
  SysExecResult r = runSysExecCombined(*ctx, name, argv);
  ctx->Release();
  pushSysExecModal(ds, r);
}

void opGetSys(Activation& a) {
  Sys* s = globalSys();
  if (!s) raise("sys: Sys not initialized");
  a.rp->DataStack.Push(Value::object(s));
}

}  // namespace

Ref<Sys> NewSys() {
  Ref<Sys> s = makeRef<Sys>();
  s->argv = NewStringList();
  s->params = NewStringList();
  s->isTty = ::isatty(0) == 1;
  s->coreCount = usableProcessorCount();
  return s;
}

void initGlobalSys() {
  std::call_once(gSysOnce, [] {
    Ref<Sys> s = NewSys();
    s->retain();  // lives for the whole process
    gSys.store(s.get(), std::memory_order_release);
  });
}

Sys* globalSys() noexcept { return gSys.load(std::memory_order_acquire); }

Status SetSysLaunch(const std::vector<std::string>& argv, const std::vector<std::string>& params) {
  Sys* s = globalSys();
  if (!s) return Error("SetSysLaunch: Sys not initialized");
  s->argv = stringListOf(argv);
  s->params = stringListOf(params);
  return {};
}

void pushSysExecModal(Stack<Value>& ds, const SysExecResult& r) {
  ds.Push(Value::string(r.output));
  if (!r.error.ok()) {
    ds.Push(Value::string(r.error.error().message()));
    ds.Push(Value::boolean(false));
    return;
  }
  ds.Push(Value::integer(r.code));
  ds.Push(Value::boolean(true));
}

namespace {

Value sysArgv(const Value& v) { return Value::object(recvOf(v)->argv); }
Value sysParams(const Value& v) { return Value::object(recvOf(v)->params); }
Value sysIsTty(const Value& v) { return Value::boolean(recvOf(v)->isTty); }
Value sysCoreCount(const Value& v) { return Value::integer(recvOf(v)->coreCount); }

}  // namespace

void registerSysTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  Type* t = NewRegisteringType(Sys::kHostName, nullZero, MakePointerTypeCheckCoerce<Sys>(Sys::kHostName));
  // The lists themselves are handed out, so a change reaches every later
  // reader in the process: only a task refused nothing gets them.
  t->registerProperty("argv", "StringList", sysArgv, nullptr, SR::SharedState);
  t->registerProperty("params", "StringList", sysParams, nullptr, SR::SharedState);
  t->registerProperty("isTty", "Bool", sysIsTty);
  t->registerProperty("coreCount", "Int", sysCoreCount);
  t->registerNativeMethod("exec?", sysExec, SR::SysExec);
  reg->RegisterCurrentType(t);
  Sys::languageType = t;
  initGlobalSys();
}

void installSysOpHandlers() { setOpHandler(OpGetSys, opGetSys); }

}  // namespace wexel
