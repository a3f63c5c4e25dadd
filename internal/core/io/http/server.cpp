#include "internal/core/io/http/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>
#include <thread>

#include "internal/core/io/http/connection.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace {

// How long a handler thread waits for a reply before it parks the job, and
// how often the watcher looks at the parked ones.
constexpr auto kHandlerHold = std::chrono::milliseconds(50);
constexpr auto kWatchTick = std::chrono::milliseconds(10);

std::string errnoText(int e) { return std::strerror(e); }

std::string peerText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return format("%s:%d", host, ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return format("[%s]:%d", host, ntohs(a->sin6_port));
  }
  return "";
}

// Raises the descriptor limit to what the system allows (once) and gives
// the number of connections that leaves room for, with some to spare for
// the rest of the process.
size_t defaultMaxConnections() {
  static const size_t n = [] {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return size_t(1024);
    if (rl.rlim_cur < rl.rlim_max) {
      rlimit raised = rl;
      raised.rlim_cur = rl.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    uint64_t cur = rl.rlim_cur == RLIM_INFINITY ? uint64_t(1) << 20 : uint64_t(rl.rlim_cur);
    return size_t(std::max<uint64_t>(64, std::min<uint64_t>(cur, uint64_t(1) << 20) - std::min<uint64_t>(cur / 8, 512)));
  }();
  return n;
}

size_t defaultIoThreads() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw / 2, 1, 4);
}

void loopMain(std::shared_ptr<ServerState> /*keeps the state*/, Loop* loop) {
  // Runs until the loop has nothing left: after a shutdown, once its last
  // connection has ended.
  while (true) {
    try {
      loop->ctx.run();
      return;
    } catch (...) {
      // A handler that throws ends only its own connection's work.
    }
  }
}

void handlerMain(std::shared_ptr<ServerState> st) {
  ServerState& s = *st;
  std::unique_lock lk(s.poolMu);
  while (true) {
    while (s.jobs.empty()) {
      // Handlers are made on demand; after a shutdown an idle one ends.
      if (s.shuttingDown.load(std::memory_order_acquire)) {
        --s.handlers;
        return;
      }
      ++s.idleHandlers;
      s.poolCv.wait(lk);
      --s.idleHandlers;
    }
    {
      // The job (its connection and its hold on the loop) goes before the
      // next wait.
      HandlerJob job = std::move(s.jobs.front());
      s.jobs.pop_front();
      lk.unlock();
      if (!stepJob(job, kHandlerHold)) s.park(std::move(job));
    }
    lk.lock();
  }
}

// Looks at the parked jobs every tick until none is left, without waiting
// on any of them; ends when there are none (the next park starts another).
void watcherMain(std::shared_ptr<ServerState> st) {
  ServerState& s = *st;
  std::vector<HandlerJob> batch, still;
  std::unique_lock lk(s.poolMu);
  while (true) {
    if (s.parked.empty()) {
      s.watching = false;
      return;
    }
    batch.swap(s.parked);
    lk.unlock();
    for (HandlerJob& job : batch) {
      if (!stepJob(job, Clock::duration::zero())) still.push_back(std::move(job));
    }
    batch.clear();  // the jobs done (and their holds on the loops) go before the wait
    lk.lock();
    for (HandlerJob& job : still) s.parked.push_back(std::move(job));
    still.clear();
    lk.unlock();
    std::this_thread::sleep_for(kWatchTick);
    lk.lock();
  }
}

}  // namespace

void ServerState::submit(HandlerJob&& job) {
  std::unique_lock lk(poolMu);
  jobs.push_back(std::move(job));
  if (jobs.size() > idleHandlers && handlers < std::max<size_t>(opts.handlerThreads, 1)) {
    ++handlers;
    try {
      std::thread(handlerMain, shared_from_this()).detach();
    } catch (...) {
      --handlers;
      if (handlers == 0) {
        HandlerJob j = std::move(jobs.back());
        jobs.pop_back();
        lk.unlock();
        refuseFromLoop(*j.conn);
        return;
      }
    }
  }
  lk.unlock();
  poolCv.notify_one();
}

