/*
 * Tests three layers: WaitState, which blocks a thread until a firing or a stop; the queue
 * operations of Chan; and Pipe, which scripts' values pass through. Ticker and timer pipes are
 * filled by a feeder thread, so their tests measure elapsed time. Lower bounds are tight, because
 * nothing may fire early, while upper bounds leave room for a slow machine. Helper threads are
 * joined before the test ends, since they use its local variables.
 */
#include "internal/core/session/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/core/text/datetime.h"
#include "internal/core/text/interval.h"
#include "tests/unit/support/fault_of.h"

namespace wexel {
namespace {

using test::faultOf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Delays are passed in nanoseconds, so 20 * kMs is 20 ms.
constexpr int64_t kMs = 1000000;

int64_t msSince(Clock::time_point t0) {
  // duration_cast drops the fraction, so 19.9 ms counts as 19 and a check for at least 20 is not
  // met by rounding.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// ---------------------------------------------------------------- WaitState

TEST(WaitState, OneShotFiresOnceAndReArmingReplacesThePendingFiring) {
  WaitState w;
  auto t0 = Clock::now();
  w.ArmAfter(200 * kMs);
  w.ArmAfter(20 * kMs);  // replaces the 200 ms firing
  EXPECT_EQ(w.Wait(), WaitState::Wake::Fired);
  EXPECT_GE(msSince(t0), 20);
  // Below 190 ms, the wake-up can only have come from the second arming, not from the 200 ms one
  // it replaced.
  EXPECT_LT(msSince(t0), 190);
  EXPECT_FALSE(w.armed());  // one-shot: disarmed after firing
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    w.Stop();
  });
  EXPECT_EQ(w.Wait(), WaitState::Wake::Stopped);  // nothing more fires
  stopper.join();
  // Even a delay of 0, which otherwise fires at once, does nothing after Stop.
  w.ArmAfter(0);  // stopped for good
  EXPECT_EQ(w.Wait(), WaitState::Wake::Stopped);
}

TEST(WaitState, ZeroOrNegativeDelayFiresAtOnce) {
  // INT64_MIN is the extreme case: its negation does not fit in int64_t.
  for (int64_t d : {int64_t(0), int64_t(-5 * kMs), INT64_MIN}) {
    WaitState w;
    auto t0 = Clock::now();
    w.ArmAfter(d);
    EXPECT_EQ(w.Wait(), WaitState::Wake::Fired) << d;
    EXPECT_LT(msSince(t0), 100) << d;
  }
}

TEST(WaitState, PeriodicDropsFiringsMissedWhileTheWaiterWasBusy) {
  WaitState w;
  // A long period, so a loaded machine cannot blur "at once" and "a period later".
  w.ArmEvery(200 * kMs);
  ASSERT_EQ(w.Wait(), WaitState::Wake::Fired);
  // The first firing comes at about 200 ms and the sleep ends near 900, so those due at 400, 600
  // and 800 are missed. The next Wait reports them as one firing, and the one after that waits for
  // the slot near 1000.
  std::this_thread::sleep_for(700ms);  // several periods pass unobserved
  auto t0 = Clock::now();
  ASSERT_EQ(w.Wait(), WaitState::Wake::Fired);  // one late firing at once
  EXPECT_LT(msSince(t0), 100);
  ASSERT_EQ(w.Wait(), WaitState::Wake::Fired);  // then the schedule moves on
  // Only shows that no second missed firing is delivered at once. The bound is loose because an
  // overlong sleep can end just before the next slot.
  EXPECT_GE(msSince(t0), 1);
  // Without this the periodic schedule would end the last Wait with Fired before or after the
  // stop.
  w.Disarm();
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    w.Stop();
  });
  EXPECT_EQ(w.Wait(), WaitState::Wake::Stopped);
  stopper.join();
}

// ---------------------------------------------------------------- Chan additions

