/*
 * Converts between HTTP messages and the records scripts hold, in both directions. For an outgoing
 * request, a body setter wraps text, bytes or a stream in a one-shot source, with -1 as the length
 * when only a stream is given. For a received one, NewHttpInReqFromHTTPRequest consumes the parsed
 * message and fills a record, whose form fields are parsed from the body only when asked for.
 * Failures on outgoing requests and responses are raised, while those on received requests come
 * back as a Result. Header lists and header tables convert both ways, keeping repeated names.
 */
#include "internal/core/io/http/http_messages.h"

#include <algorithm>
#include <cstring>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/io/stream/providers.h"
#include "internal/core/value/args.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

// Reads shared bytes from the start. The limit fixes how many bytes a
// ByteList body sends (its length when the body was set); later writes
// into those bytes are still seen.
class BytesIoReader final : public IoReader {
 public:
  BytesIoReader(std::shared_ptr<const http::Bytes> b, int64_t limit) : b_(std::move(b)), limit_(limit) {}
  IoResult Read(std::span<uint8_t> dst) override {
    // The size is read again on every call, since the storage may change between reads. With 8
    // bytes, a limit of 5 and a 4-byte dst, the reads give 4 bytes, then 1, then end of input.
    size_t end = b_->size();
    if (limit_ >= 0) end = std::min(end, size_t(limit_));
    // Must come before the subtraction below: it is unsigned and would wrap if the storage had
    // shrunk below pos_.
    if (pos_ >= end) return IoResult::eof();
    size_t n = std::min(dst.size(), end - pos_);
    std::memcpy(dst.data(), b_->data() + pos_, n);
    pos_ += n;
    return {n, IoStatus::Ok, Error()};
  }

 private:
  std::shared_ptr<const http::Bytes> b_;
  int64_t limit_;
  size_t pos_ = 0;
};

// The size is passed along, so zero bytes in the body survive; the bytes are not checked as text.
std::string bytesAsString(const http::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Int and Uint are formatted separately, so a Uint above the Int range keeps its value. The raise
// has to leave the function, as no return follows it.
std::string coercePathSegment(const Value& v) {
  if (v.isString()) return std::string(v.asString());
  if (v.isInt()) return std::to_string(v.asInt());
  if (v.isUint()) return std::to_string(v.asUint());
  raiseLabelledMismatch("coercePathSegment: expected String, Int, or Uint, got %T", v);
}

}  // namespace

std::shared_ptr<IoReader> newBytesIoReader(std::shared_ptr<const http::Bytes> bytes, int64_t limit) {
  return std::make_shared<BytesIoReader>(std::move(bytes), limit);
}

// ---------------------------------------------------------------- HttpReq

HttpReq::HttpReq()
    : Object(classIdOf<HttpReq>(), kCapTyped),
      hostAddress(makeRef<HttpAddress>()),
      queryParams(makeRef<StringKeyValueList>()),
      headers(makeRef<StringKeyValueList>()) {}

Ref<HttpReq> NewHttpReq() { return makeRef<HttpReq>(); }

void HttpReq::SetBodyFromString(std::string_view text) {
  auto bytes = std::make_shared<http::Bytes>(text.begin(), text.end());
  int64_t n = int64_t(bytes->size());
  // A fresh source starts with `used` false, so setting a body again lets a request that was
  // already sent carry one.
  nativebody = std::make_shared<HttpBodySource>(HttpBodySource{newBytesIoReader(std::move(bytes)), n});
}

void HttpReq::SetBodyFromBytes(const Ref<ByteList>& bytes) {
  int64_t n = bytes->Len();
  // The same n is both the reader's limit and the stated length, so bytes added to the list later
  // are not sent.
  nativebody = std::make_shared<HttpBodySource>(HttpBodySource{newBytesIoReader(bytes->sharedStorage(), n), n});
}

void HttpReq::SetBodyFromTextRead(const Ref<Object>& src) {
  if (!src) raise("HttpReq.SetBodyFromTextRead: nil TextRead");
  Result<std::shared_ptr<IoReader>> r = NewReaderFromTextRead(src);
  // Raised before nativebody is assigned, so a failed call leaves the earlier body in place.
  if (!r) raise(r.error());
  nativebody = std::make_shared<HttpBodySource>(HttpBodySource{std::move(r).value(), -1});
}

void HttpReq::SetBodyFromByteRead(const Ref<Object>& src) {
  if (!src) raise("HttpReq.SetBodyFromByteRead: nil ByteRead");
  Result<std::shared_ptr<IoReader>> r = NewReaderFromByteRead(src);
  if (!r) raise(r.error());
  nativebody = std::make_shared<HttpBodySource>(HttpBodySource{std::move(r).value(), -1});
}

void HttpReq::AppendPathFromList(const AnyList& list) {
  for (int64_t i = 0; i < list.Len(); ++i) {
    path = http::joinPath(path, coercePathSegment(list.At(i)));
  }
}

// ---------------------------------------------------------------- HttpRes

Ref<ByteList> HttpRes::GetBodyAsBytes() const { return makeRef<ByteList>(nativebody); }
std::string HttpRes::GetBodyAsString() const { return bytesAsString(*nativebody); }

