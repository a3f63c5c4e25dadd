/*
 * Sets up the environment a task runs on and lets its parser and streams be replaced. The
 * constructor builds six value stacks at full length, takes the shared default parser of that
 * moment and starts with null streams. Each stream is held twice, as the interface pointer used
 * for reading or writing and as the value that keeps its object alive, so the setters change both
 * together.
 */
#include "internal/core/value/run_provider.h"

#include <atomic>


namespace wexel {

namespace {

class NullSource final : public TextRead {
 public:
  std::pair<Rune, bool> GetNextRune() override { return {0, true}; }
};
class NullSink final : public TextWrite {
 public:
  void WriteLine(std::string_view) override {}
  void WriteRune(Rune) override {}
  void WriteString(std::string_view) override {}
};

// Null until SetSharedDefaultParser runs. The release store pairs with the acquire load, so a
// thread that gets the pointer also sees the parser's finished construction.
std::atomic<Parser*> gDefaultParser{nullptr};

}  // namespace

// Immortal: run environments on other threads may use them until _Exit.
TextRead* nullTextRead() noexcept {
  static NullSource* const s = new NullSource();
  return s;
}
TextWrite* nullTextWrite() noexcept {
  static NullSink* const s = new NullSink();
  return s;
}

void SetSharedDefaultParser(Parser* p) noexcept { gDefaultParser.store(p, std::memory_order_release); }
Parser* SharedDefaultParser() noexcept { return gDefaultParser.load(std::memory_order_acquire); }

// Return and Scope stay null here. OStack takes its limit from returnMax, while the T, X, Y and Z
// stacks share auxMax. The selector table points at this object's own members, so a copied table
// would refer to the wrong environment.
RunProvider::RunProvider(int64_t dataMax, int64_t returnMax, int64_t auxMax)
    : DataStack(NewStack<Value>("dataStack", dataMax)),
      TempStack(NewAuxStack<Value>("tStack", auxMax)),
      XStack(NewAuxStack<Value>("xStack", auxMax)),
      YStack(NewAuxStack<Value>("yStack", auxMax)),
      ZStack(NewAuxStack<Value>("zStack", auxMax)),
      OStack(NewAuxStack<Value>("oStack", returnMax)),
      SourceParser(SharedDefaultParser()),
      Stdin(nullTextRead()),
      Stdout(nullTextWrite()),
      Stderr(nullTextWrite()),
      returnMax_(returnMax),
      bySelector_{&DataStack, &TempStack, &XStack, &YStack, &ZStack, &OStack} {
  // The interpreter pushes without growing storage.
  for (Stack<Value>* s : {&DataStack, &TempStack, &XStack, &YStack, &ZStack, &OStack}) s->Preallocate();
}

RunProvider::~RunProvider() = default;

// Affects this environment alone; a null argument raises before the present parser is replaced.
void RunProvider::setParser(Parser* p) {
  if (!p) raise("SetParser: nil Parser");
  SourceParser = p;
}

// The new source is checked before either field changes, so a type mismatch leaves the installed
// stream working. The pointer is switched before the old value is dropped, because dropping it may
// free the old stream object.
void RunProvider::setStdin(const Value& src) {
  if (src.isNull()) {
    Stdin = nullTextRead();
    StdinObj = Value();
    return;
  }
  TextRead* r = src.isObject() ? src.asObject()->asTextRead() : nullptr;
  if (!r) raiseTypeMismatch("TextRead", src);
  Stdin = r;
  StdinObj = src;
}

void RunProvider::setStdout(const Value& sink) {
  if (sink.isNull()) {
    Stdout = nullTextWrite();
    StdoutObj = Value();
    return;
  }
  TextWrite* w = sink.isObject() ? sink.asObject()->asTextWrite() : nullptr;
  if (!w) raiseTypeMismatch("TextWrite", sink);
  Stdout = w;
  StdoutObj = sink;
}

void RunProvider::setStderr(const Value& sink) {
  if (sink.isNull()) {
    Stderr = nullTextWrite();
    StderrObj = Value();
    return;
  }
  TextWrite* w = sink.isObject() ? sink.asObject()->asTextWrite() : nullptr;
  if (!w) raiseTypeMismatch("TextWrite", sink);
  Stderr = w;
  StderrObj = sink;
}

}  // namespace wexel
