// What the HTTP server is given: its settings, and how it routes and
// serves a request (see server.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/core/io/http/http_wire.h"
#include "internal/core/io/http/router.h"

namespace wexel::http {


// A routed request's reply.
struct Reply {
  int64_t status = 200;
  HeaderTable headers;
  SharedBytes body;
  bool plainText = false;  // add the plain-text content type of the server's own replies
};

// The rest of a routed request's serving, in steps: each waits no later
// than `until` (a time already past: it only looks) and gives the reply, or
// nothing while the reply is still to come; it is then called again later,
// or dropped (the time is up, or the client has gone). Must not throw.
using ServeStep = std::function<std::optional<Reply>(std::chrono::steady_clock::time_point until)>;

// Called once when the server gives up on a routed request's reply (the
// time is up, or the client has gone) before it came, so that work nobody
// waits for any more is not done. Must not throw.
using ServeAbandon = std::function<void()>;

// How a routed request is served: the reply at once, or the rest of the
// work, which waits (the job is posted, a script's reply is awaited) and so
// runs off the loop.
struct Serving {
  std::optional<Reply> reply;
  ServeStep finish;
  ServeAbandon abandon;  // may be empty
};

// The router to use for the next request (a snapshot).
using RouterFn = std::function<std::shared_ptr<const Router>()>;
// Starts serving a request that a route matched, on a loop thread: must
// neither block nor throw.
using ServeFn = std::function<Serving(ParsedRequest&& req, const RouteDecision& d, const std::string& remoteAddr)>;

struct ServerOptions {
  int64_t readTimeoutS = 0;     // > 0: whole-request read limit (idle keep-alive included)
  int64_t writeTimeoutS = 0;    // > 0: limit for writing one response
  int64_t headerTimeoutS = 10;  // > 0: limit for a request's header, from its first byte (the first
                                // request's from the connection's start)
  int64_t bodyBudgetBytes = int64_t(256) << 20;  // > 0: request bodies held at once, server-wide
  // A body must bring minBodyRate bytes a second over each bodyWindow from
  // the end of its header (408 otherwise); either 0: no such check.
  std::chrono::milliseconds bodyWindow{10000};
  int64_t minBodyRate = 1024;
  // A response's client must take it at minWriteRate bytes a second, from
  // a writeWindow after the socket first fills: what the client's side
  // acknowledges pays for time at that rate, at most a writeWindow and one
  // TCP window step (of at most a mebibyte) ahead (the client's reading
  // shows in such steps), and
  // the connection is dropped once that time has run out. So a client that keeps reading
  // faster is never dropped, and one that does not read cannot hold the
  // connection; either 0: no such check.
  std::chrono::milliseconds writeWindow{10000};
  int64_t minWriteRate = 1024;
  // > 0: the response bytes that connections may hold, server-wide, for
  // slow clients (their side once full, and taking less than 64 least rates
  // a second since): past it, the clients that took least over their period
  // against the least rate are dropped, the one furthest behind first, so
  // stalled clients go before any that reads. A client's period is its
  // least rate's grace, so a reader keeping up with the least rate shows a
  // step within it. The last slow connection stays, even alone past it.
  int64_t unreadBudgetBytes = int64_t(256) << 20;
  // > 0: a routed request's reply must come within this, from the end of
  // the request (503 otherwise).
  std::chrono::milliseconds replyTimeout{60000};
  WireLimits limits;
  size_t maxConnections = 0;  // 0: as many as the descriptor limit allows
  size_t ioThreads = 0;       // 0: one per two cores, 1 to 4
  size_t handlerThreads = 64;  // the most routed requests answered at once
};

}  // namespace wexel::http
