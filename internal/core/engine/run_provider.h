// RunProvider: the run environment a task runs on: its seven stacks, the
// parser that reads its source, and its three text streams.
//
// The value stacks are here now; the return stack, find scope and parser
// join as the engine grows (they are held by pointer so this header stays
// light for the many native-method files that include it).
#pragma once

#include <cstdint>
#include <memory>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Parser;
class FindScope;
class ReturnStack;
class DictionaryContext;

class RunProvider {
 public:
  RunProvider(int64_t dataMax, int64_t returnMax, int64_t auxMax)
      : DataStack(NewStack<Value>("dataStack", dataMax)),
        TempStack(NewAuxStack<Value>("tStack", auxMax)),
        XStack(NewAuxStack<Value>("xStack", auxMax)),
        YStack(NewAuxStack<Value>("yStack", auxMax)),
        ZStack(NewAuxStack<Value>("zStack", auxMax)),
        OStack(NewAuxStack<Value>("oStack", returnMax)),
        returnMax_(returnMax) {}

  int64_t returnMax() const noexcept { return returnMax_; }

  Stack<Value> DataStack;
  ReturnStack* Return = nullptr;  // owned; set by the engine
  Stack<Value> TempStack;
  Stack<Value> XStack, YStack, ZStack;
  Stack<Value> OStack;
  FindScope* Scope = nullptr;     // owned; set by the engine
  Parser* parser = nullptr;       // the shared default parser unless replaced

  TextRead* Stdin = nullptr;      // null reader unless set
  TextWrite* Stdout = nullptr;    // null writer unless set
  TextWrite* Stderr = nullptr;
  // Keep the stream objects alive while they are installed.
  Value StdinObj, StdoutObj, StderrObj;

  int64_t LastOp = 0;
  int64_t LastIP = 0;
  DictionaryContext* LastExecDC = nullptr;

 private:
  int64_t returnMax_;
};

// Every caller in the system passes (1024, 1024, 256).
std::unique_ptr<RunProvider> NewRunProviderWithLimits(int64_t dataMax, int64_t returnMax, int64_t auxMax);

}  // namespace wexel
