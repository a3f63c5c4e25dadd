// The HTTP server's router on any request path: it decides, never crashes,
// and what it decides holds: no parameter carries a ".." element, a single
// wildcard never holds a "/", and a redirect goes to a clean path (which
// may still be redirected once more, to its subtree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/core/io/http/router.h"

using namespace wexel::http;

namespace {

const Router& router() {
  static const Router r = [] {
    Router r;
    for (const char* p : {"GET /users/{id}", "/files/{path...}", "POST /a/{x}/c", "/dir/", "GET /{$}"})
      if (!r.add(p, 0)) std::abort();
    return r;
  }();
  return r;
}

bool hasDotDotElement(std::string_view v) {
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find('/', start);
    if (end == std::string_view::npos) end = v.size();
    if (v.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  RouteDecision d = router().route("GET", path, "");
  for (const auto& [name, value] : d.params) {
    if (hasDotDotElement(value)) std::abort();
    if (name == "id" && value.find('/') != std::string::npos) std::abort();
  }
  if (d.kind == RouteDecision::Redirect) {
    // At most one more: "/dir" to the subtree "/dir/".
    RouteDecision again = router().route("GET", d.location, "");
    if (again.kind == RouteDecision::Redirect && again.location != d.location + "/") std::abort();
  }
  return 0;
}
