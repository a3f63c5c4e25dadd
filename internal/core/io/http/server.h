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
// per connection. The responses held for slow clients share a budget:
// past it, the clients that took least over their period are dropped, at
// once, their sockets' bytes with them, stalled ones before any that reads
// (WriteWatch keeps both rules).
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
#include <memory>
#include <string>

#include "internal/core/io/http/server_options.h"
#include "internal/core/value/error.h"

namespace wexel::http {

struct ServerState;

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


 private:
  Server() = default;
  std::shared_ptr<ServerState> st_;
};

}  // namespace wexel::http
