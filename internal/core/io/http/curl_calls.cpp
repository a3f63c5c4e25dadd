// libcurl's functions the HTTP client calls, opened on the first request
// (see shared_library.h).

// The definitions below take curl_easy_setopt's value by its option's type,
// so the header's type-checking macros stay off in this file.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "internal/core/io/optional_libraries.h"

#define WEXEL_LIBCURL(name) WEXEL_LIBRARY_FUNCTION(wexel::gLibcurl, name)
#define WEXEL_LIBCURL_RELEASE(name) WEXEL_LIBRARY_RELEASE(wexel::gLibcurl, name)

// clang warns of va_start after an enum parameter, as if the enum were
// promoted; CURLoption and CURLINFO are int-sized and passed as ints, so the
// variable arguments start where the calling convention puts them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

void curl_easy_cleanup(CURL* a0) { if (auto f = WEXEL_LIBCURL_RELEASE(curl_easy_cleanup)) f(a0); }
// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* a0, CURLINFO a1, ...) {
  va_list ap;
  va_start(ap, a1);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return WEXEL_LIBCURL(curl_easy_getinfo)(a0, a1, out);
}
CURL* curl_easy_init() { return WEXEL_LIBCURL(curl_easy_init)(); }
CURLcode curl_easy_perform(CURL* a0) { return WEXEL_LIBCURL(curl_easy_perform)(a0); }
void curl_easy_reset(CURL* a0) { return WEXEL_LIBCURL(curl_easy_reset)(a0); }
// An option's number says the type of its one value: a long, an object or
// function pointer, a curl_off_t, or a blob pointer.
CURLcode curl_easy_setopt(CURL* a0, CURLoption a1, ...) {
  va_list ap;
  va_start(ap, a1);
  CURLcode rc;
  if (a1 < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    rc = WEXEL_LIBCURL(curl_easy_setopt)(a0, a1, v);
  } else if (a1 >= CURLOPTTYPE_OFF_T && a1 < CURLOPTTYPE_BLOB) {
    curl_off_t v = va_arg(ap, curl_off_t);
    rc = WEXEL_LIBCURL(curl_easy_setopt)(a0, a1, v);
  } else {
    void* v = va_arg(ap, void*);
    rc = WEXEL_LIBCURL(curl_easy_setopt)(a0, a1, v);
  }
  va_end(ap);
  return rc;
}
const char* curl_easy_strerror(CURLcode a0) { return WEXEL_LIBCURL(curl_easy_strerror)(a0); }
CURLcode curl_global_init(long a0) { return WEXEL_LIBCURL(curl_global_init)(a0); }
curl_slist* curl_slist_append(curl_slist* a0, const char* a1) { return WEXEL_LIBCURL(curl_slist_append)(a0, a1); }
void curl_slist_free_all(curl_slist* a0) { if (auto f = WEXEL_LIBCURL_RELEASE(curl_slist_free_all)) f(a0); }

}  // extern "C"
