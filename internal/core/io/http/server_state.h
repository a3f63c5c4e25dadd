// The server's state that its accepting thread, its event loops, its
// handler threads and its connections share (not for use outside the
// server's own files).
#pragma once

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/core/io/http/server_options.h"
#include "internal/core/io/http/write_watch.h"

namespace wexel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

class Connection;

// One event-loop thread's share of the connections. Everything of a
// connection runs on its loop's thread, so a connection needs no lock.
struct Loop {
  asio::io_context ctx{1};
  std::optional<WorkGuard> guard{asio::make_work_guard(ctx)};
  std::unordered_set<Connection*> connections;  // on the loop's thread only
  // Connections waiting for their client (for a request, for more of one,
  // or to read its response), the one that has heard from its client least
  // recently first (on the loop's thread only; the count is read by the
  // accepting thread).
  std::list<Connection*> waiting;
  std::atomic<size_t> waitingCount{0};
};

// A routed request's remaining work: waiting for a handler thread, on one,
// or parked with the watcher.
struct HandlerJob {
  std::shared_ptr<Connection> conn;
  ServeStep finish;
  ServeAbandon abandon;
  std::optional<Clock::time_point> deadline;  // for the reply
  std::optional<WorkGuard> keepLoop;  // the loop waits for the reply before it may end
};

struct ServerState : std::enable_shared_from_this<ServerState> {
  ServerOptions opts;
  RouterFn router;
  ServeFn serve;
  int port = 0;
  std::string addr;

  int listenFd = -1;
  int wakeFd = -1;  // an eventfd written once at shutdown; never drained
  bool v6 = false;
  std::vector<std::unique_ptr<Loop>> loops;
  size_t nextLoop = 0;  // round robin, on the accepting thread
  size_t maxConnections = 0;
  // How clients take their responses (the least rate and the budget of
  // slow clients), for every loop; set at Listen.
  std::mutex watchMu;
  std::optional<WriteWatch> watch;  // guarded by watchMu; none: no watching

  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> serving{false};
  std::mutex mu;
  std::condition_variable cv;
  size_t connections = 0;                 // guarded by mu
  bool started = false;                   // loop threads run (guarded by mu)
  std::atomic<size_t> requestsActive{0};  // requests read and not yet answered
  std::atomic<int64_t> bodyBytesHeld{0};  // reserved by requests in flight

  // The handler pool.
  std::mutex poolMu;
  std::condition_variable poolCv;
  std::deque<HandlerJob> jobs;  // guarded by poolMu
  size_t handlers = 0;          // threads, guarded by poolMu
  size_t idleHandlers = 0;      // guarded by poolMu
  // Jobs whose reply is slow in coming, looked at by the watcher.
  std::vector<HandlerJob> parked;  // guarded by poolMu
  bool watching = false;           // the watcher runs (guarded by poolMu)

  bool reserveBody(uint64_t n) {
    if (opts.bodyBudgetBytes <= 0) return true;
    if (n > uint64_t(opts.bodyBudgetBytes)) return false;
    int64_t held = bodyBytesHeld.load(std::memory_order_relaxed);
    while (true) {
      if (held + int64_t(n) > opts.bodyBudgetBytes) return false;
      if (bodyBytesHeld.compare_exchange_weak(held, held + int64_t(n), std::memory_order_relaxed)) return true;
    }
  }
  void releaseBody(uint64_t n) {
    if (n) bodyBytesHeld.fetch_sub(int64_t(n), std::memory_order_relaxed);
  }

  void connectionEnded() {
    std::lock_guard lk(mu);
    --connections;
    cv.notify_all();
  }

  ~ServerState() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Large response bodies that went with their connections (the clients
  // gone, or done) are often the last reference to their bytes: a moment
  // later, once for a burst of them, the allocator gives the freed memory
  // back to the system, or a burst of such clients would leave the process
  // holding it for good.
  std::atomic<bool> trimPending{false};
  void largeBodyReleased(asio::io_context& ctx) {
    if (trimPending.exchange(true, std::memory_order_acq_rel)) return;
    auto timer = std::make_shared<asio::steady_timer>(ctx, std::chrono::seconds(1));
    timer->async_wait([self = shared_from_this(), timer](const ErrorCode&) {
      self->trimPending.store(false, std::memory_order_release);
      ::malloc_trim(0);
    });
  }

  void submit(HandlerJob&& job);
  void park(HandlerJob&& job);
  // Hands an accepted socket to the next loop.
  void adopt(int fd, const sockaddr_storage& peer);
  // Stops accepting and lets the connections wind down.
  void beginShutdown();
};

}  // namespace wexel::http
