// The records through which scripts see HTTP traffic: HttpAddress, HttpReq,
// HttpRes, HttpInReq, HttpOutRes and HttpServeJob, with the body sources of
// outgoing requests and the conversions between header lists and header
// tables. The records are shared objects without locks: a request and its
// response belong to one task; a serve job is handed between a server
// thread and one task through pipes, which order every access.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/collections/byte_list.h"
#include "internal/core/collections/list.h"
#include "internal/core/collections/string_key_value_list.h"
#include "internal/core/io/http/http_wire.h"
#include "internal/core/io/stream/platform_io.h"
#include "internal/core/value/object_dynamic.h"

namespace wexel {

class HttpAddress final : public Object {
 public:
  static constexpr const char* kHostName = "HttpAddress";
  static inline Type* languageType = nullptr;
  HttpAddress() : Object(classIdOf<HttpAddress>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  std::string scheme;
  std::string host;
  int64_t port = 0;
};

// The body of an outgoing request: a one-shot byte source, with its length
// when the source knows it (-1 when it does not).
struct HttpBodySource {
  std::shared_ptr<IoReader> reader;
  int64_t length = -1;
  bool used = false;  // sent once: a later send sends an empty body
};

class HttpReq final : public Object {
 public:
  static constexpr const char* kHostName = "HttpReq";
  static inline Type* languageType = nullptr;
  HttpReq();
  Type* WexelType() const override { return languageType; }

  int64_t timeoutS = 0;
  const Ref<HttpAddress> hostAddress;
  std::string method;
  std::string path;
  const Ref<StringKeyValueList> queryParams;
  const Ref<StringKeyValueList> headers;
  std::shared_ptr<HttpBodySource> nativebody;  // none when null

  void SetBodyFromString(std::string_view text);
  // Reads the list's own storage with the length it has now.
  void SetBodyFromBytes(const Ref<ByteList>& bytes);
  // Raise "HttpReq.SetBodyFromTextRead: nil TextRead" and
  // "HttpReq.SetBodyFromByteRead: nil ByteRead" for a missing source.
  void SetBodyFromTextRead(const Ref<Object>& src);
  void SetBodyFromByteRead(const Ref<Object>& src);
  void ClearBody() { nativebody.reset(); }
  // Appends each item (String, Int or Uint) as path segments; other items
  // raise "coercePathSegment: expected String, Int, or Uint, got %T" after
  // the items before them are joined.
  void AppendPathFromList(const AnyList& list);
};

Ref<HttpReq> NewHttpReq();

class HttpRes final : public Object {
 public:
  static constexpr const char* kHostName = "HttpRes";
  static inline Type* languageType = nullptr;
  HttpRes() : Object(classIdOf<HttpRes>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  int64_t status = 0;
  Ref<StringKeyValueList> headers;
  std::shared_ptr<http::Bytes> nativebody = std::make_shared<http::Bytes>();

  Ref<ByteList> GetBodyAsBytes() const;
  std::string GetBodyAsString() const;
  Ref<Object> GetBodyAsTextRead() const;  // a TextReader, labelled "reader"
  Ref<Object> GetBodyAsByteRead() const;  // a ByteReader
};

class HttpInReq final : public Object {
 public:
  static constexpr const char* kHostName = "HttpInReq";
  static inline Type* languageType = nullptr;
  HttpInReq() : Object(classIdOf<HttpInReq>(), kCapTyped) {}
  Type* WexelType() const override { return languageType; }

  std::string method;
  std::string path;
  Ref<DynamicObject> pathParams;
  Ref<DynamicObject> queryParams;
  Ref<StringKeyValueList> headers;
  std::string host;
  std::string remoteAddr;
  std::shared_ptr<http::Bytes> nativebody = std::make_shared<http::Bytes>();

  Ref<ByteList> GetBodyAsBytes() const;
  std::string GetBodyAsString() const;
  // The form fields, first value per name; or the error text.
  Result<Ref<StringKeyValueList>> GetFormParams() const;
};

// Builds the record of a received request. The target's path is decoded
// (a bad escape is the error), its query read into queryParams.
Result<Ref<HttpInReq>> NewHttpInReqFromHTTPRequest(http::ParsedRequest&& req, std::string remoteAddr);

class HttpOutRes final : public Object {
 public:
  static constexpr const char* kHostName = "HttpOutRes";
  static inline Type* languageType = nullptr;
  HttpOutRes();
  Type* WexelType() const override { return languageType; }

  int64_t status = 0;
  const Ref<StringKeyValueList> headers;
  // Shared, never changed in place: the server sends it as it is, to a
  // client that may take long to read it.
  http::SharedBytes nativebody;

  void SetBodyFromString(std::string_view s) { nativebody = http::SharedBytes::copyOf(s); }
  // Shares the String's bytes (a String never changes): a body that a
  // script gives many replies is held once, however many are still going
  // out.
  void SetBodyFromString(const Value& text);
  // A copy: the list may change after the reply.
  void SetBodyFromBytes(const ByteList& l) { nativebody = http::SharedBytes::take(http::Bytes(l.Bytes().begin(), l.Bytes().end())); }
  void ClearBody() { nativebody = {}; }
  int64_t StatusOrDefault() const noexcept { return status == 0 ? 200 : status; }
};

class HttpServeJob final : public Object {
 public:
  static constexpr const char* kHostName = "HttpServeJob";
  static inline Type* languageType = nullptr;
  HttpServeJob(Ref<HttpInReq> q, Ref<HttpOutRes> s, Value replyPipe)
      : Object(classIdOf<HttpServeJob>(), kCapTyped), req(std::move(q)), res(std::move(s)), reply(std::move(replyPipe)) {}
  Type* WexelType() const override { return languageType; }

  const Ref<HttpInReq> req;
  const Ref<HttpOutRes> res;
  const Value reply;
};

// The value of the first pair whose key equals name ignoring case; "" when
// there is none or the list is absent.
std::string headerFirst(const StringKeyValueList* list, std::string_view name);
// Adds every pair (over a snapshot) to the table under its canonical name.
void applyStringKeyValueListToHTTPHeader(http::HeaderTable& table, const StringKeyValueList* list);
Ref<StringKeyValueList> newStringKeyValueListFromHTTPHeader(const http::HeaderTable& table);

// A reader over shared bytes: from the start, at most limit bytes (-1: all).
std::shared_ptr<IoReader> newBytesIoReader(std::shared_ptr<const http::Bytes> bytes, int64_t limit = -1);

}  // namespace wexel
