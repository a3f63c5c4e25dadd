// Request parsing over byte buffers (what the connection loop and a fuzzer
// drive): whole buffers and a byte at a time give the same request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "internal/core/io/http/http_wire.h"

namespace wexel::http {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(HttpWire, ByteAtATimeMatchesWholeBuffer) {
  const std::string raw =
      "POST /up?x=1 HTTP/1.1\r\nHost: h\r\ncontent-type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET /next HTTP/1.1\r\n";
  ParseOutcome whole = parseRequest(bytesOf(raw));
  ASSERT_TRUE(whole.ok) << whole.failReason;
  EXPECT_EQ(raw.substr(whole.consumed), "GET /next HTTP/1.1\r\n");

  RequestParser p;
  std::string pending;
  bool headerSeen = false, done = false;
  for (char c : raw) {
    pending += c;
    while (true) {
      RequestParser::Step s = p.feed(bytesOf(pending));
      pending.erase(0, s.consumed);
      if (s.state == RequestParser::State::HeaderDone) {
        headerSeen = true;
        continue;
      }
      ASSERT_NE(s.state, RequestParser::State::Failed) << p.failReason();
      done = s.state == RequestParser::State::Complete;
      break;
    }
    if (done) break;
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(headerSeen);
  ParsedRequest r = p.take();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/up?x=1");
  EXPECT_EQ(std::string(r.body->begin(), r.body->end()), "abcde");
  EXPECT_EQ(std::string(whole.request.body->begin(), whole.request.body->end()), "abcde");
  EXPECT_EQ(r.headers.at("Content-Type").front(), "text/plain");
}

TEST(HttpWire, FailuresAndTheirStatus) {
  struct Case {
    std::string raw;
    int status;
  };
  WireLimits small;
  small.headerBytes = 64;
  small.bodyBytes = 4;
  const Case cases[] = {
      {"NOT HTTP\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(100, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\n", 400},  // cut short
      {"", 400},                              // nothing at all
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /a\xff HTTP/1.1\r\nHost: h\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    ParseOutcome o = parseRequest(bytesOf(c.raw), small);
    EXPECT_FALSE(o.ok) << c.raw;
    EXPECT_EQ(o.failStatus, c.status) << c.raw;
  }
}

// The header table holds a field of up to 64 KiB, whatever the limit of the
// whole header: a longer name or value is refused, not thrown.
TEST(HttpWire, AFieldOver64KiBIsRefusedWith431) {
  const std::string big(70000, 'a');
  for (const std::string& raw : {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\n\r\n",
                                 "GET / HTTP/1.1\r\nHost: h\r\nX-" + big + ": 1\r\n\r\n"}) {
    ParseOutcome o = parseRequest(bytesOf(raw));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.failStatus, 431);
    EXPECT_EQ(o.failReason, "Request Header Fields Too Large");
  }
  ParseOutcome fits = parseRequest(bytesOf("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(60000, 'a') + "\r\n\r\n"));
  EXPECT_TRUE(fits.ok) << fits.failReason;
}

// The parser waits for chunk lines that end in CR LF: framing that could
// never give one is refused as it comes, not waited on.
TEST(HttpWire, ChunkFramingThatWouldNeverEndIsRefused) {
  WireLimits small;
  small.headerBytes = 256;
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string body;
    const char* why;
  };
  const Case cases[] = {
      {"5\nhello\n0\n\n", "bad line ending"},
      {"5\r\nhello\r\n0\r\nX: y\n", "bad line ending"},  // in the trailer
      {std::string(300, '1'), "chunk header too long"},
  };
  for (const Case& c : cases) {
    RequestParser p(small);
    std::string raw = head + c.body;
    std::span<const uint8_t> rest = bytesOf(raw);
    RequestParser::Step s;
    do {
      s = p.feed(rest);
      rest = rest.subspan(s.consumed);
    } while (s.state == RequestParser::State::HeaderDone);
    EXPECT_EQ(s.state, RequestParser::State::Failed) << c.body;
    EXPECT_EQ(p.failStatus(), 400) << c.body;
    EXPECT_EQ(p.bodyError(), c.why) << c.body;
  }
}

// A chunk-size line with its extensions is held to a header field's
// length, whether it comes whole or is still coming; the bytes of the body
// are the chunks' data only. The trailer after the last chunk is a header
// and may be longer.
TEST(HttpWire, ChunkLinesAreCappedLikeHeaderFields) {
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string longExt = ";" + std::string(kMaxLineBytes, 'e');
  const std::string trailer = "X-A: " + std::string(40000, 't') + "\r\nX-B: " + std::string(40000, 't') + "\r\n";
  struct Case {
    std::string body;
    size_t piece;      // fed in pieces of this size, as a socket gives them
    const char* why;   // the body error, or "" when the request completes
    size_t bodySize;
  };
  const Case cases[] = {
      {"1" + longExt + "\r\na\r\n0\r\n\r\n", 1 << 20, "chunk line too long", 0},  // whole in one piece
      {"1" + longExt + "\r\na\r\n0\r\n\r\n", 4096, "chunk line too long", 0},     // still coming
      {"2\r\nab\r\n0" + longExt + "\r\n\r\n", 4096, "chunk line too long", 2},   // the last chunk's line
      {"1;" + std::string(kMaxLineBytes - 100, 'e') + "\r\na\r\n0\r\n\r\n", 4096, "", 1},
      {"3;x=y\r\nabc\r\n0\r\n" + trailer + "\r\n", 4096, "", 3},
  };
  for (const Case& c : cases) {
    RequestParser p;
    const std::string raw = head + c.body;
    std::span<const uint8_t> all = bytesOf(raw);
    size_t fed = 0, avail = 0;
    RequestParser::Step s;
    do {
      avail = std::min(all.size(), avail + c.piece);
      s = p.feed(all.subspan(fed, avail - fed));
      fed += s.consumed;
    } while (s.state == RequestParser::State::HeaderDone ||
             (s.state == RequestParser::State::NeedMore && (s.consumed > 0 || avail < all.size())));
    const std::string label = c.body.substr(0, 20) + "... piece " + std::to_string(c.piece);
    if (*c.why) {
      EXPECT_EQ(s.state, RequestParser::State::Failed) << label;
      EXPECT_EQ(p.failStatus(), 400) << label;
      EXPECT_EQ(p.bodyError(), c.why) << label;
    } else {
      EXPECT_EQ(s.state, RequestParser::State::Complete) << label << ": " << p.failReason();
    }
    EXPECT_EQ(p.bodySize(), c.bodySize) << label;
  }
}

TEST(HttpWire, ResponsesCannotBeSplitByHeaders) {
  HeaderTable h;
  h["X-A"] = {"1\r\nInjected: yes"};
  h["Bad Name"] = {"x"};
  h["Content-Length"] = {"999"};
  std::string body = "ok";
  std::string r = serializeResponse({299, 11, true, false}, h, bytesOf(body));
  EXPECT_EQ(r, "HTTP/1.1 299 status code 299\r\nX-A: 1  Injected: yes\r\nContent-Length: 2\r\n\r\nok");
  r = serializeResponse({204, 11, false, false}, {}, {});
  EXPECT_EQ(r, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  r = serializeResponse({200, 11, true, true}, {}, bytesOf(body));
  EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
}

}  // namespace
}  // namespace wexel::http
