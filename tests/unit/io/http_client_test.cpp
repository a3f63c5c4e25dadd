// The client against our own server on 127.0.0.1: bodies and their sources,
// headers as sent and received, methods, statuses, time limits; and the
// records' own operations (form fields, header lookups).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "internal/core/io/http/client.h"
#include "internal/core/session/http_listener.h"
#include "internal/core/io/stream/providers.h"
#include "tests/unit/support/http_serving.h"
#include "tests/unit/support/native_call.h"

namespace wexel {
namespace {

// Every request to /echo... is answered with its method, its header lines
// (sorted by name) and its body; /status/<n> with status n; /hang never.
class HttpClientTest : public test::NativeCallTest {
 protected:
  // Two queues part the requests: the worker answers what lands in `jobs`, while nothing pulls
  // from `hung` before TearDown, so a request to /hang stays open for as long as the client is
  // willing to wait.
  void SetUp() override {
    NativeCallTest::SetUp();
    listener = test::newTestListener();
    jobs = NewPipe(8);
    hung = NewPipe(8);
    listener->Handle("/echo", "echo", 0, jobs);
    listener->Handle("/status/{n}", "status", 0, jobs);
    listener->Handle("/hang", "hang", 0, hung);
    listener->Handle("/redirect", "redirect", 0, jobs);
    port = test::startListening(*listener, listenThread, listenResult);
    // The path picks the reply, and the last branch takes whatever is neither /echo nor /redirect,
    // which with these routes is /status/{n}. A new route on `jobs` needs its own branch here, or
    // it ends in the number parsing below.
    worker = test::answerJobs(jobs, [](HttpServeJob& job) {
      if (job.req->path == "/echo") {
        // The reply is the method, one "Name: value" line per header, a blank line and the body. A
        // GET without a body therefore ends in two line ends: the last header's and the blank
        // line's.
        std::string text = job.req->method + "\n";
        for (const StringKeyValue& kv : job.req->headers->items()) text += kv.Key + ": " + kv.Val + "\n";
        text += "\n" + job.req->GetBodyAsString();
        job.res->SetBodyFromString(text);
        // The same name in two spellings, so a test can see whether both lines arrive, in which
        // order and under which name.
        job.res->headers->Add("x-reply", "a");
        job.res->headers->Add("X-Reply", "b");
      } else if (job.req->path == "/redirect") {
        // To where the request's X-Location header says.
        job.res->status = 302;
        // The target goes back unchecked, so a test can name a scheme other than http and leave
        // the refusal to the client.
        job.res->headers->Add("Location", headerFirst(job.req->headers.get(), "X-Location"));
      } else {
        // For /status/404 the parameter is "404". std::stoll throws on text that is not a number,
        // so tests must ask for numeric statuses.
        job.res->status = std::stoll(job.req->pathParams->Get("n").asString().data());
      }
    });
  }
  // The order matters. Hung jobs are answered first, then the listener is shut down and its thread
  // joined, and only then is `jobs` closed, so the worker's queue stays open while the listener
  // runs. Both threads must be joined here, because destroying a joinable std::thread ends the
  // process.
  void TearDown() override {
    // Jobs nobody answered: closing their reply pipes answers them with 500.
    hung->Close();
    // Pull still hands out jobs queued before the Close and reports false once none are left.
    // Without the Close above, this loop would wait on an empty pipe.
    while (true) {
      auto [v, ok] = hung->Pull();
      if (!ok) break;
      v.objectAs<HttpServeJob>()->reply.objectAs<Pipe>()->Close();
    }
    EXPECT_TRUE(listener->Shutdown().ok());
    listenThread.join();
    jobs->Close();
    worker.join();
  }

  // The method is left unset, so the client chooses it: GET without a body, POST with one. Tests
  // change the returned record before sending it.
  Ref<HttpReq> request(const std::string& path) {
    Ref<HttpReq> r = NewHttpReq();
    r->hostAddress->scheme = "http";
    r->hostAddress->host = "127.0.0.1";
    r->hostAddress->port = port;
    r->path = path;
    return r;
  }
  // Folds both outcomes into one string so a test can compare with a single EXPECT_EQ. The status
  // and headers are lost on the way, so tests that need them call SendHttpReq themselves.
  std::string send(HttpReq& r) {
    Result<Ref<HttpRes>> res = SendHttpReq(r);
    return res ? res.value()->GetBodyAsString() : "ERROR: " + res.error().message();
  }