Ref<Object> HttpRes::GetBodyAsTextRead() const {
  // Each call wraps the body in a new reader at position 0, so reading one to its end does not use
  // up the next.
  Result<Ref<TextReader>> r = NewTextReaderFromReader(newBytesIoReader(nativebody));
  if (!r) raise(r.error());
  return r.value();
}

Ref<Object> HttpRes::GetBodyAsByteRead() const {
  Result<Ref<ByteReader>> r = NewByteReaderFromBytes(GetBodyAsBytes());
  if (!r) raise(r.error());
  return r.value();
}

// ---------------------------------------------------------------- HttpInReq

void HttpOutRes::SetBodyFromString(const Value& text) {
  auto keep = std::make_shared<const Value>(text);
  // The view is taken from the kept copy, not from `text`, because that copy is the owner stored
  // beside it and lives as long as the body does.
  std::string_view s = keep->asString();
  nativebody = http::SharedBytes{keep, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}};
}

Ref<ByteList> HttpInReq::GetBodyAsBytes() const { return makeRef<ByteList>(nativebody); }
std::string HttpInReq::GetBodyAsString() const { return bytesAsString(*nativebody); }

Result<Ref<StringKeyValueList>> HttpInReq::GetFormParams() const {
  std::string ct = headerFirst(headers.get(), "Content-Type");
  // A missing or empty Content-Type is let through and the body is parsed as a form; only a
  // different type is refused.
  if (!ct.empty()) {
    std::string lower = ct;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // A substring search, so parameters after the type, as in "application/x-www-form-urlencoded;
    // charset=utf-8", still match.
    if (lower.find("application/x-www-form-urlencoded") == std::string::npos) {
      return Error("HttpInReq.getFormParams: Content-Type is not application/x-www-form-urlencoded");
    }
  }
  std::optional<Error> err;
  http::QueryValues q = http::parseQuery(GetBodyAsString(), &err);
  if (err) return *err;
  auto list = makeRef<StringKeyValueList>();
  for (auto& [name, values] : q) {
    if (!values.empty()) list->Add(name, values.front());
  }
  return list;
}

Result<Ref<HttpInReq>> NewHttpInReqFromHTTPRequest(http::ParsedRequest&& req, std::string remoteAddr) {
  if (req.bodyError) return errorf("HttpInReq: read body: %s", *req.bodyError);
  auto in = makeRef<HttpInReq>();
  // A view into req.target, which must stay unmoved until the query has been parsed below.
  std::string_view target = req.target;
  std::string host;
  // The absolute form names the host itself.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && http::equalFold(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      size_t slash = target.find_first_of("/?");
      host = std::string(target.substr(0, slash));
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb?c=1" gives path
  // "/a?b" and query "c=1".
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  std::string_view rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  Result<std::string> path = http::unescape(rawPath, false);
  if (!path) return path.error();
  // A host named by the target wins over the Host header. The lookup relies on the table's keys
  // being canonical, as RequestParser::take makes them.
  if (host.empty()) {
    auto it = req.headers.find("Host");
    if (it != req.headers.end() && !it->second.empty()) host = it->second.front();
  }
  in->method = std::move(req.method);
  in->path = std::move(path).value();
  in->pathParams = NewDynamicObject();
  in->queryParams = NewDynamicObject();
  // No error is asked for here, so a malformed query does not reject the request, unlike a bad
  // escape in the path. For a repeated name the first value is kept.
  for (auto& [name, values] : http::parseQuery(rawQuery)) {
    if (!values.empty()) in->queryParams->Set(name, Value::string(values.front()));
  }
  in->headers = newStringKeyValueListFromHTTPHeader(req.headers);
  in->host = std::move(host);
  in->remoteAddr = std::move(remoteAddr);
  in->nativebody = std::move(req.body);
  return in;
}

// ---------------------------------------------------------------- HttpOutRes

HttpOutRes::HttpOutRes() : Object(classIdOf<HttpOutRes>(), kCapTyped), headers(makeRef<StringKeyValueList>()) {}

// ---------------------------------------------------------------- headers

std::string headerFirst(const StringKeyValueList* list, std::string_view name) {
  if (!list) return "";
  for (const StringKeyValue& kv : list->items()) {
    if (http::equalFold(kv.Key, name)) return kv.Val;
  }
  return "";
}

void applyStringKeyValueListToHTTPHeader(http::HeaderTable& table, const StringKeyValueList* list) {
  if (!list) return;
  // A copy of the pairs, which is why their values can be moved out below without emptying the
  // list.
  std::vector<StringKeyValue> snapshot = list->items();
  // Appends to what the table already holds: pairs whose names differ only in case end up as
  // several values under one key.
  for (StringKeyValue& kv : snapshot) table[http::canonicalHeaderKey(kv.Key)].push_back(std::move(kv.Val));
}

Ref<StringKeyValueList> newStringKeyValueListFromHTTPHeader(const http::HeaderTable& table) {
  auto list = makeRef<StringKeyValueList>();
  // One pair per value, so a name with two values is added twice; names follow the table's order.
  for (const auto& [name, values] : table) {
    for (const std::string& v : values) list->Add(name, v);
  }
  return list;
}

}  // namespace wexel
