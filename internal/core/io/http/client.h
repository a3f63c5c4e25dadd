// The HTTP client behind HttpDialer, over libcurl (plain and TLS). Each
// send builds the URL from the request's address, path and query, makes
// the exchange on a curl handle kept per thread (so connections are reused
// between sends of one thread) and reads the whole response.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/io/http/http_messages.h"

namespace wexel {

// The request prepared for sending (one use).
struct NativePreparedHttpReq {
  std::string url;      // rendered, path escaped
  std::string method;
  std::shared_ptr<HttpBodySource> body;  // none when null
  http::HeaderTable headers;
  int64_t timeoutS = 0;
  bool loopback = false;  // never sent through a proxy
};

// Errors: "hostAddress.host is required", "invalid hostAddress: %w",
// "failed to create request: %w".
Result<NativePreparedHttpReq> PrepareRequest(HttpReq& req);
// The response, whatever its status; or the error of the exchange, or
// "failed to read response body: %w". A body beyond the allocation limit
// fails the exchange with that check's message ("<method> <url>: response
// body: cannot allocate N bytes"); a break of the enclosing BreakScope ends
// it with "<method> <url>: interrupted".
Result<Ref<HttpRes>> SendHttpReq(HttpReq& req);

}  // namespace wexel
