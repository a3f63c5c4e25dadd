// The server end to end over raw sockets on 127.0.0.1: bad requests get
// their status and the server keeps serving, deadlines, keep-alive, the
// hand-over through pipes, and shutdown with a hung job.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/session/http_listener.h"
#include "tests/unit/support/http_serving.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

using namespace std::chrono_literals;

// The clients connect from 127.0.0.2: thousands of them at once (below)
// would otherwise hold as many ports of 127.0.0.1, where programs run by
// other tests beside these (the guide's and the examples' servers) listen
// at fixed ports. The port is taken at the connect.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{10, 0};  // a broken server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void sendText(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early (413, 431)
    s.remove_prefix(size_t(n));
  }
}

// Everything the server sends until it closes (or 10 s pass).
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

std::string roundTrip(int port, std::string_view request) {
  int fd = connectTo(port);
  sendText(fd, request);
  std::string r = readAll(fd);
  ::close(fd);
  return r;
}

// One response with a Content-Length body, leaving the connection open.
std::string readResponse(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    size_t end = out.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = out.find("Content-Length: ");
      size_t len = cl == std::string::npos || cl > end ? 0 : std::stoul(out.substr(cl + 16));
      if (out.size() >= end + 4 + len) return out;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

// Ends the connection with a reset, as a client that has gone does.
void resetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// The process's resident memory.
size_t residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

size_t threadCount() {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = d ? ::readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d) ::closedir(d);
  return n;
}

std::string statusLine(const std::string& resp) { return resp.substr(0, resp.find("\r\n")); }
std::string bodyOf(const std::string& resp) {
  size_t p = resp.find("\r\n\r\n");
  return p == std::string::npos ? "" : resp.substr(p + 4);
}

// A listener on a free port with routes answered by a C++ thread: /hello
// answers "hello"; /echo echoes the body with the status given in the
// X-Status request header.
class HttpServerTest : public test::NativeCallTest {
 protected:
  void SetUp() override {
    NativeCallTest::SetUp();
    listener = test::newTestListener();
    jobs = NewPipe(8);
    listener->Handle("GET /hello", "hello", 0, jobs);
    listener->Handle("POST /echo", "echo", 0, jobs);
    hung = NewPipe(4);
    listener->Handle("GET /hang", "hang", 0, hung);
    listener->Handle("POST /hang", "hang", 0, hung);
    closed = NewPipe(1);
    closed->Close();
    listener->Handle("GET /closed", "closed", 0, closed);
  }
  void TearDown() override {
    if (listening) {
      EXPECT_TRUE(listener->Shutdown().ok());
      listenThread.join();
    }
    jobs->Close();
    if (worker.joinable()) worker.join();
  }

  void start(int64_t readTimeoutS = 0) {
    listener->readTimeoutS = readTimeoutS;
    listening = true;
    port = test::startListening(*listener, listenThread, listenResult);
    worker = test::answerJobs(jobs, [](HttpServeJob& job) {
      if (job.req->path == "/hello") {
        job.res->SetBodyFromString("hello");
      } else {
        job.res->SetBodyFromString(job.req->GetBodyAsString());
        std::string st = headerFirst(job.req->headers.get(), "x-status");
        job.res->status = st.empty() ? 0 : std::stoll(st);
        job.res->headers->Add("x-echo", "1");
      }
    });
  }

  Ref<HttpListener> listener;
  Ref<Pipe> jobs, hung, closed;
  std::thread listenThread, worker;
  Status listenResult;
  bool listening = false;
  int port = 0;
};

