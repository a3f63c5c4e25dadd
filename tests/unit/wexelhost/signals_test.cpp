// The break-timer rule of the programs without a user interface, without
// the signals: an interrupt arms the delayed break; a second one while the
// break still waits cancels it and asks for the exit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wexelhost/signals.h"

namespace wexel::host {
namespace {

TEST(BreakTimer, ASecondInterruptWhileTheBreakWaitsAsksForTheExit) {
  int breaks = 0;
  BreakTimer timer(std::chrono::hours(1), [&] { ++breaks; });
  EXPECT_FALSE(timer.interrupt());
  EXPECT_TRUE(timer.interrupt());
  EXPECT_EQ(breaks, 0) << "the pending break was cancelled";
}

TEST(BreakTimer, AfterTheBreakTheNextInterruptWaitsAnew) {
  std::mutex mu;
  std::condition_variable cv;
  int breaks = 0;
  auto breaksReach = [&](int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return breaks >= n; });
  };
  BreakTimer timer(std::chrono::milliseconds(0), [&] {
    std::lock_guard lk(mu);
    ++breaks;
    cv.notify_all();
  });
  EXPECT_FALSE(timer.interrupt());
  breaksReach(1);
  EXPECT_FALSE(timer.interrupt()) << "the break has run: no exit";
  breaksReach(2);
}

}  // namespace
}  // namespace wexel::host
