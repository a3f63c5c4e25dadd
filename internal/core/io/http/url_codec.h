// The one URL and query codec of the HTTP client and server: percent
// escapes, query strings, slash-path clean-up and the canonical form of
// header names. No state, no allocation beyond the results.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/value/error.h"

namespace wexel::http {

// Query values by name. Names iterate in ascending byte order (which is the
// order encodeQuery writes them); values keep the order they were added.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Escapes a query name or value: ASCII letters, digits and - _ . ~ stay, a
// blank becomes "+", every other byte "%XX" in upper-case hexadecimal.
std::string queryEscape(std::string_view s);
// Escapes a path for a request line: unreserved characters and the path's
// own delimiters stay, everything else becomes "%XX".
std::string pathEscape(std::string_view s);
// Decodes "%XX" escapes (and, with plusIsBlank, "+" as a blank). A bad
// escape gives the error `bad percent escape "%zz"`.
Result<std::string> unescape(std::string_view s, bool plusIsBlank);

// name=value pairs joined by "&", names in ascending byte order.
std::string encodeQuery(const QueryValues& q);

// Parses a query string. Pairs are separated by "&"; a pair without "="
// is a name with an empty value. The first failure (a bad escape, or a ";"
// used as a separator) is reported through err, and the pair that caused it
// is skipped; the other pairs are still read.
QueryValues parseQuery(std::string_view raw, std::optional<Error>* err = nullptr);

// The lexical clean-up of slash-separated paths: runs of slashes become one,
// "." segments go, ".." removes the segment before it (dropped at the root,
// kept at the start of a relative path), a trailing slash goes, and a path
// that cleans to nothing is ".".
std::string cleanPath(std::string_view p);
// The non-empty parts joined with "/" and cleaned; two empty parts give "".
std::string joinPath(std::string_view a, std::string_view b);

// Header names in canonical form: the first letter and every letter after a
// hyphen upper case, the others lower case. A name holding a byte that
// header names may not hold is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);
// True for an RFC 9110 token (methods and header names).
bool isToken(std::string_view s) noexcept;
// Case-insensitive ASCII comparison.
bool equalFold(std::string_view a, std::string_view b) noexcept;

}  // namespace wexel::http
