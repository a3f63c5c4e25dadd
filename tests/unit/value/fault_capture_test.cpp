/*
 * Checks how a thrown exception becomes a run fault record. Each case throws through captureOf,
 * which calls captureFault inside the handler, and the test compares the message and the recorded
 * run position.
 */
#include "internal/core/value/fault_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "internal/core/value/run_provider.h"

namespace wexel {
namespace {

// What captureFault makes of the exception being handled, and where it
// says the run stopped.
RunFaultPtr captureOf(const std::function<void()>& fail, RunProvider* rp) {
  try {
    fail();
  } catch (...) {
    // Must run inside the handler, where the exception is still current. An exception captureFault
    // does not accept leaves through here.
    return captureFault(nullptr, rp);
  }
  // Reached only when fail throws nothing; the callers' ASSERT_TRUE then stops the test.
  return nullptr;
}

TEST(FaultCaptureTest, EachKindOfFailureGetsItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {"fault", [] { raise("native boom"); }, "native boom"},
      {"fault with a cause", [] { raise(Error("outer", Error("inner"))); }, "outer"},
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
      {"other exception", [] { throw std::runtime_error("vector::reserve"); }, "vector::reserve"},
  };
  std::unique_ptr<RunProvider> rp = std::make_unique<RunProvider>(16, 16, 16);
  // Distinctive values, so the test can tell they were copied into the fault as LastOp and IP.
  rp->LastOp = 85;
  rp->LastIP = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFaultPtr f = captureOf(c.fail, rp.get());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Message, c.message);
    EXPECT_EQ(f->LastOp, 85);
    EXPECT_EQ(f->IP, 12);
    EXPECT_EQ(runFaultError(f).message(), c.message);
    EXPECT_EQ(runFaultError(f).runFault(), f);
  }
  // Without a run provider the message is still captured and LastOp stays 0.
  RunFaultPtr none = captureOf([] { raise("no environment"); }, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Message, "no environment");
  EXPECT_EQ(none->LastOp, 0);
}

TEST(FaultCaptureTest, AnExceptionOfNoKnownKindGoesOn) {
  EXPECT_THROW(captureOf([] { throw 7; }, nullptr), int);
}

}  // namespace
}  // namespace wexel
