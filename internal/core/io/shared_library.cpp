#include "internal/core/io/shared_library.h"

#include <dlfcn.h>

#include "internal/core/value/error.h"

namespace wexel {

bool SharedLibrary::load() noexcept {
  std::call_once(once_, [this] {
    // Local: a library loaded later binds none of its names to this one.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = std::make_unique<const std::string>(std::string(what_) + " (" + soname_ + ") is not available: " +
                                                   (why ? why : "cannot be loaded"));
    }
  });
  return handle_ != nullptr;
}

std::string SharedLibrary::failure() {
  return load() ? std::string() : *error_;
}

void* SharedLibrary::symbol(const char* name) {
  if (!load()) raise(*error_);
  // A library older than the one the program was built against can lack a
  // function; that is a failure of the call, not of the process.
  void* p = ::dlsym(handle_, name);
  if (!p) raise(std::string(what_) + " (" + soname_ + ") has no function " + name);
  return p;
}

void* SharedLibrary::symbolIfAny(const char* name) noexcept { return load() ? ::dlsym(handle_, name) : nullptr; }

}  // namespace wexel
