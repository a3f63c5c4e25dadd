// retainForever: records an immortal record in a process-wide list so it
// stays reachable for the whole process. Words, contexts and modules are
// never freed (values, frames and lock-free readers point at them), and the
// ones that fall out of their tables (rolled back, never added, abandoned)
// would otherwise look like leaks to the leak checker.
#pragma once

#include <mutex>
#include <vector>

namespace wexel {

template <class T>
T* retainForever(T* p) {
  static std::mutex* const mu = new std::mutex();
  static std::vector<T*>* const all = new std::vector<T*>();
  std::lock_guard lk(*mu);
  all->push_back(p);
  return p;
}

}  // namespace wexel
