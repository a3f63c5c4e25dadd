// Optional libraries opened on first use. A script that never plays a sound,
// opens a database connection, sends an HTTP request or hashes a password
// should not pay for loading those libraries, and everything they pull in,
// at every start of the program. Each of them is opened with dlopen the first
// time one of its functions is called; the functions the program calls are
// defined beside their callers (the *_calls.cpp files) with the library's own
// signatures, each forwarding to the library's function looked up once.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "internal/core/io/library_environment.h"

namespace wexel {

class SharedLibrary {
 public:
  // `soname` is the file dlopen looks for ("libpq.so.5"); `what` names the
  // library in the message when it cannot be loaded. `environment` is what
  // the library may read of the process environment (library_environment.h):
  // a rule with a route has the library's own calls of getenv reach it from
  // the moment it loads, before anything can call into it.
  constexpr SharedLibrary(const char* soname, const char* what,
                          const LibraryEnvironment* environment = nullptr) noexcept
      : soname_(soname), what_(what), environment_(environment) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const char* soname() const noexcept { return soname_; }

  // Opens the library the first time; false when it cannot be loaded.
  bool load() noexcept;
  // Why the library cannot be loaded, as the message a script sees:
  // "<what> (<soname>) is not available: <reason>". Empty while it loads.
  std::string failure();

  // The library's function `name`, as a pointer of type F. Raises the load
  // failure, or a missing-symbol failure, as a fault.
  template <class F>
  F function(const char* name) {
    return reinterpret_cast<F>(symbol(name));
  }
  // The same without raising: null when the library or the function is
  // missing, for a call the program can do without.
  template <class F>
  F functionIfAny(const char* name) noexcept {
    return reinterpret_cast<F>(symbolIfAny(name));
  }

  // Has the library's own calls of `name`, a function it takes from another
  // library (the C library's getenv, say), reach `to` instead, and gives the
  // function they reached before: the program can then see, per thread,
  // what the library would read on its own. Null when the library is
  // missing, does not call `name`, or its calls cannot be rerouted on this
  // platform (then nothing changed). The library's slots for the function
  // are rewritten in place: a caller does it once, right after load() and
  // before anything calls into the library.
  void* redirectImport(const char* name, void* to) noexcept;
  // The function the library's own calls of `name` reach now; null when the
  // library is missing or does not call it (or, on another processor, when
  // its calls cannot be seen).
  void* importedFunction(const char* name) noexcept;

  // The rule given for the library's reads of the environment; null when
  // none was.
  const LibraryEnvironment* environment() const noexcept { return environment_; }
  // Whether the library's own calls of getenv reach its rule's route (after
  // load()). False without a route, and where the calls cannot be rerouted:
  // then a caller that must keep the environment from an opener refuses.
  bool environmentRouted() noexcept { return load() && environmentRouted_; }

 private:
  void* symbol(const char* name);
  void* symbolIfAny(const char* name) noexcept;
  void* redirectLoaded(const char* name, void* to) noexcept;

  const char* soname_;
  const char* what_;
  const LibraryEnvironment* environment_;
  std::once_flag once_;
  void* handle_ = nullptr;
  bool environmentRouted_ = false;  // set once, under once_
  // Set once, under once_. A pointer rather than a string: the libraries are
  // constinit globals, and not every compiler's std::string is a constant
  // expression.
  std::unique_ptr<const std::string> error_;
};

}  // namespace wexel

// The body of a forwarding definition: the library's function `name`, looked
// up on the first call through this definition and kept.
#define WEXEL_LIBRARY_FUNCTION(library, name)                                         \
  ([]() -> decltype(&::name) {                                                        \
    static const decltype(&::name) fn = (library).function<decltype(&::name)>(#name); \
    return fn;                                                                        \
  }())

// The body of a forwarding definition of a function that releases what the
// library made (a free, a close, a clean-up): the function, or null while
// the library is missing, and the call then does nothing. Releases run in
// destructors, where a raise ends the process, among them the destructors
// of guards that the missing library's own failure unwinds; and without the
// library nothing of it was ever made.
#define WEXEL_LIBRARY_RELEASE(library, name) ((library).load() ? WEXEL_LIBRARY_FUNCTION(library, name) : nullptr)
