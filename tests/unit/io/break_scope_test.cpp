// Host waits that a break ends (BreakScope): every enclosing scope's probe
// is asked (a break of an outer run ends an inner run's waits), a long SQLite statement is interrupted, an argon2id
// derivation is given up, and outside any scope the same work runs on. Each
// probe turns true once the work has begun (it has been asked a few times),
// so no case depends on how fast anything runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>
#include <vector>

#include "internal/core/io/crypto/crypto.h"
#include "internal/core/io/sql/sql_driver.h"
#include "internal/core/value/break_scope.h"

namespace wexel {
namespace {

TEST(BreakScope, EveryEnclosingProbeIsAskedAndScopesRestore) {
  EXPECT_FALSE(BreakScope::requested());
  bool outerStops = false, innerStops = false;
  {
    BreakScope outer([&] { return outerStops; });
    EXPECT_FALSE(BreakScope::requested());
    {
      BreakScope inner([&] { return innerStops; });
      EXPECT_FALSE(BreakScope::requested());
      outerStops = true;  // the outer run is broken: the inner wait ends too
      EXPECT_TRUE(BreakScope::requested());
      outerStops = false;
      innerStops = true;
      EXPECT_TRUE(BreakScope::requested());
    }
    EXPECT_FALSE(BreakScope::requested());  // the inner probe left with its scope
    outerStops = true;
    EXPECT_TRUE(BreakScope::requested());
  }
  EXPECT_FALSE(BreakScope::requested());
}

// A probe that says stop from its `after`th question on.
StopProbe stopAfter(int after, int& asked) {
  return [after, &asked] { return ++asked >= after; };
}

TEST(BreakScope, InterruptsALongSqliteStatement) {
  auto conn = sqliteDriver()->open(":memory:", {});
  ASSERT_TRUE(conn) << conn.error().message();
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  int asked = 0;
  {
    BreakScope scope(stopAfter(3, asked));
    auto rows = conn.value()->query(endless, {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), "interrupted");
    Status st = conn.value()->exec(endless, {});
    EXPECT_EQ(st ? "" : st.error().message(), "interrupted");
  }
  EXPECT_GE(asked, 3);
  // Outside a scope, and under a probe that never says stop, statements run.
  auto rows = conn.value()->query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) "
                                  "SELECT count(*) FROM c",
                                  {});
  ASSERT_TRUE(rows) << rows.error().message();
  BreakScope never([] { return false; });
  EXPECT_TRUE(conn.value()->exec("CREATE TABLE t(x)", {}).ok());
}

// A Wake is in the wakers of every scope open on its thread while it lives:
// a break calls it from the breaking thread, one that came before calls it
// at once, and after it ends nothing calls it.
TEST(BreakScope, WakeIsCalledByTheBreakWhileItLives) {
  struct Count {
    std::atomic<int> n{0};
    static void wake(void* self) { ++static_cast<Count*>(self)->n; }
  };
  const struct {
    const char* name;
    bool outerWakers, innerWakers;  // which of two nested scopes have wakers
    bool brokenBefore;              // the inner probe says stop before the Wake
    int wantFromOuter, wantFromInner;  // calls by each scope's wakeAll
  } cases[] = {
      {"inner scope", false, true, false, 0, 1},
      {"outer scope: a break of the outer run", true, false, false, 1, 0},
      {"both", true, true, false, 1, 1},
      {"no wakers", false, false, false, 0, 0},
      {"broken before", false, true, true, 0, 1},
  };
  for (const auto& c : cases) {
    BreakWakers outerW, innerW;
    Count count;
    int fromOuter = 0, fromInner = 0, atOnce = 0;
    {
      BreakScope outer([] { return false; }, c.outerWakers ? &outerW : nullptr);
      BreakScope inner([&] { return c.brokenBefore; }, c.innerWakers ? &innerW : nullptr);
      BreakScope::Wake wake(Count::wake, &count);
      atOnce = count.n.exchange(0);
      std::thread([&] { outerW.wakeAll(); }).join();
      fromOuter = count.n.exchange(0);
      std::thread([&] { innerW.wakeAll(); }).join();
      fromInner = count.n.exchange(0);
    }
    outerW.wakeAll();
    innerW.wakeAll();
    EXPECT_EQ(atOnce, c.brokenBefore ? 1 : 0) << c.name;
    EXPECT_EQ(fromOuter, c.wantFromOuter) << c.name;
    EXPECT_EQ(fromInner, c.wantFromInner) << c.name;
    EXPECT_EQ(count.n.load(), 0) << c.name << ": called after the Wake ended";
  }
  BreakScope::Wake outside(Count::wake, nullptr);  // no scope: nothing to do
}

