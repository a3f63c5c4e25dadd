// A break that lands while a sent script runs the event loop itself
// (`eventLoopRun` in a send): the break ends the send "interrupted", with the
// output of the handlers that ran before it, or the send ran every handler
// whole. A handler the break stopped never lets the loop and the send go on
// as a success, and no later send runs what the broken one left queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "internal/core/engine/task.h"
#include "internal/core/session/event_loop.h"
#include "internal/core/session/session.h"
#include "internal/core/value/word_bits.h"
#include "wexelembed/embed.h"

namespace wexel {
namespace {

constexpr int kEvents = 40;

// Each event's handler counts, posts the next event (the last one posts
// the null entry that ends `eventLoopRun`), then works a little and prints
// its count. A break can land inside a handler, not only between two; and
// as each handler posts before it works, a handler the break stopped would
// not hold the loop up: it would only leave its count out.
// `onFire` is an again source's handler (its internal method calls it);
// `onMinted` is an event's own handler, which takes the event; `onTick` is
// a ticker's, whose events come from the ticker's thread while the loop
// waits for them (ticks queued before the ticker stopped count nothing).
// Every reference is taken as `relay.name~`, which uses `relay` up: the
// form `relay .name~` would leave it on the data stack, one value per
// event, and a run of sends that complete would fill the stack.
constexpr const char* kPrelude = R"(
TypedObject.newTypeDef^ >xs "Relay" x:.name! x:.fields Int "n" !{} Any "src" !{} Any "tk" !{} drop xs> TypedObject.makeType^
Relay.new^ const: relay
: busy 0 begin 1 + dup 200 >= until drop ;
: tick relay.n 1 + relay.n! relay.n 40 < ;
: show busy relay.n $ " " $ ;
: Relay#onFire tick if relay.src.again^ else null EventLoop.inst.pipe >pipe then show ;
: Relay#onMinted drop tick if relay.onMinted~ 0 EventLoop.inst.mintEvent^ else null EventLoop.inst.pipe >pipe then show ;
: Relay#onTick relay.n 40 < if tick nif relay.tk.stop^ null EventLoop.inst.pipe >pipe then show then ;
)";

std::string counts(int upTo) {
  std::string s;
  for (int i = 1; i <= upTo; ++i) s += std::to_string(i) + " ";
  return s;
}

// Whether `out` is "1 2 ... k " for some k (none printed counts too).
bool isPrefixOfCounts(const std::string& out) { return counts(kEvents).compare(0, out.size(), out) == 0; }

// How the events come, and who made their handler: an unrestricted send
// (the handler runs in the loop's own activation) or a send refused file
// writing (it runs under its maker's rights, a nested run per event). A
// break must end the send whichever way the handler runs.
struct Way {
  const char* name;
  const char* start;  // posts the first event (sent by the maker)
  uint32_t makerMask;
};

class BreakWhileHandling : public ::testing::TestWithParam<Way> {};

TEST_P(BreakWhileHandling, EndsTheSendOrLetsEveryHandlerRunWhole) {
  reopenClosedEventLoop();  // an earlier test in this process may have closed it
  Result<ApiSession> made = NewPersistentSession();
  ASSERT_TRUE(made.ok()) << made.error().message();
  ApiSession s = made.value();
  ApiSessionSender host = s.GetSender();
  ApiSessionSender maker = s.GetSender();
  maker.SetSecurityRestrictions(GetParam().makerMask);
  ASSERT_FALSE(host.Send(kPrelude, 0).second);
  ASSERT_FALSE(maker.Send("relay.onFire~ EventAgain.new^ relay.src! relay.onTick~ EventTicker.new^ relay.tk!", 0).second);
  Task* task = s.session()->task();
  const std::string start = std::string("0 relay.n! ") + GetParam().start;

  // Unbroken, the loop runs every handler.
  ASSERT_FALSE(maker.Send(start, 0).second);
  const auto began = std::chrono::steady_clock::now();
  auto [whole, wholeErr] = host.Send("eventLoopRun", 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_FALSE(wholeErr) << wholeErr->message();
  ASSERT_EQ(whole, counts(kEvents));
  ASSERT_FALSE(host.Send("relay.tk.stop^", 0).second);
  // The handlers leave the stacks as they found them, so however many
  // sends complete in a row, none ends for want of room.
  ASSERT_EQ(host.Send("depth $", 0).first, "0");

  // The breaks land at random points of the loop's run: before it, in a
  // handler, between two, in the wait for the next, after the last.
  std::mt19937 rng(90);
  std::uniform_int_distribution<int64_t> delayUs(0, took.count() * 3 / 2);
  int broken = 0, completed = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Events a break left queued belong to no run any more.
    while (GetEventLoop()->Chan().TryRecv()) {
    }
    ASSERT_FALSE(maker.Send(start, 0).second);
    const auto delay = std::chrono::microseconds(delayUs(rng));
    std::thread breaker([&] {
      std::this_thread::sleep_for(delay);
      task->Break();
    });
    auto [out, err] = host.Send("eventLoopRun", 0);
    breaker.join();
    ASSERT_FALSE(host.Send("relay.tk.stop^", 0).second);
    if (err) {
      ++broken;
      EXPECT_EQ(err->message(), "interrupted") << "after '" << out << "'";
      EXPECT_TRUE(isPrefixOfCounts(out)) << "the handlers before the break left '" << out << "'";
    } else {
      ++completed;
      EXPECT_EQ(out, counts(kEvents)) << "a send that succeeded ran a handler short";
      EXPECT_EQ(host.Send("depth $", 0).first, "0") << "a send that succeeded left values behind";
    }
  }
  while (GetEventLoop()->Chan().TryRecv()) {
  }
  // The sources' handlers refer back to the relay that holds the sources.
  ASSERT_FALSE(host.Send("relay.tk.close^ null relay.src! null relay.tk!", 0).second);
  // Both outcomes happened, so the breaks did land inside the loop's run.
  EXPECT_GT(broken, 0);
  EXPECT_GT(completed, 0);
  (void)s.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BreakWhileHandling,
    ::testing::Values(Way{"AgainInTheLoopsActivation", "relay.src.again^", 0},
                      Way{"AgainAsANestedRun", "relay.src.again^", uint32_t(SR::FileWrite)},
                      Way{"MintedInTheLoopsActivation", "relay.onMinted~ 0 EventLoop.inst.mintEvent^", 0},
                      Way{"MintedAsANestedRun", "relay.onMinted~ 0 EventLoop.inst.mintEvent^", uint32_t(SR::FileWrite)},
                      Way{"TickerInTheLoopsActivation", "1 Interval.millisecond dt::* relay.tk.eventEvery^", 0},
                      Way{"TickerAsANestedRun", "1 Interval.millisecond dt::* relay.tk.eventEvery^", uint32_t(SR::FileWrite)}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// A break that ends a send while it posts events, or while its own loop
// runs them, leaves nothing of it for a later send to run: what the broken
// send left queued is dropped. Each pair of events is one step (`h` counts,
// `p` prints the count), so a later send that ran one of a broken send's
// pairs without the other would print a gap, or the same count twice,
// while it reports success. The makers of the ways above post them: an
// unrestricted send, whose handlers run in the loop's activation, or one
// refused file writing (a nested run per event).
constexpr const char* kPairsPrelude = R"(
TypedObject.newTypeDef^ >xs "Pairs" x:.name! x:.fields Int "n" !{} Any "h" !{} Any "p" !{} Any "w" !{} drop xs> TypedObject.makeType^
Pairs.new^ const: pairs
: Pairs#onH pairs.n 1 + pairs.n! ;
: Pairs#onP pairs.n $ " " $ ;
: Pairs#mintH drop pairs.onH^ ;
: Pairs#mintP drop pairs.onP^ ;
)";

struct PairWay {
  const char* name;
  const char* maker;  // defines postH, postP and postW (posts an event whose handler posts h, then waits)
  uint32_t makerMask;
};

constexpr const char* kAgainMaker = R"(
pairs.onH~ EventAgain.new^ pairs.h! pairs.onP~ EventAgain.new^ pairs.p!
: postH pairs.h.again^ ;
: postP pairs.p.again^ ;
: Pairs#onW postH 0 pipe::new pipe> ;
pairs.onW~ EventAgain.new^ pairs.w!
: postW pairs.w.again^ ;
)";
constexpr const char* kMintMaker = R"(
: postH pairs.mintH~ 0 EventLoop.inst.mintEvent^ ;
: postP pairs.mintP~ 0 EventLoop.inst.mintEvent^ ;
: Pairs#mintW drop postH 0 pipe::new pipe> ;
: postW pairs.mintW~ 0 EventLoop.inst.mintEvent^ ;
)";

