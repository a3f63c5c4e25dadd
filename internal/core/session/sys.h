// Sys: the one process-wide object through which scripts learn how the
// program was started (its command line and launch parameters), whether
// standard input is a terminal and how many processors the process may use,
// and through which they run external commands (`exec?`). The word `sys`
// pushes it.
//
// The object is made once, when the built-in registrations run, before any
// script runs. The terminal program hands it its command line with
// SetSysLaunch on the main thread before any other thread reads it; the
// lists carry no lock after that (a script that changes them changes them
// for every later reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/collections/typed_lists.h"
#include "internal/core/session/process_runner.h"
#include "internal/core/value/error.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Sys final : public Object {
 public:
  static constexpr const char* kHostName = "Sys";
  static inline Type* languageType = nullptr;  // set when "Sys" registers

  Sys() noexcept : Object(classIdOf<Sys>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  Ref<StringList> argv;    // replaced at most once, by SetSysLaunch
  Ref<StringList> params;  // likewise
  bool isTty = false;
  int64_t coreCount = 1;
};

// A fresh object: empty lists, isTty from standard input as it is now, the
// processors this process may run on as counted now.
Ref<Sys> NewSys();

// Makes the process-wide object on the first call; later calls (from any
// thread, also concurrently) do nothing.
void initGlobalSys();
// The process-wide object; null before initGlobalSys.
Sys* globalSys() noexcept;

// Stores copies of the program's command line (program path first) and of
// its launch parameters. Error "SetSysLaunch: Sys not initialized" before
// initGlobalSys.
Status SetSysLaunch(const std::vector<std::string>& argv, const std::vector<std::string>& params);

// Pushes the outcome in the form of `exec?`: output, then code and true, or
// the error's text and false. Raises only on stack overflow.
void pushSysExecModal(Stack<Value>& ds, const SysExecResult& r);

// Registers the language type "Sys" (argv, params, isTty, coreCount,
// exec?) with the global registrar, then makes the process-wide object.
// One row of the built-in registration list.
void registerSysTypes();

// Installs the body of opcode GetSys (`sys`).
void installSysOpHandlers();

}  // namespace wexel
