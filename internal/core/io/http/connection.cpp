#include "internal/core/io/http/connection.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace {

std::optional<Clock::time_point> deadlineIn(int64_t s) {
  if (s <= 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(std::min<int64_t>(s, int64_t(1) << 31));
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
}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerState> st, Loop& loop, tcp::socket sock, std::string remote)
      : st_(std::move(st)), loop_(loop), sock_(std::move(sock)), timer_(loop.ctx), remote_(std::move(remote)) {}

  ~Connection() {
    stopWatching();
    st_->connectionEnded();
  }

  void start() {
    loop_.connections.insert(this);
    if (st_->shuttingDown.load(std::memory_order_acquire)) return close();
    ErrorCode ec;
    sock_.non_blocking(true, ec);
    sock_.set_option(tcp::no_delay(true), ec);
    if (ec) return close();
    beginRequest(true);
  }

  void closeIfIdle() {
    if (phase_ == Phase::Idle && buf_.empty()) close();
  }

  static void evictLongestWaiting(Loop& loop) {
    if (!loop.waiting.empty()) loop.waiting.front()->evict();
  }

  // The reply goes out from here when the socket takes it at once (the
  // loop does nothing with the socket meanwhile), and the loop carries on.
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
        if (lookAt_ && now >= *lookAt_) {
          lookAtClient(false);
          if (closed_) return;
        }
        return armTimer(earlier(writeDeadline_, lookAt_));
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
    stopWatching();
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
  // From the socket's first filling in a response until the response is
  // out, the server's watch looks at the client now and then (the least
  // rate, and the budget of the clients that take little); see WriteWatch.
  WriteWatch::Sample sampleClient(Clock::time_point now) {
    const uint64_t taken = takenByClient();
    // Its side is full when it advertises no room. The advertised window
    // sits at byte 228 of the system's tcp_info, past the end of the C
    // library's copy of the struct; without it (an older system), a look
    // that finds nothing taken since the last one counts as full.
    bool full = taken <= lookTaken_;
    constexpr socklen_t kWindowAt = 228;
    uint8_t info[kWindowAt + sizeof(uint32_t)] = {};
    socklen_t len = sizeof info;
    if (::getsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_INFO, info, &len) == 0 && len >= sizeof info) {
      uint32_t window = 0;
      std::memcpy(&window, info + kWindowAt, sizeof window);
      full = window == 0;
    }
    // The client reads: it has been heard from.
    if (taken > lookTaken_ && waitingIt_) loop_.waiting.splice(loop_.waiting.end(), loop_.waiting, *waitingIt_);
    lookTaken_ = taken;
    return {now, taken, (out_.size() - out_.sent) + sendQueue(), full};
  }

  // A look at the client for the watch (`first`: its socket has just
  // filled): the watch says whether it goes, which others go to keep the
  // budget (each on its own loop), and when to look again.
  void lookAtClient(bool first) {
    WriteWatch::Sample s = sampleClient(Clock::now());
    uint64_t segment = 0;
    if (first) {
      int mss = 0;
      socklen_t len = sizeof mss;
      if (::getsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0 || mss <= 0) mss = 65536;
      segment = uint64_t(mss);
    }
    WriteWatch::Decision d;
    std::vector<std::shared_ptr<Connection>> shed;
    {
      std::lock_guard lk(st_->watchMu);
      d = first ? st_->watch->begin(this, s, segment) : st_->watch->look(this, s);
      // A key stays in the watch until its connection stops watching, which
      // waits for the lock: it points at a connection not yet destroyed.
      for (WriteWatch::Key k : d.shed) {
        auto* other = static_cast<Connection*>(const_cast<void*>(k));
        if (auto c = other->weak_from_this().lock()) shed.push_back(std::move(c));
      }
    }
    watched_ = !d.drop;
    lookAt_ = d.next;
    // Each goes on its own loop, which also lets its last reference go.
    for (std::shared_ptr<Connection>& c : shed) {
      asio::io_context& ctx = c->loop_.ctx;
      asio::post(ctx, [c = std::move(c)] { c->close(true); });
    }
    if (d.drop) close(true);
  }

  void stopWatching() {
    lookAt_.reset();
    lookTaken_ = 0;
    if (!watched_) return;
    watched_ = false;
    std::lock_guard lk(st_->watchMu);
    st_->watch->end(this);
  }

  void waitToWrite() {
    // The socket is full: from now until the response is out, the watch
    // looks at the client now and then.
    if (!watched_ && st_->watch) lookAtClient(true);
    if (closed_) return;
    armTimer(earlier(writeDeadline_, lookAt_));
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
    stopWatching();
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
    stopWatching();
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

  std::shared_ptr<ServerState> st_;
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
  // While the watch looks at the client of out_ (from its socket's first
  // filling until it is out):
  bool watched_ = false;
  std::optional<Clock::time_point> lookAt_;  // the next look
  uint64_t lookTaken_ = 0;                   // takenByClient() at the last look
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
};

void startConnection(std::shared_ptr<ServerState> st, Loop& loop, tcp::socket sock, std::string remote) {
  std::make_shared<Connection>(std::move(st), loop, std::move(sock), std::move(remote))->start();
}

void closeIfIdle(Connection& c) { c.closeIfIdle(); }

void evictLongestWaiting(Loop& loop) { Connection::evictLongestWaiting(loop); }

bool stepJob(HandlerJob& job, Clock::duration hold) { return Connection::stepJob(job, hold); }

void abandonJob(HandlerJob& job) { Connection::abandonJob(job); }

void refuseFromLoop(Connection& c) { c.refuseFromLoop(); }

}  // namespace wexel::http
