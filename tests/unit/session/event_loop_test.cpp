#include "tests/unit/support/builtins.h"
#include "internal/core/session/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/session/esc_latch.h"
#include "internal/core/session/event_sources.h"
#include "internal/core/value/counters.h"
#include "internal/core/value/type_registrar.h"
#include "tests/unit/support/fault_of.h"
#include "tests/unit/support/script_fixture.h"

namespace wexel {
namespace {

using test::faultOf;

struct EventLoopTest : ::testing::Test {
  void SetUp() override { wexel::test::ensureBuiltIns(); }
  // A handler: the `inc` method of a fresh counter.
  static Ref<MethodRef> counterHandler() { return NewMethodRef(Value::object(makeRef<Counter>()), "inc"); }
  // Takes every queued entry without waiting.
  static std::vector<Value> drain(EventLoop* loop) {
    std::vector<Value> got;
    while (std::optional<Value> v = loop->Chan().TryRecv()) got.push_back(*v);
    return got;
  }
};

TEST_F(EventLoopTest, EventsWithoutParametersShareOneListThatRefusesAdditions) {
  Ref<AnyList> a = ParamsToList({}), b = ParamsToList({});
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(faultOf([&] { a->Append(Value::integer(1)); }), "<no fault>");
  EXPECT_EQ(b->Len(), 0);
  Ref<AnyList> c = ParamsToList({Value::integer(1), Value()});
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(c->Len(), 2);
  EXPECT_TRUE(c->At(1).isNull());
}

TEST_F(EventLoopTest, PostsFromSeveralThreadsAllArriveBeforeTheOneNullEntry) {
  EventLoop* loop = GetEventLoop();
  EXPECT_EQ(loop, GetEventLoop());
  EXPECT_EQ(loop->pipe()->Cap(), EventLoop::kDefaultCapacity);
  HandlerMintEventFn post = loop->CreateEventFn(hostHandler(counterHandler()), 4);
  constexpr int kThreads = 4, kEach = 100;  // more than the queue holds
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) post(Value::integer(t), {Value::integer(i)});
    });
  std::vector<int> lastSeen(kThreads, -1);
  int events = 0;
  while (events < kThreads * kEach) {
    auto [v, ok] = loop->pipe()->Pull();
    ASSERT_TRUE(ok);
    Event* e = v.objectAs<Event>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Index, 4);
    int from = int(e->Source.asInt()), i = int(e->Params->At(0).asInt());
    EXPECT_EQ(i, lastSeen[size_t(from)] + 1);  // each poster's events in order
    lastSeen[size_t(from)] = i;
    ++events;
  }
  for (auto& t : posters) t.join();
  std::thread closers[2] = {std::thread([&] { loop->Close(); }), std::thread([&] { loop->Close(); })};
  for (auto& t : closers) t.join();
  std::vector<Value> rest = drain(loop);
  ASSERT_EQ(rest.size(), 1u);  // two closes, one null entry
  EXPECT_TRUE(rest[0].isNull());
  EXPECT_TRUE(loop->closed());
}

TEST_F(EventLoopTest, EnsureInstanceChoosesTheCapacityOnlyBeforeTheLoopExists) {
  EXPECT_EQ(PeekEventLoop(), nullptr);
  EXPECT_EQ(faultOf([] { EnsureEventLoop(-1); }), "Pipe.NewPipe: capacity must be >= 0");
  EXPECT_EQ(PeekEventLoop(), nullptr);
  EnsureEventLoop(16);
  EXPECT_EQ(GetEventLoop()->pipe()->Cap(), 16);
  EnsureEventLoop(-1);  // a loop exists: nothing happens
  EnsureEventLoop(64);
  EXPECT_EQ(GetEventLoop()->pipe()->Cap(), 16);
}

TEST_F(EventLoopTest, TheReaderPostingIntoItsOwnFullQueueDoesNotWaitAndAClosedQueueDropsPosts) {
  EnsureEventLoop(2);
  EventLoop* loop = GetEventLoop();
  Ref<EventAgain> again = NewEventAgain(hostHandler(counterHandler()));
  again->Again();
  (void)loop->pipe()->Pull();  // this thread reads the queue from now on
  for (int i = 0; i < 5; ++i) again->Again();  // beyond the capacity of 2
  loop->Close();
  std::vector<Value> got = drain(loop);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got.back().isNull());
  loop->pipe()->Close();  // a script may close the loop's pipe
  again->Again();         // dropped, no failure
  EXPECT_EQ(loop->pipe()->Len(), 0);
  EXPECT_TRUE(again->closed());  // nothing it posts can arrive any more
  again->Close();
}