TEST(Chan, SendOverCapacityGrowsTheQueueAndUnreceivePutsBackAtTheHead) {
  // With capacity 1 the first Send fills the queue: TrySend reports Full, while SendOverCapacity
  // still adds and brings the length to 2.
  Chan<int> c(1);
  EXPECT_EQ(c.Send(1), ChanStatus::Ok);
  EXPECT_EQ(c.TrySend(2), ChanStatus::Full);
  EXPECT_EQ(c.SendOverCapacity(2), ChanStatus::Ok);
  EXPECT_EQ(c.Len(), 2u);
  std::optional<int> got = c.Recv();
  ASSERT_TRUE(got);
  // The value goes back in front of 2, so order is kept for the next receiver.
  EXPECT_TRUE(c.Unreceive(*got));
  EXPECT_EQ(*c.Recv(), 1);
  EXPECT_EQ(*c.Recv(), 2);
  c.Close();
  EXPECT_EQ(c.SendOverCapacity(3), ChanStatus::Closed);
  Chan<int> rendezvous(0);
  // With capacity 0 the put-back is refused, so the caller still has the value to deal with.
  EXPECT_FALSE(rendezvous.Unreceive(1));
}

// ---------------------------------------------------------------- plain pipes

TEST(Pipe, FirstInFirstOutCloseDrainsThenReportsTheEnd) {
  Ref<Pipe> p = NewPipe(3);
  p->Push(Value::integer(1));
  p->Push(Value::integer(2));
  EXPECT_EQ(p->Len(), 2);
  EXPECT_EQ(p->Cap(), 3);
  EXPECT_EQ(p->Pull().first.asInt(), 1);
  p->Close();
  p->Close();  // a second close does nothing
  EXPECT_TRUE(p->IsClosed());
  // Values queued before Close are still delivered. The flag, not the value, tells the end: it is
  // true here and false on the next Pull, which comes with null.
  auto [v, ok] = p->Pull();
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.asInt(), 2);
  auto [end, more] = p->Pull();
  EXPECT_FALSE(more);
  EXPECT_TRUE(end.isNull());
  // Push on a closed pipe raises, whereas Post (tested below) answers false.
  EXPECT_EQ(faultOf([&] { p->Push(Value::integer(3)); }), "send on closed channel");
  EXPECT_EQ(faultOf([] { NewPipe(-1); }), "Pipe.NewPipe: capacity must be >= 0");
}

TEST(Pipe, RendezvousSendWaitsForAReceiver) {
  Ref<Pipe> p = NewPipe(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    p->Push(Value::integer(7));
    sent = true;
  });
  // Gives the sender time to reach Push. With capacity 0 it must stay there until the Pull below
  // takes the value.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(p->Pull().first.asInt(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Pipe, IteratorTakesEveryValueOnceInOrderUntilClosedAndDrained) {
  // Fifty values through room for two, so the producer has to wait for the reader again and again.
  // Close lets the iterator finish once the rest is drained.
  Ref<Pipe> p = NewPipe(2);
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) p->Push(Value::integer(i));
    p->Close();
  });
  Ref<Iterator> it = p->GetIter();
  std::vector<int64_t> got;
  while (it->GetNext()) got.push_back(it->Current().asInt());
  producer.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[size_t(i)], i);
}

