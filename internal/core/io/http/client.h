// The HTTP client behind HttpDialer, over libcurl (plain and TLS). Each
// send builds the URL from the request's address, path and query, makes
// the exchange on a curl handle kept per thread (so connections are reused
// between sends of one thread) and reads the whole response.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/core/io/http/http_messages.h"
#include "internal/core/value/word_bits.h"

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

// What libcurl may do on behalf of the task that sends, beyond what the
// request names: read the process environment (the proxy variables
// http_proxy, https_proxy, all_proxy and no_proxy, which steer a request
// through a proxy with its credentials) and write the TLS key log the
// variable SSLKEYLOGFILE names, which takes both rights. Host code has them
// all.
struct HttpClientRights {
  bool env = true;
  bool fileWrite = true;
  // The same as the SR bits refused, for a LibraryRightsScope.
  uint32_t refused() const noexcept { return (env ? 0 : SR::Environment) | (fileWrite ? 0 : SR::FileWrite); }
};

// Errors: "hostAddress.host is required", "invalid hostAddress: %w",
// "failed to create request: %w".
Result<NativePreparedHttpReq> PrepareRequest(HttpReq& req);
// The response, whatever its status; or the error of the exchange, or
// "failed to read response body: %w". A body beyond the allocation limit
// fails the exchange with that check's message ("<method> <url>: response
// body: cannot allocate N bytes"); a break of the enclosing BreakScope ends
// it with "<method> <url>: interrupted".
Result<Ref<HttpRes>> SendHttpReq(HttpReq& req, const HttpClientRights& rights = {});

}  // namespace wexel
