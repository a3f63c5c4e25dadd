// WEXEL_INVARIANT(cond, msg): a check of something the code relies on and
// states in its comments (an invariant), never of input, which fails with
// a clean fault instead.
//
// On in every build without NDEBUG (the test, tsan and fuzz presets): a
// false condition prints itself, its file and line and `msg` to stderr and
// aborts. Off in the release build, where the condition is only
// type-checked, never evaluated, and no code is generated: so a condition
// must have no side effects, and a check is cheap enough to sit in the
// inner interpreter's dispatch (no walks over whole stacks or tables).
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG)
#define WEXEL_INVARIANTS 1
#endif

namespace wexel {

[[noreturn, gnu::cold, gnu::noinline]] inline void invariantFailed(const char* cond, const char* file, int line,
                                                                   const char* msg) noexcept {
  std::fprintf(stderr, "%s:%d: invariant failed: %s (%s)\n", file, line, msg, cond);
  std::fflush(stderr);
  std::abort();
}

}  // namespace wexel

#ifdef WEXEL_INVARIANTS
#define WEXEL_INVARIANT(cond, msg)                                                       \
  do {                                                                                   \
    if (!(cond)) [[unlikely]] ::wexel::invariantFailed(#cond, __FILE__, __LINE__, msg); \
  } while (0)
#else
#define WEXEL_INVARIANT(cond, msg) \
  do {                             \
    (void)sizeof(!(cond));         \
  } while (0)
#endif