class BreakWhilePosting : public ::testing::TestWithParam<PairWay> {
 protected:
  void SetUp() override {
    reopenClosedEventLoop();
    Result<ApiSession> made = NewPersistentSession();
    ASSERT_TRUE(made.ok()) << made.error().message();
    s_ = made.value();
    ApiSessionSender maker = s_.GetSender();
    maker.SetSecurityRestrictions(GetParam().makerMask);
    ASSERT_FALSE(host().Send(kPairsPrelude, 0).second);
    // The maker's words keep its refusals, so what they post does too.
    auto [out, err] = maker.Send(GetParam().maker, 0);
    ASSERT_FALSE(err) << err->message();
    ASSERT_FALSE(host().Send(": postPairs 1 swap range foreach postH postP /foreach ;", 0).second);
  }
  void TearDown() override {
    (void)host().Send("null pairs.h! null pairs.p! null pairs.w!", 0);
    (void)s_.Close();
    reopenClosedEventLoop();
  }
  ApiSessionSender host() { return s_.GetSender(); }
  Task* task() { return s_.session()->task(); }

  ApiSession s_;
};

// Whether `out` is "k k+1 ... " (no gap, no count twice), none included;
// the last count may lack its blank (a handler a break stopped).
bool consecutive(const std::string& out) {
  int64_t last = -1;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find(' ', at);
    if (end == std::string::npos) end = out.size();
    int64_t n = std::stoll(out.substr(at, end - at));
    if (last >= 0 && n != last + 1) return false;
    last = n;
    at = end + 1;
  }
  return true;
}

