// Beast stays in this file: the parser and the serializer of HTTP/1.x
// messages over plain byte buffers.
#include "internal/core/io/http/http_wire.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/value/fmt.h"

namespace wexel::http {

namespace bhttp = boost::beast::http;

// The request body: Beast's vector body, except that the declared length
// is not reserved up front. It is only the client's word: the room is taken
// as the bytes arrive, which is also when the server counts them against its
// budget.
struct GrowingBody {
  using value_type = std::vector<uint8_t>;
  static uint64_t size(const value_type& b) { return b.size(); }
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<uint64_t>& length, boost::beast::error_code& ec) {
      constexpr uint64_t kUpFront = 64 * 1024;
      if (length) body_.reserve(size_t(std::min(*length, kUpFront)));
      ec = {};
    }
    template <class Buffers>
    size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
      const size_t n = boost::asio::buffer_size(buffers);
      const size_t len = body_.size();
      body_.resize(len + n);
      ec = {};
      return boost::asio::buffer_copy(boost::asio::buffer(body_.data() + len, n), buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};
using BeastParser = bhttp::request_parser<GrowingBody>;

struct RequestParser::Impl {
  BeastParser parser;
  bool headerReported = false;
  // A chunk-size line that came whole in one buffer is seen here; one still
  // arriving is measured as pending framing (badChunkFraming).
  bool chunkLineTooLong = false;
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> onChunkHeader =
      [this](uint64_t size, boost::beast::string_view extensions, boost::beast::error_code& ec) {
        size_t digits = 1;
        for (uint64_t n = size; n >= 16; n /= 16) ++digits;
        if (digits + extensions.size() >= kMaxLineBytes) {
          chunkLineTooLong = true;
          ec = bhttp::error::bad_chunk_extension;
        }
      };
};

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The transfer codings of the request, when there are any we cannot read.
// Only "chunked" alone is understood; the parser would take any other
// coding as "no body", which would let the body pass for a next request.
std::string unsupportedTransferEncoding(const BeastParser::value_type& msg) {
  std::vector<std::string> codings;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    std::string_view v(f.value().data(), f.value().size());
    while (true) {
      size_t comma = v.find(',');
      std::string t = trimmed(v.substr(0, comma));
      if (!t.empty()) codings.push_back(t);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) return "";
  if (codings.size() == 1 && equalFold(codings[0], "chunked")) return "";
  for (const std::string& c : codings) {
    if (!equalFold(c, "chunked")) return c;
  }
  return "chunked";  // given more than once
}

// What the header itself gets wrong beyond the parser's own checks: a
// target byte outside visible ASCII (the parser lets bytes of 0x80 and up
// through), and a second Host line, which leaves the request's authority
// unclear.
std::string badHeader(const BeastParser::value_type& msg) {
  for (char c : msg.target()) {
    if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7F) return "bad target";
  }
  int hosts = 0;
  for (const auto& f : msg) hosts += f.name() == bhttp::field::host;
  if (hosts > 1) return "more than one Host header";
  return "";
}

// Chunk framing the parser has not taken yet: it waits for a line that
// ends in CR LF, so a line ended by a bare LF (or one that never ends)
// would keep the connection waiting for good. The chunk-size line (after
// the CR LF that ends the chunk before it) is held to a header field's
// length; after the last one comes the trailer, a header of up to `limit`.
std::string badChunkFraming(std::span<const uint8_t> pending, size_t limit) {
  size_t lineEnd = std::string_view::npos;
  const size_t lineFrom = pending.size() >= 2 && pending[0] == '\r' && pending[1] == '\n' ? 2 : 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] != '\n') continue;
    if (i == 0 || pending[i - 1] != '\r') return "bad line ending";
    if (i > lineFrom && lineEnd == std::string_view::npos) lineEnd = i - 1;
  }
  const size_t line = (lineEnd == std::string_view::npos ? pending.size() : lineEnd) - lineFrom;
  if (line >= kMaxLineBytes) return "chunk line too long";
  if (pending.size() > limit) return "chunk header too long";
  return "";
}

}  // namespace

