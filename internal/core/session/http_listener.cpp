/*
 * Lets scripts serve HTTP. Handle publishes a new snapshot of routes and router, Listen gives the
 * server callbacks that read the current snapshot, and serveRoute turns a routed request into a
 * job on its route's pipe. The callbacks co-own the Shared block, not the listener. Shared::mu
 * guards the snapshot, and serverMu_ guards the running server, which Listen, Shutdown and
 * boundPort share.
 */
#include "internal/core/session/http_listener.h"

#include <algorithm>

#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

http::Reply plainReply(int64_t status, std::string_view text) {
  http::Reply r;
  r.status = status;
  r.body = http::SharedBytes::copyOf(text);
  r.plainText = true;
  return r;
}

http::Serving answerNow(int64_t status, std::string_view text) { return {plainReply(status, text), nullptr, nullptr}; }

}  // namespace

HttpListener::HttpListener()
    : Object(classIdOf<HttpListener>(), kCapTyped),
      address(makeRef<HttpAddress>()),
      routes(NewAnyListWithCapacity(16)),
      shared_(std::make_shared<Shared>()) {}

Ref<HttpRoute> HttpListener::Handle(const std::string& pattern, const std::string& name, int64_t spawnXt,
                                    Ref<Pipe> requestPipe) {
  if (!requestPipe) raise("HttpListener.handle: requestPipe is nil");
  if (pattern.empty()) raise("HttpListener.handle: pattern is empty");
  std::lock_guard lk(shared_->mu);
  int64_t index = routes->Len();
  auto route = makeRef<HttpRoute>(index, name, pattern, std::move(requestPipe), spawnXt,
                                  http::patternParamNames(pattern));
  routes->Append(Value::object(route));
  auto next = std::make_shared<HttpRouteSnapshot>(*shared_->snapshot);
  next->routes.push_back(route);
  // The pattern goes into a copy of the router, so a refusal leaves the published one as it was.
  // The route is published even then, which keeps snapshot positions in step with route indexes:
  // if route 2 is refused, the next is still number 3 in both.
  auto router = std::make_shared<http::Router>(*next->router);
  Status st = router->add(pattern, index);
  if (st) next->router = std::move(router);
  shared_->snapshot = std::move(next);
  if (!st) raise(st.error());
  return route;
}

Result<std::string> HttpListener::listenAddr() const {
  if (address->port == 0 && !allowAnyPort) return Error("HttpListener.listen: address.port is required");
  return format("%s:%d", address->host.empty() ? "127.0.0.1" : address->host, address->port);
}

Status HttpListener::Listen() {
  Result<std::string> addr = listenAddr();
  if (!addr) return addr.error();
  http::ServerOptions opts;
  opts.readTimeoutS = readTimeoutS;
  opts.writeTimeoutS = writeTimeoutS;
  opts.headerTimeoutS = headerTimeoutS;
  opts.bodyBudgetBytes = bodyBudgetBytes;
  opts.bodyWindow = bodyWindow;
  opts.minBodyRate = minBodyRate;
  opts.writeWindow = writeWindow;
  opts.minWriteRate = minWriteRate;
  opts.unreadBudgetBytes = unreadBudgetBytes;
  // Negative values become 0, no limit. The cap of 2^31 seconds is about 2.1e18 nanoseconds, which
  // still fits a signed 64-bit count.
  opts.replyTimeout = std::chrono::seconds(std::clamp<int64_t>(replyTimeoutS, 0, int64_t(1) << 31));
  opts.limits.bodyBytes = maxBodyBytes;
  opts.maxConnections = maxConnections;
  opts.ioThreads = ioThreads;
  std::shared_ptr<Shared> shared = shared_;
  auto routerFn = [shared] { return std::shared_ptr<const http::Router>(shared->load()->router); };
  auto serveFn = [shared](http::ParsedRequest&& req, const http::RouteDecision& d, const std::string& remote) {
    return serveRoute(*shared, std::move(req), d, remote);
  };
  auto srv = http::Server::Listen(address->host, address->port, opts, routerFn, serveFn);
  if (!srv) return srv.error();
  {
    std::lock_guard lk(serverMu_);
    if (server_) return Error("HttpListener.listen: already listening");
    server_ = srv.value();
  }
  // Blocks until the server stops, so serverMu_ must not be held here: Shutdown needs it to find
  // the server.
  Status st = srv.value()->Serve();
  {
    std::lock_guard lk(serverMu_);
    if (server_ == srv.value()) server_.reset();
  }
  return st;
}