// The break is steered: it comes once the broken send has left an event
// queued, one half of a pair, and waits (posted by the send itself, or by
// a handler of the loop it runs, which has no null entry to end it).
TEST_P(BreakWhilePosting, NoLaterSendRunsWhatABrokenSendLeftQueued) {
  struct Row {
    const char* name;
    const char* broken;  // posts one h, then waits
  } rows[] = {
      {"posted by the send", "postH 0 pipe::new pipe>"},
      {"posted by a handler of its loop", "postW eventLoopRun"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::atomic<bool> done{false};
    std::thread breaker([&] {
      // The h is queued within a moment, then the send waits for good;
      // the breaks come long after, until the send has ended.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      while (!done) {
        task()->Break();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto [brokenOut, brokenErr] = host().Send(r.broken, 0);
    done = true;
    breaker.join();
    ASSERT_TRUE(brokenErr);
    EXPECT_EQ(brokenErr->message(), "interrupted");
    auto [out, err] =
        host().Send("0 pairs.n! 5 postPairs null EventLoop.inst.pipe >pipe eventLoopRun", 0);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(out, "1 2 3 4 5 ") << "a later send ran the h a broken send left";
    while (GetEventLoop()->Chan().TryRecv()) {
    }
  }
}

// The same at random: each round posts its pairs and the null, then runs
// its loop, and a break lands anywhere in it (in the posting, in a
// handler, between two, after the last). No event is drained between
// rounds: whatever a round sent or left, every round prints consecutive
// counts.
TEST_P(BreakWhilePosting, EveryRoundPrintsWholePairsWhereverTheBreakLands) {
  // Few pairs a round: what broken rounds leave queued stays far below the
  // queue's room, which a send's post would wait for.
  const std::string round = "10 postPairs null EventLoop.inst.pipe >pipe eventLoopRun";
  auto [whole, wholeErr] = host().Send(round, 0);
  ASSERT_FALSE(wholeErr) << wholeErr->message();
  ASSERT_TRUE(consecutive(whole)) << whole;
  // The breaks land over twice the time the posting takes: half of them
  // in it, where one lands between an h and its p now and then.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_FALSE(host().Send("10 postPairs", 0).second);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  while (GetEventLoop()->Chan().TryRecv()) {
  }
  std::mt19937 rng(93);
  std::uniform_int_distribution<int64_t> delayUs(0, took.count() * 2);
  int broken = 0, completed = 0;
  for (int k = 0; k < 300; ++k) {
    const auto delay = std::chrono::microseconds(delayUs(rng));
    std::thread breaker([&] {
      std::this_thread::sleep_for(delay);
      task()->Break();
    });
    auto [out, err] = host().Send(round, 0);
    breaker.join();
    if (err) {
      ++broken;
      EXPECT_EQ(err->message(), "interrupted");
    } else {
      ++completed;
    }
    EXPECT_TRUE(consecutive(out)) << "round " << k << (err ? " (interrupted)" : " (a success)") << " printed '"
                                  << out << "'";
    if (HasFailure()) break;
    // A null entry a broken round left would end the next round's loop
    // before its own entries (a backlog that grows by a round at each such
    // break, until posts wait for room): taken back. The events stay.
    while (GetEventLoop()->Chan().Withdraw([](const Value& v) { return v.isNull(); })) {
    }
  }
  EXPECT_GT(broken, 0);
  EXPECT_GT(completed, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, BreakWhilePosting,
                         ::testing::Values(PairWay{"AgainInTheLoopsActivation", kAgainMaker, 0},
                                           PairWay{"AgainAsANestedRun", kAgainMaker, uint32_t(SR::FileWrite)},
                                           PairWay{"MintedInTheLoopsActivation", kMintMaker, 0},
                                           PairWay{"MintedAsANestedRun", kMintMaker, uint32_t(SR::FileWrite)}),
                         [](const ::testing::TestParamInfo<PairWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wexel