RequestParser::RequestParser(WireLimits limits) : impl_(std::make_unique<Impl>()), framingLimit_(limits.headerBytes) {
  impl_->parser.header_limit(uint32_t(std::min<size_t>(limits.headerBytes, UINT32_MAX)));
  impl_->parser.body_limit(limits.bodyBytes);
  impl_->parser.eager(false);
  impl_->parser.on_chunk_header(impl_->onChunkHeader);
}

RequestParser::~RequestParser() = default;

bool RequestParser::started() const noexcept { return impl_->parser.got_some(); }

bool RequestParser::expectsContinue() const noexcept {
  if (!impl_->parser.is_header_done()) return false;
  const auto& msg = impl_->parser.get();
  auto it = msg.find(bhttp::field::expect);
  return it != msg.end() && equalFold(trimmed({it->value().data(), it->value().size()}), "100-continue");
}

std::optional<uint64_t> RequestParser::declaredLength() const noexcept {
  if (!impl_->parser.is_header_done() || impl_->parser.chunked()) return std::nullopt;
  auto n = impl_->parser.content_length();
  if (!n) return std::nullopt;
  return *n;
}

uint64_t RequestParser::bodySize() const noexcept { return impl_->parser.get().body().size(); }

RequestParser::Step RequestParser::feed(std::span<const uint8_t> bytes) {
  Step s;
  if (failStatus_) {
    s.state = State::Failed;
    return s;
  }
  BeastParser& p = impl_->parser;
  auto fail = [&](int status, std::string reason) {
    failStatus_ = status;
    failReason_ = std::move(reason);
    s.state = State::Failed;
    return s;
  };
  while (true) {
    if (p.is_header_done() && !impl_->headerReported) {
      impl_->headerReported = true;
      std::string te = unsupportedTransferEncoding(p.get());
      if (!te.empty()) return fail(501, format("unsupported transfer encoding: %q", te));
      if (std::string bad = badHeader(p.get()); !bad.empty()) return fail(400, "Bad Request: " + bad);
      p.eager(true);
      s.state = State::HeaderDone;
      return s;
    }
    if (p.is_done()) {
      s.state = State::Complete;
      return s;
    }
    if (s.consumed == bytes.size()) {
      s.state = State::NeedMore;
      return s;
    }
    boost::beast::error_code ec;
    size_t n = 0;
    try {
      n = p.put(boost::asio::const_buffer(bytes.data() + s.consumed, bytes.size() - s.consumed), ec);
    } catch (const std::length_error&) {
      // The header table holds a field of up to 64 KiB and throws past it.
      return fail(431, "Request Header Fields Too Large");
    }
    s.consumed += n;
    if (ec == bhttp::error::need_more) {
      s.state = State::NeedMore;
      if (!p.is_header_done() || n == 0) {
        if (impl_->headerReported && p.chunked()) {
          if (std::string bad = badChunkFraming(bytes.subspan(s.consumed), framingLimit_); !bad.empty()) {
            bodyError_ = bad;
            return fail(400, "Bad Request: " + bad);
          }
        }
        return s;
      }
      continue;
    }
    if (ec == bhttp::error::header_limit) return fail(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return fail(413, "Request Entity Too Large");
    if (ec) {
      std::string why = impl_->chunkLineTooLong ? std::string("chunk line too long") : ec.message();
      if (impl_->headerReported) bodyError_ = why;
      return fail(400, "Bad Request: " + why);
    }
    if (n == 0 && !p.is_done() && !(p.is_header_done() && !impl_->headerReported)) {
      s.state = State::NeedMore;
      return s;
    }
  }
}

RequestParser::State RequestParser::finish() {
  if (failStatus_) return State::Failed;
  BeastParser& p = impl_->parser;
  if (p.is_done()) return State::Complete;
  if (!p.got_some()) {  // the parser's end of input wants at least one byte first
    failStatus_ = 400;
    failReason_ = "Bad Request: empty request";
    return State::Failed;
  }
  boost::beast::error_code ec;
  p.put_eof(ec);
  if (!ec && p.is_done()) return State::Complete;
  failStatus_ = 400;
  failReason_ = "Bad Request: " + (ec ? ec.message() : std::string("partial message"));
  if (p.is_header_done()) bodyError_ = ec ? ec.message() : std::string("partial message");
  return State::Failed;
}

bool RequestParser::abandonBody(std::string why) {
  if (failStatus_ || !impl_->headerReported || impl_->parser.is_done()) return false;
  failStatus_ = 400;
  failReason_ = "Bad Request: " + why;
  bodyError_ = std::move(why);
  return true;
}

ParsedRequest RequestParser::take() {
  ParsedRequest r;
  auto& msg = impl_->parser.get();
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.version = msg.version();
  r.keepAlive = msg.keep_alive();
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    r.headers[canonicalHeaderKey(name)].emplace_back(f.value().data(), f.value().size());
  }
  *r.body = std::move(msg.body());
  if (!bodyError_.empty()) {
    r.bodyError = bodyError_;
    r.keepAlive = false;
  }
  return r;
}