TEST_F(EventLoopTest, TimerFiresOnceAndCloseEndsItsThread) {
  Ref<EventTimer> timer = NewEventTimer(hostHandler(counterHandler()));
  timer->EventAfter(20 * 1000000);
  {
    auto [v, ok] = GetEventLoop()->pipe()->Pull();
    ASSERT_TRUE(ok);
    Event* e = v.objectAs<Event>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Source.objectAs<EventTimer>(), timer.get());
    EXPECT_EQ(e->Params->Len(), 0);
  }
  timer->Close();
  timer->EventAfter(0);  // closed for good
  // The thread lets go of the timer once it has ended.
  for (int i = 0; i < 200 && timer->refCount() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(timer->refCount(), 1);
  EXPECT_EQ(GetEventLoop()->pipe()->Len(), 0);
}

TEST_F(EventLoopTest, KeySubscribersGetPressesInCreationOrderOnlyWhileStarted) {
  EventLoop* loop = GetEventLoop();
  Ref<EventEscFn> a = NewEventEscFn(hostHandler(counterHandler())), b = NewEventEscFn(hostHandler(counterHandler()));
  Ref<EventEscFn> idle = NewEventEscFn(hostHandler(counterHandler()));
  a->Start();
  b->Start();
  LatchEscFn(3);
  LatchEscFn(5);
  std::vector<Value> got = drain(loop);
  ASSERT_EQ(got.size(), 4u);
  const Object* want[] = {a.get(), b.get(), a.get(), b.get()};
  int64_t codes[] = {3, 3, 5, 5};
  for (size_t i = 0; i < 4; ++i) {
    Event* e = got[i].objectAs<Event>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Source.asObject(), want[i]);
    EXPECT_EQ(e->Params->At(0).asInt(), codes[i]);
  }
  EXPECT_EQ(TakeEscFn(), (std::pair<int64_t, bool>{5, true}));
  EXPECT_EQ(TakeEscFn(), (std::pair<int64_t, bool>{-1, false}));
  int64_t before = eventEscFnSubscriberCount();
  a->Close();
  a->Close();
  a->Start();  // closed for good
  EXPECT_EQ(eventEscFnSubscriberCount(), before - 1);
  LatchEscFn(0);
  got = drain(loop);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].objectAs<Event>()->Source.asObject(), b.get());
  b->Close();
  idle->Close();
}


// Once the script lets go, a source that is not armed or started lives
// exactly as long as its queued events, then is freed (and closed: its
// thread ends, a key subscriber leaves the list).
TEST_F(EventLoopTest, AnIdleSourceNobodyHoldsLivesOnlyAsLongAsItsQueuedEvents) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<Ref<Object>(Ref<MethodRef>)> make;  // the source, an event of it queued or coming
    std::function<void(Object*)> idle;                // what the script does before letting go
  };
  const Case cases[] = {
      {"again",
       [](Ref<MethodRef> h) {
         Ref<EventAgain> a = NewEventAgain(hostHandler(std::move(h)));
         a->Again();
         return Ref<Object>(a);
       },
       [](Object*) {}},
      {"timer after its one shot",
       [](Ref<MethodRef> h) {
         Ref<EventTimer> t = NewEventTimer(hostHandler(std::move(h)));
         t->EventAfter(1000000);
         return Ref<Object>(t);
       },
       [](Object*) {}},
      {"stopped ticker",
       [](Ref<MethodRef> h) {
         Ref<EventTicker> t = NewEventTicker(hostHandler(std::move(h)));
         t->EventEvery(1000000);
         return Ref<Object>(t);
       },
       [](Object* o) { static_cast<EventTicker*>(o)->Stop(); }},
      {"stopped key subscriber",
       [](Ref<MethodRef> h) {
         Ref<EventEscFn> s = NewEventEscFn(hostHandler(std::move(h)));
         s->Start();
         LatchEscFn(1);
         return Ref<Object>(s);
       },
       [](Object* o) { static_cast<EventEscFn*>(o)->Stop(); }},
  };
  EventLoop* loop = GetEventLoop();
  const int64_t subscribers = eventEscFnSubscriberCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<MethodRef> h = counterHandler();
    const int64_t held = h->refCount();
    Ref<Object> source = c.make(h);
    Value first = loop->pipe()->Pull().first;
    ASSERT_NE(first.objectAs<Event>(), nullptr);
    EXPECT_EQ(first.objectAs<Event>()->Source.asObject(), source.get());
    c.idle(source.get());
    source = nullptr;  // the script lets go: the event still holds the source
    EXPECT_GT(h->refCount(), held);
    first = Value();
    for (int i = 0; i < 200 && h->refCount() > held; ++i) {
      drain(loop);  // a ticker may have posted again before it stopped
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(h->refCount(), held);  // the source has let go of its handler
    LatchEscFn(2);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(loop->pipe()->Len(), 0);  // nothing fires any more
  }
  EXPECT_EQ(eventEscFnSubscriberCount(), subscribers);  // the subscriber left the list
}

