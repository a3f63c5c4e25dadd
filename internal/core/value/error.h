// Failures. Inside a run a failure is a C++ exception (Fault) raised with
// raise(...) and caught once per activation of the inner interpreter.
// Host-side operations return error values instead: Error, inside Result<T>.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wexel {

// A host error: its text, and optionally the error it wraps (%w).
class Error {
 public:
  Error() = default;
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  Error(std::string msg, const Error& cause)
      : msg_(std::move(msg)), cause_(std::make_shared<const Error>(cause)) {}

  const std::string& message() const noexcept { return msg_; }
  const Error* cause() const noexcept { return cause_.get(); }
  // Walks the wrapped chain: true when this error or a wrapped one has `msg`.
  bool is(const std::string& msg) const noexcept {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->msg_ == msg) return true;
    }
    return false;
  }

 private:
  std::string msg_;
  std::shared_ptr<const Error> cause_;
};

// Either a value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error ("error or none").
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};
using Status = Result<void>;

// A failure raised inside a run. The message is final text.
class Fault : public std::exception {
 public:
  explicit Fault(std::string msg) : msg_(std::move(msg)) {}
  Fault(std::string msg, const Error& cause) : msg_(std::move(msg)), cause_(cause) {}
  const char* what() const noexcept override { return msg_.c_str(); }
  const std::string& message() const noexcept { return msg_; }
  const std::optional<Error>& cause() const noexcept { return cause_; }
  Error toError() const { return cause_ ? Error(msg_, *cause_) : Error(msg_); }

 private:
  std::string msg_;
  std::optional<Error> cause_;
};

[[noreturn, gnu::cold]] void raise(std::string msg);
[[noreturn, gnu::cold]] void raise(const Error& e);

}  // namespace wexel