void ServerState::park(HandlerJob&& job) {
  std::unique_lock lk(poolMu);
  parked.push_back(std::move(job));
  if (watching) return;
  watching = true;
  try {
    std::thread(watcherMain, shared_from_this()).detach();
  } catch (...) {
    // No thread for the watcher: the job is answered now.
    watching = false;
    HandlerJob j = std::move(parked.back());
    parked.pop_back();
    lk.unlock();
    abandonJob(j);
    j.finish = [](Clock::time_point) -> std::optional<Reply> {
      return Reply{503, {}, SharedBytes::copyOf("Service Unavailable"), true};
    };
    stepJob(j, Clock::duration::zero());
  }
}

void ServerState::adopt(int fd, const sockaddr_storage& peer) {
  {
    std::lock_guard lk(mu);
    // Connections that wait for their client may hold all but a share of
    // the cap. Past that share, or at the cap, the one that has heard from
    // its client least recently goes, so that clients holding connections
    // (idle, trickling a request, or not reading their response) cannot
    // keep a new one out; only when every connection is being answered is
    // the new one refused.
    const size_t reserve = std::max<size_t>(1, maxConnections / 8);
    size_t waitingNow = 0;
    Loop* most = nullptr;
    for (auto& l : loops) {
      size_t n = l->waitingCount.load(std::memory_order_relaxed);
      waitingNow += n;
      if (n > 0 && (!most || n > most->waitingCount.load(std::memory_order_relaxed))) most = l.get();
    }
    if (connections >= maxConnections || waitingNow + reserve >= maxConnections) {
      if (most) {
        asio::post(most->ctx, [most] { evictLongestWaiting(*most); });
      } else if (connections >= maxConnections) {
        ::close(fd);
        return;
      }
    }
    ++connections;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Loop& target = *loops[nextLoop];
  nextLoop = (nextLoop + 1) % loops.size();
  asio::post(target.ctx, [self = shared_from_this(), &target, fd, remote = peerText(peer)]() mutable {
    tcp::socket sock(target.ctx);
    ErrorCode ec;
    sock.assign(self->v6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return self->connectionEnded();
    }
    startConnection(self, target, std::move(sock), std::move(remote));
  });
}

void ServerState::beginShutdown() {
  bool running;
  {
    std::lock_guard lk(mu);
    if (shuttingDown.exchange(true, std::memory_order_acq_rel)) return;
    running = started;
    cv.notify_all();
  }
  {
    std::lock_guard lk(poolMu);
    poolCv.notify_all();
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  if (!running) return;
  for (auto& loop : loops) {
    asio::post(loop->ctx, [self = shared_from_this(), l = loop.get()] {
      std::vector<Connection*> conns(l->connections.begin(), l->connections.end());
      for (Connection* c : conns) closeIfIdle(*c);
      l->guard.reset();  // the loop ends with its last connection
    });
  }
}

Result<std::shared_ptr<Server>> Server::Listen(const std::string& hostIn, int64_t port, ServerOptions opts,
                                               RouterFn router, ServeFn serve) {
  std::string host = hostIn.empty() ? "127.0.0.1" : hostIn;
  // The resolver would read the host up to a NUL only and listen there.
  if (Status ok = checkCText("lookup", host); !ok) return wrapErrorf(ok.error(), "listen tcp: %w", ok.error());
  std::string addr = host.find(':') != std::string::npos ? format("[%s]:%d", host, port) : format("%s:%d", host, port);
  auto fail = [&](std::string_view op, int e) { return errorf("listen tcp %s: %s: %s", addr, op, errnoText(e)); };
  if (port < 0 || port > 65535) return errorf("listen tcp %s: address %d: invalid port", addr, port);
  const size_t maxConnections = opts.maxConnections ? opts.maxConnections : defaultMaxConnections();
  // Blocks of 1 MiB and more (request and response bodies) get pages of
  // their own, given back to the system when freed, whichever thread frees
  // them: the allocator would otherwise raise that threshold as such blocks
  // come and go and keep a burst of them in its heaps.
  static std::once_flag largeBlocks;
  std::call_once(largeBlocks, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string portText = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &res);
  if (gai != 0) return errorf("listen tcp %s: lookup %s: %s", addr, host, ::gai_strerror(gai));
  int fd = -1;
  int lastErr = 0;
  std::string_view lastOp = "socket";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      lastOp = "socket";
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    lastErr = errno;
    lastOp = "bind";
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return fail(lastOp, lastErr);

  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  auto srv = std::shared_ptr<Server>(new Server());
  srv->st_ = std::make_shared<ServerState>();
  ServerState& st = *srv->st_;
  st.listenFd = fd;
  st.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st.wakeFd < 0) return fail("eventfd", errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  st.v6 = ss.ss_family == AF_INET6;
  const size_t loops = opts.ioThreads ? opts.ioThreads : defaultIoThreads();
  for (size_t i = 0; i < loops; ++i) st.loops.push_back(std::make_unique<Loop>());
  st.port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  st.addr = addr;
  st.opts = opts;
  st.maxConnections = maxConnections;
  const bool leastRate = opts.writeWindow.count() > 0 && opts.minWriteRate > 0;
  if (leastRate || opts.unreadBudgetBytes > 0) {
    // A client taking less than 64 least rates a second (64 KiB with the
    // default) is slow: its response's bytes draw on the budget.
    WriteWatch::Settings ws;
    if (leastRate) {
      ws.window = opts.writeWindow;
      ws.minRate = opts.minWriteRate;
    }
    ws.budget = uint64_t(std::max<int64_t>(opts.unreadBudgetBytes, 0));
    ws.slowRate = 64 * std::max<int64_t>(opts.minWriteRate, 1024);
    st.watch.emplace(ws);
  }
  st.router = std::move(router);
  st.serve = std::move(serve);
  return srv;
}

Server::~Server() {
  // A server dropped without a shutdown still lets its connections go.
  if (st_) st_->beginShutdown();
}

int Server::boundPort() const noexcept { return st_->port; }

Status Server::Serve() {
  ServerState& st = *st_;
  if (st.serving.exchange(true)) return Error("http: Server already serving");
  {
    std::lock_guard lk(st.mu);
    if (!st.shuttingDown.load(std::memory_order_acquire)) {
      st.started = true;
      for (auto& loop : st.loops) std::thread(loopMain, st_, loop.get()).detach();
    }
  }
  // Accepting is this thread's: the loops only serve.
  Status result;
  while (!st.shuttingDown.load(std::memory_order_acquire)) {
    pollfd fds[2] = {{st.listenFd, POLLIN, 0}, {st.wakeFd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errorf("accept tcp %s: %s", st.addr, errnoText(errno));
      break;
    }
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Everything that waits, in one go.
    while (true) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(st.listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        st.adopt(fd, peer);
        continue;
      }
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) break;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors: back off a little instead of spinning.
        ::poll(fds + 1, 1, 10);
        break;
      }
      result = errorf("accept tcp %s: %s", st.addr, errnoText(e));
      break;
    }
    if (!result.ok()) break;
  }
  // Stop accepting: the listening socket goes now, so the port is free.
  st.beginShutdown();
  {
    std::lock_guard lk(st.mu);
    if (st.listenFd >= 0) {
      ::close(st.listenFd);
      st.listenFd = -1;
    }
  }
  st.serving.store(false);
  return result;
}

Status Server::Shutdown(Clock::duration grace) {
  ServerState& st = *st_;
  st.beginShutdown();
  std::unique_lock lk(st.mu);
  if (st.cv.wait_for(lk, grace, [&] { return st.connections == 0; })) return {};
  double secs = std::chrono::duration<double>(grace).count();
  return errorf("HttpListener.shutdown: %d request(s) still in progress after %ss",
                st.requestsActive.load(std::memory_order_relaxed), formatShortestG(secs));
}

}  // namespace wexel::http