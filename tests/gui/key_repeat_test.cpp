// The key auto-repeat of script windows on a clock the test moves, and the
// binding of a window's key handlers, without the toolkit.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/value/error.h"
#include "wexelgui/lumoui/key_repeat.h"

using namespace wexel;
using namespace wexel::gui;
using std::chrono::milliseconds;

namespace {

class FakeClock final : public TimerClock {
 public:
  TimerInstant now() const override { return TimerInstant(milliseconds(ms.load())); }
  std::atomic<int64_t> ms{0};
};

int64_t msOf(TimerInstant t) { return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count(); }

// What a mint posted: when, from which source, with which params.
struct Posted {
  int64_t atMs;
  std::string handler;
  std::string source;
  std::string name;
  bool down;
  bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Posted& p) {
  return os << "{" << p.atMs << " " << p.handler << " " << p.source << " " << p.name << " " << p.down << "}";
}

// The shared timer thread on a fake clock, and a log of posted events.
class KeyRepeatTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  TimerService timers{clock};
  std::mutex mu;
  std::vector<Posted> posted;
  const Value window = Value::string("win");

  KeyMint mint(const std::string& handler) {
    return [this, handler](const Value& source, std::vector<Value> params) {
      std::lock_guard<std::mutex> lk(mu);
      posted.push_back({clock->ms.load(), handler, std::string(source.asString()),
                        std::string(params.at(0).asString()), params.at(1).asBool()});
    };
  }

  // Moves the clock to each deadline up to `ms` in turn, letting every
  // timer due run before the next step.
  void runTo(int64_t ms) {
    for (auto d = timers.nextDeadline(); d && msOf(*d) <= ms; d = timers.nextDeadline()) {
      clock->ms.store(std::max(clock->ms.load(), msOf(*d)));
      timers.wake();
      timers.waitIdle();
    }
    clock->ms.store(ms);
    timers.wake();
    timers.waitIdle();
  }

  // The times of the repeats posted so far for `name`.
  std::vector<int64_t> repeatsOf(const std::string& name) {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<int64_t> at;
    for (const Posted& p : posted)
      if (p.name == name) at.push_back(p.atMs);
    return at;
  }
};

using Ms = std::vector<int64_t>;

TEST_F(KeyRepeatTest, AHeldKeyRepeatsAfter400ThenEvery50UntilReleased) {
  KeyAutoRepeat ar(window, timers);
  ar.setMintDown(mint("down"));
  ar.onDown("Left");
  runTo(520);
  EXPECT_EQ(repeatsOf("Left"), (Ms{400, 450, 500}));
  EXPECT_EQ(posted.front(), (Posted{400, "down", "win", "Left", true}));
  ar.onUp("Left");
  EXPECT_EQ(ar.repeating(), "");
  runTo(2000);
  EXPECT_EQ(repeatsOf("Left"), (Ms{400, 450, 500}));
  EXPECT_FALSE(timers.nextDeadline());
}

TEST_F(KeyRepeatTest, AQuickRepressOfTheSameKeyRepeatsAfter200) {
  KeyAutoRepeat ar(window, timers);
  ar.setMintDown(mint("down"));
  struct Step {
    int64_t atMs;
    bool down;
    const char* key;
  };
  // Released at 100, pressed at 300: quick. Released at 510, pressed at
  // 910, 400 ms later: not quick. Another key released in between does
  // not count.
  const Step steps[] = {{0, true, "A"},   {100, false, "A"}, {300, true, "A"},   {510, false, "A"},
                        {910, true, "A"}, {1320, false, "A"}, {1400, false, "B"}, {1500, true, "A"}};
  for (const Step& s : steps) {
    runTo(s.atMs);
    s.down ? ar.onDown(s.key) : ar.onUp(s.key);
  }
  runTo(1920);
  EXPECT_EQ(repeatsOf("A"), (Ms{500, 1310, 1900}));
}

TEST_F(KeyRepeatTest, OnlyTheLastPressedKeyRepeats) {
  KeyAutoRepeat ar(window, timers);
  ar.setMintDown(mint("down"));
  ar.onDown("A");
  runTo(100);
  ar.onDown("B");
  runTo(300);
  ar.onUp("A");  // not the repeated key: B goes on
  runTo(560);
  EXPECT_EQ(repeatsOf("A"), Ms{});
  EXPECT_EQ(repeatsOf("B"), (Ms{500, 550}));
  EXPECT_EQ(ar.repeating(), "B");
}

TEST_F(KeyRepeatTest, NoMintNoRepeatsAndANewMintOrCloseStopsThem) {
  KeyAutoRepeat ar(window, timers);
  ar.onDown("A");
  runTo(1000);
  EXPECT_EQ(repeatsOf("A"), Ms{});
  EXPECT_FALSE(timers.nextDeadline());  // the fire found no mint and dropped the timer

  ar.setMintDown(mint("down"));
  ar.onDown("A");
  runTo(1450);
  ar.setMintDown(mint("other"));  // stops the repeat and forgets the key
  EXPECT_EQ(ar.repeating(), "");
  runTo(2000);
  EXPECT_EQ(repeatsOf("A"), (Ms{1400, 1450}));

  ar.onDown("C");
  runTo(2400);
  ar.close();
  runTo(3000);
  EXPECT_EQ(repeatsOf("C"), Ms{2400});
  EXPECT_EQ(posted.back().handler, "other");
  ar.onDown("C");  // closed: no mint any more
  runTo(4000);
  EXPECT_EQ(repeatsOf("C"), Ms{2400});
}

