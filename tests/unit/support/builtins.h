// The embedding start-up, once per test program: the built-in registration
// list, the opcode bodies of the rings above the engine and the resolution.
// Every test above ring 0 that touches a built-in type or runs the
// interpreter calls it first, as a program does before its first session.
#pragma once

#include <gtest/gtest.h>

#include "wexelembed/embed.h"

namespace wexel::test {

inline void ensureBuiltIns() {
  Status st = EmbedStartup();
  if (!st) ADD_FAILURE() << "the embedding start-up failed: " << st.error().message();
}

}  // namespace wexel::test
