// The client's limits and its waits: a response body past the allocation
// limit fails the exchange with that check's message, and a break ends a
// send to a server that never answers and a listener's wait for
// connections. Each break is given once the wait it ends has begun (the
// server saw the connection, the port accepts), never after a delay.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/core/io/http/client.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

// One connection on 127.0.0.1: accepted, its request head read, `reply`
// written, `accepted` called; then it stays open until the server ends.
class RawServer {
 public:
  explicit RawServer(std::string reply, std::function<void()> accepted = {})
      : reply_(std::move(reply)), accepted_(std::move(accepted)) {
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
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return ending_; });
    ::close(fd);
  }

  std::string reply_;
  std::function<void()> accepted_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ending_ = false;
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

TEST(HttpClientLimits, ABreakEndsASendToASilentServer) {
  test::Script run;
  RawServer server("", [&] { run.task->Break(); });
  std::string got = run(format(R"(HttpReq.new^ const: rq "http" rq.hostAddress.scheme!
      "127.0.0.1" rq.hostAddress.host! %d rq.hostAddress.port! rq HttpDialer.new^ .send^ "after" $)",
                               server.port()));
  EXPECT_EQ(got.find("after"), std::string::npos) << got;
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
