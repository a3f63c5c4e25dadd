#include "internal/core/io/http/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

using Clock = std::chrono::steady_clock;

struct Server::State {
  int listenFd = -1;
  int wakeFd = -1;  // an eventfd written once at shutdown; never drained
  int port = 0;
  std::string addr;
  ServerOptions opts;
  RouterFn router;
  ServeFn serve;

  std::atomic<bool> shuttingDown{false};
  std::atomic<bool> serving{false};
  std::mutex mu;
  std::condition_variable cv;
  size_t connections = 0;     // live connection threads (guarded by mu)
  size_t requestsActive = 0;  // requests read and not yet answered (guarded by mu)

  ~State() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

namespace {

std::string errnoText(int e) { return std::strerror(e); }

std::string peerText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return format("%s:%d", host, port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return format("[%s]:%d", host, port);
  }
  return "";
}

// Waits until fd is ready for ev, the deadline passes, or (when watchWake)
// the server shuts down. 1 ready, 0 timed out, -1 woken or failed.
int waitFd(int fd, short ev, int wakeFd, bool watchWake, const std::optional<Clock::time_point>& deadline) {
  while (true) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return 0;
      timeoutMs = int(std::min<int64_t>(left + 1, INT32_MAX));
    }
    pollfd fds[2] = {{fd, ev, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, watchWake ? 2 : 1, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) continue;  // the loop re-checks the deadline
    if (watchWake && (fds[1].revents & POLLIN)) return -1;
    if (fds[0].revents) return 1;
  }
}

class Connection {
 public:
  Connection(std::shared_ptr<Server::State> st, int fd, std::string remote)
      : st_(std::move(st)), fd_(fd), remote_(std::move(remote)) {}
  ~Connection() { ::close(fd_); }

  void run() {
    try {
      while (serveOne()) {
      }
    } catch (...) {
      // Nothing may leave a connection thread; the connection just ends.
    }
  }

 private:
  std::optional<Clock::time_point> deadline(int64_t s) const {
    if (s <= 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(std::min<int64_t>(s, int64_t(1) << 31));
  }

  bool writeAll(std::string_view data) {
    auto dl = deadline(st_->opts.writeTimeoutS);
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        off += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (waitFd(fd_, POLLOUT, st_->wakeFd, false, dl) != 1) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  // Reads one request and answers it. False when the connection ends.
  bool serveOne() {
    RequestParser parser(st_->opts.limits);
    auto dl = deadline(st_->opts.readTimeoutS);
    bool complete = false;
    while (!complete) {
      {
        // Also with nothing buffered: a request without a body may be
        // complete as soon as its header is.
        RequestParser::Step s = parser.feed(buf_);
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(s.consumed));
        switch (s.state) {
          case RequestParser::State::HeaderDone:
            if (parser.expectsContinue() && !writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
            continue;
          case RequestParser::State::Complete:
            complete = true;
            continue;
          case RequestParser::State::Failed:
            // A body that cannot be read is the route's to answer.
            if (!parser.bodyError().empty()) {
              complete = true;
              continue;
            }
            failAndClose(parser.failStatus(), parser.failReason());
            return false;
          case RequestParser::State::NeedMore:
            break;
        }
      }
      // Idle between requests, the connection closes at shutdown; a request
      // that has begun is read to its end.
      const bool idle = !parser.started() && buf_.empty();
      if (idle && st_->shuttingDown.load(std::memory_order_acquire)) return false;
      int w = waitFd(fd_, POLLIN, st_->wakeFd, idle, dl);
      if (w == 0) {
        if (parser.abandonBody("i/o timeout")) {
          complete = true;
          continue;
        }
        if (!idle) failAndClose(408, "Request Timeout");
        return false;
      }
      if (w < 0) return false;
      uint8_t tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // The peer's end completes a message that ends with the stream,
        // and cuts short a body that has begun (answered as unreadable).
        if (n == 0 && parser.started() &&
            (parser.finish() == RequestParser::State::Complete || !parser.bodyError().empty())) {
          complete = true;
          continue;
        }
        return false;
      }
      buf_.insert(buf_.end(), tmp, tmp + n);
    }
    ParsedRequest req = parser.take();
    {
      std::lock_guard lk(st_->mu);
      ++st_->requestsActive;
    }
    bool keep = answer(std::move(req));
    {
      std::lock_guard lk(st_->mu);
      --st_->requestsActive;
    }
    return keep && !st_->shuttingDown.load(std::memory_order_acquire);
  }

  void failAndClose(int status, const std::string& reason) {
    ResponseHead head{status, 11, false, false};
    writeAll(plainTextResponse(head, reason));
  }

  // Answers a complete request; false when the connection must close.
  bool answer(ParsedRequest&& req) {
    ResponseHead head;
    head.version = req.version;
    head.keepAlive = req.keepAlive;
    head.headOnly = req.method == "HEAD";
    std::string_view target = req.target;
    // The absolute form: the path starts after the authority.
    for (std::string_view scheme : {"http://", "https://"}) {
      if (target.size() >= scheme.size() && equalFold(target.substr(0, scheme.size()), scheme)) {
        size_t slash = target.find_first_of("/?", scheme.size());
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        break;
      }
    }
    if (target.empty() || target[0] != '/') {
      head.status = 400;
      head.keepAlive = false;
      writeAll(plainTextResponse(head, "Bad Request: malformed request target"));
      return false;
    }
    if (req.version >= 11 && req.headers.find("Host") == req.headers.end() && target == req.target) {
      head.status = 400;
      head.keepAlive = false;
      writeAll(plainTextResponse(head, "Bad Request: missing required Host header"));
      return false;
    }
    size_t q = target.find('?');
    std::string rawPath(target.substr(0, q));
    std::string rawQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    std::shared_ptr<const Router> router = st_->router ? st_->router() : nullptr;
    RouteDecision d = router ? router->route(req.method, rawPath, rawQuery) : RouteDecision{};
    switch (d.kind) {
      case RouteDecision::BadPath:
        head.status = 400;
        head.keepAlive = false;
        writeAll(plainTextResponse(head, "Bad Request: malformed path"));
        return false;
      case RouteDecision::Redirect:
        head.status = 301;
        return writeAll(plainTextResponse(head, "Moved Permanently", {{"Location", {d.location}}})) &&
               head.keepAlive;
      case RouteDecision::NotFound:
        head.status = 404;
        return writeAll(plainTextResponse(head, "404 page not found")) && head.keepAlive;
      case RouteDecision::MethodNotAllowed:
        head.status = 405;
        return writeAll(plainTextResponse(head, "Method Not Allowed", {{"Allow", {d.allow}}})) && head.keepAlive;
      case RouteDecision::Matched:
        break;
    }
    Reply r;
    try {
      r = st_->serve(std::move(req), d, remote_);
    } catch (...) {
      r = Reply{500, {}, {}, true};
      static constexpr std::string_view kText = "Internal Server Error";
      r.body.assign(kText.begin(), kText.end());
    }
    if (r.status < 100 || r.status > 999) {
      std::string text = format("HttpListener: invalid reply status %d", r.status);
      r = Reply{500, {}, Bytes(text.begin(), text.end()), true};
    }
    if (r.status < 200) {
      // An informational status goes out as such; the reply itself then
      // completes with 200, as a handler that only wrote an interim header.
      std::string interim = format("HTTP/1.1 %d %s\r\n\r\n", r.status, reasonPhrase(int(r.status)));
      if (head.version >= 11 && r.status != 101 && !writeAll(interim)) return false;
      r.status = 200;
    }
    head.status = int(r.status);
    if (r.plainText) {
      r.headers["Content-Type"] = {"text/plain; charset=utf-8"};
      r.headers["X-Content-Type-Options"] = {"nosniff"};
    }
    return writeAll(serializeResponse(head, r.headers, r.body)) && head.keepAlive;
  }

  std::shared_ptr<Server::State> st_;
  int fd_;
  std::string remote_;
  std::vector<uint8_t> buf_;
};

void connectionMain(std::shared_ptr<Server::State> st, int fd, std::string remote) {
  {
    Connection c(st, fd, std::move(remote));
    c.run();
  }
  std::lock_guard lk(st->mu);
  --st->connections;
  st->cv.notify_all();
}

}  // namespace

