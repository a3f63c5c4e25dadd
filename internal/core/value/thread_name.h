// Names the calling thread, so that debuggers, `top -H` and the process's
// task list tell the program's helper threads apart. Names longer than the
// system's limit (15 bytes on Linux) are cut; where threads cannot be
// named, nothing happens.
#pragma once

#if defined(__linux__)
#include <pthread.h>
#endif

#include <cstring>

namespace wexel {

inline void nameThisThread(const char* name) noexcept {
#if defined(__linux__)
  char buf[16];
  std::strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  pthread_setname_np(pthread_self(), buf);
#else
  (void)name;
#endif
}

}  // namespace wexel
