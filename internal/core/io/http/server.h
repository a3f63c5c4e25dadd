// The HTTP server under HttpListener: our own accept loop on a listening
// socket, one thread per connection, read and write deadlines by poll, and
// graceful shutdown. Beast (through http_wire) only parses and writes.
//
// Connection threads are detached and co-own the server's state, so a
// thread stuck waiting for a script's reply never points at a freed server;
// shutdown waits for the threads with a deadline and reports the requests
// still in progress when it passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/core/io/http/http_wire.h"
#include "internal/core/io/http/router.h"
#include "internal/core/value/error.h"

namespace wexel::http {

// A routed request's reply.
struct Reply {
  int64_t status = 200;
  HeaderTable headers;
  Bytes body;
  bool plainText = false;  // add the plain-text content type of the server's own replies
};

// The router to use for the next request (a snapshot).
using RouterFn = std::function<std::shared_ptr<const Router>()>;
// Serves a request that a route matched, on the connection's thread. Must
// not throw.
using ServeFn = std::function<Reply(ParsedRequest&& req, const RouteDecision& d, const std::string& remoteAddr)>;

struct ServerOptions {
  int64_t readTimeoutS = 0;   // > 0: whole-request read limit (idle keep-alive included)
  int64_t writeTimeoutS = 0;  // > 0: limit for writing one response
  WireLimits limits;
  size_t maxConnections = 4096;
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
  // Accepts connections until Shutdown; success after a shutdown.
  Status Serve();
  // Stops accepting, closes idle connections, waits for the active ones up
  // to grace. The error names the requests still in progress.
  Status Shutdown(std::chrono::steady_clock::duration grace);

  struct State;

 private:
  Server() = default;
  std::shared_ptr<State> st_;
};

}  // namespace wexel::http