// A statement whose every step is long (a large random blob a row, far
// more than a thousand steps apart for the progress handler) ends at the
// break, not at its end: the break wakes the connection from the breaking
// thread. The probe never says stop here, so only the wake can end it;
// without it each statement would run its whole length and succeed. The
// connection goes on afterwards, and a result set the break found open on it
// is ended (it reports "interrupted") instead of refusing every later
// statement.
TEST(BreakScope, ABreakWakesASqliteStatementBetweenLongSteps) {
  auto opened = sqliteDriver()->open(":memory:", {});
  ASSERT_TRUE(opened) << opened.error().message();
  SqlConn& conn = *opened.value();
  const std::string slow =
      "with recursive r(i) as (select 1 union all select i + 1 from r where i < 2000) "
      "select length(randomblob(20000000)) from r";
  const std::string slowWithArg = slow + " where ?1 = 1";
  using Run = Status (*)(SqlConn&, const std::string&);
  const struct {
    const char* name;
    std::string sql;
    Run run;
  } cases[] = {
      {"exec", "create table t as " + slow, [](SqlConn& c, const std::string& sql) { return c.exec(sql, {}); }},
      {"exec with an argument (kept prepared)", "create table t as " + slowWithArg,
       [](SqlConn& c, const std::string& sql) { return c.exec(sql, {Value::integer(1)}); }},
      {"query",
       "with recursive r(i) as (select 1 union all select i + 1 from r where i < 2000) "
       "select sum(length(randomblob(20000000))) from r",
       [](SqlConn& c, const std::string& sql) {
         auto r = c.query(sql, {});
         return r ? Status() : Status(r.error());
       }},
  };
  for (const auto& c : cases) {
    // An earlier result set, open on the connection while the break comes.
    auto open = conn.query("select 1 union all select 2", {});
    ASSERT_TRUE(open) << open.error().message();
    BreakWakers wakers;
    std::atomic<bool> started{false};
    Status st;
    auto began = std::chrono::steady_clock::now();
    {
      BreakScope scope(
          [&] {
            started = true;
            return false;
          },
          &wakers);
      std::thread breaker([&] {
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wakers.wakeAll();
      });
      st = c.run(conn, c.sql);
      breaker.join();
    }
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(st ? "ok" : st.error().message(), "interrupted") << c.name;
    // Generous: the whole statement takes minutes.
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(conn.exec("create table if not exists u(a); insert into u values(1)", {}).ok()) << c.name;
    auto again = conn.query("select count(*) from u", {});
    EXPECT_TRUE(again) << c.name << ": " << (again ? "" : again.error().message());
    // Cut short, not at its end: the set reports the break, then is done.
    Result<SqlStep> cut = open.value()->next();
    EXPECT_EQ(cut ? "a row or the end" : cut.error().message(), "interrupted") << c.name;
    Result<SqlStep> after = open.value()->next();
    EXPECT_TRUE(after && after.value() == SqlStep::End) << c.name;
  }
}

