// What libcurl takes from the process environment on a task's behalf: the
// proxy variables steer a request through a proxy, with its credentials, only
// for a task that may read the environment; the TLS key log SSLKEYLOGFILE
// names is written only for one that may also write files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/io/http/client.h"
#include "internal/core/value/fmt.h"
#include "internal/core/value/word_bits.h"
#include "tests/unit/support/scoped_env.h"
#include "tests/unit/support/script_fixture.h"
#include "tests/unit/support/temp_files.h"

extern char** environ;

namespace wexel {
namespace {

using test::ScopedEnv;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

// A server on 127.0.0.1 that notes how each connection begins: "TLS" for a
// TLS hello, else the request's method, whether its target is a path
// ("origin-form", a request sent straight to the server) or a host
// ("proxy-form", a request sent to a proxy), and whether it carries the
// credentials user:secret as Proxy-Authorization. It answers a GET with an
// empty 200 and anything else by closing.
class HeadRecorder {
 public:
  HeadRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HeadRecorder() {
    ::shutdown(fd_, SHUT_RDWR);  // the waiting accept returns
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The connections seen since the last call, joined by " | ".
  std::string seen() {
    std::lock_guard lk(mu_);
    std::string all;
    for (const std::string& s : seen_) all += (all.empty() ? "" : " | ") + s;
    seen_.clear();
    return all;
  }

 private:
  static std::string describe(const std::string& head) {
    if (!head.empty() && head[0] == '\x16') return "TLS";
    std::string method = head.substr(0, head.find(' '));
    std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    std::string s = method + (target.size() && target[0] == '/' ? " origin-form" : " proxy-form");
    if (head.find("\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n") != std::string::npos)
      s += " with the proxy's credentials";
    return s;
  }
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      while (head.find("\r\n\r\n") == std::string::npos && (head.empty() || head[0] != '\x16') &&
             ::poll(&p, 1, 10000) == 1) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard lk(mu_);
        seen_.push_back(describe(head));
      }
      if (head.rfind("GET ", 0) == 0) {
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A host that is not loopback by its name (loopback hosts never go through
// a proxy) and reaches 127.0.0.1.
constexpr const char* kMappedLoopback = "[::ffff:127.0.0.1]";

Ref<HttpReq> requestTo(const std::string& scheme, const std::string& host, int port) {
  Ref<HttpReq> r = NewHttpReq();
  r->hostAddress->scheme = scheme;
  r->hostAddress->host = host;
  r->hostAddress->port = port;
  r->path = "/x";
  r->timeoutS = 10;
  return r;
}

// Each proxy variable, with every right, without FileWrite (which proxies do
// not need) and without Env; the last once more through HttpDialer in a
// task whose mask refuses the environment.
TEST(HttpClientEnvironment, ProxyVariablesOnlyForATaskThatMayReadThem) {
  HeadRecorder server;
  const std::string proxy = format("http://user:secret@127.0.0.1:%d", server.port());
  struct Case {
    const char* variable;
    const char* scheme;
    const char* proxied;
    const char* direct;
  };
  const Case cases[] = {
      {"http_proxy", "http", "GET proxy-form with the proxy's credentials", "GET origin-form"},
      {"all_proxy", "http", "GET proxy-form with the proxy's credentials", "GET origin-form"},
      {"https_proxy", "https", "CONNECT proxy-form with the proxy's credentials", "TLS"},
      {"ALL_PROXY", "https", "CONNECT proxy-form with the proxy's credentials", "TLS"},
  };
  const HttpClientRights all, noFileWrite{true, false}, noEnv{false, true};
  for (const Case& c : cases) {
    ScopedEnv variable(c.variable, proxy);
    auto send = [&](const HttpClientRights& rights) {
      Ref<HttpReq> r = requestTo(c.scheme, kMappedLoopback, server.port());
      (void)SendHttpReq(*r, rights);  // the server ends every exchange but a GET's at once
      return server.seen();
    };
    EXPECT_EQ(send(all), c.proxied) << c.variable;
    EXPECT_EQ(send(noFileWrite), c.proxied) << c.variable;
    EXPECT_EQ(send(noEnv), c.direct) << c.variable;
  }
  ScopedEnv variable("http_proxy", proxy);
  test::Script s(SR::Environment);
  EXPECT_EQ(s(format(R"(HttpReq.new^ const: rq "http" rq.hostAddress.scheme! "%s" rq.hostAddress.host!
      %d rq.hostAddress.port! "/x" rq.path! 10 rq.timeoutS! HttpDialer.new^ const: dl rq dl.send^ $ drop)",
                     kMappedLoopback, server.port())),
            "true");
  EXPECT_EQ(server.seen(), "GET origin-form");
}

// A TLS server of the openssl program with a certificate of its own (which
// the client refuses, after the handshake's first secrets are made).
class TlsServer {
 public:
  explicit TlsServer(const std::string& dir) {
    std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                       " -subj /CN=localhost -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    port_ = freePort();
    std::string accept = format("127.0.0.1:%d", port_);
    const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
                          cert.c_str(), "-key", key.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it accepts.
    for (int i = 0; pid_ && i < 500 && !accepts(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TlsServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  int port() const { return port_; }
  bool ready() { return pid_ > 0 && accepts(); }

 private:
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port_);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  int port_ = 0;
  pid_t pid_ = 0;
};

// libcurl opens the key log once, when it starts: at the first send of the
// process, so each case runs in a process of its own. The key log is opened
// only when that send's task may both read the environment and write files
// (else no file is made, and the process keeps none); TLS connections of a
// task refused either right add no line to an open one.
TEST(HttpClientEnvironment, TheKeyLogOnlyForATaskThatMayWriteFiles) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HttpClientRights all, noFileWrite{true, false}, noEnv{false, true};
  struct Case {
    HttpClientRights first;
    const char* steps;
  };
  const Case cases[] = {
      {all, "first send: written, without FileWrite: nothing, without Env: nothing, with both: written"},
      {noFileWrite, "first send: no file, without FileWrite: no file, without Env: no file, with both: no file"},
      {noEnv, "first send: no file, without FileWrite: no file, without Env: no file, with both: no file"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          std::string dir = test::makeTempDir("keylog");
          std::string keys = dir + "/keys";
          ScopedEnv keyLog("SSLKEYLOGFILE", keys);
          TlsServer tls(dir);
          std::string steps = tls.ready() ? "" : "no TLS server";
          long lines = -1;
          auto step = [&](const char* name, const HttpClientRights& rights) {
            Ref<HttpReq> r = requestTo("https", "127.0.0.1", tls.port());
            (void)SendHttpReq(*r, rights);  // the certificate is refused
            long now = -1;
            if (std::FILE* f = std::fopen(keys.c_str(), "r")) {
              now = 0;
              for (int ch; (ch = std::fgetc(f)) != EOF;) now += ch == '\n';
              std::fclose(f);
            }
            steps += std::string(steps.empty() ? "" : ", ") + name + ": " +
                     (now < 0 ? "no file" : now > lines ? "written" : "nothing");
            lines = now;
          };
          if (tls.ready()) {
            step("first send", c.first);
            step("without FileWrite", noFileWrite);
            step("without Env", noEnv);
            step("with both", all);
          }
          tls.stop();
          std::filesystem::remove_all(dir);
          std::fprintf(stderr, "%s\n", steps.c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), c.steps);
  }
}

}  // namespace
}  // namespace wexel
