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
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/value/c_text.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

namespace {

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
  // Connections whose response fills their socket while their client shows
  // no reading, the one that has shown it least recently first, and the
  // response bytes they hold (their clients have not taken), counted
  // against this loop's share of the budget (on the loop's thread only).
  std::list<Connection*> unread;
  uint64_t unreadHeld = 0;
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

// How long a handler thread waits for a reply before it parks the job, and
// how often the watcher looks at the parked ones.
constexpr auto kHandlerHold = std::chrono::milliseconds(50);
constexpr auto kWatchTick = std::chrono::milliseconds(10);

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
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
  uint64_t unreadShare = 0;  // each loop's share of opts.unreadBudgetBytes (0: no budget); set at Listen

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

  ~State() {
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

namespace {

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

std::optional<Clock::time_point> deadlineIn(int64_t s) {
  if (s <= 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(std::min<int64_t>(s, int64_t(1) << 31));
}

// A span in seconds as the clock's duration, at most a year.
Clock::duration secondsSpan(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(s, 0.0, 3.2e7)));
}

std::optional<Clock::time_point> earlier(const std::optional<Clock::time_point>& a,
                                         const std::optional<Clock::time_point>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Socket reads land here and are copied to the connection's buffer, so an
// idle connection holds no read buffer of its own. One per event-loop thread,
// made on its first read: a thread-local array would be part of every
// thread's static TLS block, zeroed page by page at each thread's start.
constexpr size_t kReadBufferSize = 65536;
asio::mutable_buffer readBuffer() {
  thread_local std::unique_ptr<uint8_t[]> buf;
  if (!buf) buf.reset(new uint8_t[kReadBufferSize]);
  return asio::buffer(buf.get(), kReadBufferSize);
}

// The bytes a socket holds that the client's side has not acknowledged.
uint64_t sendQueueOf(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  return uint64_t(queued);
}

// A response on its way out: the head, then the body, which stays shared
// with the reply it came from. Whoever sends its first bytes (a handler
// thread or the loop) sets queuedBefore.
struct Outgoing {
  std::string head;
  SharedBytes body;
  size_t sent = 0;
  uint64_t queuedBefore = 0;  // what the socket held before (the end of an earlier response)
  size_t size() const noexcept { return head.size() + body.size(); }
  bool done() const noexcept { return sent >= size(); }
};

// Sends what the socket takes now, from any thread: 0 once all is out,
// EAGAIN when the socket is full, else the error.
int sendSome(int fd, Outgoing& o) {
  while (!o.done()) {
    iovec iov[2];
    int n = 0;
    if (o.sent < o.head.size()) iov[n++] = {o.head.data() + o.sent, o.head.size() - o.sent};
    const size_t from = o.sent > o.head.size() ? o.sent - o.head.size() : 0;
    if (from < o.body.size()) iov[n++] = {const_cast<uint8_t*>(o.body.bytes.data()) + from, o.body.size() - from};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(n);
    ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      o.sent += size_t(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return EAGAIN;
    } else {
      return k < 0 ? errno : EPIPE;
    }
  }
  return 0;
}

// Where a connection is in its current request.
enum class Phase : uint8_t {
  Idle,       // waiting for the request's first byte
  Header,     // the header has begun
  Body,       // the header is done, the body is being read
  Answering,  // complete; routed, maybe with a handler
  Writing,    // the response is going out (waiting for the client to read it)
  Closing,    // sent; what the client still sends is read and dropped
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::State> st, Loop& loop, tcp::socket sock, std::string remote)
      : st_(std::move(st)), loop_(loop), sock_(std::move(sock)), timer_(loop.ctx), remote_(std::move(remote)) {}

  ~Connection() { st_->connectionEnded(); }

  void start() {
    loop_.connections.insert(this);
    if (st_->shuttingDown.load(std::memory_order_acquire)) return close();
    ErrorCode ec;
    sock_.non_blocking(true, ec);
    sock_.set_option(tcp::no_delay(true), ec);
    if (ec) return close();
    beginRequest(true);
  }

  // At shutdown: a connection between requests closes now; one inside a
  // request closes after its response.
  void closeIfIdle() {
    if (phase_ == Phase::Idle && buf_.empty()) close();
  }

  // With the connections that wait for their client past their share, the
  // one that has heard from its client least recently makes room for a new
  // one.
  static void evictLongestWaiting(Loop& loop) {
    if (!loop.waiting.empty()) loop.waiting.front()->evict();
  }

  // One look at a routed request's reply, on a handler thread (waiting up
  // to `hold`) or on the watcher (not waiting): true when the job is done
  // (its reply sent or its client gone), false while the reply is still to
  // come. The reply goes out from here when the socket takes it at once
  // (the loop does nothing with the socket meanwhile), and the loop carries
  // on.
  static bool stepJob(HandlerJob& job, Clock::duration hold) {
    Connection& c = *job.conn;
    if (c.peerGone_.load(std::memory_order_acquire)) {
      abandonJob(job);
      backToLoop(job, {}, true);
      return true;
    }
    const Clock::time_point now = Clock::now();
    std::optional<Reply> got;
    if (job.deadline && now >= *job.deadline) {
      abandonJob(job);
      got = noReplyInTime();
    } else {
      try {
        got = job.finish(job.deadline ? std::min(now + hold, *job.deadline) : now + hold);
      } catch (...) {
        got = internalError();
      }
      if (!got) return false;
    }
    job.finish = nullptr;
    job.abandon = nullptr;
    Outgoing out = c.replyOutgoing(std::move(*got));
    const int e = sendSome(c.sock_.native_handle(), out);
    // Only a reply the socket did not take whole is measured later; what the
    // socket held before it is what it holds now less what went (as if the
    // client's side had taken none of that meanwhile).
    if (e == EAGAIN) {
      const uint64_t queued = sendQueueOf(c.sock_.native_handle());
      out.queuedBefore = queued > out.sent ? queued - out.sent : 0;
    }
    backToLoop(job, std::move(out), e != 0 && e != EAGAIN);
    return true;
  }

  // The reply will not be waited for any more: the work behind it is
  // dropped where it still can be.
  static void abandonJob(HandlerJob& job) {
    job.finish = nullptr;
    if (ServeAbandon abandon = std::move(job.abandon)) {
      job.abandon = nullptr;
      try {
        abandon();
      } catch (...) {
      }
    }
  }

  // The loop's reference is the last, so the connection ends on its own
  // thread.
  static void backToLoop(HandlerJob& job, Outgoing out, bool failed) {
    asio::io_context& ctx = job.conn->loop_.ctx;
    asio::post(ctx, [self = std::move(job.conn), out = std::move(out), failed]() mutable {
      self->afterHandler(std::move(out), failed);
    });
  }

  // No handler thread could be had: the request is answered here.
  void refuseFromLoop() {
    asio::post(loop_.ctx, [self = shared_from_this()] {
      self->sendReply(Reply{503, {}, SharedBytes::copyOf("Service Unavailable"), true});
    });
  }

 private:
  enum class After : uint8_t { ReadOn, NextRequest, Close };

  // Makes room for a new connection: one inside a request hears why, if its
  // socket takes the answer at once; one whose client does not read its
  // response just goes.
  void evict() {
    if (phase_ == Phase::Header || phase_ == Phase::Body) {
      std::string r = plainTextResponse(ResponseHead{408, 11, false, false}, "Request Timeout");
      [[maybe_unused]] ssize_t n = ::send(sock_.native_handle(), r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close(phase_ == Phase::Writing);
  }

  void beginRequest(bool first) {
    parser_.reset();
    phase_ = Phase::Idle;
    releaseBody();
    bodyCheckAt_.reset();
    readDeadline_ = deadlineIn(st_->opts.readTimeoutS);
    headerDeadline_ = first ? deadlineIn(st_->opts.headerTimeoutS) : std::nullopt;
    advance();
  }

  // Feeds what is buffered to the parser and acts on where it gets.
  void advance() {
    while (!closed_) {
      if (phase_ == Phase::Idle) {
        if (buf_.empty()) return readMore();
        phase_ = Phase::Header;
        if (!headerDeadline_) headerDeadline_ = deadlineIn(st_->opts.headerTimeoutS);
      }
      if (!parser_) parser_ = std::make_unique<RequestParser>(st_->opts.limits);
      // Also with nothing buffered: a request without a body may be
      // complete as soon as its header is.
      RequestParser::Step s = parser_->feed(buf_);
      buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(s.consumed));
      switch (s.state) {
        case RequestParser::State::HeaderDone: {
          phase_ = Phase::Body;
          headerDeadline_.reset();
          // The budget is taken as the bytes come: a declared length that
          // never arrives holds nothing. One that could never fit is
          // refused now.
          std::optional<uint64_t> declared = parser_->declaredLength();
          if (declared && st_->opts.bodyBudgetBytes > 0 && *declared > uint64_t(st_->opts.bodyBudgetBytes))
            return refuseBody();
          if (st_->opts.bodyWindow.count() > 0 && st_->opts.minBodyRate > 0) {
            bodyCheckAt_ = Clock::now() + st_->opts.bodyWindow;
            bodyCheckBytes_ = parser_->bodySize();
          }
          if (parser_->expectsContinue()) return write("HTTP/1.1 100 Continue\r\n\r\n", After::ReadOn);
          continue;
        }
        case RequestParser::State::Complete:
          if (!reserveBody(parser_->bodySize())) return refuseBody();
          return dispatch();
        case RequestParser::State::Failed:
          // A body that cannot be read is the route's to answer.
          if (!parser_->bodyError().empty()) return dispatch();
          return failAndClose(parser_->failStatus(), parser_->failReason());
        case RequestParser::State::NeedMore:
          if (phase_ == Phase::Body && !reserveBody(parser_->bodySize())) return refuseBody();
          return readMore();
      }
    }
  }

  // Takes what the socket holds now, or waits for it to hold something.
  // A loop, not a recursion through advance(), and a few reads a turn: a
  // client that sends fast neither deepens the stack nor keeps the loop
  // from its other connections.
  void readMore() {
    if (reading_) {
      wantMore_ = true;  // the loop below reads on
      return;
    }
    reading_ = true;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      ErrorCode ec;
      const asio::mutable_buffer into = readBuffer();
      size_t n = sock_.read_some(into, ec);
      if (!ec) {
        bytesIn_ += n;
        if (waitingIt_) loop_.waiting.splice(loop_.waiting.end(), loop_.waiting, *waitingIt_);
        const uint8_t* got = static_cast<const uint8_t*>(into.data());
        buf_.insert(buf_.end(), got, got + n);
        wantMore_ = false;
        advance();
        if (closed_ || !wantMore_) break;
        continue;
      }
      reading_ = false;
      if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
        armTimer(earlier(readDeadline_, phase_ == Phase::Body ? bodyCheckAt_ : headerDeadline_));
        if (!waitingIt_) {
          waitingIt_ = loop_.waiting.insert(loop_.waiting.end(), this);
          loop_.waitingCount.fetch_add(1, std::memory_order_relaxed);
        }
        // The loop is single-threaded, so readiness that comes after the
        // read above is seen by this wait.
        return waitThen(&Connection::readMore);
      }
      // The peer's end completes a message that ends with the stream, and
      // cuts short a body that has begun (answered as unreadable).
      if (ec == asio::error::eof && parser_ && parser_->started() &&
          (parser_->finish() == RequestParser::State::Complete || !parser_->bodyError().empty())) {
        return dispatch();
      }
      return close();
    }
    const bool more = reading_ && wantMore_ && !closed_;
    reading_ = false;
    // The bytes are there already, so no readiness would be reported: the
    // next turn is queued instead.
    if (more) asio::post(loop_.ctx, [self = shared_from_this()] {
        if (!self->closed_) self->readMore();
      });
  }

  void waitThen(void (Connection::*next)()) {
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), next](const ErrorCode& e) {
      if (self->closed_ || e == asio::error::operation_aborted) return;  // a write began
      if (e) return self->close();
      ((*self).*next)();
    });
  }

  void armTimer(const std::optional<Clock::time_point>& when) {
    if (when == timerAt_) return;
    timerAt_ = when;
    ++timerGen_;
    if (!when) {
      timer_.cancel();
      return;
    }
    timer_.expires_at(*when);
    timer_.async_wait([self = shared_from_this(), gen = timerGen_](const ErrorCode& e) {
      if (e || self->closed_ || gen != self->timerGen_) return;
      self->timerAt_.reset();
      self->deadlinePassed();
    });
  }

  void deadlinePassed() {
    switch (phase_) {
      case Phase::Idle:
        return close();
      case Phase::Header:
        return failAndClose(408, "Request Timeout");
      case Phase::Body: {
        const Clock::time_point now = Clock::now();
        if (!readDeadline_ || now < *readDeadline_) {
          if (!bodyCheckAt_ || now < *bodyCheckAt_) return armTimer(earlier(readDeadline_, bodyCheckAt_));
          // Too little of the body in the window: the client holds the
          // connection without using it.
          // The body's own bytes count, not its framing: chunk extensions
          // could otherwise keep a connection busy without a body.
          const int64_t windowMs = st_->opts.bodyWindow.count();
          if (parser_->bodySize() - bodyCheckBytes_ < uint64_t(st_->opts.minBodyRate) * uint64_t(windowMs) / 1000)
            return failAndClose(408, "Request Timeout");
          bodyCheckBytes_ = parser_->bodySize();
          bodyCheckAt_ = *bodyCheckAt_ + st_->opts.bodyWindow;
          return armTimer(earlier(readDeadline_, bodyCheckAt_));
        }
        if (parser_->abandonBody("i/o timeout")) return dispatch();
        return close();
      }
      case Phase::Answering:
        return;
      case Phase::Writing: {
        const Clock::time_point now = Clock::now();
        if (writeDeadline_ && now >= *writeDeadline_) return close();
        if (stallLookAt_ && now >= *stallLookAt_) {
          lookAtClient(now);
          if (closed_) return;
        }
        if (writeCheckAt_ && now >= *writeCheckAt_) {
          const uint64_t taken = takenByClient();
          if (writeGrace_ == Clock::duration::zero()) {
            startPaying(taken, now);
            return armTimer(writeTimerAt());
          }
          // What the client took since the last look pays for more time,
          // at the least rate, up to the grace ahead of now; with nothing
          // left, it holds the connection (and the response) without
          // reading.
          if (taken > writeTaken_) {
            const Clock::duration paid = secondsSpan(double(taken - writeTaken_) / double(st_->opts.minWriteRate));
            writeCheckAt_ = std::min(*writeCheckAt_ + paid, now + writeGrace_);
            writeTaken_ = taken;
            // The client reads: it has been heard from.
            if (waitingIt_) loop_.waiting.splice(loop_.waiting.end(), loop_.waiting, *waitingIt_);
          }
          if (now >= *writeCheckAt_) return close(true);
        }
        return armTimer(writeTimerAt());
      }
      case Phase::Closing:
        return close();
    }
  }

  bool reserveBody(uint64_t total) {
    if (total <= reserved_) return true;
    if (!st_->reserveBody(total - reserved_)) return false;
    reserved_ = total;
    return true;
  }
  void releaseBody() {
    st_->releaseBody(reserved_);
    reserved_ = 0;
  }

  void refuseBody() { failAndClose(503, "Service Unavailable: too many request bodies in flight"); }

  // The body's budget goes at once: the answer may take a while to leave.
  void failAndClose(int status, const std::string& reason) {
    releaseBody();
    armTimer(std::nullopt);
    phase_ = Phase::Writing;
    ResponseHead head{status, 11, false, false};
    write(plainTextResponse(head, reason), After::Close);
  }

  void write(std::string data, After after) { write(Outgoing{std::move(data), {}, 0}, after); }

  // Sends `out` from what it has sent already. While the socket is full the
  // connection waits for its client, as one waiting for a request does:
  // it must read at the least rate, and at the cap it may make room.
  void write(Outgoing out, After after) {
    leaveWaiting();
    ErrorCode ec;
    sock_.cancel(ec);  // no read goes on meanwhile
    out_ = std::move(out);
    writeAfter_ = after;
    writeWas_ = phase_;
    phase_ = Phase::Writing;
    writeDeadline_ = deadlineIn(st_->opts.writeTimeoutS);
    writeCheckAt_.reset();
    leaveUnread();
    stallLookAt_.reset();
    shutTaken_.reset();
    lookTaken_ = 0;
    readsShown_ = false;
    // What a handler thread sent of it already is in the queue now.
    if (out_.sent == 0) out_.queuedBefore = sendQueue();
    const int e = sendSome(sock_.native_handle(), out_);
    if (e == 0) {
      // What comes next (the next request among them) runs on a turn of its
      // own: a client pipelining many requests must not deepen the stack.
      armTimer(std::nullopt);
      asio::post(loop_.ctx, [self = shared_from_this()] {
        if (!self->closed_) self->wrote();
      });
      return;
    }
    if (e != EAGAIN) return close();
    waitToWrite();
  }

  uint64_t sendQueue() { return sendQueueOf(sock_.native_handle()); }

  // How much the client's side has acknowledged since out_ began: what the
  // socket held then (the end of an earlier response, still queued) and
  // what it took of out_ since, less what it still holds.
  uint64_t takenByClient() {
    const uint64_t was = out_.queuedBefore + out_.sent;
    const uint64_t queued = sendQueue();
    return was > queued ? was - queued : 0;
  }

  // The client's reading is measured on what its side acknowledges, not
  // on what the socket takes: the system grows a socket's send buffer to
  // megabytes and reports room only once much of it has gone, so a client
  // reading well above the least rate would show nothing for a long while.
  // The client's side shows its reading in steps too: with its buffer
  // full, it opens its window again only once it has room for a segment,
  // or for a sixteenth of the buffer, so a client reading at the rate
  // shows nothing for as long as one such step takes.
  //
  // The rate is the client's from one window after the socket first fills:
  // what the system took before that, and what the client's side took
  // into its buffer meanwhile, say nothing of the client's reading. From
  // then on each byte the client takes pays for its share of time at the
  // least rate, up to a grace of the window and one step ahead, and the
  // connection is dropped once the time paid for has passed: a client that
  // keeps reading above the rate never is, one that stops is once the
  // grace has passed, and one below the rate soon after.
  //
  // The step is bounded: what the client took also counts what it read
  // before it stopped, and a grace grown from that would keep a client
  // that read fast and then stopped for hours. A client whose buffer is
  // so large that its steps pass the bound (over 16 MiB) must read
  // correspondingly faster than the least rate to keep up.
  static constexpr uint64_t kMaxStep = uint64_t(1) << 20;
  void startPaying(uint64_t taken, Clock::time_point now) {
    writeTaken_ = taken;
    // A step is at most two segments, or an eighth of what the client's
    // side holds with its window shut (its buffer is at most twice that).
    int segment = 0;
    socklen_t len = sizeof segment;
    if (::getsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment, &len) != 0 || segment <= 0)
      segment = 65536;
    const uint64_t step = std::max<uint64_t>(2 * uint64_t(segment), std::min(taken / 8, kMaxStep));
    writeGrace_ = std::chrono::duration_cast<Clock::duration>(st_->opts.writeWindow) +
                  secondsSpan(double(step) / double(st_->opts.minWriteRate));
    writeCheckAt_ = now + writeGrace_;
  }

  // The timer of a response on its way out: its limit, the time its client's
  // reading has paid for, and the next look at whether the client reads.
  std::optional<Clock::time_point> writeTimerAt() const {
    return earlier(earlier(writeDeadline_, writeCheckAt_), stallLookAt_);
  }

  // Whether the client shows that it reads: its side is full (it advertises
  // no room) when first seen so, and then it takes more, which only reading
  // makes room for (Reads); it has room, so the response still flows to it
  // (Takes); or it is full and has taken nothing since it was first seen
  // full (Stalled). Without the advertised room (an older system's tcp_info
  // ends before it), a look that finds nothing taken since the last one
  // counts as full.
  enum class ClientSide : uint8_t { Reads, Takes, Stalled };
  ClientSide clientSide() {
    const uint64_t taken = takenByClient();
    bool full = taken <= lookTaken_;
    // The peer's advertised window sits at byte 228 of the system's
    // tcp_info, past the end of the C library's copy of the struct.
    constexpr socklen_t kWindowAt = 228;
    uint8_t info[kWindowAt + sizeof(uint32_t)] = {};
    socklen_t len = sizeof info;
    if (::getsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_INFO, info, &len) == 0 && len >= sizeof info) {
      uint32_t window = 0;
      std::memcpy(&window, info + kWindowAt, sizeof window);
      full = window == 0;
    }
    lookTaken_ = taken;
    if (shutTaken_ && taken > *shutTaken_) return ClientSide::Reads;
    if (!full) return ClientSide::Takes;
    if (!shutTaken_) shutTaken_ = taken;
    return ClientSide::Stalled;
  }

  // A look while the socket is full and the client has not shown that it
  // reads: one that reads is looked at no more (the least rate watches it);
  // one that takes nothing joins the connections that hold replies
  // without reading, making room under the budget first.
  void lookAtClient(Clock::time_point now) {
    switch (clientSide()) {
      case ClientSide::Reads:
        leaveUnread();
        stallLookAt_.reset();
        readsShown_ = true;
        return;
      case ClientSide::Takes:
        leaveUnread();
        break;
      case ClientSide::Stalled:
        if (!unreadIt_) enterUnread();
        if (closed_) return;
        break;
    }
    stallLookAt_ = now + kStallLook;
  }

  // Past the loop's share of the budget, the connection that has shown
  // its client taking least recently goes, after a last look; this one
  // stays even when it alone passes the share.
  void enterUnread() {
    const uint64_t held = (out_.size() - out_.sent) + sendQueue();
    while (!loop_.unread.empty() && loop_.unreadHeld + held > st_->unreadShare) {
      Connection* oldest = loop_.unread.front();
      if (oldest->clientSide() == ClientSide::Stalled) {
        oldest->close(true);
      } else {
        // It reads or takes after all: the next look sees to it.
        oldest->leaveUnread();
      }
    }
    unreadHeld_ = held;
    loop_.unreadHeld += held;
    unreadIt_ = loop_.unread.insert(loop_.unread.end(), this);
  }

  void leaveUnread() {
    if (!unreadIt_) return;
    loop_.unread.erase(*unreadIt_);
    unreadIt_.reset();
    loop_.unreadHeld -= unreadHeld_;
    unreadHeld_ = 0;
  }

  void waitToWrite() {
    if (!writeCheckAt_ && st_->opts.writeWindow.count() > 0 && st_->opts.minWriteRate > 0) {
      writeCheckAt_ = Clock::now() + st_->opts.writeWindow;
      writeGrace_ = Clock::duration::zero();  // set at that look
    }
    // The socket is full: from now on, until its client shows it reads, the
    // connection is looked at now and then, and counts against the budget
    // while its client takes nothing.
    if (!stallLookAt_ && !readsShown_ && st_->unreadShare > 0) lookAtClient(Clock::now());
    if (closed_) return;
    armTimer(writeTimerAt());
    if (!waitingIt_) {
      waitingIt_ = loop_.waiting.insert(loop_.waiting.end(), this);
      loop_.waitingCount.fetch_add(1, std::memory_order_relaxed);
    }
    sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const ErrorCode& e) {
      if (self->closed_ || e == asio::error::operation_aborted) return;
      if (e) return self->close();
      self->writeMore();
    });
  }

  void writeMore() {
    const size_t before = out_.sent;
    const int e = sendSome(sock_.native_handle(), out_);
    // The client reads: it has been heard from.
    if (out_.sent > before && waitingIt_) loop_.waiting.splice(loop_.waiting.end(), loop_.waiting, *waitingIt_);
    if (e == 0) return wrote();
    if (e != EAGAIN) return close();
    waitToWrite();
  }

  void wrote() {
    leaveWaiting();
    leaveUnread();
    stallLookAt_.reset();
    releaseOut();
    armTimer(std::nullopt);
    switch (writeAfter_) {
      case After::ReadOn:
        phase_ = writeWas_;
        return advance();
      case After::NextRequest:
        return endRequest(true);
      case After::Close:
        return endRequest(false);
    }
  }

  void endRequest(bool keep) {
    if (answering_) {
      answering_ = false;
      st_->requestsActive.fetch_sub(1, std::memory_order_relaxed);
    }
    if (keep && !st_->shuttingDown.load(std::memory_order_acquire)) return beginRequest(false);
    lingerThenClose();
  }

  // Closing at once while the client is still sending (a body refused, a
  // header cut off) would reset the connection, and the client could lose
  // the response it has not read yet. So the sending side closes first and
  // what still comes is dropped, until the client closes or a short while
  // passes.
  void lingerThenClose() {
    phase_ = Phase::Closing;
    buf_.clear();
    buf_.shrink_to_fit();
    parser_.reset();
    releaseBody();
    ErrorCode ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    armTimer(Clock::now() + std::chrono::milliseconds(500));
    drain();
  }

  void drain() {
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      ErrorCode ec;
      size_t n = sock_.read_some(readBuffer(), ec);
      drained_ += n;
      if (!ec && drained_ <= kDrainBytes) continue;
      if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
        return waitThen(&Connection::drain);
      }
      return close();  // the client's end, an error, or enough dropped
    }
    asio::post(loop_.ctx, [self = shared_from_this()] {
      if (!self->closed_) self->drain();
    });
  }

  // A complete request: the router decides; a matched route goes to a
  // handler thread.
  void dispatch() {
    armTimer(std::nullopt);
    leaveWaiting();
    phase_ = Phase::Answering;
    answering_ = true;
    st_->requestsActive.fetch_add(1, std::memory_order_relaxed);
    ParsedRequest req = parser_->take();
    parser_.reset();
    head_ = ResponseHead{};
    head_.version = req.version;
    head_.keepAlive = req.keepAlive;
    head_.headOnly = req.method == "HEAD";
    std::string_view target = req.target;
    // The absolute form: the path starts after the authority.
    for (std::string_view scheme : {"http://", "https://"}) {
      if (target.size() >= scheme.size() && equalFold(target.substr(0, scheme.size()), scheme)) {
        size_t slash = target.find_first_of("/?", scheme.size());
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        break;
      }
    }
    auto reply = [&](int status, std::string_view text, const HeaderTable& extra = {}) {
      head_.status = status;
      write(plainTextResponse(head_, text, extra), head_.keepAlive ? After::NextRequest : After::Close);
    };
    if (target.empty() || target[0] != '/') {
      head_.keepAlive = false;
      return reply(400, "Bad Request: malformed request target");
    }
    if (req.version >= 11 && req.headers.find("Host") == req.headers.end() && target == req.target) {
      head_.keepAlive = false;
      return reply(400, "Bad Request: missing required Host header");
    }
    size_t q = target.find('?');
    std::string rawPath(target.substr(0, q));
    std::string rawQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    std::shared_ptr<const Router> router = st_->router ? st_->router() : nullptr;
    RouteDecision d = router ? router->route(req.method, rawPath, rawQuery) : RouteDecision{};
    switch (d.kind) {
      case RouteDecision::BadPath:
        head_.keepAlive = false;
        return reply(400, "Bad Request: malformed path");
      case RouteDecision::Redirect:
        return reply(301, "Moved Permanently", {{"Location", {d.location}}});
      case RouteDecision::NotFound:
        return reply(404, "404 page not found");
      case RouteDecision::MethodNotAllowed:
        return reply(405, "Method Not Allowed", {{"Allow", {d.allow}}});
      case RouteDecision::Matched:
        break;
    }
    Serving serving;
    try {
      serving = st_->serve(std::move(req), d, remote_);
    } catch (...) {
      serving.reply = internalError();
    }
    if (serving.reply || !serving.finish) return sendReply(serving.reply ? std::move(*serving.reply) : internalError());
    std::optional<Clock::time_point> deadline;
    if (st_->opts.replyTimeout.count() > 0) deadline = Clock::now() + st_->opts.replyTimeout;
    st_->submit(HandlerJob{shared_from_this(), std::move(serving.finish), std::move(serving.abandon), deadline,
                           asio::make_work_guard(loop_.ctx)});
    watchPeer(++answerGen_);
  }

  // While a reply is awaited, the socket is watched for a failed connection
  // (a reset): the wait for the reply is then given up. Bytes of a next
  // request stay in the socket, and the watch ends there. So does the end
  // of the client's stream: a client that ends only its sending side (an
  // HTTP/1.0 tool, a proxy) still reads, and is answered; one that has
  // gone shows it when the reply is written, or by the reply deadline.
  void watchPeer(uint64_t gen) {
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen](const ErrorCode& e) {
      if (self->closed_ || self->phase_ != Phase::Answering || gen != self->answerGen_) return;
      if (e == asio::error::operation_aborted) return;
      char c;
      ssize_t n = e ? -1 : ::recv(self->sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) return;
      if (!e && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watchPeer(gen);
      self->peerGone_.store(true, std::memory_order_release);
    });
  }

  static Reply internalError() { return Reply{500, {}, SharedBytes::copyOf("Internal Server Error"), true}; }
  static Reply noReplyInTime() {
    return Reply{503, {}, SharedBytes::copyOf("Service Unavailable: no reply in time"), true};
  }

  // The response for a route's reply (reads only what dispatch set): the
  // head is made here, the body goes out as the reply holds it.
  Outgoing replyOutgoing(Reply r) const {
    if (r.status < 100 || r.status > 999) {
      r = Reply{500, {}, SharedBytes::copyOf(format("HttpListener: invalid reply status %d", r.status)), true};
    }
    std::string interim;
    if (r.status < 200) {
      // An informational status goes out as such; the reply itself then
      // completes with 200, as a handler that only wrote an interim header.
      if (head_.version >= 11 && r.status != 101)
        interim = format("HTTP/1.1 %d %s\r\n\r\n", r.status, reasonPhrase(int(r.status)));
      r.status = 200;
    }
    ResponseHead head = head_;
    head.status = int(r.status);
    if (r.plainText) {
      r.headers["Content-Type"] = {"text/plain; charset=utf-8"};
      r.headers["X-Content-Type-Options"] = {"nosniff"};
    }
    Outgoing out;
    out.head = interim + serializeResponseHead(head, r.headers, r.body.size());
    if (responseHasBody(head)) out.body = std::move(r.body);
    return out;
  }

  void sendReply(Reply r) {
    if (closed_) return;
    write(replyOutgoing(std::move(r)), head_.keepAlive ? After::NextRequest : After::Close);
  }

  // Back on the loop after a handler: what the socket did not take yet
  // goes out as any write.
  void afterHandler(Outgoing out, bool failed) {
    out_ = std::move(out);  // released as every response is
    if (closed_) return releaseOut();
    ++answerGen_;
    peerGone_.store(false, std::memory_order_relaxed);  // no job looks any more
    ErrorCode ec;
    sock_.cancel(ec);  // the watch for the client's end
    if (failed) return close();
    const After after = head_.keepAlive ? After::NextRequest : After::Close;
    if (out_.done()) {
      releaseOut();
      return endRequest(after == After::NextRequest);
    }
    write(std::move(out_), after);
  }

  void releaseOut() {
    const size_t n = out_.body.size();
    out_ = Outgoing{};
    if (n >= kLargeBody) st_->largeBodyReleased(loop_.ctx);
  }

  void leaveWaiting() {
    if (!waitingIt_) return;
    loop_.waiting.erase(*waitingIt_);
    waitingIt_.reset();
    loop_.waitingCount.fetch_sub(1, std::memory_order_relaxed);
  }

  // `reset`: the client does not read, so what the socket still holds for
  // it is dropped at once with a reset; a graceful close would leave the
  // system holding it, and retrying it, long after.
  void close(bool reset = false) {
    if (closed_) return;
    closed_ = true;
    loop_.connections.erase(this);
    leaveWaiting();
    leaveUnread();
    ErrorCode ec;
    timer_.cancel();
    if (reset) {
      linger l{1, 0};
      ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      sock_.shutdown(tcp::socket::shutdown_both, ec);
    }
    sock_.close(ec);
    releaseBody();
    buf_.clear();
    buf_.shrink_to_fit();
    parser_.reset();
    releaseOut();
    if (answering_) {
      answering_ = false;
      st_->requestsActive.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  std::shared_ptr<Server::State> st_;
  Loop& loop_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  std::string remote_;
  std::vector<uint8_t> buf_;  // received, not yet parsed
  std::unique_ptr<RequestParser> parser_;
  Outgoing out_;  // being written
  After writeAfter_ = After::Close;
  Phase writeWas_ = Phase::Idle;  // the phase to go back to after an interim response
  std::optional<Clock::time_point> writeDeadline_;  // the write limit
  std::optional<Clock::time_point> writeCheckAt_;   // until when the client's reading has paid
  Clock::duration writeGrace_{};                    // how far ahead of now it may pay; zero before
                                                    // the first look
  uint64_t writeTaken_ = 0;                         // takenByClient() when last looked at
  // Until the client of out_ shows that it reads (its socket full):
  std::optional<Clock::time_point> stallLookAt_;  // the next look at the client's side
  std::optional<uint64_t> shutTaken_;             // takenByClient() when its side was first seen full
  uint64_t lookTaken_ = 0;                        // takenByClient() at the last look
  bool readsShown_ = false;                       // it took more after that: no more looks
  std::optional<std::list<Connection*>::iterator> unreadIt_;  // in loop_.unread while its side is full
  uint64_t unreadHeld_ = 0;                                   // counted in loop_.unreadHeld meanwhile
  ResponseHead head_;
  Phase phase_ = Phase::Idle;
  bool closed_ = false;
  bool answering_ = false;  // counted in requestsActive
  uint64_t reserved_ = 0;   // of the body budget
  std::optional<Clock::time_point> readDeadline_, headerDeadline_, timerAt_;
  uint64_t timerGen_ = 0;
  std::optional<std::list<Connection*>::iterator> waitingIt_;  // in loop_.waiting
  uint64_t bytesIn_ = 0;                       // received on this connection
  std::optional<Clock::time_point> bodyCheckAt_;  // the end of the body's current window
  uint64_t bodyCheckBytes_ = 0;                // body bytes when the window began
  uint64_t answerGen_ = 0;                     // which reply the client watch is for
  std::atomic<bool> peerGone_{false};          // seen by the loop, read by handlers
  bool reading_ = false;   // readMore() is on the stack
  bool wantMore_ = false;  // the parser asked for more while it was
  uint64_t drained_ = 0;   // dropped while closing

  static constexpr int kReadsPerTurn = 16;
  static constexpr uint64_t kDrainBytes = uint64_t(4) << 20;
  static constexpr size_t kLargeBody = size_t(1) << 20;
  static constexpr Clock::duration kStallLook = std::chrono::milliseconds(250);
};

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

void loopMain(std::shared_ptr<Server::State> /*keeps the state*/, Loop* loop) {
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

void handlerMain(std::shared_ptr<Server::State> st) {
  Server::State& s = *st;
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
      if (!Connection::stepJob(job, kHandlerHold)) s.park(std::move(job));
    }
    lk.lock();
  }
}

