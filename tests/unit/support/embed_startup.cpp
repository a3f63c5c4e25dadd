// Every test program above ring 0 starts as the programs do: the embedding
// start-up (the built-in registration list, the opcode bodies and hooks of
// the rings above the engine) runs once before the first test.
#include <gtest/gtest.h>

#include "wexelembed/embed.h"

namespace {

class EmbedStartupEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    wexel::Status st = wexel::EmbedStartup();
    ASSERT_TRUE(bool(st)) << st.error().message();
  }
};

::testing::Environment* const gEmbedStartup = ::testing::AddGlobalTestEnvironment(new EmbedStartupEnvironment);

}  // namespace
