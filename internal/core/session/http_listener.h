// HttpListener and HttpRoute: the script's side of the HTTP server. Routes
// pair a pattern with a request pipe; for each matched request the server
// posts an HttpServeJob on the route's pipe and waits for a value on the
// job's reply pipe, then sends the job's HttpOutRes (a reply that does not
// come within replyTimeoutS is answered 503, and its job is taken back from
// the pipe if no script has it yet).
//
// The listener is shared between the task that listens, the task that
// shuts down and the server's threads: `server` is guarded by a mutex,
// and serving reads an immutable snapshot of routes and router, replaced
// whole when a route is added (so a route added while serving is served
// from the next request on).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/collections/list.h"
#include "internal/core/io/http/http_messages.h"
#include "internal/core/io/http/router.h"
#include "internal/core/io/http/server.h"
#include "internal/core/session/pipe.h"

namespace wexel {

class HttpRoute final : public Object {
 public:
  static constexpr const char* kHostName = "HttpRoute";
  static inline Type* languageType = nullptr;
  HttpRoute(int64_t i, std::string n, std::string p, Ref<Pipe> pipe, int64_t xt, std::vector<std::string> names)
      : Object(classIdOf<HttpRoute>(), kCapTyped),
        index(i),
        name(std::move(n)),
        pattern(std::move(p)),
        requestPipe(std::move(pipe)),
        spawnXt(xt),
        paramNames(std::move(names)) {}
  Type* WexelType() const override { return languageType; }

  const int64_t index;
  std::string name;  // script-owned label; the server never reads it
  const std::string pattern;
  const Ref<Pipe> requestPipe;
  int64_t spawnXt;  // stored for scripts; the server never runs it
  const std::vector<std::string> paramNames;
};

// What serving reads: the routes by index and the router, never changed
// once published.
struct HttpRouteSnapshot {
  std::vector<Ref<HttpRoute>> routes;
  std::shared_ptr<const http::Router> router = std::make_shared<http::Router>();
};

class HttpListener final : public Object {
 public:
  static constexpr const char* kHostName = "HttpListener";
  static inline Type* languageType = nullptr;
  HttpListener();
  Type* WexelType() const override { return languageType; }

  const Ref<HttpAddress> address;
  const Ref<AnyList> routes;
  int64_t readTimeoutS = 0;
  int64_t writeTimeoutS = 0;
  // A request's header must arrive within headerTimeoutS (408 after it),
  // and the bodies of the requests in flight together stay within
  // bodyBudgetBytes (503 past it); 0 or less sets no limit.
  int64_t headerTimeoutS = 10;
  int64_t bodyBudgetBytes = int64_t(256) << 20;
  // A routed request whose reply has not come within replyTimeoutS is
  // answered 503, and its wait ends; 0 or less sets no limit.
  int64_t replyTimeoutS = 60;
  // Host settings: the largest request body read (413 above it), how long
  // shutdown waits for requests in progress, and the server's connection
  // cap and event-loop threads (0: its defaults).
  uint64_t maxBodyBytes = uint64_t(64) << 20;
  std::chrono::steady_clock::duration shutdownGrace = std::chrono::seconds(10);
  size_t maxConnections = 0;
  size_t ioThreads = 0;
  // A request body must bring minBodyRate bytes a second over each
  // bodyWindow (408 otherwise); either 0: no such check.
  std::chrono::milliseconds bodyWindow{10000};
  int64_t minBodyRate = 1024;
  // A response must be taken at minWriteRate bytes a second, with a grace
  // of writeWindow and one TCP window step (the connection is dropped
  // otherwise; see ServerOptions), whatever writeTimeoutS says; either 0:
  // no such check.
  std::chrono::milliseconds writeWindow{10000};
  int64_t minWriteRate = 1024;
  // The response bytes held by connections whose clients take little,
  // server-wide (past it, the stalled clients go first, then the slowest;
  // see ServerOptions); 0 or less: no budget.
  int64_t unreadBudgetBytes = int64_t(256) << 20;

  // Adds a route (appended to routes even when the router then refuses its
  // pattern). Raises "HttpListener.handle: requestPipe is nil",
  // "HttpListener.handle: pattern is empty" and the router's refusals.
  Ref<HttpRoute> Handle(const std::string& pattern, const std::string& name, int64_t spawnXt, Ref<Pipe> requestPipe);
  // Serves until shut down; success after a shutdown.
  Status Listen();
  Status Shutdown();
  Result<std::string> listenAddr() const;
  // The bound port while listening, else 0 (tests listen on a free port).
  int boundPort() const;

  // Shared with the connection threads (they co-own it).
  struct Shared {
    std::mutex mu;
    std::shared_ptr<const HttpRouteSnapshot> snapshot = std::make_shared<HttpRouteSnapshot>();
    std::shared_ptr<const HttpRouteSnapshot> load() {
      std::lock_guard lk(mu);
      return snapshot;
    }
  };

  // Lets a test bind port 0 (a free port) where scripts must name one.
  bool allowAnyPort = false;

 private:
  const std::shared_ptr<Shared> shared_;
  mutable std::mutex serverMu_;
  std::shared_ptr<http::Server> server_;  // guarded by serverMu_
};

// Starts serving one routed request through its route's pipes, on a loop
// thread: the records are made there, and posting the job (waiting while
// the pipe is full) and waiting for the script's reply are left to the
// server's steps, off the loop. Never raises.
http::Serving serveRoute(HttpListener::Shared& shared, http::ParsedRequest&& req, const http::RouteDecision& d,
                         const std::string& remoteAddr);

}  // namespace wexel