Status HttpListener::Shutdown() {
  std::shared_ptr<http::Server> srv;
  {
    std::lock_guard lk(serverMu_);
    // Copied out so that the wait in Shutdown happens without the lock, which Listen's cleanup and
    // boundPort also take. The copy keeps the server alive if Listen drops its reference
    // meanwhile.
    srv = server_;
  }
  if (!srv) return Error("HttpListener.shutdown: not listening");
  return srv->Shutdown(shutdownGrace);
}

int HttpListener::boundPort() const {
  std::lock_guard lk(serverMu_);
  return server_ ? server_->boundPort() : 0;
}

http::Serving serveRoute(HttpListener::Shared& shared, http::ParsedRequest&& req, const http::RouteDecision& d,
                         const std::string& remoteAddr) {
  try {
    // This may be a newer snapshot than the one whose router chose the route. Snapshots only gain
    // routes at the end, so the index still names the same route.
    std::shared_ptr<const HttpRouteSnapshot> snap = shared.load();
    if (d.routeIndex < 0 || size_t(d.routeIndex) >= snap->routes.size()) return answerNow(404, "404 page not found");
    const Ref<HttpRoute>& route = snap->routes[size_t(d.routeIndex)];
    Result<Ref<HttpInReq>> in = NewHttpInReqFromHTTPRequest(std::move(req), remoteAddr);
    if (!in) return answerNow(400, in.error().message());
    auto res = makeRef<HttpOutRes>();
    // Each name in the pattern gets an entry: the first matching value, or an empty string when
    // the decision carries none.
    for (const std::string& name : route->paramNames) {
      std::string value;
      for (const auto& [k, v] : d.params) {
        if (k == name) {
          value = v;
          break;
        }
      }
      in.value()->pathParams->Set(name, Value::string(value));
    }
    Ref<Pipe> reply = NewPipe(1);
    Value job = Value::object(makeRef<HttpServeJob>(in.value(), res, Value::object(reply)));
    // A job whose request has been answered without it (503) or whose
    // client has gone is taken back from the route's pipe, if no script has
    // taken it yet: a burst of such jobs would otherwise keep the scripts
    // busy with work nobody waits for, and the requests behind them waiting
    // past their own deadline.
    auto abandon = [requestPipe = route->requestPipe, job] {
      // Matched by identity. The lambda holds the job, so the pointer stays valid and no other
      // object can have its address.
      const Object* mine = job.asObject();
      requestPipe->chan().Withdraw([mine](const Value& v) { return v.isObject() && v.asObject() == mine; });
    };
    // Posting (a full pipe is waited for) and the script's reply are waited
    // for off the loop, a while at a time: the server gives up on them when
    // their time is up or the client has gone.
    Ref<Pipe> requestPipe = route->requestPipe;
    bool posted = false;
    return {std::nullopt,
            [requestPipe, job, reply, res,
             posted](std::chrono::steady_clock::time_point until) mutable -> std::optional<http::Reply> {
              try {
                // A nullopt return means "not yet", and the step is called again. The flag
                // outlives the call, so a job already sent is not sent twice and the next call
                // goes straight to the reply.
                if (!posted) {
                  ChanStatus st = requestPipe->chan().SendUntil(job, until);
                  if (st == ChanStatus::Timeout) return std::nullopt;
                  if (st != ChanStatus::Ok) return plainReply(503, "HttpListener: request pipe closed");
                  posted = true;
                }
                ChanStatus st = ChanStatus::Ok;
                // Only the arrival of a value counts, not the value itself: the response is read
                // from res, which the script filled through the job.
                if (!reply->chan().RecvUntil(until, &st)) {
                  if (st == ChanStatus::Timeout) return std::nullopt;
                  return plainReply(500, "HttpListener: reply pipe closed");
                }
                http::Reply r;
                r.status = res->StatusOrDefault();
                applyStringKeyValueListToHTTPHeader(r.headers, res->headers.get());
                r.body = res->nativebody;
                return r;
              } catch (...) {
                return plainReply(500, "Internal Server Error");
              }
            },
            std::move(abandon)};
  } catch (...) {
    return answerNow(500, "Internal Server Error");
  }
}

}  // namespace wexel
