// RunProvider: the run environment a task runs on: its seven stacks, the
// find scope through which it looks names up, the parser that reads its
// source, and its three text streams.
//
// The return stack of call frames and the find scope belong to the
// interpreter: the engine makes them (NewRunProviderWithLimits in
// engine/run_environment.h) and hands each over with the function that frees
// it, so this record is complete in ring 0 and native methods, which use only
// the value stacks and the streams, can be tested on one made here.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/core/value/interfaces.h"
#include "internal/core/value/stack.h"

namespace wexel {

class Parser;
class FindScope;
class ReturnStackType;
class DictionaryContext;

// Stack selectors: 0 data, 1 temp, 2 X, 3 Y, 4 Z, 5 O.
constexpr int64_t kNumValueStacks = 6;

// An owned part made by a higher ring, freed by the function it came with.
template <class T>
struct PartDeleter {
  void (*release)(T*) = nullptr;
  void operator()(T* p) const noexcept {
    if (release) release(p);
  }
};
template <class T>
using OwnedPart = std::unique_ptr<T, PartDeleter<T>>;

class RunProvider {
 public:
  // The value stacks and null streams only. Code that runs the interpreter
  // makes its environments with NewRunProviderWithLimits, which adds the
  // return stack and the find scope.
  RunProvider(int64_t dataMax, int64_t returnMax, int64_t auxMax);
  ~RunProvider();
  RunProvider(const RunProvider&) = delete;
  RunProvider& operator=(const RunProvider&) = delete;

  int64_t returnMax() const noexcept { return returnMax_; }

  Stack<Value> DataStack;
  OwnedPart<ReturnStackType> Return;  // "returnStack"; never null in an environment the engine made
  Stack<Value> TempStack;
  Stack<Value> XStack, YStack, ZStack;
  Stack<Value> OStack;
  OwnedPart<FindScope> Scope;  // may be null
  Parser* SourceParser = nullptr;    // the shared default parser unless replaced

  TextRead* Stdin = nullptr;  // the null reader unless set
  TextWrite* Stdout = nullptr;  // the null writer unless set
  TextWrite* Stderr = nullptr;
  // Keep the stream objects alive while they are installed.
  Value StdinObj, StdoutObj, StderrObj;

  int64_t LastOp = 0;
  int64_t LastIP = 0;
  DictionaryContext* LastExecDC = nullptr;

  // The value stack with that selector; null outside 0..5.
  Stack<Value>* stackBySelector(int64_t sel) noexcept {
    return uint64_t(sel) < uint64_t(kNumValueStacks) ? bySelector_[sel] : nullptr;
  }
  // The stack of a selector known to be 0 .. kNumValueStacks - 1.
  Stack<Value>& stackOf(int64_t sel) noexcept { return *bySelector_[sel]; }
  // Raises "SetParser: nil Parser".
  void setParser(Parser* p);
  FindScope* findScope() const noexcept { return Scope.get(); }

  // Install a stream object (it must implement the matching interface, else
  // a type-mismatch fault); a null value restores the null stream.
  void setStdin(const Value& src);
  void setStdout(const Value& sink);
  void setStderr(const Value& sink);

 private:
  int64_t returnMax_;
  Stack<Value>* bySelector_[kNumValueStacks];
};

// The process-wide null streams: a source at end of input and a sink that
// discards everything.
TextRead* nullTextRead() noexcept;
TextWrite* nullTextWrite() noexcept;

// The shared default parser given to new run environments (made at program
// start by the tokenizer; null until then).
void SetSharedDefaultParser(Parser* p) noexcept;
Parser* SharedDefaultParser() noexcept;

}  // namespace wexel
