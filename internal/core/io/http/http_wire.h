// HTTP/1.x on the wire: request parsing and response serialising, over
// byte buffers only (no sockets), so the server's connection loop and a
// fuzzer drive the same code. Boost.Beast does the parsing and writing; its
// headers stay in http_wire.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexel::http {

// Header values by canonical name; a name given twice keeps both values in
// order.
using HeaderTable = std::map<std::string, std::vector<std::string>>;
using Bytes = std::vector<uint8_t>;

struct ParsedRequest {
  std::string method;
  std::string target;  // as on the request line
  unsigned version = 11;  // 10 or 11
  HeaderTable headers;
  std::shared_ptr<Bytes> body = std::make_shared<Bytes>();
  bool keepAlive = true;
  // Set when the header was read but the body could not be (a bad chunk,
  // the peer's end before the declared length, a read time limit): the
  // layer's reason. Such a request is still routed, so that its handler
  // answers it; the connection then closes, its framing being lost.
  std::optional<std::string> bodyError;
};

// A single header field (name or value) of 64 KiB or more is refused with
// 431 whatever headerBytes says: the parser cannot hold a longer one. A
// chunk-size line (the size and its extensions) is held to the same length:
// an unreadable body ("chunk line too long") past it.
constexpr size_t kMaxLineBytes = size_t(64) << 10;
struct WireLimits {
  size_t headerBytes = size_t(1) << 20;
  uint64_t bodyBytes = uint64_t(64) << 20;
};

// One request, fed in pieces. Feed bytes until the result is Complete or
// Failed; the parser takes what it can and tells how much it consumed (the
// rest must be fed again, with more bytes after it).
class RequestParser {
 public:
  enum class State : uint8_t { NeedMore, HeaderDone, Complete, Failed };
  struct Step {
    size_t consumed = 0;
    State state = State::NeedMore;
  };

  explicit RequestParser(WireLimits limits = {});
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // HeaderDone is reported once, when the header has been read and checked
  // (the caller may answer "100 Continue" then) and before any body byte.
  Step feed(std::span<const uint8_t> bytes);
  // The peer closed the connection: a message whose end is the end of the
  // stream completes; anything else fails.
  State finish();
  bool started() const noexcept;
  bool expectsContinue() const noexcept;
  // After HeaderDone: the body length the header declares (none for a
  // chunked body), and the body bytes read so far (the chunks' data only,
  // not their framing or extensions).
  std::optional<uint64_t> declaredLength() const noexcept;
  uint64_t bodySize() const noexcept;
  // Gives up on a body that has begun (the read time limit passed): the
  // request fails with why as its body error. False, and nothing changes,
  // before the header is done or once the request has ended.
  bool abandonBody(std::string why);

  // After Complete, or after Failed with a body error: the request (moved
  // out once).
  ParsedRequest take();
  // After Failed: the reason when the header was read and only the body
  // failed; empty when the request itself was malformed.
  const std::string& bodyError() const noexcept { return bodyError_; }
  // After Failed: the status to answer with and its plain-text reason.
  int failStatus() const noexcept { return failStatus_; }
  const std::string& failReason() const noexcept { return failReason_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  size_t framingLimit_;  // unconsumed chunk framing held at most (the trailer is a header)
  int failStatus_ = 0;
  std::string failReason_;
  std::string bodyError_;
};

// A whole request in one buffer, for tests and fuzzing.
struct ParseOutcome {
  bool ok = false;
  int failStatus = 0;
  std::string failReason;
  size_t consumed = 0;
  ParsedRequest request;
};
ParseOutcome parseRequest(std::span<const uint8_t> bytes, WireLimits limits = {});

// Bytes shared with their owner and never copied on their way out: a reply's
// body, held once by the script's reply and by every connection that is
// still sending it.
struct SharedBytes {
  std::shared_ptr<const void> owner;  // keeps `bytes` valid
  std::span<const uint8_t> bytes;

  static SharedBytes copyOf(std::string_view s);
  static SharedBytes take(Bytes&& b);
  size_t size() const noexcept { return bytes.size(); }
  bool empty() const noexcept { return bytes.empty(); }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

struct ResponseHead {
  int status = 200;
  unsigned version = 11;
  bool keepAlive = true;
  bool headOnly = false;  // a reply to HEAD: the length is sent, the body is not
};
// Serialises a response. Header names that are not tokens are left out and
// line breaks in values become blanks, so a reply's headers cannot split
// the response; Content-Length, Transfer-Encoding and Connection are the
// server's own and are set from the body and head.
std::string serializeResponse(const ResponseHead& head, const HeaderTable& headers, std::span<const uint8_t> body);
// The same response's head alone, for a body of bodySize bytes written after
// it when responseHasBody says so (not for HEAD, 1xx, 204 and 304).
std::string serializeResponseHead(const ResponseHead& head, const HeaderTable& headers, uint64_t bodySize);
bool responseHasBody(const ResponseHead& head) noexcept;
// A plain-text reply: the body, "Content-Type: text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff".
std::string plainTextResponse(const ResponseHead& head, std::string_view text, const HeaderTable& extra = {});

// The reason phrase for a status ("status code 299" for unknown ones).
std::string reasonPhrase(int status);

}  // namespace wexel::http
