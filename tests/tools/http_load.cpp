// A small keep-alive load client for the HTTP server tests: CLIENTS
// connections, each sending REQUESTS requests "GET /n/<k>" one after the
// other and checking that the body is "n <k>". Prints the number of right
// answers; exits 1 when any is missing or wrong.
// Usage: http-load PORT CLIENTS REQUESTS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads one response with a Content-Length body from the connection; the
// body, or "" with ok=false on a broken exchange.
bool readResponse(int fd, std::string& buf, std::string& body) {
  while (true) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = buf.find("Content-Length: ");
      if (cl == std::string::npos || cl > end) return false;
      size_t len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
      if (buf.size() >= end + 4 + len) {
        body = buf.substr(end + 4, len);
        buf.erase(0, end + 4 + len);
        return true;
      }
    }
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: http-load PORT CLIENTS REQUESTS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const int requests = std::atoi(argv[3]);
  std::atomic<int> right{0};
  std::vector<std::thread> ts;
  for (int c = 0; c < clients; ++c) {
    ts.emplace_back([&, c] {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      timeval tv{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
      }
      std::string buf, body;
      for (int i = 0; i < requests; ++i) {
        std::string k = std::to_string(c * requests + i);
        std::string req = "GET /n/" + k + " HTTP/1.1\r\nHost: load\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) break;
        if (!readResponse(fd, buf, body)) break;
        if (body == "n " + k) right.fetch_add(1);
      }
      ::close(fd);
    });
  }
  for (auto& t : ts) t.join();
  std::printf("%d\n", right.load());
  return right.load() == clients * requests ? 0 : 1;
}
