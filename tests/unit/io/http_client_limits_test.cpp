// The client's limits and its waits: a response body past the allocation
// limit fails the exchange with that check's message, holding no more than
// the limit on the way, and a break ends a send to a server that never
// answers, one whose body never ends, and a listener's wait for
// connections. Each break is given once the wait it ends has begun (the
// server saw the connection, the port accepts, the body flows), never after
// a delay.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/http/client.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "tests/unit/support/script_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not on g++'s path).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace wexel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The heap bytes live in the process, their high-water mark and the largest
// single allocation since the last reset, counted by the sanitizer's hooks
// (installed once, for the rest of the process).
struct HeapWatch {
  static inline std::atomic<int64_t> live{0}, peak{0}, largest{0};
  static void onMalloc(const volatile void*, size_t n) {
    int64_t now = live.fetch_add(int64_t(n)) + int64_t(n);
    for (int64_t p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    for (int64_t l = largest.load(); int64_t(n) > l && !largest.compare_exchange_weak(l, int64_t(n));) {
    }
  }
  static void onFree(const volatile void* p) { live.fetch_sub(int64_t(__sanitizer_get_allocated_size(p))); }
  HeapWatch() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    EXPECT_TRUE(installed);
    peak = start = live.load();
    largest = 0;
  }
  int64_t start = 0;
  int64_t peakGrowth() const { return peak.load() - start; }
};
#endif

struct LoweredAllocationLimit {
  explicit LoweredAllocationLimit(uint64_t bytes) { setScriptAllocationLimit(bytes); }
  ~LoweredAllocationLimit() { setScriptAllocationLimit(0); }
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

// One connection on 127.0.0.1: accepted, its request head read, `reply`
// written, `accepted` called; then it stays open until the server ends.
// With `feed`, which writes on after the reply until it is done or the peer
// is gone, the connection closes when it returns instead.
class RawServer {
 public:
  explicit RawServer(std::string reply, std::function<void()> accepted = {}, std::function<void(int fd)> feed = {})
      : reply_(std::move(reply)), accepted_(std::move(accepted)), feed_(std::move(feed)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listenFd_, 4), 0);
    EXPECT_EQ(::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    {
      std::lock_guard lk(mu_);
      ending_ = true;
    }
    cv_.notify_one();
    ::shutdown(listenFd_, SHUT_RDWR);  // an accept still waiting returns
    {
      std::lock_guard lk(mu_);
      if (feeding_ >= 0) ::shutdown(feeding_, SHUT_RDWR);  // and a feed's write
    }
    thread_.join();
    ::close(listenFd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    if (!reply_.empty()) {
      EXPECT_EQ(::write(fd, reply_.data(), reply_.size()), ssize_t(reply_.size()));
    }
    if (accepted_) accepted_();
    if (feed_) {
      {
        std::lock_guard lk(mu_);
        if (!ending_) feeding_ = fd;
      }
      if (feeding_ >= 0) feed_(fd);
      std::lock_guard lk(mu_);
      feeding_ = -1;
      ::close(fd);
      return;
    }
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return ending_; });
    ::close(fd);
  }

  std::string reply_;
  std::function<void()> accepted_;
  std::function<void(int)> feed_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
  int feeding_ = -1;  // the connection a feed writes on
};

Ref<HttpReq> requestTo(int port) {
  Ref<HttpReq> r = NewHttpReq();
  r->hostAddress->scheme = "http";
  r->hostAddress->host = "127.0.0.1";
  r->hostAddress->port = port;
  r->path = "/big";
  return r;
}

TEST(HttpClientLimits, ABodyPastTheAllocationLimitFailsTheExchange) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nthe first bytes");
  Ref<HttpReq> r = requestTo(server.port());
  Result<Ref<HttpRes>> res = SendHttpReq(*r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            format("Get \"http://127.0.0.1:%d/big\": response body: cannot allocate 1000000000000000 bytes",
                   server.port()));
}

// A body without a declared length, written in 64 KiB blocks whose bytes
// count on from `from` (mod 251) until `total` bytes are sent (-1: never)
// or the peer is gone; the block and the count are made before the first
// write. `sent` is called with the bytes written so far after each block.
std::function<void(int)> bodyOf(int64_t total, std::function<void(int64_t)> sent = {}) {
  return [total, sent = std::move(sent)](int fd) {
    std::vector<uint8_t> block(size_t(64) << 10);
    for (int64_t done = 0; total < 0 || done < total;) {
      size_t n = total < 0 ? block.size() : size_t(std::min<int64_t>(int64_t(block.size()), total - done));
      for (size_t i = 0; i < n; ++i) block[i] = uint8_t((uint64_t(done) + i) % 251);
      for (size_t off = 0; off < n;) {
        ssize_t k = ::send(fd, block.data() + off, n - off, MSG_NOSIGNAL);
        if (k <= 0) return;
        off += size_t(k);
      }
      done += int64_t(n);
      if (sent) sent(done);
    }
  };
}