  Ref<HttpListener> listener;
  // `jobs` is drained by the worker, `hung` only by TearDown.
  Ref<Pipe> jobs, hung;
  std::thread listenThread, worker;
  Status listenResult;
  int port = 0;
};

// The echo is compared as a whole, so a header the client added by itself, such as the Accept line
// libcurl sends by default, would fail the test. Repeated headers must arrive as separate lines in
// the order they were added.
TEST_F(HttpClientTest, SendsOnlyTheHeadersTheScriptSet) {
  Ref<HttpReq> r = request("/echo");
  r->headers->Add("x-trace", "1");
  r->headers->Add("X-Trace", "2");
  std::string want = "GET\nHost: 127.0.0.1:" + std::to_string(port) + "\nX-Trace: 1\nX-Trace: 2\n\n";
  EXPECT_EQ(send(*r), want);
  r->SetBodyFromString("abc");
  // Setting a body turns the unset method into POST and declares the length, here 3 for "abc".
  want = "POST\nContent-Length: 3\nHost: 127.0.0.1:" + std::to_string(port) + "\nX-Trace: 1\nX-Trace: 2\n\nabc";
  EXPECT_EQ(send(*r), want);
  // The body was used up; the method stays POST.
  want = "POST\nContent-Length: 0\nHost: 127.0.0.1:" + std::to_string(port) + "\nX-Trace: 1\nX-Trace: 2\n\n";
  EXPECT_EQ(send(*r), want);
}

// Three kinds of source: a byte list, whose length is known, and a text and a byte reader, which
// are read while sending. The lower-case method shows that a method set by hand is sent as
// spelled.
TEST_F(HttpClientTest, BodySources) {
  Ref<HttpReq> r = request("/echo");
  r->method = "put";
  Ref<ByteList> bytes = NewByteListFromString("abc");
  r->SetBodyFromBytes(bytes);
  bytes->storage()[0] = 'X';  // seen: the list's own storage
  bytes->Append('d');         // not seen: the length was fixed
  std::string got = send(*r);
  EXPECT_EQ(got.substr(0, 4), "put\n");
  // The list held "abc" when it was set, so three bytes are sent. The overwritten first byte shows
  // and the appended one does not, which gives "Xbc".
  EXPECT_EQ(got.substr(got.size() - 4), "\nXbc");

  r = request("/echo");
  r->SetBodyFromTextRead(NewTextReaderFromString("héllo"));
  got = send(*r);
  // A text reader cannot say its length beforehand, so the body goes out chunked instead of with a
  // Content-Length.
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  // Seven bytes: the line end and "héllo", whose é takes two bytes in UTF-8.
  EXPECT_EQ(got.substr(got.size() - 7), "\nhéllo");

  r = request("/echo");
  r->SetBodyFromByteRead(NewByteReaderFromBytes(NewByteListFromString("xyz")).value());
  got = send(*r);
  EXPECT_EQ(got.substr(got.size() - 4), "\nxyz");
}

// An error status is still a completed exchange: 404 and 500 come back as a response, and a failed
// Result is kept for exchanges that did not complete.
TEST_F(HttpClientTest, ResponsesWhateverTheirStatus) {
  for (int64_t status : {200, 201, 404, 500}) {
    Result<Ref<HttpRes>> res = SendHttpReq(*request("/status/" + std::to_string(status)));
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res.value()->status, status);
  }
  Result<Ref<HttpRes>> res = SendHttpReq(*request("/echo"));
  ASSERT_TRUE(res.ok());
  // The lookup ignores case and gives the first of the two values.
  EXPECT_EQ(headerFirst(res.value()->headers.get(), "x-reply"), "a");
  std::string all;
  for (const StringKeyValue& kv : res.value()->headers->items()) {
    // This comparison is exact, so it also shows that "x-reply" and "X-Reply" both arrive as
    // "X-Reply". The values join to "ab" only if their order was kept.
    if (kv.Key == "X-Reply") all += kv.Val;
  }
  EXPECT_EQ(all, "ab");
  // Two text readers over one body are independent.
  Ref<Object> a = res.value()->GetBodyAsTextRead();
  Ref<Object> b = res.value()->GetBodyAsTextRead();
  // The body begins with "GET". Reader `a` takes G and E, and `b` must still begin at G, which a
  // shared position would break.
  EXPECT_EQ(a->asTextRead()->GetNextRune().first, 'G');
  EXPECT_EQ(a->asTextRead()->GetNextRune().first, 'E');
  EXPECT_EQ(b->asTextRead()->GetNextRune().first, 'G');
  // Reading a response body does not use it up, unlike sending a request body: two reads in a row
  // give the same text.
  EXPECT_EQ(res.value()->GetBodyAsString(), res.value()->GetBodyAsString());
}

// One failure while waiting for the reply and two from values the client refuses. Each message
// begins with the method and the URL.
TEST_F(HttpClientTest, ExchangeErrors) {
  Ref<HttpReq> r = request("/hang");
  // In seconds. The reply never comes, so this limit is what ends the send, and the test takes
  // about that long.
  r->timeoutS = 1;
  std::string got = send(*r);
  EXPECT_EQ(got.rfind("ERROR: Get \"http://127.0.0.1:" + std::to_string(port) + "/hang\": ", 0), 0u) << got;
  // The first letter is left out so that both "Timed out" and "timed out" match, since the wording
  // after the URL is not the client's own.
  EXPECT_NE(got.find("imed out"), std::string::npos) << got;

  r = request("/echo");
  // Sent as it stands, this value would end its line and start a second header.
  r->headers->Add("X-Bad", "a\r\nInjected: 1");
  EXPECT_EQ(send(*r), "ERROR: Get \"http://127.0.0.1:" + std::to_string(port) +
                          "/echo\": invalid header field value for \"X-Bad\"");

  r = request("/echo");
  r->hostAddress->scheme = "file";
  got = send(*r);
  EXPECT_EQ(got.rfind("ERROR: Get \"file://", 0), 0u) << got;
}

// Every value a script puts in a request, each a way to have libcurl do
// more than an HTTP exchange: another of its protocols named by the scheme
// or by a redirect (files, ftp, dict, gopher, telnet, mail ... are all
// libcurl's), a header or a method that would add lines to the request,
// a host that would carry more than a host. Each is refused before anything
// is sent, with a message that names the value; the server sees none of
// them (only the redirects' first requests reach it).
TEST_F(HttpClientTest, ValuesThatWouldReachPastHttp) {
  // URLs carry the port only when it is not 0, so the cases that set port 0 expect the bare host
  // instead of this text.
  const std::string at = "127.0.0.1:" + std::to_string(port);
  // The tail of libcurl's own message. It names the protocol in lower case even where the URL
  // keeps "FILE" as it was given.
  const std::string notHttp = " not supported or disabled in libcurl";
  const struct {
    const char* name;
    // Changes a ready request for /echo. It is a std::function because one redirect case captures
    // `at`. The NUL case passes a length of 3, as a plain literal would stop at the NUL and leave
    // a valid "1".
    std::function<void(HttpReq&)> set;
    // The text after "ERROR: ". For a redirect it names the first URL, not the target. Line breaks
    // inside a refused name, method or host appear as \r and \n.
    std::string want;
  } cases[] = {
      {"file scheme", [](HttpReq& r) { r.hostAddress->scheme = "file"; r.hostAddress->port = 0; r.path = "/etc/passwd"; },
       "Get \"file://127.0.0.1/etc/passwd\": Protocol \"file\"" + notHttp},
      {"upper-case file scheme",
       [](HttpReq& r) { r.hostAddress->scheme = "FILE"; r.hostAddress->host = "localhost"; r.hostAddress->port = 0; r.path = "/etc/passwd"; },
       "Get \"FILE://localhost/etc/passwd\": Protocol \"file\"" + notHttp},
      {"file scheme with a port", [](HttpReq& r) { r.hostAddress->scheme = "file"; },
       "Get \"file://" + at + "/echo\": URL using bad/illegal format or missing URL"},
      {"ftp", [](HttpReq& r) { r.hostAddress->scheme = "ftp"; }, "Get \"ftp://" + at + "/echo\": Protocol \"ftp\"" + notHttp},
      {"dict", [](HttpReq& r) { r.hostAddress->scheme = "dict"; }, "Get \"dict://" + at + "/echo\": Protocol \"dict\"" + notHttp},
      {"gopher", [](HttpReq& r) { r.hostAddress->scheme = "gopher"; },
       "Get \"gopher://" + at + "/echo\": Protocol \"gopher\"" + notHttp},
      {"telnet", [](HttpReq& r) { r.hostAddress->scheme = "telnet"; },
       "Get \"telnet://" + at + "/echo\": Protocol \"telnet\"" + notHttp},
      {"smtp", [](HttpReq& r) { r.hostAddress->scheme = "smtp"; }, "Get \"smtp://" + at + "/echo\": Protocol \"smtp\"" + notHttp},
      {"redirect to a file", [](HttpReq& r) { r.path = "/redirect"; r.headers->Add("X-Location", "file:///etc/passwd"); },
       "Get \"http://" + at + "/redirect\": Protocol \"file\"" + notHttp},
      {"redirect to dict", [&](HttpReq& r) { r.path = "/redirect"; r.headers->Add("X-Location", "dict://" + at + "/x"); },
       "Get \"http://" + at + "/redirect\": Protocol \"dict\"" + notHttp},
      {"header value with CR LF", [](HttpReq& r) { r.headers->Add("X-A", "1\r\nX-B: 2"); },
       "Get \"http://" + at + "/echo\": invalid header field value for \"X-A\""},
      {"header value with LF", [](HttpReq& r) { r.headers->Add("X-A", "1\nX-B: 2"); },
       "Get \"http://" + at + "/echo\": invalid header field value for \"X-A\""},
      {"header value with NUL", [](HttpReq& r) { r.headers->Add("X-A", std::string("1\0X", 3)); },
       "Get \"http://" + at + "/echo\": invalid header field value for \"X-A\""},
      {"header name with a colon", [](HttpReq& r) { r.headers->Add("X-A: 1\r\nX-B", "2"); },
       "Get \"http://" + at + "/echo\": invalid header field name \"X-A: 1\\r\\nX-B\""},
      {"header name with a semicolon", [](HttpReq& r) { r.headers->Add("X-A;", "2"); },
       "Get \"http://" + at + "/echo\": invalid header field name \"X-A;\""},
      {"method with a request line", [](HttpReq& r) { r.method = "GET /x HTTP/1.1\r\nX-B: 2\r\n"; },
       "failed to create request: invalid method \"GET /x HTTP/1.1\\r\\nX-B: 2\\r\\n\""},
      {"method with a blank", [](HttpReq& r) { r.method = "GET /x"; }, "failed to create request: invalid method \"GET /x\""},
      {"host with CR LF", [](HttpReq& r) { r.hostAddress->host = "127.0.0.1\r\nX-B: 2"; },
       "invalid hostAddress: parse \"http://127.0.0.1\\r\\nX-B: 2:" + std::to_string(port) +
           "\": invalid character \"\\r\" in host name"},
  };
  for (const auto& c : cases) {
    // A new request for each case, so one case's values cannot leak into the next.
    Ref<HttpReq> r = request("/echo");
    c.set(*r);
    EXPECT_EQ(send(*r), "ERROR: " + c.want) << c.name;
  }
}

// No server is needed here, so the test stands outside the fixture and has to register the
// built-in types itself.
TEST(HttpRecords, FormParamsAndHeaderLookup) {
  test::ensureBuiltInTypes();
  struct Case {
    const char* contentType;
    const char* body;
    const char* want;  // name=value pairs sorted, or the error
  };
  // The content type is matched without regard to case or parameters, and a missing one is
  // accepted as a form. For "a=1&a=2&b=x+y" only the first `a` is kept and the plus becomes a
  // blank: "a=1,b=x y".
  const Case cases[] = {
      {"Application/X-WWW-Form-Urlencoded; charset=utf-8", "a=1&a=2&b=x+y", "a=1,b=x y"},
      {"", "k=%41", "k=A"},
      {"application/json", "a=1", "HttpInReq.getFormParams: Content-Type is not application/x-www-form-urlencoded"},
      {"", "a=%zz", "bad percent escape \"%zz\""},
      {"", "a=1;b=2", "\";\" is not a separator"},
  };
  for (const Case& c : cases) {
    auto in = makeRef<HttpInReq>();
    in->headers = makeRef<StringKeyValueList>();
    // An empty content type in the table means that the header is absent, not that it is present
    // and empty.
    if (*c.contentType) in->headers->Add("Content-Type", c.contentType);
    in->nativebody->assign(c.body, c.body + std::strlen(c.body));
    Result<Ref<StringKeyValueList>> r = in->GetFormParams();
    std::string got;
    if (!r) {
      got = r.error().message();
    } else {
      for (const StringKeyValue& kv : r.value()->items()) got += (got.empty() ? "" : ",") + kv.Key + "=" + kv.Val;
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
  auto list = makeRef<StringKeyValueList>();
  list->Add("Content-Type", "text/plain");
  EXPECT_EQ(headerFirst(list.get(), "content-type"), "text/plain");
  EXPECT_EQ(headerFirst(list.get(), "accept"), "");
  // A missing header list reads like an empty one.
  EXPECT_EQ(headerFirst(nullptr, "accept"), "");
  auto out = makeRef<HttpOutRes>();
  EXPECT_EQ(out->StatusOrDefault(), 200);
  out->status = 404;
  EXPECT_EQ(out->StatusOrDefault(), 404);
  Ref<ByteList> b = NewByteListFromString("ab");
  // The outgoing response takes a copy, so the later write to the list does not show. A request's
  // SetBodyFromBytes differs: it goes on reading the list's own storage, as BodySources shows.
  out->SetBodyFromBytes(*b);
  b->storage()[0] = 'z';
  EXPECT_EQ(out->nativebody.view(), "ab");
}

TEST(HttpRecords, InReqFromRequest) {
  test::ensureBuiltInTypes();
  // The length must match the literal: 32 bytes of request line, 11 of host, 19 of content-length,
  // 2 for the blank line and 2 of body make 66. Change the text and this number has to follow.
  http::ParseOutcome p = http::parseRequest(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>("POST /a%20b?a=1&a=2&c HTTP/1.1\r\nhost: h:1\r\ncontent-length: 2\r\n\r\nhi"), 66));
  ASSERT_TRUE(p.ok) << p.failReason;
  // The parsed request is moved from, so only `in` is looked at afterwards.
  Result<Ref<HttpInReq>> in = NewHttpInReqFromHTTPRequest(std::move(p.request), "127.0.0.1:5");
  ASSERT_TRUE(in.ok());
  // The query is cut off and %20 is decoded.
  EXPECT_EQ(in.value()->path, "/a b");
  EXPECT_EQ(in.value()->host, "h:1");
  EXPECT_EQ(in.value()->remoteAddr, "127.0.0.1:5");
  // Of the two values for `a` the first is returned, and `c`, which has no "=", reads as an empty
  // string.
  EXPECT_EQ(in.value()->queryParams->Get("a").asString(), "1");
  EXPECT_EQ(in.value()->queryParams->Get("c").asString(), "");
  EXPECT_EQ(headerFirst(in.value()->headers.get(), "Content-Length"), "2");
  // The host line was sent first, so a front entry of Content-Length shows that the list is
  // ordered by name and that names are brought to their canonical spelling.
  EXPECT_EQ(in.value()->headers->items().front().Key, "Content-Length");
  EXPECT_EQ(in.value()->GetBodyAsString(), "hi");
}

}  // namespace
}  // namespace wexel
