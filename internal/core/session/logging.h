// Logging: the levels, the provider interface, the text-stream provider and
// the logger every session owns.
//
// A record goes out when the logger has a provider, the record's level is
// not 0 and it is at most the logger's level (lower numbers are more
// severe). The text-stream provider turns a record into one line
//
//   2024-03-05T14:07:09.120Z,service,instance,info,message,value
//
// with the time in UTC (milliseconds truncated) and every field as it is,
// without quoting: a comma inside a field goes into the line unchanged.
//
// Threading: the logger and the providers hold no lock of their own; each
// line is formed completely and handed to the sink in one string write, so
// a sink that locks around its writes (the standard streams) never
// interleaves two records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/object.h"
#include "internal/core/value/run_fwd.h"
#include "internal/core/value/value.h"

namespace wexel {

// Levels are plain signed integers; these are the named ones.
struct LogLevel {
  static constexpr int64_t Off = 0;
  static constexpr int64_t Fatal = 1;
  static constexpr int64_t Error = 2;
  static constexpr int64_t Warn = 3;
  static constexpr int64_t Info = 4;
  static constexpr int64_t Debug = 5;
  static constexpr int64_t Trace = 6;
};

// The name a level has in log lines ("off" .. "trace"); "unknown" for any
// other number.
std::string_view LogLevelName(int64_t level) noexcept;

// A log destination. Every provider is an object so scripts can hold one;
// providers report "LogProvider" as their language type unless they
// override WexelType. A derived class is recognised as a provider by its
// class id (marked by this constructor), so no dynamic_cast is needed.
class LogProvider : public Object {
 public:
  static inline Type* languageType = nullptr;  // set when "LogProvider" registers

  Type* WexelType() const override { return languageType; }

  // Writes one record. May raise the sink's failure.
  virtual void Log(std::string_view service, std::string_view instanceId, int64_t level, std::string_view message,
                   const Value& value) = 0;

  // The provider v holds, or null (null value, other objects, scalars).
  static LogProvider* from(const Value& v) noexcept;

 protected:
  LogProvider(uint32_t classId, uint32_t caps) noexcept;
};

// Writes each record as one line to a text sink, then flushes the sink
// when it is Flushable.
class TextStreamLogProvider final : public LogProvider {
 public:
  static constexpr const char* kHostName = "TextStreamLogProvider";

  // `writer` must implement TextWrite; NewTextStreamLogProvider checks.
  explicit TextStreamLogProvider(Ref<Object> writer) noexcept;

  void Log(std::string_view service, std::string_view instanceId, int64_t level, std::string_view message,
           const Value& value) override;

  Object* writer() const noexcept { return writer_.get(); }

 private:
  Ref<Object> writer_;
};

// Raises "NewTextStreamLogProvider: writer is not a TextWrite" for a null
// writer or one without the TextWrite interface.
Ref<TextStreamLogProvider> NewTextStreamLogProvider(Ref<Object> writer);
// Providers on the process's standard output and error: each call makes a
// new writer with its own buffer ("stdout" / "stderr").
Ref<LogProvider> NewStdOutLogProvider();
Ref<LogProvider> NewStdErrLogProvider();
// Appends to the file at path, creating it when absent; null when the file
// cannot be opened or created. The file stays open while the provider lives.
Ref<LogProvider> NewFileLogProvider(const std::string& path);

// The UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ, milliseconds truncated.
std::string FormatLogTime(int64_t unixMillis);

// A session's logger. A new one has no provider, empty texts and level 0,
// so it writes nothing until it is set up.
class Logger final : public Object {
 public:
  static constexpr const char* kHostName = "Logger";
  static inline Type* languageType = nullptr;  // set when "Logger" registers

  Logger() noexcept : Object(classIdOf<Logger>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  // True when a record of this level would be written.
  bool WillLog(int64_t level) const noexcept;
  // Writes the record through the provider when WillLog. May raise the
  // provider's failure.
  void Log(int64_t level, std::string_view message, const Value& value);
  // Sets all four fields; a null provider leaves the logger silent.
  void Init(std::string service, std::string instanceId, int64_t level, Ref<LogProvider> provider);
  void SetLogProvider(Ref<LogProvider> provider) noexcept { provider_ = std::move(provider); }
  void SetLevel(int64_t level) noexcept { level_ = level; }
  void SetService(std::string s) { service_ = std::move(s); }
  void SetInstanceId(std::string s) { instanceId_ = std::move(s); }

  LogProvider* GetLogProvider() const noexcept { return provider_.get(); }
  int64_t Level() const noexcept { return level_; }
  const std::string& Service() const noexcept { return service_; }
  const std::string& InstanceId() const noexcept { return instanceId_; }

 private:
  Ref<LogProvider> provider_;
  std::string service_;
  std::string instanceId_;
  int64_t level_ = 0;
};

// How the words `logger` and `logAt` find the running task's logger: the
// core's hook CoreHooks::taskLogger, the session layer's sessionLoggerOfTask
// (the logger of the task's session, or null when the task has none).
// Without it every task counts as having no session.
using TaskLoggerFn = Logger* (*)(Task*);

// Registers "LogLevel", "LogProvider" and "Logger" in that order.
void registerLoggingTypes();
// Installs the bodies of `logger` and `logAt`.
void installLoggingOpHandlers();

}  // namespace wexel
