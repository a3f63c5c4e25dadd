/*
 * Forwards text output to a wrapped sink, one call at a time under a mutex; the sink's TextWrite
 * side is looked up once at construction, its Flushable side at each flush.
 */
#include "internal/core/session/sync_text_write.h"

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

TextWrite* textWriteOf(const Value& v) {
  TextWrite* w = v.isObject() ? v.asObject()->asTextWrite() : nullptr;
  if (!w) raiseTypeMismatch("TextWrite", v);
  return w;
}

}  // namespace

SyncTextWrite::SyncTextWrite(Value sink)
    : Object(classIdOf<SyncTextWrite>(), kCapTextWrite | kCapFlushable), sink_(std::move(sink)), w_(textWriteOf(sink_)) {}

void SyncTextWrite::WriteLine(std::string_view s) {
  std::lock_guard lk(mu_);
  w_->WriteLine(s);
}

void SyncTextWrite::WriteRune(Rune r) {
  std::lock_guard lk(mu_);
  w_->WriteRune(r);
}

void SyncTextWrite::WriteString(std::string_view s) {
  std::lock_guard lk(mu_);
  w_->WriteString(s);
}

void SyncTextWrite::Flush() {
  // A sink that cannot flush makes this a no-op, without taking the lock.
  Flushable* f = sink_.asObject()->asFlushable();
  if (!f) return;
  std::lock_guard lk(mu_);
  f->Flush();
}

void SyncTextWrite::flushAfterPrint() {
  Flushable* f = sink_.asObject()->asFlushable();
  if (!f) return;
  std::lock_guard lk(mu_);
  f->flushAfterPrint();
}

Value synchronisedSink(const Value& sink) {
  // Threads must share the returned value: two calls on one bare sink give two wrappers with
  // separate mutexes.
  if (sink.objectAs<SyncTextWrite>()) return sink;
  return Value::object(makeRef<SyncTextWrite>(sink));
}

}  // namespace wexel