// A Wake beyond the slots of a run's wakers says so, and the break calls
// only the ones that found room.
TEST(BreakScope, AWakeWithNoRoomIsKnown) {
  std::atomic<int> n{0};
  auto bump = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
  BreakWakers wakers;
  BreakScope scope([] { return false; }, &wakers);
  std::vector<std::unique_ptr<BreakScope::Wake>> wakes;
  for (int i = 0; i <= BreakWakers::kSlots; ++i) wakes.push_back(std::make_unique<BreakScope::Wake>(bump, &n));
  for (int i = 0; i < BreakWakers::kSlots; ++i) EXPECT_TRUE(wakes[i]->registered()) << i;
  EXPECT_FALSE(wakes.back()->registered());
  wakers.wakeAll();
  EXPECT_EQ(n.load(), BreakWakers::kSlots);
  wakes.erase(wakes.begin());  // a slot is free again
  EXPECT_TRUE(BreakScope::Wake(bump, &n).registered());
}

// The one wait on a descriptor: ready, the deadline, the break (or not,
// when the wait must outlast it), a negative descriptor, a hang-up.
TEST(BreakScope, WaitForDescriptorEndsOnReadinessDeadlineOrBreak) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto soon = [] { return Clock::now() + std::chrono::milliseconds(120); };
  const struct {
    const char* name;
    bool broken, hearBreak, written;
    int fd;  // 0: the pipe's read end, -1: none
    FdWait want;
  } cases[] = {
      {"nothing comes", false, true, false, 0, FdWait::TimedOut},
      {"a byte comes", false, true, true, 0, FdWait::Ready},
      {"broken", true, true, false, 0, FdWait::Broken},
      {"broken, ready too: the break first", true, true, true, 0, FdWait::Broken},
      {"broken, but the wait outlasts it", true, false, false, 0, FdWait::TimedOut},
      {"no descriptor", false, true, false, -1, FdWait::TimedOut},
      {"no descriptor, broken", true, true, false, -1, FdWait::Broken},
  };
  for (const auto& c : cases) {
    char b = 'x';
    if (c.written) {
      ASSERT_EQ(::write(fds[1], &b, 1), 1);
    }
    BreakScope scope([&] { return c.broken; });
    short revents = -1;
    EXPECT_EQ(waitForDescriptor(c.fd < 0 ? -1 : fds[0], POLLIN, soon(), &revents, c.hearBreak), c.want) << c.name;
    if (c.want == FdWait::Ready) {
      EXPECT_TRUE(revents & POLLIN) << c.name;
    }
    if (c.written) {
      ASSERT_EQ(::read(fds[0], &b, 1), 1);
    }
  }
  // A break that comes while it waits ends it within a poll.
  std::atomic<bool> stop{false};
  BreakScope scope([&] { return stop.load(); });
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  EXPECT_EQ(waitForDescriptor(fds[0], POLLIN), FdWait::Broken);
  breaker.join();
  ::close(fds[1]);  // the writer goes: a hang-up is readiness
  short revents = 0;
  BreakScope never([] { return false; });
  EXPECT_EQ(waitForDescriptor(fds[0], POLLIN, Clock::time_point::max(), &revents, false), FdWait::Ready);
  EXPECT_TRUE(revents & POLLHUP);
  ::close(fds[0]);
}

TEST(BreakScope, GivesUpAnArgon2idDerivation) {
  crypto::Bytes pw{'p', 'w'}, salt{'s', 'o', 'm', 'e', 's', 'a', 'l', 't'};
  int asked = 0;
  {
    // Thousands of passes over 64 MiB: far longer than any wait here.
    BreakScope scope(stopAfter(1, asked));
    Result<crypto::Bytes> r = crypto::argon2id(pw, salt, 5000, 1 << 16, 1, 32);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "interrupted");
  }
  BreakScope never([] { return false; });
  EXPECT_EQ(crypto::argon2id(pw, salt, 1, 8, 1, 16).value().size(), size_t(16));
}

}  // namespace
}  // namespace wexel