TEST(Pipe, PostFromTheReaderThreadNeverWaitsAndAClosedPipeDropsIt) {
  Ref<Pipe> p = NewPipe(1);
  p->Push(Value::integer(0));
  // Pulling is what makes this thread the reader. If its own Post waited for room, nobody would be
  // left to make any, so its posts queue past the capacity.
  EXPECT_EQ(p->Pull().first.asInt(), 0);  // this thread is now the pipe's reader
  EXPECT_TRUE(p->Post(Value::integer(1)));
  EXPECT_TRUE(p->Post(Value::integer(2)));  // full: queued beyond the capacity
  EXPECT_EQ(p->Len(), 2);
  std::atomic<bool> posted{false};
  std::thread other([&] {
    EXPECT_TRUE(p->Post(Value::integer(3)));  // another thread waits for room
    posted = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(posted.load());
  // Values 1 and 2 were queued by this thread. Taking them makes the room the other thread waits
  // for, so 3 comes last.
  for (int64_t want : {1, 2, 3}) EXPECT_EQ(p->Pull().first.asInt(), want);
  other.join();
  p->Close();
  EXPECT_FALSE(p->Post(Value::integer(4)));  // dropped quietly
}

// ---------------------------------------------------------------- ticker and timer pipes

TEST(Pipe, TimeWordsCheckTheModeAndTimeAndTickerPipesCannotClose) {
  Ref<Pipe> plain = NewPipe(1);
  EXPECT_EQ(faultOf([&] { plain->TickerStart(kMs); }), "pipe::tickerStart: incompatible Pipe mode");
  EXPECT_EQ(faultOf([&] { plain->TickerStop(); }), "pipe::tickerStop: incompatible Pipe mode");
  EXPECT_EQ(faultOf([&] { plain->TimerAfter(kMs); }), "pipe::timerAfter: incompatible Pipe mode");
  Ref<Pipe> ticker = NewTickerPipe(), timer = NewTimerPipe();
  EXPECT_EQ(faultOf([&] { timer->TickerStart(kMs); }), "pipe::tickerStart: incompatible Pipe mode");
  EXPECT_EQ(faultOf([&] { ticker->TimerAfter(kMs); }), "pipe::timerAfter: incompatible Pipe mode");
  EXPECT_EQ(faultOf([&] { ticker->Close(); }), "pipe::close: cannot close ticker/timer pipe");
  EXPECT_EQ(faultOf([&] { timer->Close(); }), "pipe::close: cannot close ticker/timer pipe");
  // The mode is right this time, so the check of the period is reached.
  EXPECT_EQ(faultOf([&] { ticker->TickerStart(0); }), "pipe::tickerStart: period must be > 0");
  EXPECT_EQ(ticker->Cap(), 1);
  ticker->TickerStop();  // never started: nothing to stop
}

TEST(Pipe, TickerDropsTicksWhileItsPipeIsFull) {
  Ref<Pipe> p = NewTickerPipe();
  p->TickerStart(5 * kMs);
  std::this_thread::sleep_for(150ms);  // about thirty ticks fall due
  EXPECT_EQ(p->Len(), 1);
  // What waits: the one queued and at most one held by the feeder.
  int ready = 0;
  while (p->chan().TryRecv()) ++ready;
  // A feeder that was blocked on the full pipe can now deliver the tick it held, which the second
  // loop picks up.
  std::this_thread::sleep_for(2ms);
  while (p->chan().TryRecv()) ++ready;
  EXPECT_GE(ready, 1);
  // One queued, one held, and some slack for ticks that fall due during the draining.
  EXPECT_LE(ready, 4);  // not the thirty that fell due
  Value v = p->Pull().first;  // and it keeps ticking
  EXPECT_TRUE(v.isDateTime());
  p->TickerStop();
}

TEST(Pipe, ReArmedTimerYieldsOneValueAfterTheSecondDelay) {
  Ref<Pipe> p = NewTimerPipe();
  auto t0 = Clock::now();
  p->TimerAfter(500 * kMs);
  p->TimerAfter(30 * kMs);
  Value v = p->Pull().first;
  EXPECT_TRUE(v.isDateTime());
  EXPECT_GE(msSince(t0), 30);
  // Below 450 ms the value cannot stem from the first arming at 500 ms.
  EXPECT_LT(msSince(t0), 450);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(p->Len(), 0);
}

TEST(Pipe, TimerWhenInThePastSignalsAtOnceEvenUnarmed) {
  Ref<Pipe> p = NewTimerPipe();
  Value now = dateTimeNow();
  // One second before `now`, so the instant has passed when TimerWhen sees it.
  Value past = dateTimeAdd(*now.asDateTime(), -kSecond);
  p->TimerWhen(*past.asDateTime());
  // Read straight after the call with no wait: the value must already be queued.
  EXPECT_EQ(p->Len(), 1);
  Value got = p->Pull().first;
  ASSERT_TRUE(got.isDateTime());
  // The pulled time is not earlier than `now`, so it cannot be the past instant that was passed
  // in.
  EXPECT_GE(dateTimeCompare(*got.asDateTime(), *now.asDateTime()), 0);  // the current time, not the instant
}

TEST(Pipe, DroppingAFedPipeEndsItsFeederEvenWhenItWaitsOnAFullPipe) {
  for (int round = 0; round < 20; ++round) {
    Ref<Pipe> p = NewTickerPipe();
    p->TickerStart(kMs);
    // Five periods of 1 ms against a capacity of 1, with nobody pulling.
    std::this_thread::sleep_for(5ms);  // full, the feeder waiting to send
    auto t0 = Clock::now();
    // Releases the only reference. The feeder is stuck in its send, so it has to be woken for the
    // join to return; otherwise the test would hang here. Twenty rounds vary the moment at which
    // this happens.
    p = nullptr;  // joins the feeder
    EXPECT_LT(msSince(t0), 1000);
  }
}

}  // namespace
}  // namespace wexel
