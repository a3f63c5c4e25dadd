// The URL and query codec, the client's URL building, and the router's
// patterns: precedence, conflicts and the replies it chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/io/http/client.h"
#include "internal/core/io/http/router.h"
#include "internal/core/io/http/url_codec.h"

namespace wexel::http {
namespace {

// A blank becomes "+", the marks ~ _ . - pass unchanged, and é is escaped byte by byte as %C3%A9.
// Encoding sorts the names but keeps the order of values under one name, so `a` gives 1 before 0.
TEST(HttpCodec, QueryEscapeAndEncode) {
  EXPECT_EQ(queryEscape("a b&c=d/é~_.-"), "a+b%26c%3Dd%2F%C3%A9~_.-");
  QueryValues q;
  q["b"] = {"2"};
  q["a"] = {"1", "0"};
  q["z z"] = {"x y"};
  EXPECT_EQ(encodeQuery(q), "a=1&a=0&b=2&z+z=x+y");
}

// A malformed pair is dropped and the rest is still parsed. The error is reported beside the
// values, not instead of them.
TEST(HttpCodec, ParseQuerySkipsMalformedPairs) {
  struct Case {
    const char* raw;
    const char* want;  // encoded back, names sorted
    const char* err;   // first error, "" for none
  };
  // Pairs are split at "&" only, so "a=1;b=2" is one piece and is dropped whole, leaving "c=3".
  // Empty pieces, as between "&&", are skipped without an error.
  const Case cases[] = {
      {"a=1&a=2&c", "a=1&a=2&c=", ""},
      {"x=%zz&y=1", "y=1", "bad percent escape \"%zz\""},
      {"x=%4&y=2", "y=2", "bad percent escape \"%4\""},
      {"a=1;b=2&c=3", "c=3", "\";\" is not a separator"},
      {"b=x+y&&a=%41", "a=A&b=x+y", ""},
  };
  for (const Case& c : cases) {
    // Starts empty for each case, so an error left from an earlier row cannot pass for this one's.
    std::optional<Error> err;
    QueryValues q = parseQuery(c.raw, &err);
    EXPECT_EQ(encodeQuery(q), c.want) << c.raw;
    EXPECT_EQ(err ? err->message() : "", c.err) << c.raw;
  }
}

TEST(HttpCodec, CleanJoinAndCanonicalNames) {
  // An empty base adds no slash, so the result stays relative.
  EXPECT_EQ(joinPath("", "api"), "api");
  EXPECT_EQ(joinPath("/base/", ""), "/base");
  // Joining also cleans: "/x/a/../b" becomes "/x/b".
  EXPECT_EQ(joinPath("/x", "a/../b"), "/x/b");
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(cleanPath("//a/./b/../c/"), "/a/c");
  // A leading ".." survives in a relative path, as there is nothing to remove. In "/../a" the root
  // absorbs it, and a path that cancels out entirely becomes ".".
  EXPECT_EQ(cleanPath("../a"), "../a");
  EXPECT_EQ(cleanPath("/../a"), "/a");
  EXPECT_EQ(cleanPath("a/.."), ".");
  EXPECT_EQ(canonicalHeaderKey("x-trace-ID"), "X-Trace-Id");
  EXPECT_EQ(canonicalHeaderKey("content-type"), "Content-Type");
  // A blank is not allowed in a header name, so the name comes back unchanged instead of being
  // recased.
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

// The client's URL: address, path and query as the request renders them.
TEST(HttpClientUrl, Building) {
  struct Case {
    const char* scheme;
    const char* host;
    // 0 leaves the port out of the URL; a negative one is refused.
    int64_t port;
    const char* path;
    std::vector<std::pair<const char*, const char*>> query;
    const char* want;  // the URL, or the error text
  };
  // An empty scheme means https. A "?" in the path is escaped to %3F, so a path cannot begin a
  // query. A host may carry a path and a query of its own: "h/p?z=9" with a=1 gives "/p?a=1&z=9",
  // merged and sorted by name.
  const Case cases[] = {
      {"", "127.0.0.1", 8080, "/api/items", {}, "https://127.0.0.1:8080/api/items"},
      {"http", "127.0.0.1", 0, "api/items", {}, "http://127.0.0.1/api/items"},
      {"http", "h", 0, "//api/items", {}, "http://h/api/items"},
      {"http", "h", 0, "///", {}, "http://h"},
      {"http", "127.0.0.1/api", 0, "items", {}, "http://127.0.0.1/api/items"},
      {"http", "h", 0, "a b?c", {}, "http://h/a%20b%3Fc"},
      {"http", "h", 0, "", {{"b", "2"}, {"a", "1"}, {"a", "0"}, {"s", "x y"}}, "http://h?a=1&a=0&b=2&s=x+y"},
      {"http", "h/p?z=9", 0, "", {{"a", "1"}}, "http://h/p?a=1&z=9"},
      {"http", "", 0, "", {}, "hostAddress.host is required"},
      {"http", "127.0.0.1", -1, "", {}, "invalid hostAddress: parse \"http://127.0.0.1:-1\": invalid port \":-1\" after host"},
      {"http", "a b", 0, "", {}, "invalid hostAddress: parse \"http://a b\": invalid character \" \" in host name"},
  };
  for (const Case& c : cases) {
    Ref<HttpReq> r = NewHttpReq();
    r->hostAddress->scheme = c.scheme;
    r->hostAddress->host = c.host;
    r->hostAddress->port = c.port;
    r->path = c.path;
    for (auto [k, v] : c.query) r->queryParams->Add(k, v);
    Result<NativePreparedHttpReq> p = PrepareRequest(*r);
    EXPECT_EQ(p ? p.value().url : p.error().message(), c.want) << c.host << " " << c.path;
  }
}

// A method set by hand wins over the one the body implies, and its case is kept. The host is set
// first because a request without one is refused.
TEST(HttpClientUrl, MethodFollowsBody) {
  Ref<HttpReq> r = NewHttpReq();
  r->hostAddress->host = "h";
  EXPECT_EQ(PrepareRequest(*r).value().method, "GET");
  r->SetBodyFromString("x");
  EXPECT_EQ(PrepareRequest(*r).value().method, "POST");
  r->method = "put";
  EXPECT_EQ(PrepareRequest(*r).value().method, "put");
  r->method = "BAD METHOD";
  EXPECT_EQ(PrepareRequest(*r).error().message(), "failed to create request: invalid method \"BAD METHOD\"");
}

// ---------------------------------------------------------------- router

Router routerOf(const std::vector<std::string>& patterns) {
  Router r;
  for (size_t i = 0; i < patterns.size(); ++i) {
    // The pattern's index serves as its value. A refused pattern is reported and the loop goes on;
    // the message is built only on failure, so error() is not asked of a good status.
    Status st = r.add(patterns[i], int64_t(i));
    EXPECT_TRUE(st.ok()) << patterns[i] << ": " << st.error().message();
  }
  return r;
}

TEST(HttpRouter, MoreSpecificPatternWins) {
  // "/" is added first and still loses to the later, narrower patterns, so the order of adding
  // does not decide.
  Router r = routerOf({"/", "/users/", "GET /users/{id}", "/users/{id}", "GET /users/me", "/files/{path...}",
                       "GET /{$}", "/a/{x}/c"});
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;
    const char* params;
  };
  // A GET pattern also serves HEAD. POST /users/me falls to "/users/{id}" because the literal
  // pattern is for GET only. "/users/" goes to the subtree pattern, as {id} does not match an
  // empty segment, and "/{$}" matches "/" alone.
  const Case cases[] = {
      {"GET", "/users/42", "GET /users/{id}", "id=42"},
      {"HEAD", "/users/42", "GET /users/{id}", "id=42"},
      {"POST", "/users/42", "/users/{id}", "id=42"},
      {"GET", "/users/me", "GET /users/me", ""},
      {"POST", "/users/me", "/users/{id}", "id=me"},
      {"GET", "/users/", "/users/", ""},
      {"GET", "/users/1/2", "/users/", ""},
      {"GET", "/files/a/b%20c", "/files/{path...}", "path=a/b c"},
      {"GET", "/", "GET /{$}", ""},
      {"POST", "/", "/", ""},
      {"GET", "/elsewhere", "/", ""},
      {"GET", "/users/a%20b", "GET /users/{id}", "id=a b"},
  };
  for (const Case& c : cases) {
    RouteDecision d = r.route(c.method, c.path, "");
    // Stops the test here, since the pattern and parameters mean something only for a match.
    ASSERT_EQ(d.kind, RouteDecision::Matched) << c.method << " " << c.path;
    EXPECT_EQ(d.pattern, c.pattern) << c.method << " " << c.path;
    std::string params;
    for (auto& [k, v] : d.params) params += (params.empty() ? "" : ",") + k + "=" + v;
    EXPECT_EQ(params, c.params) << c.path;
  }
}

TEST(HttpRouter, RefusalsAndConflicts) {
  struct Case {
    std::vector<std::string> before;
    const char* pattern;
    const char* err;
  };
  // Two patterns conflict when some request fits both and neither is narrower. "/a/b/{y}" and
  // "/a/{x}/c" both match /a/b/c. "GET /a/{x}" and "/{y}/b" meet at GET /a/b. The last row is
  // accepted: patterns that differ in method can share a path.
  const Case cases[] = {
      {{}, "GET ", "bad pattern \"GET \": missing path"},
      {{}, "users", "bad pattern \"users\": path must begin with \"/\" (host names are not supported)"},
      {{}, "/a/{x...}/b", "bad pattern \"/a/{x...}/b\": {...} wildcard not at end"},
      {{}, "/a/{$}/b", "bad pattern \"/a/{$}/b\": {$} not at end"},
      {{}, "/a/x{y}", "bad pattern \"/a/x{y}\": bad wildcard segment (must start with \"{\")"},
      {{}, "/{a}/{a}", "bad pattern \"/{a}/{a}\": duplicate wildcard name \"a\""},
      {{}, "/{1a}", "bad pattern \"/{1a}\": bad wildcard name \"1a\""},
      {{}, "/{}", "bad pattern \"/{}\": empty wildcard name"},
      {{"GET /a"}, "GET /a", "pattern \"GET /a\" conflicts with pattern \"GET /a\""},
      {{"/a/{x}"}, "/a/{y}", "pattern \"/a/{y}\" conflicts with pattern \"/a/{x}\""},
      {{"GET /a/{x}"}, "/{y}/b", "pattern \"/{y}/b\" conflicts with pattern \"GET /a/{x}\""},
      {{"/a/{x}/c"}, "/a/b/{y}", "pattern \"/a/b/{y}\" conflicts with pattern \"/a/{x}/c\""},
      {{"GET /a", "POST /a", "/a/{$}"}, "/b", ""},
  };
  for (const Case& c : cases) {
    Router r;
    // Asserted, so that a refusal among the earlier patterns is not taken for the one under test.
    for (const std::string& p : c.before) ASSERT_TRUE(r.add(p, 0).ok()) << p;
    Status st = r.add(c.pattern, 1);
    EXPECT_EQ(st ? "" : st.error().message(), c.err) << c.pattern;
  }
}

TEST(HttpRouter, NotFoundMethodAndRedirects) {
  Router r = routerOf({"GET /users/{id}", "DELETE /users/{id}", "/dir/", "POST /p"});
  RouteDecision d = r.route("PUT", "/users/1", "");
  EXPECT_EQ(d.kind, RouteDecision::MethodNotAllowed);
  // The methods are sorted, and HEAD is listed because GET is registered. For /p below, with POST
  // alone, it does not appear.
  EXPECT_EQ(d.allow, "DELETE, GET, HEAD");
  EXPECT_EQ(r.route("GET", "/nope", "").kind, RouteDecision::NotFound);
  // Only "/dir/" is registered, so the path without its slash is redirected there and the query
  // goes along.
  d = r.route("GET", "/dir", "q=1");
  EXPECT_EQ(d.kind, RouteDecision::Redirect);
  EXPECT_EQ(d.location, "/dir/?q=1");
  d = r.route("GET", "/dir/../users/7", "");
  EXPECT_EQ(d.kind, RouteDecision::Redirect);
  EXPECT_EQ(d.location, "/users/7");
  EXPECT_EQ(r.route("GET", "//users/7", "").location, "/users/7");
  EXPECT_EQ(r.route("GET", "/users/%zz", "").kind, RouteDecision::BadPath);
  EXPECT_EQ(r.route("GET", "/p", "").allow, "POST");
}

// A path is decoded before it is cleaned, so escaped dots climb no higher
// than plain ones, and an escaped "/" inside a segment is refused: no
// parameter ever holds a path of its own.
TEST(HttpRouter, DecodesThenCleans) {
  Router r = routerOf({"GET /users/{id}", "GET /files/{path...}"});
  struct Case {
    const char* path;
    RouteDecision::Kind kind;
    const char* location;  // a redirect's
  };
  // "/users/%2e%2e/%2e%2e/etc/passwd" decodes to "/users/../../etc/passwd" and cleans to
  // "/etc/passwd". The redirect is given although no pattern matches that path. The location is
  // escaped again, so a blank stays %20.
  const Case cases[] = {
      {"/users/%2e%2e/%2e%2e/etc/passwd", RouteDecision::Redirect, "/etc/passwd"},
      {"/files/a/%2E%2E/b", RouteDecision::Redirect, "/files/b"},
      {"/files/%2e/b%20c", RouteDecision::Redirect, "/files/b%20c"},
      {"/users/..%2f..%2fetc%2fpasswd", RouteDecision::BadPath, ""},
      {"/users/a%2Fb", RouteDecision::BadPath, ""},
      {"/files/a%2fb/c", RouteDecision::BadPath, ""},
      {"/users/a%20b", RouteDecision::Matched, ""},
  };
  for (const Case& c : cases) {
    RouteDecision d = r.route("GET", c.path, "");
    EXPECT_EQ(d.kind, c.kind) << c.path;
    EXPECT_EQ(d.location, c.location) << c.path;
    for (auto& [name, value] : d.params) EXPECT_EQ(value.find(".."), std::string::npos) << c.path;
  }
}

// The scan does not validate: "{$}", "{}" and an unclosed "{c" simply yield no name, although the
// router refuses "{}" when it is added. The dots of "{path...}" are not part of its name.
TEST(HttpRouter, ParamNamesByPlainScan) {
  using V = std::vector<std::string>;
  EXPECT_EQ(patternParamNames("GET /users/{id}"), V{"id"});
  EXPECT_EQ(patternParamNames("GET /files/{path...}"), V{"path"});
  EXPECT_EQ(patternParamNames("GET /{$}"), V{});
  EXPECT_EQ(patternParamNames("/{}/x"), V{});
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(patternParamNames("/{a}/{b}/{c"), (V{"a", "b"}));
}

}  // namespace
}  // namespace wexel::http