namespace wexel {
namespace {

// A run's scope: what its probe reads, as a task's would (a stop flag), and
// its wakers. Opened again by a nested run of the same run, it adds
// nothing: a Wake then takes one slot, not one a nesting.
struct FakeRun {
  std::atomic<bool> stopped{false};
  BreakWakers wakers;
  static bool probe(const void* self) noexcept { return static_cast<const FakeRun*>(self)->stopped.load(); }
};

TEST(BreakScope, ARunScopeIsHeardOnItsOwnThreadOnly) {
  FakeRun run;
  {
    BreakScope scope(&FakeRun::probe, &run, &run.wakers);
    EXPECT_FALSE(BreakScope::requested());
    run.stopped = true;
    EXPECT_TRUE(BreakScope::requested());
    // A thread that runs no task hears nothing, whatever runs elsewhere.
    bool elsewhere = true;
    std::thread([&] { elsewhere = BreakScope::requested(); }).join();
    EXPECT_FALSE(elsewhere);
    // Nor does it wait in slices for a break it cannot hear: its wait ends
    // on the descriptor alone.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdWait waited = FdWait::Failed;
    std::thread waiter([&] { waited = waitForDescriptor(fds[0], POLLIN); });
    std::this_thread::sleep_for(BreakScope::kPoll * 3);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    waiter.join();
    EXPECT_EQ(waited, FdWait::Ready);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  EXPECT_FALSE(BreakScope::requested());  // gone with its scope
  BreakScope none(&FakeRun::probe, nullptr, nullptr);  // no run: nothing opens
  EXPECT_FALSE(BreakScope::requested());
}

TEST(BreakScope, ANestedRunOfTheSameRunAddsNothing) {
  std::atomic<int> n{0};
  auto bump = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
  FakeRun outer, inner;
  BreakScope a(&FakeRun::probe, &outer, &outer.wakers);
  BreakScope b(&FakeRun::probe, &outer, &outer.wakers);  // a nested run of the same task
  BreakScope c(&FakeRun::probe, &inner, &inner.wakers);  // another task's run under it
  BreakScope d(&FakeRun::probe, &outer, &outer.wakers);  // the outer one again, nested in that
  std::vector<std::unique_ptr<BreakScope::Wake>> wakes;
  for (int i = 0; i < BreakWakers::kSlots; ++i) {
    wakes.push_back(std::make_unique<BreakScope::Wake>(bump, &n));
    EXPECT_TRUE(wakes.back()->registered()) << i;
  }
  std::thread([&] { outer.wakers.wakeAll(); }).join();
  EXPECT_EQ(n.exchange(0), BreakWakers::kSlots);  // each once, though its run is open three times
  std::thread([&] { inner.wakers.wakeAll(); }).join();
  EXPECT_EQ(n.exchange(0), BreakWakers::kSlots);
  // The outer run's break ends the inner one's waits; the inner one's its own.
  EXPECT_FALSE(BreakScope::requested());
  outer.stopped = true;
  EXPECT_TRUE(BreakScope::requested());
  outer.stopped = false;
  inner.stopped = true;
  EXPECT_TRUE(BreakScope::requested());
}

// A Wake that hands one run's break on to another goes into the first
// run's wakers alone: the second run's break does not call it (it would
// break that run again from its own break), and one that came before calls
// it at once.
TEST(BreakScope, AWakeForOneRunsWakersAlone) {
  std::atomic<int> n{0};
  auto bump = [](void* c) { ++*static_cast<std::atomic<int>*>(c); };
  FakeRun caller, it;
  BreakScope callerScope(&FakeRun::probe, &caller, &caller.wakers);
  {
    BreakScope itScope(&FakeRun::probe, &it, &it.wakers);
    BreakScope::Wake forward(bump, &n, caller.wakers);
    EXPECT_TRUE(forward.registered());
    EXPECT_EQ(n.load(), 0);
    std::thread([&] { it.wakers.wakeAll(); }).join();
    EXPECT_EQ(n.exchange(0), 0);
    std::thread([&] { caller.wakers.wakeAll(); }).join();
    EXPECT_EQ(n.exchange(0), 1);
  }
  caller.wakers.wakeAll();
  EXPECT_EQ(n.exchange(0), 0);  // ended with its Wake
  caller.stopped = true;
  BreakScope::Wake late(bump, &n, caller.wakers);
  EXPECT_EQ(n.load(), 1);
}

}  // namespace
}  // namespace wexel
