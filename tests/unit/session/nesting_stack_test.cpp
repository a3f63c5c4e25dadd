// Runs nested inside runs (a compound path that runs a word whose body walks
// the same path) end with the clean nesting fault however small the
// thread's stack, in every build: the limit counts the native stack left,
// not only the depth.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

struct Outcome {
  test::Script* run;
  std::string got;
};

void* runEndlessNesting(void* arg) {
  auto* o = static_cast<Outcome*>(arg);
  o->got = (*o->run)(": v v.x ; v");
  return nullptr;
}

TEST(NestingStack, EndsCleanlyOnASmallStack) {
  for (size_t stack : {size_t(4) << 20, size_t(16) << 20}) {
    test::Script run;
    Outcome o{&run, ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, runEndlessNesting, &o), 0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
    EXPECT_NE(o.got.find("nested run depth limit exceeded"), std::string::npos) << stack << ": " << o.got;
    run.rp->DataStack.Clear();
    EXPECT_EQ(run("\"after\" $"), "after");
  }
}

}  // namespace
}  // namespace wexel
