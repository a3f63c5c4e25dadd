// Shared by the HTTP suites: a listener serving on its own thread, and a C++
// thread that answers the jobs one route pipe hands over.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "internal/core/session/http_listener.h"
#include "internal/core/session/pipe.h"

namespace wexel::test {

// A listener for tests: it may bind any free port of 127.0.0.1.
inline Ref<HttpListener> newTestListener() {
  Ref<HttpListener> l = makeRef<HttpListener>();
  l->allowAnyPort = true;
  return l;
}

// Starts `listener` on `thread` (its result lands in `result`) and waits
// until it has bound a port, which it returns.
inline int startListening(HttpListener& listener, std::thread& thread, Status& result) {
  thread = std::thread([&listener, &result] { result = listener.Listen(); });
  int port = 0;
  while ((port = listener.boundPort()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// A thread that fills in the response of every job pulled from `jobs` with
// `answer`, then replies; it ends when `jobs` is closed.
inline std::thread answerJobs(Ref<Pipe> jobs, std::function<void(HttpServeJob&)> answer) {
  return std::thread([jobs = std::move(jobs), answer = std::move(answer)] {
    while (true) {
      auto [v, ok] = jobs->Pull();
      if (!ok) return;
      HttpServeJob* job = v.objectAs<HttpServeJob>();
      answer(*job);
      job->reply.objectAs<Pipe>()->Push(Value());
    }
  });
}

}  // namespace wexel::test