// Timers whose cancelled callbacks the test can still run, as a callback
// does that had started when it was cancelled.
class ManualTimers final : public Timers {
 public:
  TimerInstant now() const override { return TimerInstant(); }
  uint64_t after(std::chrono::nanoseconds, std::function<void()> fn) override {
    pending[next] = std::move(fn);
    return next++;
  }
  void cancel(uint64_t id) override {
    if (auto it = pending.find(id); it != pending.end()) {
      cancelled[id] = std::move(it->second);
      pending.erase(it);
    }
  }
  std::map<uint64_t, std::function<void()>> pending, cancelled;
  uint64_t next = 1;
};

TEST_F(KeyRepeatTest, AFireThatStartedBeforeItsStopIsDropped) {
  ManualTimers manual;
  int posts = 0;
  KeyAutoRepeat ar(window, manual);
  ar.setMintDown([&](const Value&, std::vector<Value>) { posts++; });
  ar.onDown("A");
  ar.onDown("B");  // stops A's timer, arms B's
  ASSERT_EQ(manual.cancelled.size(), 1u);
  manual.cancelled.begin()->second();  // A's late fire
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(manual.pending.size(), 1u);  // B's timer alone, not re-armed by the late fire
  std::function<void()> fireB = std::move(manual.pending.begin()->second);
  manual.pending.clear();
  fireB();  // posts and re-arms
  EXPECT_EQ(posts, 1);
  ar.onUp("B");
  for (auto& [id, fn] : manual.cancelled) fn();  // late fires of A and of B's repeat
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(manual.pending.empty());
}

// ---------------------------------------------------------------- bindWindowKeyDownUp

struct WindowCallbacks {
  KeyCallback down, up;
  int downSets = 0, upSets = 0;
  KeyCallbackSetter setDown() {
    return [this](KeyCallback cb) {
      down = std::move(cb);
      downSets++;
    };
  }
  KeyCallbackSetter setUp() {
    return [this](KeyCallback cb) {
      up = std::move(cb);
      upSets++;
    };
  }
};

TEST_F(KeyRepeatTest, BindingKeysPostsThenFeedsTheAutoRepeat) {
  auto keys = std::make_shared<WindowKeyRepeat>(timers);
  WindowCallbacks cb;
  // Two handlers told apart by identity (none runs here).
  const KeptHandler down = hostHandler(makeRef<MethodRef>(TypeObjPair{}, nullptr));
  const KeptHandler up = hostHandler(makeRef<MethodRef>(TypeObjPair{}, nullptr));
  auto factory = [&, this](const KeptHandler& handler, int64_t index) {
    return mint(std::string(handler.get() == down.get() ? "down" : "up") + std::to_string(index));
  };

  // autoRepeat with a handler missing: nothing is bound.
  keys->setAutoRepeat(true, window);
  for (const KeyBinding& b : {KeyBinding{down, 1, KeptHandler(), 2, true}, KeyBinding{KeptHandler(), 1, up, 2, true}}) {
    try {
      bindWindowKeyDownUp(window, b, keys, cb.setDown(), cb.setUp(), factory);
      ADD_FAILURE() << "bound";
    } catch (const Fault& f) {
      EXPECT_EQ(f.message(), "Keys.bindWindowKeyDownUp: autoRepeat is true, but handlerDown or handlerUp is nil");
    }
  }
  EXPECT_EQ(cb.downSets + cb.upSets, 0);
  EXPECT_TRUE(keys->autoRepeat());

  // Both handlers: the key-down callback posts, then the repeat takes over
  // with the same handler.
  bindWindowKeyDownUp(window, KeyBinding{down, 1, up, 2, true}, keys, cb.setDown(), cb.setUp(), factory);
  ASSERT_TRUE(cb.down && cb.up);
  cb.down("Space");
  runTo(460);
  cb.up("Space");
  runTo(1000);
  const std::vector<Posted> want = {{0, "down1", "win", "Space", true},
                                    {400, "down1", "win", "Space", true},
                                    {450, "down1", "win", "Space", true},
                                    {460, "up2", "win", "Space", false}};
  EXPECT_EQ(posted, want);

  // Auto-repeat off, a new up handler alone: the down callback stays as it
  // was and no longer repeats.
  keys->setAutoRepeat(false, window);
  EXPECT_EQ(keys->current(), nullptr);
  bindWindowKeyDownUp(window, KeyBinding{KeptHandler(), 3, up, 4, false}, keys, cb.setDown(), cb.setUp(), factory);
  EXPECT_EQ(cb.downSets, 1);
  EXPECT_EQ(cb.upSets, 2);
  posted.clear();
  cb.down("X");
  runTo(2000);
  cb.up("X");
  EXPECT_EQ(posted, (std::vector<Posted>{{1000, "down1", "win", "X", true}, {2000, "up4", "win", "X", false}}));
}

}  // namespace
