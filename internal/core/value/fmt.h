// The message formatter: one implementation of the verbs used in the
// system's messages: %s %d %v %q %T %w %x %X %#x %o %b %g %G %f %e %E %c %U
// %t %%,
// with flags (- + # 0 space), width and precision.
//
// %T names a value's type: <nil> for null, Bool Int Uint Float String
// DateTime for scalars, *Name for reference objects, the bare name for
// value host types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/core/value/error.h"
#include "internal/core/value/value.h"

namespace wexel {

class FmtArg {
 public:
  enum class Tag : uint8_t { Int, Uint, Float, Str, Val, Err, Bool };

  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  FmtArg(I i) noexcept : tag_(Tag::Int), i_(int64_t(i)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  FmtArg(I u) noexcept : tag_(Tag::Uint), u_(uint64_t(u)) {}
  FmtArg(bool b) noexcept : tag_(Tag::Bool), i_(b) {}
  FmtArg(double f) noexcept : tag_(Tag::Float), f_(f) {}
  FmtArg(std::string_view s) noexcept : tag_(Tag::Str), s_(s) {}
  FmtArg(const std::string& s) noexcept : tag_(Tag::Str), s_(s) {}
  FmtArg(const char* s) noexcept : tag_(Tag::Str), s_(s ? s : "") {}
  FmtArg(const Value& v) noexcept : tag_(Tag::Val), v_(&v) {}
  FmtArg(const Error& e) noexcept : tag_(Tag::Err), e_(&e) {}

  Tag tag() const noexcept { return tag_; }
  int64_t i() const noexcept { return i_; }
  uint64_t u() const noexcept { return u_; }
  double f() const noexcept { return f_; }
  std::string_view s() const noexcept { return s_; }
  const Value& v() const noexcept { return *v_; }
  const Error& e() const noexcept { return *e_; }

 private:
  Tag tag_;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
    const Value* v_;
    const Error* e_;
  };
  std::string_view s_;
};

// The format with the arguments put in. A verb is one character (UTF-8).
// A verb without an argument leaves %!v(MISSING), an unknown verb leaves
// %!z(Int=1) (the verb, then the value's %T and %v), arguments left over
// leave %!(EXTRA ...) and a format that ends inside a directive leaves
// %!(NOVERB) in the text; a caller that must not pass on such a text asks
// formatValuesWanted and formatUnknownVerb first.
std::string formatMessageArgs(std::string_view format, const FmtArg* args, size_t n);
// How many arguments the format takes: one per verb, none for %%. None
// when the format ends inside a directive (a % without its verb).
std::optional<size_t> formatValuesWanted(std::string_view format);
// The bytes of the format's first verb that formatMessageArgs does not
// know (a whole character, or one byte that is not UTF-8); empty when
// every verb is known or the format ends inside a directive.
std::string_view formatUnknownVerb(std::string_view format);

template <class... A>
std::string format(std::string_view f, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return formatMessageArgs(f, nullptr, 0);
  } else {
    const FmtArg args[] = {FmtArg(a)...};
    return formatMessageArgs(f, args, sizeof...(A));
  }
}

template <class... A>
[[noreturn, gnu::cold]] void raisef(std::string_view f, const A&... a) {
  raise(format(f, a...));
}

template <class... A>
Error errorf(std::string_view f, const A&... a) {
  return Error(format(f, a...));
}
// errorf with a wrapped cause: the text is formatted with the cause's text
// in place of %w, and the cause stays reachable.
template <class... A>
Error wrapErrorf(const Error& cause, std::string_view f, const A&... a) {
  return Error(format(f, a...), cause);
}

// The type name %T prints for a value.
std::string typeNameOf(const Value& v);
// Printable runes: letters, marks, numbers, punctuation, symbols and the
// ASCII space (what %q shows as is).
bool isPrintRune(int32_t r) noexcept;
// s between double quotes, as %q shows it: printable runes as they are;
// `"` and `\` after a backslash; \a \b \f \n \r \t \v for those controls;
// \xhh for another ASCII control and for each byte of invalid UTF-8;
// \uhhhh or \Uhhhhhhhh for another rune that does not print (lower-case
// hex digits).
std::string quote(std::string_view s);
void appendQuoted(std::string& out, std::string_view s);
// Shortest round-trip %g form (exponent when X < -4 or X >= 6).
std::string formatShortestG(double f);

// "type mismatch: expected %s, got %T"
[[noreturn, gnu::cold]] void raiseTypeMismatch(std::string_view expected, const Value& got);
// "index %d out of range for length %d"
[[noreturn, gnu::cold]] void raiseIndexOutOfRange(int64_t index, int64_t length);

}  // namespace wexel