constexpr std::string_view kGood = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// How many of `wanted` well-behaved requests are answered while the server
// makes room for them: up to 200 tries, 10 ms apart after a miss.
int goodAnswers(int port, int wanted) {
  int answered = 0;
  for (int i = 0; i < 200 && answered < wanted; ++i) {
    if (bodyOf(roundTrip(port, kGood)) == "hello") {
      ++answered;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return answered;
}

std::string post(std::string_view path, const std::string& body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Answers the one job waiting on `pipe` with `text`.
void answerOne(Pipe& pipe, const std::string& text) {
  auto [v, ok] = pipe.Pull();
  ASSERT_TRUE(ok);
  v.objectAs<HttpServeJob>()->res->SetBodyFromString(text);
  v.objectAs<HttpServeJob>()->reply.objectAs<Pipe>()->Push(Value());
}

TEST_F(HttpServerTest, BadRequestsGetTheirStatusAndServingGoesOn) {
  start();
  const std::string bigHeader = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(size_t(1) << 21, 'a') + "\r\n\r\n";
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {bigHeader, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 70000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 501 Not Implemented"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a/%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /closed HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 503 Service Unavailable"},
      {"GET /x/../hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 301 Moved Permanently"},
      {"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"PUT /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nX-Status: 1000\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hel\xfflo HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // Framing the parser would wait on for good.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusLine(roundTrip(port, c.request)), c.status) << c.request.substr(0, 60);
    std::string good = roundTrip(port, kGood);
    EXPECT_EQ(statusLine(good), "HTTP/1.1 200 OK") << "after " << c.request.substr(0, 60);
    EXPECT_EQ(bodyOf(good), "hello");
  }
}

// A body that cannot be read reaches the route, which answers 400 with the
// reason and posts no job (the echo worker would answer 200); the
// connection closes after it. Without a route the router answers first.
TEST_F(HttpServerTest, UnreadableBodiesAreAnsweredWith400) {
  start();
  struct Case {
    std::string request;
    bool halfClose;  // the client ends its side after the request
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "HTTP/1.1 400 Bad Request", "HttpInReq: read body: bad chunk"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", true, "HTTP/1.1 400 Bad Request",
       "HttpInReq: read body: partial message"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "HTTP/1.1 400 Bad Request", "HttpInReq: read body: partial message"},
      {"POST /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "HTTP/1.1 404 Not Found", "404 page not found"},
  };
  for (const Case& c : cases) {
    int fd = connectTo(port);
    sendText(fd, c.request);
    if (c.halfClose) ::shutdown(fd, SHUT_WR);
    std::string r = readAll(fd);
    ::close(fd);
    EXPECT_EQ(statusLine(r), c.status) << c.request;
    EXPECT_EQ(bodyOf(r), c.body) << c.request;
    EXPECT_NE(r.find("Connection: close"), std::string::npos) << r;
  }
  EXPECT_EQ(bodyOf(roundTrip(port, kGood)), "hello");
}

TEST_F(HttpServerTest, KeepAlivePipeliningHeadAndContinue) {
  start();
  std::string two = roundTrip(port,
                             "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
                             "POST /echo HTTP/1.1\r\nHost: x\r\nX-Status: 201\r\nContent-Length: 4\r\n"
                             "Connection: close\r\n\r\nping");
  EXPECT_EQ(two.find("HTTP/1.1 200 OK"), 0u) << two;
  EXPECT_NE(two.find("HTTP/1.1 201 Created"), std::string::npos) << two;
  EXPECT_NE(two.find("X-Echo: 1"), std::string::npos) << two;
  EXPECT_EQ(two.substr(two.size() - 4), "ping");

  std::string head = roundTrip(port, "HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 5"), std::string::npos) << head;
  EXPECT_EQ(bodyOf(head), "");

  std::string cont = roundTrip(port,
                              "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
  EXPECT_EQ(cont.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK"), 0u) << cont;
  EXPECT_EQ(bodyOf(bodyOf(cont)), "hi");
}

// A request stalled in its header gets the server's 408; one stalled in
// its body has an unreadable body, answered by the route.
TEST_F(HttpServerTest, ReadTimeoutEndsAStalledRequest) {
  start(1);
  struct Case {
    const char* request;  // never finished
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout", "Request Timeout"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request",
       "HttpInReq: read body: i/o timeout"},
  };
  for (const Case& c : cases) {
    int fd = connectTo(port);
    sendText(fd, c.request);
    std::string r = readAll(fd);
    ::close(fd);
    EXPECT_EQ(statusLine(r), c.status) << c.request;
    EXPECT_EQ(bodyOf(r), c.body) << c.request;
  }
  EXPECT_EQ(statusLine(roundTrip(port, kGood)), "HTTP/1.1 200 OK");
}

// The header deadline: from the connection's start for its first request,
// from the first byte for a later one. Idle time between requests and a
// slow body are not the header's (they are the read limit's).
TEST_F(HttpServerTest, HeaderDeadlineEndsSlowHeadersOnly) {
  listener->headerTimeoutS = 1;
  start();
  struct Case {
    const char* request;  // never finished
    const char* response;
  };
  const Case cases[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout"},
      {"", ""},  // nothing at all: closed without a word
  };
  for (const Case& c : cases) {
    int fd = connectTo(port);
    sendText(fd, c.request);
    EXPECT_EQ(statusLine(readAll(fd)), c.response) << c.request;
    ::close(fd);
  }
  int idle = connectTo(port);
  sendText(idle, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(bodyOf(readResponse(idle)), "hello");
  int slowBody = connectTo(port);
  sendText(slowBody, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\npi");
  std::this_thread::sleep_for(1500ms);  // past the header deadline
  sendText(idle, kGood);
  sendText(slowBody, "ng");
  EXPECT_EQ(bodyOf(readAll(idle)), "hello");
  EXPECT_EQ(bodyOf(readAll(slowBody)), "ping");
  ::close(idle);
  ::close(slowBody);
}

// Request bodies held at once, from the header's declared length or as a
// chunked body grows, stay within the budget; a body is held until its
// request is answered.
TEST_F(HttpServerTest, BodiesInFlightShareOneBudget) {
  listener->bodyBudgetBytes = 1000;
  start();
  int held = connectTo(port);
  sendText(held, post("/hang", std::string(600, 'h')));
  while (hung->Len() == 0) std::this_thread::sleep_for(1ms);
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 3; ++i) chunked += "c8\r\n" + std::string(200, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    std::string request;
    const char* status;
  };
  const Case beside[] = {
      {post("/echo", std::string(600, 'b')), "HTTP/1.1 503 Service Unavailable"},
      {chunked, "HTTP/1.1 503 Service Unavailable"},
      {post("/echo", std::string(300, 'b')), "HTTP/1.1 200 OK"},
  };
  for (const Case& c : beside) EXPECT_EQ(statusLine(roundTrip(port, c.request)), c.status) << c.request.substr(0, 60);
  std::string refused = roundTrip(port, post("/echo", std::string(1200, 'b')));
  EXPECT_EQ(statusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(bodyOf(refused), "Service Unavailable: too many request bodies in flight");

  answerOne(*hung, "done");
  EXPECT_EQ(bodyOf(readAll(held)), "done");
  ::close(held);
  for (const std::string& req : {post("/echo", std::string(600, 'b')), chunked}) {
    std::string r = roundTrip(port, req);
    EXPECT_EQ(statusLine(r), "HTTP/1.1 200 OK") << req.substr(0, 60);
    EXPECT_EQ(bodyOf(r).size(), 600u);
  }
}

// A body must keep coming: one that stops, or trickles below the least
// rate, is answered 408 and closed, and its share of the budget is free at
// once. A declared length holds no budget until its bytes come.
TEST_F(HttpServerTest, SlowBodiesAreCutAndHoldNoBudget) {
  listener->bodyBudgetBytes = 1000;
  listener->bodyWindow = 200ms;
  listener->minBodyRate = 100;  // 20 bytes a window
  start();
  std::vector<int> silent;  // declare most of the budget, send nothing
  for (int i = 0; i < 4; ++i) {
    silent.push_back(connectTo(port));
    sendText(silent.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n");
  }
  EXPECT_EQ(statusLine(roundTrip(port, post("/echo", std::string(600, 'b')))), "HTTP/1.1 200 OK");
  for (int fd : silent) {
    std::string r = readAll(fd);
    EXPECT_EQ(statusLine(r), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(bodyOf(r), "Request Timeout");
    ::close(fd);
  }
  // Half a body, then a trickle below the rate: its bytes are held until it
  // is cut, and free once its answer is out.
  int slow = connectTo(port);
  sendText(slow, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n" + std::string(500, 's'));
  std::thread trickle([slow] {
    for (int i = 0; i < 100 && ::send(slow, "t", 1, MSG_NOSIGNAL) == 1; ++i) std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(statusLine(readAll(slow)), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(statusLine(roundTrip(port, post("/echo", std::string(600, 'b')))), "HTTP/1.1 200 OK");
  ::shutdown(slow, SHUT_RDWR);
  trickle.join();
  ::close(slow);
}

// Clients inside a request that send nothing cannot take every connection:
// they hold all but a share, and a new client makes room for itself.
TEST_F(HttpServerTest, SilentRequestsCannotFillEveryConnection) {
  listener->maxConnections = 8;
  listener->ioThreads = 1;
  start();
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(connectTo(port));
    sendText(silent.back(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  }
  // The silent ones are taken in one by one; once they are, every new
  // client gets in (within the ten seconds they would be allowed).
  EXPECT_EQ(goodAnswers(port, 3), 3);
  for (int fd : silent) ::close(fd);
}

// A reply that does not come within replyTimeoutS is answered 503; the
// wait holds no handler thread meanwhile, so more unanswered requests than
// there are handler threads (their jobs posted, or waiting for room in a
// full pipe) leave the others served. A handler that calls its own server,
// where no one is left to answer, is free again once the time is up.
TEST_F(HttpServerTest, RepliesThatDoNotComeHoldNoThread) {
  listener->replyTimeoutS = 1;
  Ref<Pipe> selfJobs = NewPipe(4);
  listener->Handle("GET /self", "self", 0, selfJobs);
  listener->Handle("GET /inner", "inner", 0, selfJobs);
  start();
  std::thread self = test::answerJobs(selfJobs, [this](HttpServeJob& job) {
    if (job.req->path == "/self") {
      job.res->SetBodyFromString(statusLine(roundTrip(port, "GET /inner HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    }
  });
  constexpr int kHung = 100;  // past the 64 handler threads
  std::vector<int> hungFds;
  for (int i = 0; i < kHung; ++i) {
    hungFds.push_back(connectTo(port));
    sendText(hungFds.back(), "GET /hang HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  int selfFd = connectTo(port);
  sendText(selfFd, "GET /self HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string good = roundTrip(port, kGood);
  EXPECT_EQ(bodyOf(good), "hello");
  for (int fd : hungFds) {
    std::string r = readResponse(fd);
    EXPECT_EQ(statusLine(r), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(bodyOf(r), "Service Unavailable: no reply in time");
    ::close(fd);
  }
  EXPECT_EQ(statusLine(readResponse(selfFd)), "HTTP/1.1 503 Service Unavailable");
  ::close(selfFd);
  std::string inner = roundTrip(port, "GET /inner HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(inner), "HTTP/1.1 200 OK");
  selfJobs->Close();
  self.join();
}

// A client that goes away (its connection reset) ends the wait for its
// reply: its request is no longer in progress, and its job leaves the
// pipe, as no one waits for it.
TEST_F(HttpServerTest, AClientThatGoesAwayEndsTheWait) {
  start();
  listener->shutdownGrace = 5s;
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {  // four posted, four waiting for room in the pipe
    fds.push_back(connectTo(port));
    sendText(fds.back(), "GET /hang HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  while (hung->Len() < 4) std::this_thread::sleep_for(1ms);
  for (int fd : fds) resetClose(fd);
  for (int i = 0; i < 500 && hung->Len() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hung->Len(), 0);
  EXPECT_TRUE(listener->Shutdown().ok());
  listenThread.join();
  listening = false;
  EXPECT_TRUE(listenResult.ok());
}

// A client that ends its sending side after a complete request (HTTP/1.0
// tools, `nc -N`, some proxies) still reads: routed requests, slow or fast,
// are answered as the router's own replies are.
TEST_F(HttpServerTest, HalfClosedClientsAreAnswered) {
  Ref<Pipe> slowJobs = NewPipe(16);
  listener->Handle("GET /slow", "slow", 0, slowJobs);
  start();
  std::thread slow = test::answerJobs(slowJobs, [](HttpServeJob& job) {
    std::this_thread::sleep_for(50ms);
    job.res->SetBodyFromString("slow");
  });
  struct Case {
    const char* request;
    const char* body;
  };
  const Case cases[] = {
      {"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", "slow"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "hello"},
      {"GET /hello HTTP/1.0\r\n\r\n", "hello"},
      {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", "404 page not found"},
  };
  for (const Case& c : cases) {
    std::vector<int> fds;
    for (int i = 0; i < 10; ++i) {
      fds.push_back(connectTo(port));
      sendText(fds.back(), c.request);
      ::shutdown(fds.back(), SHUT_WR);
    }
    for (int fd : fds) {
      EXPECT_EQ(bodyOf(readAll(fd)), c.body) << c.request;
      ::close(fd);
    }
  }
  slowJobs->Close();
  slow.join();
}

// Jobs whose reply did not come in time (answered 503) leave the pipe
// before a script takes them: a burst cannot keep the scripts busy past the
// reply deadline with work nobody waits for, so the requests after it are
// served.
TEST_F(HttpServerTest, AbandonedJobsLeaveThePipe) {
  listener->replyTimeoutS = 1;
  Ref<Pipe> slowJobs = NewPipe(256);
  listener->Handle("GET /slow", "slow", 0, slowJobs);
  start();
  std::atomic<int> taken{0};
  std::thread slow = test::answerJobs(slowJobs, [&taken](HttpServeJob& job) {
    ++taken;
    std::this_thread::sleep_for(50ms);
    job.res->SetBodyFromString("slow");
  });
  constexpr std::string_view kSlow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> burst;
  for (int i = 0; i < 100; ++i) {
    burst.push_back(connectTo(port));
    sendText(burst.back(), kSlow);
  }
  int answered = 0, refused = 0;
  for (int fd : burst) {
    const std::string st = statusLine(readResponse(fd));
    answered += st == "HTTP/1.1 200 OK";
    refused += st == "HTTP/1.1 503 Service Unavailable";
    ::close(fd);
  }
  EXPECT_EQ(answered + refused, 100);
  EXPECT_GT(refused, 50);
  // Each refused job went with its answer, unless the script had it then.
  EXPECT_EQ(slowJobs->Len(), 0);
  EXPECT_LT(taken.load(), 100);
  int fd = connectTo(port);
  for (int i = 0; i < 20; ++i) {
    sendText(fd, kSlow);
    EXPECT_EQ(bodyOf(readResponse(fd)), "slow") << i;
  }
  ::close(fd);
  slowJobs->Close();
  slow.join();
}

// A handler that calls its own server, where its request queues behind a
// burst of its own kind: every request of the burst and every inner one is
// answered 503 at the deadline and leaves the pipe, so the server serves
// again right after it instead of once the handler has worked through them
// all.
TEST_F(HttpServerTest, ABurstOfSelfCallsStallsNoLongerThanTheDeadline) {
  listener->replyTimeoutS = 1;
  Ref<Pipe> selfJobs = NewPipe(256);
  listener->Handle("GET /self", "self", 0, selfJobs);
  listener->Handle("GET /inner", "inner", 0, selfJobs);
  start();
  std::atomic<int> selfTaken{0};
  std::thread self = test::answerJobs(selfJobs, [this, &selfTaken](HttpServeJob& job) {
    if (job.req->path != "/self") return job.res->SetBodyFromString("inner");
    ++selfTaken;
    job.res->SetBodyFromString(statusLine(roundTrip(port, "GET /inner HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  });
  std::vector<int> burst;
  for (int i = 0; i < 64; ++i) {
    burst.push_back(connectTo(port));
    sendText(burst.back(), "GET /self HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int fd : burst) {
    EXPECT_EQ(statusLine(readResponse(fd)), "HTTP/1.1 503 Service Unavailable");
    ::close(fd);
  }
  // Served again within a few deadlines (a loaded machine may take more than
  // one), not after the handler has worked through the 64 jobs.
  std::string after;
  for (int tries = 0; tries < 5 && after != "inner"; ++tries)
    after = bodyOf(roundTrip(port, "GET /inner HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(after, "inner");
  EXPECT_LE(selfTaken.load(), 3);
  selfJobs->Close();
  self.join();
}

// Chunk extensions are framing, not body: a client that sends long
// extensions around one-byte chunks is cut at the body's least rate, while
// it still sends.
TEST_F(HttpServerTest, ChunkExtensionsDoNotCountAsBody) {
  listener->bodyWindow = 200ms;
  listener->minBodyRate = 100;  // 20 bytes a window
  start();
  int fd = connectTo(port);
  sendText(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::atomic<int> sent{0};
  std::thread feed([fd, &sent] {
    // 50 KB a second of framing, 50 body bytes.
    const std::string chunk = "1;" + std::string(1000, 'e') + "\r\na\r\n";
    for (int i = 0; i < 250 && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
      ++sent;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::string r = readResponse(fd);
  const int sentBeforeAnswer = sent.load();
  EXPECT_EQ(statusLine(r), "HTTP/1.1 408 Request Timeout");
  EXPECT_LT(sentBeforeAnswer, 125);  // well before the client stops on its own
  ::shutdown(fd, SHUT_RDWR);
  feed.join();
  ::close(fd);
}

// A large reply whose client does not read it: the connection is dropped
// once the response stops leaving at the least rate, one request or many
// pipelined; and however many such connections there are, the body is held
// once, shared with the reply, not copied per connection.
TEST_F(HttpServerTest, ClientsThatDoNotReadAreDroppedAndShareTheBody) {
  // At a mebibyte a second the grace for the client's reading to show
  // (the window and a step of its TCP window) is under half a second.
  listener->writeWindow = 300ms;
  listener->minWriteRate = int64_t(1) << 20;
  Ref<Pipe> bigJobs = NewPipe(64);
  listener->Handle("GET /big", "big", 0, bigJobs);
  start();
  constexpr size_t kBig = size_t(8) << 20;
  const Value body = Value::string(std::string(kBig, 'b'));
  std::thread big = test::answerJobs(bigJobs, [&body](HttpServeJob& job) { job.res->SetBodyFromString(body); });
  const std::string one = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    int clients;
    int pipelined;
  };
  const Case cases[] = {{24, 1}, {2, 3}};
  for (const Case& c : cases) {
    const size_t before = residentBytes();
    std::vector<int> fds;
    std::string requests;
    for (int i = 0; i < c.pipelined; ++i) requests += one;
    for (int i = 0; i < c.clients; ++i) {
      fds.push_back(connectTo(port));
      sendText(fds.back(), requests);
    }
    std::this_thread::sleep_for(150ms);  // the replies fill the sockets, and stall
    // A copy each would be 192 MiB for the 24.
    EXPECT_LT(residentBytes(), before + (size_t(64) << 20)) << c.clients;
    // Past the grace (under half a second), with room for a loaded machine
    // whose timers run late: a client that reads before the drop takes it all.
    std::this_thread::sleep_for(3s);
    std::vector<char> buf(size_t(1) << 20);
    for (int fd : fds) {
      size_t got = 0;
      for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += size_t(n);
      EXPECT_LT(got, kBig * size_t(c.pipelined)) << c.clients;
      ::close(fd);
    }
  }
  EXPECT_EQ(bodyOf(roundTrip(port, kGood)), "hello");
  bigJobs->Close();
  big.join();
}

// What a client got of a response: its header, and how much of the body.
struct Received {
  std::string head;
  int64_t body = 0;
};

using SteadyDuration = std::chrono::steady_clock::duration;

// Reads the response to `request` at `rate` bytes a second (0: not at all)
// for `slowFor`, then as fast as it comes, until the server ends the
// stream.
Received readThrottled(int port, std::string_view request, double rate, SteadyDuration slowFor) {
  int fd = connectTo(port);
  sendText(fd, request);
  std::string got;
  int64_t total = 0;
  std::vector<char> buf(size_t(1) << 20);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    size_t want = buf.size();
    if (now - start < slowFor) {
      const double due = rate * std::chrono::duration<double>(now - start).count() - double(total);
      if (due < 1) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      want = std::min(want, size_t(due));
    }
    const ssize_t n = ::recv(fd, buf.data(), want, 0);
    if (n <= 0) break;
    total += n;
    if (got.size() < 4096) got.append(buf.data(), size_t(std::min<ssize_t>(n, 4096)));
  }
  ::close(fd);
  const size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return {got, 0};
  return {got.substr(0, end), total - int64_t(end + 4)};
}

// A large reply goes whole to every client that keeps reading faster than
// the least rate, although the socket's buffers hide that reading for far
// longer than a window; a client that reads slower than the rate, or not
// at all, is dropped and gets less than the body under its 200. The least
// rate is half a mebibyte a second here, so that the slow readers are
// quick; the window is a second, so that a reader at twice the rate that
// is held up for a moment on a busy machine is not taken for a slow one.
TEST_F(HttpServerTest, ClientsReadingAboveTheLeastRateGetTheWholeReply) {
  constexpr int64_t kRate = int64_t(512) << 10;
  listener->writeWindow = 1000ms;
  listener->minWriteRate = kRate;
  Ref<Pipe> bigJobs = NewPipe(8);
  listener->Handle("GET /big", "big", 0, bigJobs);
  start();
  constexpr int64_t kBig = (int64_t(8) << 20) + 1;
  const Value body = Value::string(std::string(size_t(kBig), 'b'));
  std::thread big = test::answerJobs(bigJobs, [&body](HttpServeJob& job) { job.res->SetBodyFromString(body); });
  const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    double rate;  // in least rates
    bool whole;
  };
  const Case cases[] = {{0, false}, {0.5, false}, {2, true}, {50, true}, {400, true}};
  std::vector<Received> got(std::size(cases));
  std::vector<std::thread> readers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A reader that is to be dropped reads slowly for long enough to be,
    // then takes what the server still sends.
    const auto slowFor = cases[i].whole ? SteadyDuration::max() : SteadyDuration(8000ms);
    readers.emplace_back([&, i, slowFor] { got[i] = readThrottled(port, request, cases[i].rate * kRate, slowFor); });
  }
  for (std::thread& t : readers) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(statusLine(got[i].head), "HTTP/1.1 200 OK") << cases[i].rate;
    EXPECT_NE(got[i].head.find("Content-Length: 8388609"), std::string::npos) << cases[i].rate;
    if (cases[i].whole) {
      EXPECT_EQ(got[i].body, kBig) << cases[i].rate;
    } else {
      EXPECT_LT(got[i].body, kBig) << cases[i].rate;
    }
  }
  bigJobs->Close();
  big.join();
}

// A client that read much of a reply fast and then stops is dropped as
// soon as one that never read: what it read before does not lengthen the
// grace. At a mebibyte a second, the window and the largest step take a
// little over a second; a grace grown from the 32 MiB read would take
// several.
TEST_F(HttpServerTest, AClientThatStopsAfterReadingMuchIsDroppedAsSoon) {
  listener->writeWindow = 300ms;
  listener->minWriteRate = int64_t(1) << 20;
  Ref<Pipe> bigJobs = NewPipe(8);
  listener->Handle("GET /big", "big", 0, bigJobs);
  start();
  constexpr size_t kBig = size_t(96) << 20;
  constexpr size_t kFast = size_t(32) << 20;
  const Value body = Value::string(std::string(kBig, 'b'));
  std::thread big = test::answerJobs(bigJobs, [&body](HttpServeJob& job) { job.res->SetBodyFromString(body); });
  const int fd = connectTo(port);
  sendText(fd, "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<char> buf(size_t(1) << 20);
  size_t got = 0;
  for (ssize_t n; got < kFast && (n = ::recv(fd, buf.data(), std::min(buf.size(), kFast - got), 0)) > 0;)
    got += size_t(n);
  ASSERT_EQ(got, kFast);
  std::this_thread::sleep_for(4s);  // stopped, past the grace
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += size_t(n);
  EXPECT_LT(got, kBig);
  ::close(fd);
  bigJobs->Close();
  big.join();
}

// Whether the server has dropped the connection (the client has not read
// what it holds).
bool droppedByServer(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

// Clients whose side is full and who take nothing hold replies within a
// budget: past it the one that has held its reply longest is dropped, while
// a client that has shown it reads keeps its reply, though it came first.
// The budget holds two of the stalled replies here, not three; the least
// rate's grace (two minutes) drops nobody meanwhile.
TEST_F(HttpServerTest, ClientsThatTakeNothingHoldRepliesWithinABudget) {
  listener->ioThreads = 1;
  listener->unreadBudgetBytes = int64_t(20) << 20;
  Ref<Pipe> bigJobs = NewPipe(8);
  listener->Handle("GET /big", "big", 0, bigJobs);
  start();
  constexpr int64_t kBig = int64_t(8) << 20;
  const Value body = Value::string(std::string(size_t(kBig), 'b'));
  std::thread big = test::answerJobs(bigJobs, [&body](HttpServeJob& job) { job.res->SetBodyFromString(body); });
  const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  Received reader;
  std::thread readerThread([&] { reader = readThrottled(port, request, double(int64_t(2) << 20), SteadyDuration::max()); });
  std::this_thread::sleep_for(1s);  // the reader has shown it reads
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connectTo(port));
    sendText(stalled.back(), request);
    std::this_thread::sleep_for(600ms);  // its side is full, and it is counted
  }
  EXPECT_TRUE(droppedByServer(stalled[0]));
  EXPECT_TRUE(droppedByServer(stalled[1]));
  EXPECT_FALSE(droppedByServer(stalled[2]));
  EXPECT_FALSE(droppedByServer(stalled[3]));
  readerThread.join();
  EXPECT_EQ(statusLine(reader.head), "HTTP/1.1 200 OK");
  EXPECT_EQ(reader.body, kBig);
  for (int fd : stalled) ::close(fd);
  bigJobs->Close();
  big.join();
}

// At the cap, connections whose clients do not read their response make
// room for a new client, as idle ones do.
TEST_F(HttpServerTest, ClientsThatDoNotReadCannotFillEveryConnection) {
  listener->maxConnections = 4;
  listener->ioThreads = 1;
  Ref<Pipe> bigJobs = NewPipe(8);
  listener->Handle("GET /big", "big", 0, bigJobs);
  start();
  const Value body = Value::string(std::string(size_t(8) << 20, 'b'));
  std::thread big = test::answerJobs(bigJobs, [&body](HttpServeJob& job) { job.res->SetBodyFromString(body); });
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connectTo(port));
    sendText(stalled.back(), "GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_EQ(goodAnswers(port, 3), 3);
  for (int fd : stalled) ::close(fd);
  bigJobs->Close();
  big.join();
}

// Thousands of clients hold connections, half of them half way through a
// header and half idle between requests: a normal request is still
// answered, and they have cost no thread each.
TEST_F(HttpServerTest, ThousandsOfSlowClientsStarveNobody) {
  constexpr int kClients = 4096;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 2 * kClients + 512) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2 * kClients + 512);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < 2 * kClients + 512) GTEST_SKIP() << "the descriptor limit is below " << 2 * kClients + 512;
  start();
  const size_t threadsBefore = threadCount();
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(connectTo(port));
    sendText(fds.back(), i % 2 ? "GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: " : "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int i = 0; i < kClients; i += 2) ASSERT_EQ(bodyOf(readResponse(fds[size_t(i)])), "hello") << i;
  std::string r = roundTrip(port, kGood);
  EXPECT_EQ(statusLine(r), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(r), "hello");
  // The handler pool (64 at most) and the loops; a thread per connection
  // would be thousands.
  EXPECT_LT(threadCount(), threadsBefore + 100);
  for (int fd : fds) ::close(fd);
}

// Connections that wait for a request hold all but a share of the cap (one
// of four here): past it, the one idle longest makes room for a new one, so
// clients holding connections open cannot keep a new one out.
TEST_F(HttpServerTest, AFullServerDropsAnIdleConnectionForANewOne) {
  listener->maxConnections = 4;
  listener->ioThreads = 1;
  start();
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(connectTo(port));
    sendText(idle.back(), "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(bodyOf(readResponse(idle.back())), "hello");
  }
  EXPECT_EQ(bodyOf(roundTrip(port, kGood)), "hello");
  // The oldest went (the second may have too, depending on when the server
  // saw the third idle); the newest is still served.
  std::vector<bool> answered;
  for (int fd : idle) {
    sendText(fd, kGood);
    answered.push_back(bodyOf(readAll(fd)) == "hello");
    ::close(fd);
  }
  EXPECT_FALSE(answered[0]);
  EXPECT_TRUE(answered[3]);
}

TEST_F(HttpServerTest, ShutdownWithAHungJobReportsItAndLetsItFinish) {
  start();
  listener->shutdownGrace = 200ms;
  int idle = connectTo(port);  // an idle keep-alive connection closes at once
  int fd = connectTo(port);
  sendText(fd, "GET /hang HTTP/1.1\r\nHost: x\r\n\r\n");
  while (hung->Len() == 0) std::this_thread::sleep_for(1ms);
  Status st = listener->Shutdown();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "HttpListener.shutdown: 1 request(s) still in progress after 0.2s");
  listenThread.join();
  listening = false;
  EXPECT_TRUE(listenResult.ok());
  EXPECT_EQ(readAll(idle), "");
  ::close(idle);
  EXPECT_EQ(listener->Shutdown().error().message(), "HttpListener.shutdown: not listening");
  // The job is still answerable; its connection then closes.
  answerOne(*hung, "late");
  std::string r = readAll(fd);
  ::close(fd);
  EXPECT_EQ(statusLine(r), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(r), "late");
}

TEST_F(HttpServerTest, ListenAgainAfterShutdownServesTheSameRoutes) {
  start();
  ASSERT_TRUE(listener->Shutdown().ok());
  listenThread.join();
  listening = false;
  EXPECT_TRUE(listenResult.ok());
  listening = true;
  port = test::startListening(*listener, listenThread, listenResult);
  EXPECT_EQ(bodyOf(roundTrip(port, kGood)), "hello");
}

TEST(HttpListenerHost, ListenErrors) {
  test::ensureBuiltInTypes();
  auto l = makeRef<HttpListener>();
  EXPECT_EQ(l->Listen().error().message(), "HttpListener.listen: address.port is required");
  l->address->port = 70000;
  EXPECT_EQ(l->Listen().error().message(), "listen tcp 127.0.0.1:70000: address 70000: invalid port");
  // The resolver would take the host up to the NUL and listen there.
  l->address->host = std::string("127.0.0.1\0x", 11);
  l->address->port = 47000;
  EXPECT_EQ(l->Listen().error().message(), R"(listen tcp: lookup "127.0.0.1\x00x": contains a NUL byte)");
  EXPECT_EQ(l->Shutdown().error().message(), "HttpListener.shutdown: not listening");
}

}  // namespace
}  // namespace wexel