constexpr const char* kOpenEnded = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// A body that never ends is refused once it would pass the limit, not
// before; on the way, what the client holds stays under the limit, in no
// array that grows with the body (one that doubled held up to twice the
// limit, and copied what it held at each step while no break was heard).
TEST(HttpClientLimits, ABodyThatNeverEndsIsRefusedAtTheLimit) {
  constexpr int64_t kLimit = int64_t(128) << 20;
  LoweredAllocationLimit lowered(kLimit);
  RawServer server(kOpenEnded, {}, bodyOf(-1));
  Ref<HttpReq> r = requestTo(server.port());
#if defined(__SANITIZE_ADDRESS__)
  HeapWatch heap;
#endif
  Result<Ref<HttpRes>> res = SendHttpReq(*r);
  ASSERT_FALSE(res);
  const std::string head = format("Get \"http://127.0.0.1:%d/big\": response body: cannot allocate ", server.port());
  const std::string& msg = res.error().message();
  ASSERT_EQ(msg.substr(0, head.size()), head) << msg;
  const int64_t asked = std::stoll(msg.substr(head.size()));
  EXPECT_GT(asked, kLimit);
  EXPECT_LE(asked, kLimit + (int64_t(1) << 20)) << "refused past the limit, by more than a read";
  EXPECT_TRUE(res.error().isRefusal());
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(heap.peakGrowth(), kLimit + (int64_t(1) << 20));
  EXPECT_LE(HeapWatch::largest.load(), kLimit / 4);
#endif
}

// A body without a declared length, long enough to be held in many pieces,
// arrives whole and in order.
TEST(HttpClientLimits, ALongBodyArrivesWholeAndInOrder) {
  constexpr int64_t kTotal = (int64_t(40) << 20) + 12345;
  RawServer server(kOpenEnded, {}, bodyOf(kTotal));
  Result<Ref<HttpRes>> res = SendHttpReq(*requestTo(server.port()));
  ASSERT_TRUE(res) << res.error().message();
  const http::Bytes& body = *res.value()->nativebody;
  ASSERT_EQ(int64_t(body.size()), kTotal);
  size_t wrong = 0;
  while (wrong < body.size() && body[wrong] == uint8_t(wrong % 251)) ++wrong;
  EXPECT_EQ(wrong, body.size()) << "the first wrong byte";
}

// A break while the body flows ends the send, whatever it holds by then.
TEST(HttpClientLimits, ABreakEndsABodyThatNeverEnds) {
  LoweredAllocationLimit lowered(uint64_t(256) << 20);  // a body the break misses is refused soon
  std::atomic<bool> broken{false};
  RawServer server(kOpenEnded, {}, bodyOf(-1, [&](int64_t sent) {
                     if (sent >= (int64_t(8) << 20)) broken = true;
                   }));
  BreakScope scope([&] { return broken.load(); });
  Result<Ref<HttpRes>> res = SendHttpReq(*requestTo(server.port()));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), format("Get \"http://127.0.0.1:%d/big\": interrupted", server.port()));
}

TEST(HttpClientLimits, ABreakEndsASendToASilentServer) {
  test::Script run;
  RawServer server("", [&] { run.task->Break(); });
  std::string got = run(format(R"(HttpReq.new^ const: rq "http" rq.hostAddress.scheme!
      "127.0.0.1" rq.hostAddress.host! %d rq.hostAddress.port! HttpDialer.new^ const: dl rq dl.send^ "after" $)",
                               server.port()));
  EXPECT_EQ(got, "ERROR: interrupted");
}

// A port nobody listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(HttpClientLimits, ABreakEndsTheListenersWaitForConnections) {
  int port = freePort();
  test::Script run;
  std::thread script([&] {
    std::string got = run(format("HttpListener.new^ const: srv %d srv.address.port! srv.listen^ \"after\" $", port));
    EXPECT_EQ(got.find("after"), std::string::npos) << got;
  });
  // Once the port accepts, the listener waits: break it.
  for (bool up = false; !up; std::this_thread::yield()) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
  }
  run.task->Break();
  script.join();
}

}  // namespace
}  // namespace wexel
