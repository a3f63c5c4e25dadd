#include "internal/core/session/logging.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "internal/core/engine/core_hooks.h"
#include "internal/core/engine/opcodes.h"
#include "internal/core/engine/run.h"
#include "internal/core/engine/task.h"
#include "internal/core/value/run_frame.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/args.h"
#include "internal/core/value/check_coerce.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/type.h"
#include "internal/core/value/type_registrar.h"
#include "internal/core/value/word_bits.h"

namespace wexel {

// ---------------------------------------------------------------- levels

std::string_view LogLevelName(int64_t level) noexcept {
  static constexpr std::string_view kNames[] = {"off", "fatal", "error", "warn", "info", "debug", "trace"};
  if (level < 0 || level > LogLevel::Trace) return "unknown";
  return kNames[level];
}

// ---------------------------------------------------------------- providers

namespace {
// Which host classes are log providers: a dense table by class id. Each
// provider constructor marks its own class, so the mark happens-before any
// use of an object of that class.
constexpr uint32_t kMaxClasses = 4096;
std::atomic<bool> gProviderClass[kMaxClasses];
}  // namespace

LogProvider::LogProvider(uint32_t classId, uint32_t caps) noexcept : Object(classId, caps) {
  if (classId < kMaxClasses) gProviderClass[classId].store(true, std::memory_order_relaxed);
}

LogProvider* LogProvider::from(const Value& v) noexcept {
  if (!v.isObject()) return nullptr;
  Object* o = v.asObject();
  uint32_t id = o->classId();
  return id < kMaxClasses && gProviderClass[id].load(std::memory_order_relaxed) ? static_cast<LogProvider*>(o)
                                                                                 : nullptr;
}

std::string FormatLogTime(int64_t unixMillis) {
  // Floor division, so a time before 1970 still truncates toward the past.
  int64_t secs = unixMillis / 1000, ms = unixMillis % 1000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::time_t t = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
  return buf;
}

TextStreamLogProvider::TextStreamLogProvider(Ref<Object> writer) noexcept
    : LogProvider(classIdOf<TextStreamLogProvider>(), kCapTyped), writer_(std::move(writer)) {}

void TextStreamLogProvider::Log(std::string_view service, std::string_view instanceId, int64_t level,
                                std::string_view message, const Value& value) {
  using namespace std::chrono;
  int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The whole line in one write, so a locking sink never splits a record.
  std::string line = format("%s,%s,%s,%s,%s,%v\n", FormatLogTime(now), service, instanceId, LogLevelName(level),
                            message, value);
  writer_->asTextWrite()->WriteString(line);
  if (Flushable* f = writer_->asFlushable()) f->Flush();
}

Ref<TextStreamLogProvider> NewTextStreamLogProvider(Ref<Object> writer) {
  if (!writer || !writer->asTextWrite()) raise("NewTextStreamLogProvider: writer is not a TextWrite");
  return makeRef<TextStreamLogProvider>(std::move(writer));
}

Ref<LogProvider> NewStdOutLogProvider() { return NewTextStreamLogProvider(NewStdoutTextWriter()); }
Ref<LogProvider> NewStdErrLogProvider() { return NewTextStreamLogProvider(NewStderrTextWriter()); }

Ref<LogProvider> NewFileLogProvider(const std::string& path) {
  Result<Ref<TextWriter>> w = NewFileTextWriterAppendOrCreate(path);
  if (!w) return nullptr;
  return NewTextStreamLogProvider(std::move(w).value());
}

// ---------------------------------------------------------------- logger

bool Logger::WillLog(int64_t level) const noexcept { return provider_ && level != 0 && level <= level_; }

void Logger::Log(int64_t level, std::string_view message, const Value& value) {
  if (!WillLog(level)) return;
  provider_->Log(service_, instanceId_, level, message, value);
}

void Logger::Init(std::string service, std::string instanceId, int64_t level, Ref<LogProvider> provider) {
  service_ = std::move(service);
  instanceId_ = std::move(instanceId);
  level_ = level;
  provider_ = std::move(provider);
}

namespace {

Logger* taskLogger(Task* t) noexcept {
  TaskLoggerFn fn = coreHooks().taskLogger;
  return fn && t ? fn(t) : nullptr;
}

// ---------------------------------------------------------------- operands
// Every operand is checked while it is still on the stack, so a refused
// operand leaves the stack as it was.

LogProvider* requireProvider(Stack<Value>& ds, int64_t depth) {
  const Value& v = ds.At(depth);
  LogProvider* p = LogProvider::from(v);
  if (!p) raiseTypeMismatch("LogProvider", v);
  return p;
}

// ( message value level -- ): logs through lg.
void logFromStack(Stack<Value>& ds, Logger* lg) {
  int64_t level = checkInt(ds.At(0));
  checkString(ds.At(2));
  ds.Drop();
  Value value = ds.Pop();
  Value message = ds.Pop();
  lg->Log(level, message.asString(), value);
}

Logger* loggerOf(const Value& v) { return receiverAs<Logger>(TypeObjPair{v, nullptr}); }

// ---------------------------------------------------------------- language types

template <int64_t kLevel>
Value logLevel(const Value&) {
  return Value::integer(kLevel);
}

void registerLogLevel(TypeRegistrar* reg) {
  Type* t = NewRegisteringType(
      "LogLevel", [] { return Value::integer(0); },
      [](const Value& v) -> Value {
        if (v.isInt()) return v;
        raisef("LogLevel.checkCoerceType: value %T is not LogLevel", v);
      });
  t->registerClassProperty("Off", "Int", logLevel<LogLevel::Off>);
  t->registerClassProperty("Fatal", "Int", logLevel<LogLevel::Fatal>);
  t->registerClassProperty("Error", "Int", logLevel<LogLevel::Error>);
  t->registerClassProperty("Warn", "Int", logLevel<LogLevel::Warn>);
  t->registerClassProperty("Info", "Int", logLevel<LogLevel::Info>);
  t->registerClassProperty("Debug", "Int", logLevel<LogLevel::Debug>);
  t->registerClassProperty("Trace", "Int", logLevel<LogLevel::Trace>);
  reg->RegisterCurrentType(t);
}

void nativeNewStdOutLogProvider(RunFrame* f, const TypeObjPair&) {  // ( -- provider )
  f->ds().Push(Value::object(NewStdOutLogProvider()));
}

void nativeNewStdErrLogProvider(RunFrame* f, const TypeObjPair&) {  // ( -- provider )
  f->ds().Push(Value::object(NewStdErrLogProvider()));
}

// ( path -- provider ): null when the file cannot be opened or created. A
// named pipe nobody reads yet is waited for: a break ends the wait.
void nativeNewFileLogProvider(RunFrame* f, const TypeObjPair&) {
  std::string path = popText(f->ds());
  Ref<LogProvider> p = NewFileLogProvider(path);
  f->ds().Push(p ? Value::object(p) : Value::null());
}

constexpr NativeMember kLogProviderClassMethods[] = {
    {"newStdOutLogProvider", nativeNewStdOutLogProvider},
    {"newStdErrLogProvider", nativeNewStdErrLogProvider},
    {"newFileLogProvider", nativeNewFileLogProvider, SR::FileWrite},
};

void registerLogProvider(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("LogProvider", nullZero, [](const Value& v) -> Value {
    if (v.isNull() || LogProvider::from(v)) return v;
    raiseCoerceRefusal("LogProvider", v);
  });
  t->registerNativeClassMethods(kLogProviderClassMethods);
  reg->RegisterCurrentType(t);
  LogProvider::languageType = t;
}

Value loggerLevel(const Value& v) { return Value::integer(loggerOf(v)->Level()); }
Value loggerService(const Value& v) { return Value::string(loggerOf(v)->Service()); }
Value loggerInstanceId(const Value& v) { return Value::string(loggerOf(v)->InstanceId()); }

template <void (Logger::*kSet)(std::string)>
void setLoggerString(const Value& obj, const Value& v) {
  Logger* lg = loggerOf(obj);
  (lg->*kSet)(std::string(checkString(v)));
}

// A log file that is a named pipe waits while its reader is slow: a break
// ends the wait.
void nativeLoggerLog(RunFrame* f, const TypeObjPair& p) {  // ( message value level -- )
  logFromStack(f->ds(), receiverAs<Logger>(p));
}

// ( service instanceId level provider -- )
void nativeLoggerInit(RunFrame* f, const TypeObjPair& p) {
  Logger* lg = receiverAs<Logger>(p);
  Stack<Value>& ds = f->ds();
  Ref<LogProvider> provider(requireProvider(ds, 0));
  int64_t level = checkInt(ds.At(1));
  std::string instanceId(checkString(ds.At(2)));
  std::string service(checkString(ds.At(3)));
  for (int i = 0; i < 4; ++i) ds.Drop();
  lg->Init(std::move(service), std::move(instanceId), level, std::move(provider));
}

void nativeLoggerSetLevel(RunFrame* f, const TypeObjPair& p) {  // ( level -- )
  Logger* lg = receiverAs<Logger>(p);
  lg->SetLevel(popInt(f->ds()));
}

void nativeLoggerWillLog(RunFrame* f, const TypeObjPair& p) {  // ( level -- bool )
  Logger* lg = receiverAs<Logger>(p);
  int64_t level = popInt(f->ds());
  f->ds().Push(Value::boolean(lg->WillLog(level)));
}

void nativeLoggerSetLogProvider(RunFrame* f, const TypeObjPair& p) {  // ( provider -- )
  Logger* lg = receiverAs<Logger>(p);
  Ref<LogProvider> provider(requireProvider(f->ds(), 0));
  f->ds().Drop();
  lg->SetLogProvider(std::move(provider));
}

// A session's logger is every sender's: its level, names and destination
// change only for a task refused nothing (SR::SharedState), so a restricted
// sender neither silences the host's records nor sends them where it reads
// them. Every task still logs through it and reads its settings.
constexpr NativeMember kLoggerMethods[] = {
    {"log", nativeLoggerLog},
    {"init", nativeLoggerInit, SR::SharedState},
    {"setLevel", nativeLoggerSetLevel, SR::SharedState},
    {"willLog", nativeLoggerWillLog},
    {"setLogProvider", nativeLoggerSetLogProvider, SR::SharedState},
};

void registerLogger(TypeRegistrar* reg) {
  Type* t = NewRegisteringType("Logger", nullZero, MakePointerTypeCheckCoerce<Logger>("Logger"));
  t->registerProperty("level", "Int", loggerLevel);
  PropertyMetadata* names[] = {
      t->registerProperty("service", "String", loggerService, setLoggerString<&Logger::SetService>),
      t->registerProperty("instanceId", "String", loggerInstanceId, setLoggerString<&Logger::SetInstanceId>),
  };
  for (PropertyMetadata* pm : names) pm->setRestrict = SR::SharedState;
  t->registerNativeMethods(kLoggerMethods);
  reg->RegisterCurrentType(t);
  Logger::languageType = t;
}

// ---------------------------------------------------------------- words

// logger ( -- logger )
void opGetLogger(Activation& a) {
  Logger* lg = taskLogger(a.task);
  if (!lg) raise("logger: task has no session");
  a.rp->DataStack.Push(Value::object(lg));
}

// logAt ( message value level -- )
void opLogAt(Activation& a) {
  Logger* lg = taskLogger(a.task);
  if (!lg) raise("logAt: task has no session");
  logFromStack(a.rp->DataStack, lg);
}

}  // namespace

void registerLoggingTypes() {
  TypeRegistrar* reg = GetTypeRegistrar();
  registerLogLevel(reg);
  registerLogProvider(reg);
  registerLogger(reg);
}

void installLoggingOpHandlers() {
  setOpHandler(OpGetLogger, opGetLogger);
  setOpHandler(OpLogAt, opLogAt);
}

}  // namespace wexel