ParseOutcome parseRequest(std::span<const uint8_t> bytes, WireLimits limits) {
  ParseOutcome out;
  RequestParser p(limits);
  while (true) {
    RequestParser::Step s = p.feed(bytes.subspan(out.consumed));
    out.consumed += s.consumed;
    if (s.state == RequestParser::State::HeaderDone) continue;
    if (s.state == RequestParser::State::NeedMore) {
      if (p.finish() == RequestParser::State::Complete) break;
      s.state = RequestParser::State::Failed;
    }
    if (s.state == RequestParser::State::Failed) {
      out.failStatus = p.failStatus() ? p.failStatus() : 400;
      out.failReason = p.failReason();
      return out;
    }
    break;
  }
  out.ok = true;
  out.request = p.take();
  return out;
}

std::string reasonPhrase(int status) {
  if (status < 100 || status > 999) return format("status code %d", status);
  auto s = bhttp::int_to_status(unsigned(status));
  if (s == bhttp::status::unknown) return format("status code %d", status);
  auto r = bhttp::obsolete_reason(s);
  return std::string(r.data(), r.size());
}

bool responseHasBody(const ResponseHead& head) noexcept {
  // 1xx, 204 and 304 carry no body and no length; HEAD has the length only.
  const bool bodyless = (head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304;
  return !bodyless && !head.headOnly;
}

std::string serializeResponseHead(const ResponseHead& head, const HeaderTable& headers, uint64_t bodySize) {
  bhttp::response<bhttp::empty_body> res;
  res.version(head.version);
  res.result(unsigned(head.status));
  std::string reason = reasonPhrase(head.status);
  res.reason(reason);
  for (const auto& [name, values] : headers) {
    if (!isToken(name)) continue;
    if (equalFold(name, "Content-Length") || equalFold(name, "Transfer-Encoding") || equalFold(name, "Connection"))
      continue;
    for (std::string v : values) {
      for (char& c : v) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
      }
      res.insert(name, v);
    }
  }
  const bool bodyless = (head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304;
  if (!bodyless) res.content_length(bodySize);
  res.keep_alive(head.keepAlive);
  std::ostringstream os;
  os << res;
  return std::move(os).str();
}

std::string serializeResponse(const ResponseHead& head, const HeaderTable& headers, std::span<const uint8_t> body) {
  std::string out = serializeResponseHead(head, headers, body.size());
  if (responseHasBody(head)) out.append(reinterpret_cast<const char*>(body.data()), body.size());
  return out;
}

SharedBytes SharedBytes::copyOf(std::string_view s) { return take(Bytes(s.begin(), s.end())); }

SharedBytes SharedBytes::take(Bytes&& b) {
  auto owner = std::make_shared<const Bytes>(std::move(b));
  return SharedBytes{owner, {owner->data(), owner->size()}};
}

std::string plainTextResponse(const ResponseHead& head, std::string_view text, const HeaderTable& extra) {
  HeaderTable h = extra;
  h["Content-Type"] = {"text/plain; charset=utf-8"};
  h["X-Content-Type-Options"] = {"nosniff"};
  return serializeResponse(head, h, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace wexel::http
