// The HTTP server under HttpListener. The thread that calls Serve accepts;
// connections are served on a few event-loop threads (Boost.Asio), each
// connection on one of them, so an idle or slow connection costs a
// socket and a little memory, never a thread; the routed requests that a
// script answers run on a bounded pool of handler threads, since answering
// blocks (the job is posted on a pipe and the reply awaited). Beast
// (through http_wire) only parses and writes.
//
// Against clients that would starve the others: the request header must
// arrive within a deadline and the body keep coming at a least rate (408
// otherwise), request bodies in flight share one budget, counted as their
// bytes arrive (503 past it), a header field of 64 KiB or more is refused
// (431), the connection cap follows the process's descriptor limit, and
// connections that wait for their client (between requests, inside one, or
// for it to read its response) cannot take the last share of it: past that
// share, or at the cap, the one that has waited longest makes room for a
// new one. A response must be taken by its client at a least rate too,
// counted on what the client's side acknowledges (the connection is
// dropped otherwise), and its body is shared with the reply, never copied
// per connection. The responses held by connections whose clients take
// nothing share a budget: past it, the one that has taken nothing longest
// is dropped, at once, its socket's bytes with it.
//
// Against scripts that would starve the others: a handler thread waits for
// a reply only a short while, then leaves the wait to one watcher thread,
// so replies that never come hold no thread; a reply not given in time is
// answered 503, and a client whose connection fails ends the wait. Either
// way the job is abandoned: taken back from the script's pipe if no script
// has it yet. A client that only ends its sending side is still answered.
//
// The loop and handler threads co-own the server's state, so a reply that
// comes late never points at a freed server; shutdown waits for the
// connections with a deadline and reports the requests still in progress
// when it passes, and those still finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/core/io/http/http_wire.h"
#include "internal/core/io/http/router.h"
#include "internal/core/value/error.h"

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
  // > 0: the response bytes that connections may hold, server-wide, while
  // their clients take nothing (their side full, and no reading shown since):
  // past it, the one that has shown its client taking least recently is
  // dropped. A client shows it reads by taking more once its side was full,
  // so a slow reader is safe once it has done so. Each event-loop thread
  // keeps its share; the connection that passes it stays.
  int64_t unreadBudgetBytes = int64_t(256) << 20;
  // > 0: a routed request's reply must come within this, from the end of
  // the request (503 otherwise).
  std::chrono::milliseconds replyTimeout{60000};
  WireLimits limits;
  size_t maxConnections = 0;  // 0: as many as the descriptor limit allows
  size_t ioThreads = 0;       // 0: one per two cores, 1 to 4
  size_t handlerThreads = 64;  // the most routed requests answered at once
};

class Server {
 public:
  // Opens the listening socket on host:port (host empty: 127.0.0.1; port 0:
  // a free port, for tests). Errors read "listen tcp <addr>: <why>".
  static Result<std::shared_ptr<Server>> Listen(const std::string& host, int64_t port, ServerOptions opts,
                                                RouterFn router, ServeFn serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int boundPort() const noexcept;
  // Serves until Shutdown: the calling thread accepts, the loops serve.
  // Success after a shutdown, the error when accepting fails.
  Status Serve();
  // Stops accepting, closes idle connections, waits for the active ones up
  // to grace. The error names the requests still in progress; they are
  // still answered when their replies come.
  Status Shutdown(std::chrono::steady_clock::duration grace);

  struct State;

 private:
  Server() = default;
  std::shared_ptr<State> st_;
};

}  // namespace wexel::http
