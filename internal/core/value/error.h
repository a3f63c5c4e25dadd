// Failures. Inside a run a failure is a C++ exception (Fault) raised with
// raise(...) and caught once per activation of the inner interpreter.
// Host-side operations return error values instead: Error, inside Result<T>.
// Where the two meet, and how to convert: CONTRIBUTING.md, "Failures: raise
// or return".
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wexel {

struct RunFault;

// A host error: its text, and optionally the error it wraps (%w).
class Error {
 public:
  Error() = default;
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  Error(std::string msg, const Error& cause)
      : msg_(std::move(msg)), cause_(std::make_shared<const Error>(cause)) {}

  // An error that is a run's fault: the text is the fault's message and the
  // record stays reachable for reports.
  static Error fromRunFault(std::shared_ptr<const RunFault> f, std::string msg) {
    Error e(std::move(msg));
    e.fault_ = std::move(f);
    return e;
  }

  // A refusal a script may catch: the allocation check's (allocationStatus).
  // raise() raises it, and any error that wraps it, as one (CatchableFault).
  static Error refusal(std::string msg) {
    Error e(std::move(msg));
    e.refusal_ = true;
    return e;
  }

  const std::string& message() const noexcept { return msg_; }
  const Error* cause() const noexcept { return cause_.get(); }
  // Whether this error or a wrapped one is a refusal.
  bool isRefusal() const noexcept {
    for (const Error* e = this; e; e = e->cause())
      if (e->refusal_) return true;
    return false;
  }
  // The run fault this error carries, or the nearest wrapped one.
  const std::shared_ptr<const RunFault>& runFault() const noexcept {
    for (const Error* e = this; e; e = e->cause())
      if (e->fault_) return e->fault_;
    return fault_;
  }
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
  std::shared_ptr<const RunFault> fault_;
  bool refusal_ = false;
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

// A failure raised inside a run. The message is final text; the error it
// was raised from (with its wrapped cause or run fault) stays attached.
class Fault : public std::exception {
 public:
  explicit Fault(std::string msg) : err_(std::move(msg)) {}
  Fault(std::string msg, const Error& cause) : err_(std::move(msg), cause) {}
  explicit Fault(Error e) : err_(std::move(e)) {}
  const char* what() const noexcept override { return err_.message().c_str(); }
  const std::string& message() const noexcept { return err_.message(); }
  const Error* cause() const noexcept { return err_.cause(); }
  const Error& toError() const noexcept { return err_; }

 private:
  Error err_;
};

[[noreturn, gnu::cold]] void raise(std::string msg);
// A refusal (Error::refusal, also wrapped) is raised as one a script may
// catch; any other error as a plain Fault.
[[noreturn, gnu::cold]] void raise(const Error& e);

}  // namespace wexel
