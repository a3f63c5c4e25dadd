#include "internal/core/io/http/client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "internal/core/io/http/url_codec.h"
#include "internal/core/io/library_environment.h"
#include "internal/core/io/optional_libraries.h"
#include "internal/core/value/args.h"
#include "internal/core/value/break_scope.h"
#include "internal/core/value/fmt.h"

namespace wexel {

namespace {

struct ParsedUrl {
  std::string scheme;
  std::string host;  // host[:port], as given
  std::string hostname;
  std::string path;  // decoded
  std::string rawQuery;
};

bool badHostByte(unsigned char c) {
  if (c < 0x20 || c == 0x7f || c == ' ') return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

Result<ParsedUrl> parseUrl(const std::string& text) {
  ParsedUrl u;
  size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return errorf("parse %q: missing protocol scheme", text);
  u.scheme = text.substr(0, sep);
  for (size_t i = 0; i < u.scheme.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(u.scheme[i]);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return errorf("parse %q: first path segment in URL cannot contain colon", text);
  }
  std::string_view rest = std::string_view(text).substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string_view hostPort = authority;
  if (size_t at = hostPort.rfind('@'); at != std::string_view::npos) hostPort = hostPort.substr(at + 1);
  std::string_view hostname = hostPort;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return errorf("parse %q: missing ']' in host", text);
    hostname = hostPort.substr(1, close - 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && after[0] != ':') return errorf("parse %q: invalid port %q after host", text, after);
    if (!after.empty()) hostPort = hostPort.substr(0, close + 1 + after.size());
    std::string_view port = after.empty() ? after : after.substr(1);
    for (char c : port) {
      if (c < '0' || c > '9') return errorf("parse %q: invalid port %q after host", text, after);
    }
  } else if (size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = hostPort.substr(colon + 1);
    for (char c : port) {
      if (c < '0' || c > '9') return errorf("parse %q: invalid port %q after host", text, hostPort.substr(colon));
    }
    hostname = hostPort.substr(0, colon);
  }
  for (unsigned char c : authority) {
    if (badHostByte(c)) return errorf("parse %q: invalid character %q in host name", text, std::string(1, char(c)));
  }
  u.host = std::string(authority);
  u.hostname = std::string(hostname);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  Result<std::string> path = http::unescape(rest, false);
  if (!path) return errorf("parse %q: %s", text, path.error().message());
  u.path = std::move(path).value();
  return u;
}

bool isLoopbackHost(std::string_view h) {
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  if (h.size() > 10 && h.substr(h.size() - 10) == ".localhost") return true;
  return h.substr(0, 4) == "127.";
}

// "Get", "Post" ...: how an exchange error names its request.
std::string methodTitle(const std::string& m) {
  std::string t = m;
  for (size_t i = 0; i < t.size(); ++i) {
    char& c = t[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (i > 0 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return t;
}

// One curl handle per thread: reset before each use, which keeps its
// connection cache, so sends from one task reuse their connections. It also
// remembers the socket it connected last, the one a kept-alive exchange
// most likely runs on (curl names the active socket only after a transfer,
// and forgets it at each reset).
struct ThreadHandle {
  CURL* h = nullptr;
  curl_socket_t lastSocket = CURL_SOCKET_BAD;
  ~ThreadHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

thread_local ThreadHandle tHandle;

int onSocketMade(void* clientp, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<ThreadHandle*>(clientp)->lastSocket = fd;
  return CURL_SOCKOPT_OK;
}

int onSocketClose(void* clientp, curl_socket_t fd) {
  auto* th = static_cast<ThreadHandle*>(clientp);
  if (th->lastSocket == fd) th->lastSocket = CURL_SOCKET_BAD;
  return ::close(fd);
}

// ---------------------------------------------------------------- what libcurl reads on its own

// libcurl reads variables of the environment: at every exchange the proxy
// variables (unless the handle names its proxy and its exceptions), and once,
// when it starts, SSLKEYLOGFILE: it then opens (and creates) that file and
// has every TLS connection write its secrets into it. Its own calls of
// getenv follow its rule (library_environment.h, routed as it loads), and
// its calls of OpenSSL's key-log setting are routed through the check
// below. A thread sending for a task without Env has libcurl see an empty
// environment; one whose task may not both read the environment and write
// files has it see no SSLKEYLOGFILE and gives its TLS connections no key
// log. The start happens inside the first send's scope, so the key log is
// opened only when that send's task may have it; connections made later
// for a task that may not are kept out of it.
using KeylogCallback = void (*)(const void*, const char*);
using SetKeylogFn = void (*)(void*, KeylogCallback);
SetKeylogFn gSetKeylog = nullptr;

constexpr const char* kKeyLogVariable = "SSLKEYLOGFILE";

// The key log needs the same rights as the variable that names it.
bool keyLogAllowed() { return libraryMay(SR::Environment | SR::FileWrite); }

void curlSetKeylog(void* ctx, KeylogCallback cb) { gSetKeylog(ctx, keyLogAllowed() ? cb : nullptr); }

// Routes libcurl's calls, once. True when the key log is kept from tasks
// that may not have it: getenv and the key-log setting are both routed (a
// libcurl over another TLS library, or on a processor where calls cannot be
// routed, leaves the variable to that library).
bool curlRouted() {
  static const bool contained = [] {
    gSetKeylog = reinterpret_cast<SetKeylogFn>(
        gLibcurl.redirectImport("SSL_CTX_set_keylog_callback", reinterpret_cast<void*>(curlSetKeylog)));
    return gLibcurl.environmentRouted() && gSetKeylog;
  }();
  return contained;
}

// Starts libcurl, once, in the scope of the send that comes first.
void curlStarted() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* threadHandle() {
  ThreadHandle& th = tHandle;
  if (!th.h) th.h = curl_easy_init();
  else curl_easy_reset(th.h);
  if (th.h) {
    curl_easy_setopt(th.h, CURLOPT_SOCKOPTFUNCTION, onSocketMade);
    curl_easy_setopt(th.h, CURLOPT_SOCKOPTDATA, &th);
    curl_easy_setopt(th.h, CURLOPT_CLOSESOCKETFUNCTION, onSocketClose);
    curl_easy_setopt(th.h, CURLOPT_CLOSESOCKETDATA, &th);
  }
  return th.h;
}

// A response body as it comes. A small one is one array, grown as any
// array is; past kPiece it goes on in pieces of kPiece that are filled and
// never moved, so no step of its growth copies more than kPiece, however
// much it holds. One array grown to any size is copied whole each time it
// outgrows its room (and held twice meanwhile): a wait as long as the body
// is large, which no break cuts short. What the body holds never passes the
// allocation limit: it is refused once it would pass it, and no array is
// given more room than is left under it. A body of a declared length is one
// array of exactly that size.
class BodyPieces {
 public:
  // The most one step copies and the most a body holds beyond its bytes. A
  // piece this large is mapped by the allocator on its own, so letting it
  // go gives its memory straight back.
  static constexpr uint64_t kPiece = uint64_t(32) << 20;

  // Room for a declared length, before the first byte: refused past the
  // allocation limit like the bytes themselves.
  Status expect(uint64_t declared) {
    if (Status ok = allocationStatus("response body", declared); !ok) return ok;
    pieces_.emplace_back().reserve(size_t(declared));
    held_ = pieces_.back().capacity();
    return {};
  }

  Status append(const uint8_t* p, size_t n) {
    if (Status ok = allocationStatus("response body", size_ + n); !ok) return ok;
    while (n > 0) {
      if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) grow(n);
      http::Bytes& last = pieces_.back();
      const size_t k = std::min(n, last.capacity() - last.size());
      last.insert(last.end(), p, p + k);
      p += k;
      n -= k;
      size_ += k;
    }
    return {};
  }

  // The body as one array. Pieces are let go as they are copied, so the
  // copy holds little more than the body; a break between two pieces ends
  // it (false), and the rest is let go.
  bool take(http::Bytes& out) {
    if (pieces_.size() <= 1) {
      if (!pieces_.empty()) out = std::move(pieces_.front());
    } else {
      out.clear();
      out.reserve(size_t(size_));
      for (http::Bytes& piece : pieces_) {
        if (BreakScope::requested()) return false;
        out.insert(out.end(), piece.begin(), piece.end());
        http::Bytes().swap(piece);
      }
    }
    pieces_.clear();
    size_ = held_ = 0;
    return true;
  }

 private:
  // Room for at least one more byte. Every array is full, so what is held
  // is the body so far, and append's check left room under the limit for
  // the n bytes to come (a limit lowered since leaves a byte, and the next
  // call refuses).
  void grow(size_t n) {
    const uint64_t limit = scriptAllocationLimit();
    const uint64_t room = std::max<uint64_t>(limit > held_ ? limit - held_ : 0, 1);
    if (pieces_.empty()) pieces_.emplace_back();
    http::Bytes& last = pieces_.back();
    const uint64_t had = last.capacity();
    if (pieces_.size() == 1 && had < kPiece) {
      last.reserve(size_t(std::min({grownCapacity(had, had + n), kPiece, had + room})));
    } else {
      pieces_.emplace_back().reserve(size_t(std::min(kPiece, room)));
    }
    held_ += pieces_.back().capacity() - (pieces_.size() == 1 ? had : 0);
  }

  std::vector<http::Bytes> pieces_;  // the first one grows; the others are kPiece or the room left
  uint64_t size_ = 0;  // bytes received
  uint64_t held_ = 0;  // the arrays' room: what the body takes
};

struct Exchange {
  CURL* handle = nullptr;
  http::HeaderTable headers;
  BodyPieces body;
  std::optional<Error> bodyError;  // a body past the allocation limit
  std::shared_ptr<HttpBodySource> upload;
  int64_t uploadLength = -1;  // -1: unknown (chunked)
  int64_t uploaded = 0;
  std::optional<Error> uploadError;
  bool bodyStarted = false;
};

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  try {
    // A body is held whole, so it passes the same check as any script-sized
    // data: at its declared length when it has one, else as it grows. An
    // endless body fails here instead of growing until the process dies.
    Status ok;
    if (!x->bodyStarted) {
      x->bodyStarted = true;
      curl_off_t declared = -1;
      curl_easy_getinfo(x->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      if (declared > 0) ok = x->body.expect(uint64_t(declared));
    }
    if (ok) ok = x->body.append(reinterpret_cast<const uint8_t*>(p), size * n);
    if (!ok) {
      x->bodyError = ok.error();
      return 0;
    }
    return size * n;
  } catch (...) {
    return 0;  // out of memory: curl ends the exchange with a write error
  }
}

// Acknowledges what the connection has received at once. On a kept-alive
// connection the kernel delays its acknowledgements (the exchange looks
// interactive), and a server that writes its headers and its body in two
// small segments holds the body back until the headers are acknowledged:
// every response would wait out the delay (about 40 ms). Asking for a quick
// acknowledgement when the status line arrives sends the pending one now.
void ackNow() {
#if defined(TCP_QUICKACK)
  curl_socket_t fd = tHandle.lastSocket;
  if (fd == CURL_SOCKET_BAD) return;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);  // advice only
#endif
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  try {
    std::string_view line(p, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // Each status line (interim replies, redirects) starts a new header set.
      x->headers.clear();
      ackNow();
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return size * n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    x->headers[http::canonicalHeaderKey(line.substr(0, colon))].emplace_back(value);
    return size * n;
  } catch (...) {
    return 0;
  }
}

// Called by curl at least once a second while it waits, and more often
// while bytes move: a break ends the exchange.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return BreakScope::requested() ? 1 : 0; }

size_t onUpload(char* p, size_t size, size_t n, void* ud) {
  auto* x = static_cast<Exchange*>(ud);
  try {
    if (x->uploadLength == 0) return 0;
    size_t room = size * n;
    if (x->uploadLength > 0) room = size_t(std::min<int64_t>(int64_t(room), x->uploadLength - x->uploaded));
    IoResult r = x->upload->reader->Read({reinterpret_cast<uint8_t*>(p), room});
    if (r.status == IoStatus::Err) {
      x->uploadError = r.err;
      return CURL_READFUNC_ABORT;
    }
    x->uploaded += int64_t(r.n);
    // A body that ends short of its declared length would leave the peer
    // waiting for the rest.
    if (r.n == 0 && room > 0 && x->uploadLength > x->uploaded) {
      x->uploadError = errorf("http: ContentLength=%d with Body length %d", x->uploadLength, x->uploaded);
      return CURL_READFUNC_ABORT;
    }
    return r.n;
  } catch (...) {
    x->uploadError = Error("reading the request body failed");
    return CURL_READFUNC_ABORT;
  }
}

struct SlistGuard {
  curl_slist* l = nullptr;
  ~SlistGuard() { curl_slist_free_all(l); }
  void add(const std::string& s) {
    curl_slist* n = curl_slist_append(l, s.c_str());
    if (n) l = n;
  }
};

}  // namespace

Result<NativePreparedHttpReq> PrepareRequest(HttpReq& req) {
  const HttpAddress& a = *req.hostAddress;
  if (a.host.empty()) return Error("hostAddress.host is required");
  std::string scheme = a.scheme.empty() ? "https" : a.scheme;
  std::string port = a.port != 0 ? format(":%d", a.port) : "";
  Result<ParsedUrl> parsed = parseUrl(format("%s://%s%s", scheme, a.host, port));
  if (!parsed) return wrapErrorf(parsed.error(), "invalid hostAddress: %w", parsed.error());
  ParsedUrl u = std::move(parsed).value();

  std::string_view rest = req.path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (!rest.empty()) {
    if (u.path.empty() || u.path == "/") u.path = "/" + std::string(rest);
    else u.path = http::joinPath(u.path, rest);
  }
  if (req.queryParams->Len() > 0) {
    http::QueryValues q = http::parseQuery(u.rawQuery);
    for (const StringKeyValue& kv : req.queryParams->items()) q[kv.Key].push_back(kv.Val);
    u.rawQuery = http::encodeQuery(q);
  }

  NativePreparedHttpReq p;
  p.body = req.nativebody;
  p.method = !req.method.empty() ? req.method : (p.body ? "POST" : "GET");
  if (!http::isToken(p.method)) return errorf("failed to create request: invalid method %q", p.method);
  p.url = u.scheme + "://" + u.host + http::pathEscape(u.path);
  if (!u.rawQuery.empty()) p.url += "?" + u.rawQuery;
  applyStringKeyValueListToHTTPHeader(p.headers, req.headers.get());
  p.timeoutS = req.timeoutS;
  p.loopback = isLoopbackHost(u.hostname);
  return p;
}

Result<Ref<HttpRes>> SendHttpReq(HttpReq& req, const HttpClientRights& rights) {
  Result<NativePreparedHttpReq> prepared = PrepareRequest(req);
  if (!prepared) return prepared.error();
  NativePreparedHttpReq& p = prepared.value();
  const std::string who = format("%s %q", methodTitle(p.method), p.url);
  for (const auto& [name, values] : p.headers) {
    if (!http::isToken(name)) return errorf("%s: invalid header field name %q", who, name);
    for (const std::string& v : values) {
      if (v.find_first_of("\r\n") != std::string::npos || v.find('\0') != std::string::npos)
        return errorf("%s: invalid header field value for %q", who, name);
    }
  }
  // Checked before curl's first call, the header list's: a missing library is
  // then this send's error, as its other failures are, not a fault raised
  // from inside the call.
  if (!gLibcurl.load()) return errorf("%s: %s", who, gLibcurl.failure());
  LibraryRightsScope scope(rights.refused());
  if (!curlRouted() && !keyLogAllowed()) {
    const char* keyLog = std::getenv(kKeyLogVariable);
    if (keyLog && *keyLog)
      return errorf("%s: %s is set in the environment, and this request may not have its TLS keys written", who,
                    kKeyLogVariable);
  }
  curlStarted();

  SlistGuard hdrs;
  for (const auto& [name, values] : p.headers) {
    for (const std::string& v : values) hdrs.add(v.empty() ? name + ";" : name + ": " + v);
  }
  // curl adds these on its own; the request carries only what the script set.
  auto has = [&](const char* n) { return p.headers.count(n) > 0; };
  if (!has("Accept")) hdrs.add("Accept:");
  if (!has("Expect")) hdrs.add("Expect:");

  CURL* h = threadHandle();
  if (!h) return errorf("%s: cannot make a curl handle", who);
  Exchange x;
  x.handle = h;
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (p.loopback || !rights.env) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Named, so that libcurl takes no proxy from the environment.
  if (!rights.env) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (p.timeoutS > 0) {
    long ms = p.timeoutS > LONG_MAX / 1000 ? LONG_MAX : long(p.timeoutS * 1000);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  }
  if (p.body) {
    x.upload = p.body;
    x.uploadLength = p.body->used ? 0 : p.body->length;
    p.body->used = true;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    if (x.uploadLength >= 0) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(x.uploadLength));
    } else if (!has("Transfer-Encoding")) {
      hdrs.add("Transfer-Encoding: chunked");
    }
    if (!has("Content-Type")) hdrs.add("Content-Type:");
    if (p.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.method.c_str());
  } else if (p.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (p.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    if (!has("Content-Type")) hdrs.add("Content-Type:");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (p.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs.l);

  CURLcode rc = curl_easy_perform(h);
  // The handle outlives this call; nothing of ours may stay in it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    if (x.uploadError) return wrapErrorf(*x.uploadError, "%s: %w", who, *x.uploadError);
    if (x.bodyError) return wrapErrorf(*x.bodyError, "%s: %w", who, *x.bodyError);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return errorf("%s: interrupted", who);
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (x.bodyStarted) return errorf("failed to read response body: %s", why);
    return errorf("%s: %s", who, why);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  auto res = makeRef<HttpRes>();
  res->status = status;
  res->headers = newStringKeyValueListFromHTTPHeader(x.headers);
  if (!x.body.take(*res->nativebody)) return errorf("%s: interrupted", who);
  return res;
}

}  // namespace wexel