Result<std::shared_ptr<Server>> Server::Listen(const std::string& hostIn, int64_t port, ServerOptions opts,
                                               RouterFn router, ServeFn serve) {
  std::string host = hostIn.empty() ? "127.0.0.1" : hostIn;
  std::string addr = host.find(':') != std::string::npos ? format("[%s]:%d", host, port) : format("%s:%d", host, port);
  auto fail = [&](std::string_view op, int e) { return errorf("listen tcp %s: %s: %s", addr, op, errnoText(e)); };
  if (port < 0 || port > 65535) return errorf("listen tcp %s: address %d: invalid port", addr, port);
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
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 512) == 0) break;
    lastErr = errno;
    lastOp = "bind";
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return fail(lastOp, lastErr);

  auto srv = std::shared_ptr<Server>(new Server());
  srv->st_ = std::make_shared<State>();
  State& st = *srv->st_;
  st.listenFd = fd;
  st.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st.wakeFd < 0) return fail("eventfd", errno);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  st.port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  st.addr = addr;
  st.opts = opts;
  st.router = std::move(router);
  st.serve = std::move(serve);
  return srv;
}

Server::~Server() {
  // A server dropped without a shutdown still lets its connections go.
  if (st_ && !st_->shuttingDown.exchange(true)) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(st_->wakeFd, &one, sizeof one);
  }
}

int Server::boundPort() const noexcept { return st_->port; }

Status Server::Serve() {
  State& st = *st_;
  if (st.serving.exchange(true)) return Error("http: Server already serving");
  while (!st.shuttingDown.load(std::memory_order_acquire)) {
    pollfd fds[2] = {{st.listenFd, POLLIN, 0}, {st.wakeFd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorf("accept tcp %s: %s", st.addr, errnoText(errno));
    }
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(st.listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == EINTR || e == EAGAIN || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors: back off a little instead of spinning.
        ::poll(fds + 1, 1, 10);
        continue;
      }
      return errorf("accept tcp %s: %s", st.addr, errnoText(e));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lk(st.mu);
      if (st.connections >= st.opts.maxConnections) {
        ::close(fd);
        continue;
      }
      ++st.connections;
    }
    try {
      std::thread(connectionMain, st_, fd, peerText(ss)).detach();
    } catch (...) {
      ::close(fd);
      std::lock_guard lk(st.mu);
      --st.connections;
      st.cv.notify_all();
    }
  }
  // Stop accepting: the listening socket goes now, so the port is free.
  {
    std::lock_guard lk(st.mu);
    if (st.listenFd >= 0) {
      ::close(st.listenFd);
      st.listenFd = -1;
    }
  }
  st.serving.store(false);
  return {};
}

Status Server::Shutdown(Clock::duration grace) {
  State& st = *st_;
  st.shuttingDown.store(true, std::memory_order_release);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(st.wakeFd, &one, sizeof one);
  std::unique_lock lk(st.mu);
  if (st.cv.wait_for(lk, grace, [&] { return st.connections == 0; })) return {};
  double secs = std::chrono::duration<double>(grace).count();
  return errorf("HttpListener.shutdown: %d request(s) still in progress after %ss", st.requestsActive,
                formatShortestG(secs));
}

}  // namespace wexel::http