// An armed ticker fires though the script dropped it, until it is closed
// (here through its event, as a handler would).
TEST_F(EventLoopTest, AnArmedTickerNobodyHoldsFiresUntilClosed) {
  EventLoop* loop = GetEventLoop();
  Ref<MethodRef> h = counterHandler();
  const int64_t held = h->refCount();
  NewEventTicker(hostHandler(h))->EventEvery(1000000);
  for (int i = 0; i < 3; ++i) {
    Value v = loop->pipe()->Pull().first;
    ASSERT_NE(v.objectAs<Event>(), nullptr);
    if (i == 2) v.objectAs<Event>()->Source.objectAs<EventTicker>()->Close();
  }
  for (int i = 0; i < 200 && h->refCount() > held; ++i) {
    drain(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(h->refCount(), held);
}

// A break ends a run in any wait a script can reach: receiving on the event
// loop or on any pipe, iterating over a pipe, sending into a full pipe or
// one nobody receives from, and waiting for a command. The run stops there
// and nothing after the wait runs.
TEST(BreakWhileReceiving, EndsTheRunThatWaits) {
  const char* cases[] = {
      "\"a\" $ eventLoopRun \"b\" $",
      "\"a\" $ 1 Pipe.newWithCapacity^ pipe> \"b\" $",
      "\"a\" $ 0 Pipe.newWithCapacity^ pipe>? \"b\" $",
      ": each foreach i $ /foreach ; \"a\" $ 1 Pipe.newWithCapacity^ each \"b\" $",
      ": each foreach i $ /foreach ; \"a\" $ 0 Pipe.newWithCapacity^ each \"b\" $",
      "\"a\" $ 1 Pipe.newWithCapacity^ 1 over >pipe 2 swap >pipe \"b\" $",
      "\"a\" $ 1 0 Pipe.newWithCapacity^ >pipe \"b\" $",
      "\"a\" $ Pipe.newTimer^ DateTime.now^ over pipe::timerWhen DateTime.now^ swap pipe::timerWhen \"b\" $",
      "\"a\" $ \"sleep\" ( \"600\" s) 0 sys.exec?^ \"b\" $",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    test::Script script;
    std::atomic<bool> done{false};
    std::thread breaker([&] {
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        script.task->Break();
      }
    });
    std::string out = script(text);
    done = true;
    breaker.join();
    EXPECT_EQ(out, "aERROR: interrupted");
  }
}

// A script's post into a full queue that no running loop empties waits
// for room, and a break ends that wait as it ends a send into a full pipe:
// nothing is posted, and a close that was stopped leaves the loop open. The
// scripts run on a thread of their own: the queue's reader would post
// beyond the capacity instead.
TEST_F(EventLoopTest, BreakEndsAPostIntoAFullQueue) {
  const char* cases[] = {
      "\"a\" $ EventLoop.inst >xs x:.close~ EventAgain.new^ .again^ \"b\" $",
      "\"a\" $ EventLoop.inst >xs x:.close~ 0 x:.mintEvent^ \"b\" $",
      "\"a\" $ EventLoop.inst >xs x:.close~ EventTimer.new^ >ys DateTime.now^ y:.eventAt^ \"b\" $",
      "\"a\" $ EventLoop.inst.close^ \"b\" $",
  };
  reopenClosedEventLoop();  // an earlier test in this process may have closed it
  EventLoop* loop = GetEventLoop();
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    drain(loop);
    while (loop->Chan().TrySend(Value::integer(0)) == ChanStatus::Ok) {
    }
    std::string out;
    std::thread runner([&] {
      test::Script script;
      std::atomic<bool> done{false};
      std::thread breaker([&] {
        while (!done.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          script.task->Break();
        }
      });
      out = script(text);
      done = true;
      breaker.join();
    });
    runner.join();
    EXPECT_EQ(out, "aERROR: interrupted");
    EXPECT_EQ(int64_t(drain(loop).size()), loop->pipe()->Cap());
    EXPECT_FALSE(loop->closed());
  }
}

}  // namespace
}  // namespace wexel