// Looks at the parked jobs every tick until none is left, without waiting
// on any of them; ends when there are none (the next park starts another).
void watcherMain(std::shared_ptr<Server::State> st) {
  Server::State& s = *st;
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
      if (!Connection::stepJob(job, Clock::duration::zero())) still.push_back(std::move(job));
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

void Server::State::submit(HandlerJob&& job) {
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
        j.conn->refuseFromLoop();
        return;
      }
    }
  }
  lk.unlock();
  poolCv.notify_one();
}

void Server::State::park(HandlerJob&& job) {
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
    Connection::abandonJob(j);
    j.finish = [](Clock::time_point) -> std::optional<Reply> {
      return Reply{503, {}, SharedBytes::copyOf("Service Unavailable"), true};
    };
    Connection::stepJob(j, Clock::duration::zero());
  }
}

void Server::State::adopt(int fd, const sockaddr_storage& peer) {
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
        asio::post(most->ctx, [most] { Connection::evictLongestWaiting(*most); });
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
    std::make_shared<Connection>(self, target, std::move(sock), std::move(remote))->start();
  });
}

void Server::State::beginShutdown() {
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
      for (Connection* c : conns) c->closeIfIdle();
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
  srv->st_ = std::make_shared<State>();
  State& st = *srv->st_;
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
  if (opts.unreadBudgetBytes > 0) st.unreadShare = std::max<uint64_t>(1, uint64_t(opts.unreadBudgetBytes) / loops);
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
  State& st = *st_;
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
  State& st = *st_;
  st.beginShutdown();
  std::unique_lock lk(st.mu);
  if (st.cv.wait_for(lk, grace, [&] { return st.connections == 0; })) return {};
  double secs = std::chrono::duration<double>(grace).count();
  return errorf("HttpListener.shutdown: %d request(s) still in progress after %ss",
                st.requestsActive.load(std::memory_order_relaxed), formatShortestG(secs));
}

}  // namespace wexel::http
