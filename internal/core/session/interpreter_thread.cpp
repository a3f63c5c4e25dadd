/*
 * Starts, moves and ends threads with a large stack. The constructor passes a heap copy of the
 * function to the new thread, which frees it after the run. The started_ flag says that a thread
 * still needs its one join or detach; join, detach and moving out clear it, so neither happens
 * twice.
 */
#include "internal/core/session/interpreter_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <utility>

namespace wexel {

namespace {

void* threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

InterpreterThread::InterpreterThread(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kInterpreterStackBytes);
  // threadMain takes ownership of this copy only if pthread_create succeeds; on failure it is
  // still owned here.
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_t t;
  int rc = pthread_create(&t, &attr, threadMain, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Without a thread the program cannot run language code at all.
    delete heap;
    std::abort();
  }
  id_ = static_cast<unsigned long>(t);
  started_ = true;
}

InterpreterThread::InterpreterThread(InterpreterThread&& o) noexcept
    : id_(std::exchange(o.id_, 0)), started_(std::exchange(o.started_, false)) {}

InterpreterThread& InterpreterThread::operator=(InterpreterThread&& o) noexcept {
  if (this != &o) {
    // The old thread is joined first, because overwriting id_ would lose the handle needed to join
    // it.
    if (started_) join();
    id_ = std::exchange(o.id_, 0);
    started_ = std::exchange(o.started_, false);
  }
  return *this;
}

InterpreterThread::~InterpreterThread() {
  if (started_) join();
}

bool InterpreterThread::isCurrent() const noexcept {
  return started_ && pthread_equal(static_cast<pthread_t>(id_), pthread_self());
}

void InterpreterThread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  started_ = false;
}

void InterpreterThread::detach() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(id_));
  started_ = false;
}

}  // namespace wexel
